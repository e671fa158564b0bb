/*
 * Measures how close two meshes come and decides whether they intersect. Both are broken into
 * triangles with boxes, and the pairs whose box gap could still beat the best squared distance so
 * far are tested, first for a crossing and then for their closest points. A crossing or a zero
 * distance ends the search. When no contact was found but the boxes overlap, a winding-number test
 * looks for a shell of one mesh enclosed by the other. A formatter turns the resulting report into
 * one line of text.
 */
#include "plexa-core/measure/clearance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>
#include <vector>

#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/union_find.hpp"

namespace plexa {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct TriRecord {
    BoundingBox box;
    std::array<Vec3, 3> p;
};

std::vector<TriRecord> triangle_records(const Mesh& m) {
    std::vector<TriRecord> out;
    out.reserve(m.faces.size() * 2);
    for (std::size_t f = 0; f < m.faces.size(); ++f)
        for (const Triangle& t : triangulate_face(m, f)) {
            TriRecord r;
            r.p = {m.positions[t[0]], m.positions[t[1]], m.positions[t[2]]};
            for (const Vec3& q : r.p) r.box.include(q);
            out.push_back(r);
        }
    return out;
}

// Squared distance between two boxes, a lower bound for the distance of anything inside them,
// which is what makes pruning by it valid. Per axis at most one of the two differences is
// positive: [0,1] against [3,4] gives 2, and with the other axes overlapping the result is 4.
double box_gap_squared(const BoundingBox& a, const BoundingBox& b) {
    double s = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double g = std::max({0.0, b.min[k] - a.max[k], a.min[k] - b.max[k]});
        s += g * g;
    }
    return s;
}

double diagonal(const BoundingBox& b) { return b.valid() ? length(b.extent()) : 0.0; }

// The first edge of t1 that passes through t2 (its border included), as the crossing point.
std::optional<Vec3> edge_crossing(const TriRecord& t1, const TriRecord& t2) {
    const Vec3 &p0 = t2.p[0], &p1 = t2.p[1], &p2 = t2.p[2];
    // The normal stays unnormalised because only signs and a ratio of dot products are used. A
    // degenerate t2 has a zero normal, so du equals dv below and no edge reports a hit.
    const Vec3 n = cross(p1 - p0, p2 - p0);
    for (int e = 0; e < 3; ++e) {
        const Vec3& u = t1.p[e];
        const Vec3& v = t1.p[(e + 1) % 3];
        const double du = dot(n, u - p0), dv = dot(n, v - p0);
        // An edge ending exactly on the plane goes on to the border test. One parallel to the
        // plane or lying in it has du == dv and is skipped, which also keeps the division below
        // from being by zero.
        if ((du < 0 && dv < 0) || (du > 0 && dv > 0) || du == dv) continue;
        // With du = 1 and dv = -3 the crossing lies 1/4 of the way from u to v.
        const Vec3 x = u + (v - u) * (du / (du - dv));
        if (dot(n, cross(p1 - p0, x - p0)) >= 0 && dot(n, cross(p2 - p1, x - p1)) >= 0 &&
            dot(n, cross(p0 - p2, x - p2)) >= 0)
            return x;
    }
    return std::nullopt;
}

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

// Closest points of segments p + s·d1 and q + t·d2, s and t in [0, 1].
void segment_closest(const Vec3& p, const Vec3& p_end, const Vec3& q, const Vec3& q_end, Vec3& on_a, Vec3& on_b) {
    const Vec3 d1 = p_end - p, d2 = q_end - q, r = p - q;
    const double A = dot(d1, d1), E = dot(d2, d2), C = dot(d1, r), F = dot(d2, r), B = dot(d1, d2);
    double s = 0.0, t = 0.0;
    // A squared length up to 1e-14 makes a segment count as a point; its parameter stays 0 and
    // only the other one is solved for.
    if (A <= 1e-14 && E <= 1e-14) {
    } else if (A <= 1e-14) {
        t = clamp01(F / E);
    } else if (E <= 1e-14) {
        s = clamp01(-C / A);
    } else {
        const double D = A * E - B * B;
        // D goes to zero for parallel segments, where many pairs are equally close; s = 0 picks
        // one and t follows from it.
        s = std::abs(D) > 1e-14 ? clamp01((B * F - C * E) / D) : 0.0;
        t = (B * s + F) / E;
        // When t leaves [0, 1] it is pinned to the nearer end and s is solved again for that end
        // point, since the earlier s belonged to the unclamped t.
        if (t < 0) {
            t = 0;
            s = clamp01(-C / A);
        } else if (t > 1) {
            t = 1;
            s = clamp01((B - C) / A);
        }
    }
    on_a = p + d1 * s;
    on_b = q + d2 * t;
}

// Running minimum over candidate point pairs. The first of equally distant pairs stays, and a NaN
// distance fails the comparison and is ignored.
struct PairResult {
    double d2 = kInf;
    Vec3 a{0, 0, 0}, b{0, 0, 0};
    void offer(const Vec3& pa, const Vec3& pb) {
        const double d = length_squared(pa - pb);
        if (d < d2) {
            d2 = d;
            a = pa;
            b = pb;
        }
    }
};

// For triangles that do not cross, the minimum lies at a corner against a triangle or an edge
// against an edge: 6 + 9 = 15 candidates. A crossing pair can yield a positive value here, so
// edge_crossing has to run first. The argument order keeps `a` on ta and `b` on tb.
PairResult pair_distance(const TriRecord& ta, const TriRecord& tb) {
    PairResult r;
    for (const Vec3& p : ta.p) r.offer(p, closest_point_on_triangle(p, tb.p[0], tb.p[1], tb.p[2]));
    for (const Vec3& p : tb.p) r.offer(closest_point_on_triangle(p, ta.p[0], ta.p[1], ta.p[2]), p);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            Vec3 pa, pb;
            segment_closest(ta.p[i], ta.p[(i + 1) % 3], tb.p[j], tb.p[(j + 1) % 3], pa, pb);
            r.offer(pa, pb);
        }
    return r;
}

// Adds the signed solid angle of each triangle seen from p and divides by the full sphere, 4π. A
// closed, consistently wound surface gives about ±1 for a point inside and 0 outside.
double winding_number(const std::vector<TriRecord>& tris, const Vec3& p) {
    double sum = 0.0;
    for (const TriRecord& t : tris) {
        const Vec3 a = t.p[0] - p, b = t.p[1] - p, c = t.p[2] - p;
        const double la = length(a), lb = length(b), lc = length(c);
        const double det = dot(a, cross(b, c));
        const double den = la * lb * lc + dot(a, b) * lc + dot(b, c) * la + dot(c, a) * lb;
        sum += 2.0 * std::atan2(det, den);
    }
    return sum / (4.0 * std::numbers::pi);
}

// Whether some connected shell of x has its representative vertex inside y.
bool component_inside(const Mesh& x, const std::vector<TriRecord>& y_tris, const BoundingBox& y_box) {
    // Union-find over vertices: joining neighbouring corners of each face links a shell. The
    // closing pair, last to first, needs no step because the chain has already joined them.
    std::vector<std::size_t> parent(x.positions.size());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    for (const Face& f : x.faces) {
        const auto& vi = f.vertex_indices;
        for (std::size_t c = 0; c + 1 < vi.size(); ++c) {
            const std::size_t ra = find_root(parent, vi[c]), rb = find_root(parent, vi[c + 1]);
            if (ra != rb) parent[rb] = ra;
        }
    }
    std::vector<std::uint8_t> met(x.positions.size(), 0);
    for (const Face& f : x.faces) {
        if (f.vertex_indices.empty()) continue;
        const std::size_t root = find_root(parent, f.vertex_indices[0]);
        // Each shell is tested once, at the first corner of its first face. One point can stand
        // for the shell because the caller asks only after the surfaces were found not to touch.
        if (met[root]) continue;
        met[root] = 1;
        const Vec3& p = x.positions[f.vertex_indices[0]];
        bool in_box = true;
        for (int k = 0; k < 3; ++k)
            if (!(p[k] >= y_box.min[k] && p[k] <= y_box.max[k])) in_box = false;
        // The box test spares most outside points the sum over all of y's triangles. The absolute
        // value lets an inside-out y count too, and 0.5 lies midway between outside (0) and inside
        // (1).
        if (in_box && std::abs(winding_number(y_tris, p)) > 0.5) return true;
    }
    return false;
}

bool boxes_overlap(const BoundingBox& a, const BoundingBox& b) {
    for (int k = 0; k < 3; ++k)
        if (a.max[k] < b.min[k] || b.max[k] < a.min[k]) return false;
    return true;
}

} // namespace

ClearanceReport measure_clearance(const Mesh& a, const Mesh& b) {
    const BoundingBox box_a = bounding_box(a.positions), box_b = bounding_box(b.positions);
    const std::vector<TriRecord> ta = triangle_records(a), tb = triangle_records(b);
    ClearanceReport r;
    double best = kInf;
    bool done = false;
    if (!ta.empty() && !tb.empty()) {
        for (const TriRecord& x : ta) {
            if (done) break;
            // `best` is a squared distance, like the gaps it is compared with. This check against
            // the whole box of b can drop a triangle of a without entering the inner loop.
            if (!(box_gap_squared(x.box, box_b) < best)) continue;
            for (const TriRecord& y : tb) {
                const double gap = box_gap_squared(x.box, y.box);
                if (!(gap < best)) continue;
                // Only triangles whose boxes touch or overlap can cross. Both orders are tried,
                // since an edge of y may pierce x while no edge of x reaches y.
                if (gap == 0.0) {
                    auto hit = edge_crossing(x, y);
                    if (!hit) hit = edge_crossing(y, x);
                    if (hit) {
                        best = 0.0;
                        r.closest_a = r.closest_b = *hit;
                        done = true;
                        break;
                    }
                }
                const PairResult pr = pair_distance(x, y);
                if (pr.d2 < best) {
                    best = pr.d2;
                    r.closest_a = pr.a;
                    r.closest_b = pr.b;
                }
                if (pr.d2 == 0.0) {
                    done = true;
                    break;
                }
            }
        }
    }
    // Contact distance: 1e-5 of the larger diagonal, at most 1e-5. A diagonal of 0.5 gives 5e-6,
    // one of 10 is capped. The 1e-12 floor keeps it above zero, so that a `best` of 0 still passes
    // the strict comparison below even for point-sized parts.
    const double contact = std::min(std::fmax(std::fmax(diagonal(box_a), diagonal(box_b)), 1e-12) * 1e-5, 1e-5);
    r.intersecting = best < contact * contact;
    // An infinite `best` means that no distance was found, as when a mesh has no triangles, and
    // then nothing can enclose anything.
    if (!r.intersecting && std::isfinite(best) && boxes_overlap(box_a, box_b))
        r.intersecting = component_inside(a, tb, box_b) || component_inside(b, ta, box_a);
    r.min_dist = r.intersecting ? 0.0 : std::sqrt(best);
    // The larger of the two signed differences: [0,2] against [3,5] gives 1, and against [1,5]
    // gives -1.
    for (int k = 0; k < 3; ++k) r.aabb_gap[k] = std::max(box_b.min[k] - box_a.max[k], box_a.min[k] - box_b.max[k]);
    return r;
}

std::string format_clearance_report(const ClearanceReport& r) {
    auto f3 = [](double x) { return format_fixed(x, 3); };
    if (r.intersecting)
        return fill_message("clearance({}, {}): INTERSECTING (min_dist=0.0000, aabb_gap=[{:.3},{:.3},{:.3}])",
                            {"a", "b", f3(r.aabb_gap[0]), f3(r.aabb_gap[1]), f3(r.aabb_gap[2])});
    return fill_message(
        "clearance({}, {}): CLEAR min_dist={:.4} closest_a=[{:.3},{:.3},{:.3}] closest_b=[{:.3},{:.3},{:.3}]",
        {"a", "b", format_fixed(r.min_dist, 4), f3(r.closest_a[0]), f3(r.closest_a[1]), f3(r.closest_a[2]),
         f3(r.closest_b[0]), f3(r.closest_b[1]), f3(r.closest_b[2])});
}

} // namespace plexa
