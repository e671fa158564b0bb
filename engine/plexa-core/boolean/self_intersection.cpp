#include "plexa-core/boolean/self_intersection.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "plexa-core/boolean/bvh.hpp"
#include "plexa-core/boolean/check_memo.hpp"
#include "plexa-core/boolean/orient.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/small_vector.hpp"
#include "plexa-core/spatial/bounding_box.hpp"

namespace plexa {

namespace {

struct Point2 {
    double x, y;
};

} // namespace

std::optional<Interval> plane_crossing_interval(const std::array<Vec3, 3>& corners, const std::array<double, 3>& d,
                                                const Vec3& dir, double eps) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    bool any = false;
    auto add = [&](const Vec3& p) {
        const double t = dot(dir, p);
        lo = std::fmin(lo, t);
        hi = std::fmax(hi, t);
        any = true;
    };
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        if (std::abs(d[i]) <= eps) add(corners[i]);
        if ((d[i] > eps && d[j] < -eps) || (d[i] < -eps && d[j] > eps)) {
            const double t = d[i] / (d[i] - d[j]);
            add(corners[i] + (corners[j] - corners[i]) * t);
        }
    }
    if (!any) return std::nullopt;
    return Interval{lo, hi};
}

double coplanar_overlap_area(const SoupTriangle& a, const SoupTriangle& b, const Vec3& n) {
    const double ax = std::abs(n[0]), ay = std::abs(n[1]), az = std::abs(n[2]);
    auto project = [&](const Vec3& p) -> Point2 {
        if (ax >= ay && ax >= az) return {p[1], p[2]};
        if (ay >= az) return {p[2], p[0]};
        return {p[0], p[1]};
    };
    auto ccw = [&](const SoupTriangle& t) {
        std::array<Point2, 3> q{project(t.corners[0]), project(t.corners[1]), project(t.corners[2])};
        const double c = (q[1].x - q[0].x) * (q[2].y - q[0].y) - (q[1].y - q[0].y) * (q[2].x - q[0].x);
        if (c < 0) std::swap(q[1], q[2]);
        return q;
    };
    const auto pa = ccw(a), pb = ccw(b);
    // Most pairs in one plane are neighbours in a flat face: a line through an edge of either
    // triangle with the other wholly on its outer side separates them without clipping.
    auto separated_by_an_edge_of = [](const std::array<Point2, 3>& t, const std::array<Point2, 3>& o) {
        for (int e = 0; e < 3; ++e) {
            const Point2 e0 = t[e], e1 = t[(e + 1) % 3];
            bool outside = true;
            for (const Point2& p : o)
                outside = outside && (p.y - e0.y) * (e1.x - e0.x) - (p.x - e0.x) * (e1.y - e0.y) <= 0.0;
            if (outside) return true;
        }
        return false;
    };
    if (separated_by_an_edge_of(pa, pb) || separated_by_an_edge_of(pb, pa)) return 0.0;
    SmallVector<Point2, 8> poly(pa.begin(), pa.end()), next;
    for (int e = 0; e < 3; ++e) {
        const Point2 e0 = pb[e], e1 = pb[(e + 1) % 3];
        auto side = [&](const Point2& p) { return (p.y - e0.y) * (e1.x - e0.x) - (p.x - e0.x) * (e1.y - e0.y); };
        next.clear();
        Point2 prev = poly.back();
        double sp = side(prev);
        for (const Point2& cur : poly) {
            const double sc = side(cur);
            auto crossing = [&] {
                if (std::abs(sp - sc) > 1e-18) {
                    const double t = sp / (sp - sc);
                    next.push_back({prev.x + t * (cur.x - prev.x), prev.y + t * (cur.y - prev.y)});
                }
            };
            if (sc >= 0) {
                if (sp < 0) crossing();
                next.push_back(cur);
            } else if (sp >= 0) {
                crossing();
            }
            prev = cur;
            sp = sc;
        }
        std::swap(poly, next);
        if (poly.size() < 3) return 0.0;
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const Point2& p = poly[i];
        const Point2& q = poly[(i + 1) % poly.size()];
        sum += p.x * q.y - q.x * p.y;
    }
    return std::abs(sum) / 2.0;
}

namespace {

// A triangle passes through a plane only with corners beyond eps on both sides of it; one that
// reaches the plane with a corner or an edge and stays on one side touches it.
bool passes_through(const std::array<double, 3>& d, double eps) {
    return (d[0] > eps || d[1] > eps || d[2] > eps) && (d[0] < -eps || d[1] < -eps || d[2] < -eps);
}

bool within(const std::array<double, 3>& d, double eps) {
    return std::abs(d[0]) <= eps && std::abs(d[1]) <= eps && std::abs(d[2]) <= eps;
}

} // namespace

namespace {

// The edge of a triangle that lies in a plane while its third corner stays off it: the edge from
// corner k to corner k + 1, and the side of the third corner; -1 when there is none.
int resting_edge(const std::array<double, 3>& d, double eps, int& side) {
    int on = 0, off = 0;
    for (int k = 0; k < 3; ++k) {
        if (std::abs(d[k]) <= eps) ++on;
        else off = k;
    }
    if (on != 2) return -1;
    side = d[off] > 0 ? 1 : -1;
    return (off + 1) % 3;
}

// Whether the edge `k` of `t` shares a stretch longer than eps with the crossing of `other`
// through the plane of `t`, along the planes' line.
bool edge_runs_through(const SoupTriangle& t, int k, const SoupTriangle& other, const std::array<double, 3>& d_other,
                       const Vec3& line, double x, double eps) {
    const double s0 = dot(line, t.corners[k]), s1 = dot(line, t.corners[(k + 1) % 3]);
    const auto io = plane_crossing_interval(other.corners, d_other, line, 1e-12 * x);
    return io && std::fmin(std::fmax(s0, s1), io->second) - eps > std::fmax(std::fmin(s0, s1), io->first);
}

// The pair test, and when asked the edges by which each triangle rests inside the other: a
// triangle that reaches the other's plane with an edge across the other's inside. Either face
// there only touches; the surface crosses when the face on the edge's other side rests there
// from the other side.
bool pair_crosses(const SoupTriangle& a, const SoupTriangle& b, double scale, EdgeRest* rest_a, EdgeRest* rest_b,
                  double depth = CROSSING_DEPTH) {
    const double x = std::fmax(scale, 1e-9);
    const double eps = depth * x;
    std::array<double, 3> da, db;
    int side_a = 0, side_b = 0, edge_a = -1, edge_b = -1;
    // Either way to count, a triangle lies within eps of the other's plane or passes through it.
    for (int k = 0; k < 3; ++k) da[k] = dot(b.normal, a.corners[k]) - b.plane_offset;
    const bool a_through = passes_through(da, eps), a_within = within(da, eps);
    if (rest_a && !a_through && !a_within) edge_a = resting_edge(da, eps, side_a);
    if (!a_through && !a_within && edge_a < 0) return false;
    for (int k = 0; k < 3; ++k) db[k] = dot(a.normal, b.corners[k]) - a.plane_offset;
    const bool b_through = passes_through(db, eps), b_within = within(db, eps);
    if (rest_b && !b_through && !b_within) edge_b = resting_edge(db, eps, side_b);
    if (!b_through && !b_within && edge_b < 0) return false;

    Vec3 line = cross(a.normal, b.normal);
    if (length_squared(line) < 1e-6) {
        if (!a_within || !b_within) return false;
        // One plane. Faces turned away from each other there are two solids touching face to
        // face; faces turned the same way overlapping in an area are a surface lying on itself.
        if (dot(a.normal, b.normal) < 0.0) return false;
        return coplanar_overlap_area(a, b, a.normal) > 1e-10 * x * x;
    }
    line = normalized_or_zero(line);
    if (edge_a >= 0 && b_through && edge_runs_through(a, edge_a, b, db, line, x, eps)) *rest_a = {edge_a, side_a};
    if (edge_b >= 0 && a_through && edge_runs_through(b, edge_b, a, da, line, x, eps)) *rest_b = {edge_b, side_b};
    if (!a_through || !b_through) return false;
    const auto ia = plane_crossing_interval(a.corners, da, line, 1e-12 * x);
    if (!ia) return false;
    const auto ib = plane_crossing_interval(b.corners, db, line, 1e-12 * x);
    if (!ib) return false;
    return std::fmin(ia->second, ib->second) - eps > std::fmax(ia->first, ib->first);
}

} // namespace

bool triangles_intersect(const SoupTriangle& a, const SoupTriangle& b, double scale) {
    return pair_crosses(a, b, scale, nullptr, nullptr);
}

bool folded_over_shared_edge(const SoupTriangle& a, const SoupTriangle& b, int a_apex, int b_apex, double scale) {
    const double x = std::fmax(scale, 1e-9);
    const double eps = 1e-7 * x;
    if (length_squared(cross(a.normal, b.normal)) >= 1e-6) return false;
    const Vec3& apex_a = a.corners[a_apex];
    const Vec3& apex_b = b.corners[b_apex];
    const double height_a = std::abs(dot(b.normal, apex_a) - b.plane_offset);
    const double height_b = std::abs(dot(a.normal, apex_b) - a.plane_offset);
    if (height_a > eps || height_b > eps) return false;
    // The edge's ends are the corners of a that are not its apex. Both apexes on one side of the
    // edge, seen along a's normal, is a fold; on opposite sides the two continue each other (the
    // neighbours in a flat face end here).
    const Vec3& e0 = a.corners[(a_apex + 1) % 3];
    const Vec3& e1 = a.corners[(a_apex + 2) % 3];
    const Vec3 up = e0 + a.normal;
    const int side_a = orient_plane_exact(e0, e1, up, apex_a);
    const int side_b = orient_plane_exact(e0, e1, up, apex_b);
    if (side_a == 0 || side_a != side_b) return false;
    // Two faces on one edge meet nowhere else unless they lie in one plane: a wedge or a crevice
    // however thin (the end of a wall 1e-7 thick, 4e-7 rad) is a shape. One plane is up to the
    // rounding of the coordinates or a tilt of FOLD_SLOPE over the apex's distance from the edge.
    double magnitude = 0.0;
    for (const SoupTriangle* t : {&a, &b})
        for (const Vec3& p : t->corners)
            magnitude = std::fmax(magnitude, std::fmax(std::abs(p[0]), std::fmax(std::abs(p[1]), std::abs(p[2]))));
    const Vec3 along = normalized_or_zero(e1 - e0);
    auto in_plane = [&](const Vec3& apex, double height) {
        const double from_edge = length(cross(along, apex - e0));
        return height <= std::fmax(FOLD_SLOPE * from_edge, FOLD_ROUNDING * magnitude);
    };
    if (!in_plane(apex_a, height_a) || !in_plane(apex_b, height_b)) return false;
    return coplanar_overlap_area(a, b, a.normal) > 1e-10 * x * x;
}

CheckOutcome find_self_intersection(const Mesh& mesh, const SweepFrame& frame, std::uint64_t budget, double depth) {
    if (mesh.faces.size() <= 1 || mesh.positions.empty()) return CheckOutcome::Clear;
    const BoundingBox box = bounding_box(mesh.positions);
    if (!box.valid()) return CheckOutcome::Clear;
    const double scale = std::fmax(box.largest_extent(), 1e-9);
    const double slack = 1e-6 * scale;
    const double corner_tol = 1e-5 * scale;
    const double corner_tol2 = corner_tol * corner_tol;

    std::vector<SoupTriangle> tris;
    std::vector<Triangle> indices;
    tris.reserve(mesh.faces.size() * 2);
    indices.reserve(mesh.faces.size() * 2);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        for (const Triangle& t : triangulate_face(mesh, f)) {
            if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;
            auto st = make_soup_triangle(frame_point(frame, mesh.positions[t[0]]),
                                         frame_point(frame, mesh.positions[t[1]]),
                                         frame_point(frame, mesh.positions[t[2]]));
            if (!st) continue;
            tris.push_back(*st);
            indices.push_back(t);
        }
    }
    if (tris.size() < 2) return CheckOutcome::Clear;

    const TriangleBvh tree = build_triangle_bvh(tris);
    std::vector<std::uint32_t> candidates;
    candidates.reserve(32);
    std::uint64_t work = 0;
    struct Rest {
        std::uint64_t edge;  // the resting edge's vertex indices, smaller first
        std::uint32_t face;  // the triangle it rests in
        int side;
    };
    std::vector<Rest> rests;
    auto resting = [](const Triangle& v, const EdgeRest& r, std::uint32_t face) {
        const std::uint64_t p = v[r.edge], q = v[(r.edge + 1) % 3];
        return Rest{std::min(p, q) << 32 | std::max(p, q), face, r.side};
    };
    for (std::size_t i = 0; i < tris.size(); ++i) {
        const SoupTriangle& ti = tris[i];
        query_triangle_bvh(tree, ti.box_min, ti.box_max, slack, candidates);
        work = saturating_add(work, saturating_add(candidates.size(), 1));
        if (work > budget) return CheckOutcome::BudgetExceeded;
        const Triangle& vi = indices[i];
        for (std::uint32_t j : candidates) {
            if (j <= i) continue;
            const Triangle& vj = indices[j];
            const SoupTriangle& tj = tris[j];
            // Neighbours: a shared edge only ever meets along that edge unless the two are folded
            // onto each other; a shared corner can still pass through the other face.
            int shared = 0, apex_i = 0, apex_j = 0;
            for (int p = 0; p < 3; ++p) {
                bool found = false;
                for (int q = 0; q < 3; ++q) found = found || vi[p] == vj[q];
                if (found) ++shared;
                else apex_i = p;
            }
            if (shared >= 2) {
                if (shared > 2) continue;
                for (int q = 0; q < 3; ++q)
                    if (vj[q] != vi[0] && vj[q] != vi[1] && vj[q] != vi[2]) apex_j = q;
                if (folded_over_shared_edge(ti, tj, apex_i, apex_j, scale)) return CheckOutcome::Found;
                continue;
            }
            EdgeRest rest_i, rest_j;
            if (pair_crosses(ti, tj, scale, &rest_i, &rest_j, depth) || rest_i.edge >= 0 || rest_j.edge >= 0) {
                // Pairs without a shared corner whose corners come within the corner tolerance
                // never count; the pair test rejects almost every pair and is asked first.
                bool near = false;
                for (int p = 0; p < 3 && !near && shared == 0; ++p)
                    for (int q = 0; q < 3 && !near; ++q)
                        near = length_squared(ti.corners[p] - tj.corners[q]) <= corner_tol2;
                if (near) continue;
                if (rest_i.edge < 0 && rest_j.edge < 0) return CheckOutcome::Found;
                if (rest_i.edge >= 0) rests.push_back(resting(vi, rest_i, j));
                if (rest_j.edge >= 0) rests.push_back(resting(vj, rest_j, static_cast<std::uint32_t>(i)));
            }
        }
    }
    // The two faces on an edge that rests inside a face from opposite sides pass through it.
    std::sort(rests.begin(), rests.end(), [](const Rest& x, const Rest& y) {
        return x.edge != y.edge ? x.edge < y.edge : (x.face != y.face ? x.face < y.face : x.side < y.side);
    });
    for (std::size_t k = 1; k < rests.size(); ++k)
        if (rests[k].edge == rests[k - 1].edge && rests[k].face == rests[k - 1].face && rests[k].side != rests[k - 1].side)
            return CheckOutcome::Found;
    return CheckOutcome::Clear;
}

std::array<Vec3, 3> principal_sweep_frame(const Mesh& mesh) {
    double s[3][3] = {};
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        for (const Triangle& t : triangulate_face(mesh, f)) {
            const Vec3& p = mesh.positions[t[0]];
            const Vec3& q = mesh.positions[t[1]];
            const Vec3& r = mesh.positions[t[2]];
            Vec3 v = length_squared(q - p) > 0 ? q - p : Vec3{0.0, 0.0, 0.0};
            if (length_squared(r - q) > length_squared(v)) v = r - q;
            if (length_squared(p - r) > length_squared(v)) v = p - r;
            const double g = length(v);
            if (!std::isfinite(g) || g < 1e-300) continue;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) s[i][j] += v[i] * v[j] / g;
        }
    }
    Vec3 x{0.6122769451456876, 0.5230803037819847, 0.5928776756114293};
    for (int it = 0; it < 64; ++it) {
        const Vec3 y{s[0][0] * x[0] + s[0][1] * x[1] + s[0][2] * x[2],
                     s[1][0] * x[0] + s[1][1] * x[1] + s[1][2] * x[2],
                     s[2][0] * x[0] + s[2][1] * x[1] + s[2][2] * x[2]};
        const double m = length(y);
        if (!std::isfinite(m) || m < 1e-300) break;
        x = y / m;
    }
    const Vec3 h = std::abs(x[0]) < 0.9 ? Vec3{1.0, 0.0, 0.0} : Vec3{0.0, 1.0, 0.0};
    const Vec3 a1 = normalized_or_zero(cross(x, h));
    const Vec3 a2 = normalized_or_zero(cross(x, a1));
    return {x, a1, a2};
}

SweepFrame principal_sweep_frame_active(const Mesh& mesh) { return SweepFrame{1, principal_sweep_frame(mesh)}; }

CheckOutcome check_self_intersection_budgeted(const Mesh& mesh) {
    return static_cast<CheckOutcome>(memoized_check(MemoCheck::SelfIntersection, mesh_fingerprint(mesh), [&] {
        const CheckOutcome first = find_self_intersection(mesh, SweepFrame{}, SELF_CHECK_BUDGET);
        if (first != CheckOutcome::BudgetExceeded) return static_cast<std::uint8_t>(first);
        return static_cast<std::uint8_t>(
            find_self_intersection(mesh, principal_sweep_frame_active(mesh), SWEEP_CHECK_BUDGET));
    }));
}

bool has_self_intersection_unbounded(const Mesh& mesh) {
    CheckOutcome r = find_self_intersection(mesh, SweepFrame{}, SELF_CHECK_BUDGET);
    if (r == CheckOutcome::BudgetExceeded)
        r = find_self_intersection(mesh, principal_sweep_frame_active(mesh), UNLIMITED_CHECK_BUDGET);
    return r == CheckOutcome::Found;
}

} // namespace plexa
