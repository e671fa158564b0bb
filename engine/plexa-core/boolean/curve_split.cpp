#include "plexa-core/boolean/curve_split.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "plexa-core/boolean/orient.hpp"
#include "plexa-core/boolean/split_pass.hpp"
#include "plexa-core/small_vector.hpp"

namespace plexa {

namespace {

// Faces this close to parallel are left to the planar cuts and their coplanar classes.
constexpr double coplanar_cos = 0.999999;

bool lex_less(const Vec3& a, const Vec3& b) {
    if (a[0] != b[0]) return a[0] < b[0];
    if (a[1] != b[1]) return a[1] < b[1];
    return a[2] < b[2];
}

enum class Crossing : std::uint8_t { No, Yes, Unsure };

// Whether the line through p and q passes through the interior of the triangle: the three
// tetrahedra it spans with the triangle's edges all turn the same way.
Crossing line_crosses_triangle(const Vec3& p, const Vec3& q, const std::array<Vec3, 3>& tri) {
    bool pos = false, neg = false, unsure = false;
    for (int k = 0; k < 3; ++k) {
        const int s = orient_plane(p, q, tri[k], tri[(k + 1) % 3]);
        pos = pos || s > 0;
        neg = neg || s < 0;
        unsure = unsure || s == 0;
    }
    if (pos && neg) return Crossing::No;
    return unsure ? Crossing::Unsure : Crossing::Yes;
}

// Where the edge p→q (p before q in lexicographic order) crosses the plane of `plane_of`, as the
// parameter from p. Both operands call this with the same edge and triangle, so they get the same
// bits; the distances are those the planar cuts use, so a cut by an axis-aligned face lands
// exactly where they would put it.
double crossing_parameter(const Vec3& p, const Vec3& q, const SoupTriangle& plane_of) {
    const double dp = dot(plane_of.normal, p) - plane_of.plane_offset;
    const double dq = dot(plane_of.normal, q) - plane_of.plane_offset;
    return std::clamp(dp / (dp - dq), 0.0, 1.0);
}

// One endpoint of the curve's segment through a pair of triangles.
struct Hit {
    bool own_edge;     // an edge of the own triangle crossing the other one; else the reverse
    std::uint8_t edge; // which edge (0: corner 0→1, 1: 1→2, 2: 2→0) of that triangle
    bool leads;        // the segment's first end along n_own × n_other
    double t;          // parameter along the edge from its lexicographically first end
    Vec3 point;
};

// The two ends of the edge k of a triangle, lexicographically ordered.
std::pair<const Vec3*, const Vec3*> edge_of(const std::array<Vec3, 3>& c, int k) {
    const Vec3& a = c[k];
    const Vec3& b = c[(k + 1) % 3];
    return lex_less(b, a) ? std::pair<const Vec3*, const Vec3*>{&b, &a}
                          : std::pair<const Vec3*, const Vec3*>{&a, &b};
}

enum class Meeting : std::uint8_t { Apart, Crossing, Degenerate };

// How the own triangle t and the other triangle o meet. On Crossing, hits[0] and hits[1] are the
// ends of their common segment, the first along L = n_t × n_o first.
Meeting meet(const SoupTriangle& t, const SoupTriangle& o, std::array<Hit, 6>& hits) {
    // A corner within the planar cuts' tolerance of the other plane touches it as far as they
    // can tell: such meetings go to them whole, so that nearly coincident faces are cut and
    // classified by one rule on both operands.
    {
        std::array<double, 3> dt, dn;
        for (int k = 0; k < 3; ++k) {
            dt[k] = dot(o.normal, t.corners[k]) - o.plane_offset;
            dn[k] = dot(t.normal, o.corners[k]) - t.plane_offset;
        }
        if (all_beyond(dt, PLANE_EPS) || all_beyond(dn, PLANE_EPS)) return Meeting::Apart;
        for (int k = 0; k < 3; ++k)
            if (std::abs(dt[k]) <= PLANE_EPS || std::abs(dn[k]) <= PLANE_EPS) return Meeting::Degenerate;
    }
    std::array<int, 3> own_side, other_side; // t's corners against o's plane, o's against t's
    for (int k = 0; k < 3; ++k) {
        own_side[k] = orient_plane(o.corners[0], o.corners[1], o.corners[2], t.corners[k]);
        other_side[k] = orient_plane(t.corners[0], t.corners[1], t.corners[2], o.corners[k]);
    }
    auto one_side = [](const std::array<int, 3>& sd) {
        return sd[0] != 0 && sd[0] == sd[1] && sd[1] == sd[2];
    };
    if (one_side(own_side) || one_side(other_side)) return Meeting::Apart;
    for (int k = 0; k < 3; ++k)
        if (own_side[k] == 0 || other_side[k] == 0) return Meeting::Degenerate;
    if (std::abs(dot(t.normal, o.normal)) > coplanar_cos) return Meeting::Degenerate;

    // Which end of the segment comes first along L follows from the signs alone: where the own
    // triangle's boundary (counter-clockwise about n_t) passes from the front of o's plane to its
    // back, the own triangle lies behind the crossing along L, so that crossing is its last point
    // on the line; for the other triangle it is the reverse.
    std::size_t nhits = 0;
    auto test_edges = [&](const SoupTriangle& edges_of, const std::array<int, 3>& side,
                          const SoupTriangle& plane_of, bool own) {
        for (int k = 0; k < 3; ++k) {
            const int k1 = (k + 1) % 3;
            if (side[k] == side[k1]) continue;
            const auto [p, q] = edge_of(edges_of.corners, k);
            const Crossing c = line_crosses_triangle(*p, *q, plane_of.corners);
            if (c == Crossing::Unsure) return false;
            if (c == Crossing::No) continue;
            if (nhits < hits.size()) {
                const double tc = crossing_parameter(*p, *q, plane_of);
                const bool front_to_back = side[k] > 0;
                hits[nhits] =
                    Hit{own, static_cast<std::uint8_t>(k), own != front_to_back, tc, *p + (*q - *p) * tc};
            }
            ++nhits;
        }
        return true;
    };
    if (!test_edges(t, own_side, o, true) || !test_edges(o, other_side, t, false)) return Meeting::Degenerate;
    if (nhits == 0) return Meeting::Apart;
    if (nhits != 2 || hits[0].leads == hits[1].leads) return Meeting::Degenerate;
    if (!hits[0].leads) std::swap(hits[0], hits[1]);
    return Meeting::Crossing;
}

struct EdgeNode {
    double t; // along the own edge from its lexicographically first end
    std::uint32_t other;
    std::uint32_t node;
};

struct InteriorNode {
    Vec3 p, q; // the other operand's edge, lexicographically ordered
    std::uint32_t node;
};

// A piece of the curve from its first end `a` to its last `b` along L = n_own × n_other. A
// region that runs along it from a to b has it on its right, so lies on the inner side of the
// other face; one that runs from b to a lies outside.
struct Segment {
    std::uint32_t a, b;
    std::uint32_t other;
};

using Polygon = SmallVector<std::uint32_t, 16>;

struct Plane2 {
    int u, v;
    double flip;
};

// Scratch of the region triangulation, reused from region to region.
struct TriangulationScratch {
    std::vector<std::uint32_t> prev, next, version, reflex;
    std::vector<std::uint8_t> alive, is_reflex;
    // Heap order: ears the weld keeps before those it would drop; among the kept, the thinnest
    // first; among the others, the highest first.
    struct Ear {
        bool kept;
        double h;
        std::uint32_t at, version;
        bool operator<(const Ear& o) const {
            if (kept != o.kept) return !kept;
            if (h != o.h) return kept ? h > o.h : h < o.h;
            return at > o.at;
        }
    };
    std::vector<Ear> heap;
    std::unordered_map<std::uint64_t, std::uint32_t> edge_tri; // directed edge → triangle
    std::vector<std::array<std::uint32_t, 2>> stack;
};

} // namespace

struct CurveScratch {
    std::vector<Vec3> pos; // nodes: the three corners first
    std::vector<std::uint8_t> interior;
    std::vector<std::uint32_t> node_rep; // the node each one was merged into (itself when kept)
    std::vector<std::uint32_t> node_order;
    std::array<std::vector<EdgeNode>, 3> edge_nodes;
    std::vector<InteriorNode> interior_nodes;
    std::vector<Segment> segments;
    std::vector<SmallVector<std::uint32_t, 2>> node_segments;
    std::vector<std::uint8_t> segment_used;
    std::vector<Polygon> regions;
    std::vector<Polygon> loops;
    std::array<Hit, 6> hits;
    Polygon chain;
    std::vector<std::array<std::uint32_t, 3>> tris;
    TriangulationScratch triangulation;
};

CurveSplitter::CurveSplitter() : s_(std::make_unique<CurveScratch>()) {}
CurveSplitter::~CurveSplitter() = default;

namespace {

double orient2(const Vec3& a, const Vec3& b, const Vec3& c, const Plane2& pl) {
    return pl.flip * ((b[pl.u] - a[pl.u]) * (c[pl.v] - a[pl.v]) - (b[pl.v] - a[pl.v]) * (c[pl.u] - a[pl.u]));
}

// c lies on the left of a→b or on its line, up to rounding relative to the lengths involved.
bool left_or_on(const Vec3& a, const Vec3& b, const Vec3& c, const Plane2& pl) {
    const double o = orient2(a, b, c, pl);
    const double lab = std::abs(b[pl.u] - a[pl.u]) + std::abs(b[pl.v] - a[pl.v]);
    const double lac = std::abs(c[pl.u] - a[pl.u]) + std::abs(c[pl.v] - a[pl.v]);
    return o >= -1e-12 * lab * lac;
}

bool strictly_convex(const Vec3& a, const Vec3& b, const Vec3& c, const Plane2& pl) {
    const double o = orient2(a, b, c, pl);
    const double lab = std::abs(b[pl.u] - a[pl.u]) + std::abs(b[pl.v] - a[pl.v]);
    const double lac = std::abs(c[pl.u] - a[pl.u]) + std::abs(c[pl.v] - a[pl.v]);
    return o > 1e-12 * lab * lac;
}

double ear_height(const Vec3& prev, const Vec3& cur, const Vec3& next) {
    const double area2 = length(cross(cur - prev, next - prev));
    const double longest = std::max({length(cur - prev), length(next - cur), length(prev - next), 1e-12});
    return area2 / longest;
}

double signed_area2(const Polygon& poly, const std::vector<Vec3>& pos, const Plane2& pl) {
    double a = 0.0;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const Vec3& p = pos[poly[i]];
        const Vec3& q = pos[poly[(i + 1) % poly.size()]];
        a += (p[pl.u] * q[pl.v] - q[pl.u] * p[pl.v]);
    }
    return pl.flip * a;
}

bool point_in_polygon(const Vec3& p, const Polygon& poly, const std::vector<Vec3>& pos, const Plane2& pl) {
    bool inside = false;
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const Vec3& a = pos[poly[i]];
        const Vec3& b = pos[poly[j]];
        if ((a[pl.v] > p[pl.v]) != (b[pl.v] > p[pl.v])) {
            const double x = a[pl.u] + (p[pl.v] - a[pl.v]) * (b[pl.u] - a[pl.u]) / (b[pl.v] - a[pl.v]);
            if (p[pl.u] < x) inside = !inside;
        }
    }
    return inside;
}

// The plane coordinates of a node, mirrored where needed so that regions run counter-clockwise.
inline double px(const Vec3& p, const Plane2& pl) {
    return p[pl.u];
}
inline double py(const Vec3& p, const Plane2& pl) {
    return pl.flip * p[pl.v];
}

double orient_xy(double ax, double ay, double bx, double by, double cx, double cy) {
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Whether the direction from polygon corner i towards point b starts into the polygon.
bool locally_inside(const Polygon& poly, std::size_t i, const Vec3& b, const std::vector<Vec3>& pos,
                    const Plane2& pl) {
    const std::size_t n = poly.size();
    const Vec3& p = pos[poly[(i + n - 1) % n]];
    const Vec3& a = pos[poly[i]];
    const Vec3& q = pos[poly[(i + 1) % n]];
    const double turn = orient2(p, a, q, pl);
    const double left_in = orient2(p, a, b, pl), left_out = orient2(a, q, b, pl);
    if (turn >= 0) return left_in >= 0 && left_out >= 0;
    return left_in >= 0 || left_out >= 0;
}

bool in_triangle_xy(double ax, double ay, double bx, double by, double cx, double cy, double x, double y) {
    const double o1 = orient_xy(ax, ay, bx, by, x, y), o2 = orient_xy(bx, by, cx, cy, x, y),
                 o3 = orient_xy(cx, cy, ax, ay, x, y);
    return (o1 >= 0 && o2 >= 0 && o3 >= 0) || (o1 <= 0 && o2 <= 0 && o3 <= 0);
}

// Joins a hole (clockwise) to the polygon around it (counter-clockwise) by a bridge from the
// hole's leftmost point to a corner it sees: the ray to the left meets the nearest edge, and of
// the corners inside the triangle between the point, that hit and the edge's end, the one nearest
// the ray in angle. Holes are joined from left to right, so the ray never meets a hole that is
// not yet part of the polygon. The result runs around both, the bridge once each way.
// (D. Eberly, "Triangulation by Ear Clipping", 2002; the hole elimination of mapbox's earcut.)
bool bridge_hole(Polygon& outer, const Polygon& hole, const std::vector<Vec3>& pos, const Plane2& pl) {
    std::size_t h = 0;
    for (std::size_t j = 1; j < hole.size(); ++j) {
        const Vec3 &c = pos[hole[j]], &b = pos[hole[h]];
        if (px(c, pl) < px(b, pl) || (px(c, pl) == px(b, pl) && py(c, pl) < py(b, pl))) h = j;
    }
    const Vec3& hp = pos[hole[h]];
    const double hx = px(hp, pl), hy = py(hp, pl);
    const std::size_t n = outer.size();
    double qx = -std::numeric_limits<double>::infinity();
    std::size_t m = n;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 &p = pos[outer[i]], &q = pos[outer[(i + 1) % n]];
        const double x0 = px(p, pl), y0 = py(p, pl), x1 = px(q, pl), y1 = py(q, pl);
        if (!(hy <= y0 && hy >= y1 && y1 != y0)) continue;
        const double x = x0 + (hy - y0) * (x1 - x0) / (y1 - y0);
        if (x <= hx && x > qx) {
            qx = x;
            m = x0 < x1 ? i : (i + 1) % n;
            if (x == hx) return false; // the hole touches the polygon: not a region we cut
        }
    }
    if (m == n) return false;
    const std::size_t stop = m;
    const double mx = px(pos[outer[m]], pl), my = py(pos[outer[m]], pl);
    double tan_min = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = (stop + k) % n;
        const Vec3& p = pos[outer[i]];
        const double x = px(p, pl), y = py(p, pl);
        if (!(hx >= x && x >= mx && hx != x)) continue;
        if (!in_triangle_xy(hy < my ? hx : qx, hy, mx, my, hy < my ? qx : hx, hy, x, y)) continue;
        const double tan = std::abs(hy - y) / (hx - x);
        if (!locally_inside(outer, i, hp, pos, pl)) continue;
        const double cur_x = px(pos[outer[m]], pl);
        if (tan < tan_min || (tan == tan_min && x > cur_x)) {
            m = i;
            tan_min = tan;
        }
    }
    if (!locally_inside(outer, m, hp, pos, pl)) return false;
    Polygon joined;
    for (std::size_t i = 0; i <= m; ++i) joined.push_back(outer[i]);
    for (std::size_t k = 0; k <= hole.size(); ++k) joined.push_back(hole[(h + k) % hole.size()]);
    for (std::size_t i = m; i < outer.size(); ++i) joined.push_back(outer[i]);
    outer = std::move(joined);
    return true;
}

// Whether d lies inside the circle through a, b, c (counter-clockwise in the plane).
bool in_circumcircle(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, const Plane2& pl) {
    const double adx = a[pl.u] - d[pl.u], ady = a[pl.v] - d[pl.v];
    const double bdx = b[pl.u] - d[pl.u], bdy = b[pl.v] - d[pl.v];
    const double cdx = c[pl.u] - d[pl.u], cdy = c[pl.v] - d[pl.v];
    const double det = (adx * adx + ady * ady) * (bdx * cdy - cdx * bdy) -
                       (bdx * bdx + bdy * bdy) * (adx * cdy - cdx * ady) +
                       (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady);
    return pl.flip * det > 0;
}

using Tri = std::array<std::uint32_t, 3>;

// Triangles of closely spaced points (where the curve passes near a vertex of either operand)
// can be so small that the weld drops them as degenerate (|cross|² <= 1e-24), opening the
// surface; every triangle is kept well above that where the region allows.
constexpr double tiny_cross2 = 1e-20;

// Ear clipping of a region (counter-clockwise in the plane) among the strictly convex corners
// whose triangle holds no reflex (or flat) corner: ears of a size the weld keeps come first, the
// thinnest of them first, so that a cluster of close points along the boundary is fanned from
// its far neighbours before those are cut away. When no ear is known every corner is examined
// again, and failing that the best convex corner, else the best of all, is cut. Then diagonals
// are flipped towards the constrained Delaunay triangulation, never making a triangle the weld
// would drop; this keeps flat ears out wherever the region allows (a straight run of points along
// an edge of the triangle or of the curve would otherwise end as one flat ear).
void triangulate_region(const Polygon& poly, const std::vector<Vec3>& pos, const Plane2& pl,
                        TriangulationScratch& ts, std::vector<Tri>& tris) {
    tris.clear();
    const std::size_t n = poly.size();
    if (n < 3) return;
    if (n == 3) {
        tris.push_back({poly[0], poly[1], poly[2]});
        return;
    }
    ts.prev.resize(n);
    ts.next.resize(n);
    ts.version.assign(n, 0);
    ts.alive.assign(n, 1);
    ts.is_reflex.assign(n, 0);
    ts.reflex.clear();
    ts.heap.clear();
    for (std::size_t i = 0; i < n; ++i) {
        ts.prev[i] = static_cast<std::uint32_t>((i + n - 1) % n);
        ts.next[i] = static_cast<std::uint32_t>((i + 1) % n);
    }
    auto at = [&](std::uint32_t i) -> const Vec3& { return pos[poly[i]]; };
    auto convex = [&](std::uint32_t i) { return strictly_convex(at(ts.prev[i]), at(i), at(ts.next[i]), pl); };
    auto height = [&](std::uint32_t i) { return ear_height(at(ts.prev[i]), at(i), at(ts.next[i])); };
    // Only a reflex or flat corner can lie in the triangle of a convex corner of a simple polygon.
    auto clear_ear = [&](std::uint32_t i) {
        const std::uint32_t ip = ts.prev[i], in = ts.next[i];
        const Vec3 &a = at(ip), &b = at(i), &c = at(in);
        for (std::uint32_t r : ts.reflex) {
            if (!ts.alive[r] || !ts.is_reflex[r]) continue;
            const std::uint32_t w = poly[r];
            if (w == poly[ip] || w == poly[i] || w == poly[in]) continue;
            const Vec3& p = pos[w];
            if (left_or_on(a, b, p, pl) && left_or_on(b, c, p, pl) && left_or_on(c, a, p, pl)) return false;
        }
        return true;
    };
    auto offer = [&](std::uint32_t i) {
        if (!convex(i) || !clear_ear(i)) return;
        const Vec3 &a = at(ts.prev[i]), &b = at(i), &c = at(ts.next[i]);
        const bool kept = length_squared(cross(b - a, c - a)) > tiny_cross2;
        ts.heap.push_back({kept, height(i), i, ts.version[i]});
        std::push_heap(ts.heap.begin(), ts.heap.end());
    };
    for (std::uint32_t i = 0; i < n; ++i)
        if (!convex(i)) {
            ts.is_reflex[i] = 1;
            ts.reflex.push_back(i);
        }
    for (std::uint32_t i = 0; i < n; ++i) offer(i);

    std::size_t left = n;
    std::uint32_t any = 0;
    while (left > 3) {
        std::uint32_t cut = ~0u;
        while (!ts.heap.empty() && cut == ~0u) {
            std::pop_heap(ts.heap.begin(), ts.heap.end());
            const auto e = ts.heap.back();
            ts.heap.pop_back();
            if (ts.alive[e.at] && ts.version[e.at] == e.version) cut = e.at;
        }
        if (cut == ~0u) {
            // An ear no corner's update announced: look at every corner again.
            for (std::uint32_t i = 0; i < n; ++i)
                if (ts.alive[i]) {
                    ++ts.version[i];
                    offer(i);
                }
            if (!ts.heap.empty()) continue;
            double best_convex = -1.0, best_any = -1.0;
            std::uint32_t convex_at = ~0u, any_at = ~0u;
            for (std::uint32_t i = 0; i < n; ++i) {
                if (!ts.alive[i]) continue;
                const double h = height(i);
                if (h > best_any) {
                    best_any = h;
                    any_at = i;
                }
                if (h > best_convex && convex(i)) {
                    best_convex = h;
                    convex_at = i;
                }
            }
            cut = convex_at != ~0u ? convex_at : any_at;
        }
        const std::uint32_t ip = ts.prev[cut], in = ts.next[cut];
        tris.push_back({poly[ip], poly[cut], poly[in]});
        ts.alive[cut] = 0;
        ts.next[ip] = in;
        ts.prev[in] = ip;
        --left;
        any = ip;
        for (std::uint32_t j : {ip, in}) {
            ++ts.version[j];
            const bool reflex = !convex(j);
            if (reflex && !ts.is_reflex[j]) ts.reflex.push_back(j);
            ts.is_reflex[j] = reflex;
            offer(j);
        }
    }
    tris.push_back({poly[any], poly[ts.next[any]], poly[ts.next[ts.next[any]]]});

    // Lawson flips, driven by a stack of diagonals. A flip needs a strictly convex quadrilateral;
    // a triangle too flat to have a circumcircle flips whenever it can.
    auto key = [](std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; };
    ts.edge_tri.clear();
    ts.stack.clear();
    for (std::uint32_t t = 0; t < tris.size(); ++t)
        for (int k = 0; k < 3; ++k) ts.edge_tri[key(tris[t][k], tris[t][(k + 1) % 3])] = t;
    for (const Tri& t : tris)
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = t[k], b = t[(k + 1) % 3];
            if (a < b && ts.edge_tri.count(key(b, a))) ts.stack.push_back({a, b});
        }
    auto flat = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        return !strictly_convex(pos[a], pos[b], pos[c], pl);
    };
    auto cross2 = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        return length_squared(cross(pos[y] - pos[x], pos[z] - pos[x]));
    };
    // Triangles t1 = (a, b, c) and t2 = (b, a, d) become (a, d, c) and (d, b, c).
    auto flip = [&](std::uint32_t t1, std::uint32_t t2, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                    std::uint32_t d) {
        tris[t1] = {a, d, c};
        tris[t2] = {d, b, c};
        ts.edge_tri.erase(key(a, b));
        ts.edge_tri.erase(key(b, a));
        ts.edge_tri[key(a, d)] = t1;
        ts.edge_tri[key(d, c)] = t1;
        ts.edge_tri[key(c, a)] = t1;
        ts.edge_tri[key(d, b)] = t2;
        ts.edge_tri[key(b, c)] = t2;
        ts.edge_tri[key(c, d)] = t2;
    };
    std::size_t budget = 4 * tris.size() * tris.size() + 64;
    while (!ts.stack.empty() && budget-- > 0) {
        const auto [a, b] = ts.stack.back();
        ts.stack.pop_back();
        const auto i1 = ts.edge_tri.find(key(a, b)), i2 = ts.edge_tri.find(key(b, a));
        if (i1 == ts.edge_tri.end() || i2 == ts.edge_tri.end()) continue;
        const std::uint32_t t1 = i1->second, t2 = i2->second;
        auto third = [&](std::uint32_t t, std::uint32_t x, std::uint32_t y) {
            for (std::uint32_t v : tris[t])
                if (v != x && v != y) return v;
            return x;
        };
        const std::uint32_t c = third(t1, a, b), d = third(t2, a, b);
        // The quadrilateral a, d, b, c must be strictly convex at a and b.
        if (!strictly_convex(pos[c], pos[a], pos[d], pl) || !strictly_convex(pos[d], pos[b], pos[c], pl))
            continue;
        const bool degenerate = flat(a, b, c) || flat(b, a, d);
        if (!degenerate && !in_circumcircle(pos[a], pos[b], pos[c], pos[d], pl)) continue;
        if (degenerate && flat(a, d, c) && flat(d, b, c)) continue;
        if (std::min(cross2(a, d, c), cross2(d, b, c)) <= tiny_cross2 &&
            std::min(cross2(a, b, c), cross2(b, a, d)) > tiny_cross2)
            continue;
        flip(t1, t2, a, b, c, d);
        for (const auto& e : {std::array<std::uint32_t, 2>{a, c}, {c, b}, {b, d}, {d, a}})
            ts.stack.push_back({std::min(e[0], e[1]), std::max(e[0], e[1])});
    }

    // A tiny triangle left over is flipped with a neighbour whenever the two new triangles are
    // both larger than the smaller old one.
    for (std::uint32_t t = 0; t < tris.size(); ++t) {
        for (int round = 0; round < 3 && cross2(tris[t][0], tris[t][1], tris[t][2]) <= tiny_cross2; ++round) {
            bool flipped = false;
            for (int k = 0; k < 3 && !flipped; ++k) {
                const std::uint32_t a = tris[t][k], b = tris[t][(k + 1) % 3], c = tris[t][(k + 2) % 3];
                const auto i2 = ts.edge_tri.find(key(b, a));
                if (i2 == ts.edge_tri.end()) continue;
                const std::uint32_t t2 = i2->second;
                std::uint32_t d = a;
                for (std::uint32_t v : tris[t2])
                    if (v != a && v != b) d = v;
                if (!strictly_convex(pos[c], pos[a], pos[d], pl) ||
                    !strictly_convex(pos[d], pos[b], pos[c], pl))
                    continue;
                const double before = std::min(cross2(a, b, c), cross2(b, a, d));
                if (!(std::min(cross2(a, d, c), cross2(d, b, c)) > before)) continue;
                flip(t, t2, a, b, c, d);
                flipped = true;
            }
            if (!flipped) break;
        }
    }
}

} // namespace

namespace {

// Where the curve passes within rounding of a vertex of the other operand, the crossings of the
// edges around that vertex can round to the same point: such nodes become one, and the segments
// between them, which have no length, are dropped. Both operands build these points
// bit-identically, so they agree on the merge; anything closer than this the weld merges anyway.
void merge_coincident_nodes(CurveScratch& s) {
    constexpr double merge2 = 1e-24;
    const auto nodes = static_cast<std::uint32_t>(s.pos.size());
    s.node_rep.resize(nodes);
    for (std::uint32_t v = 0; v < nodes; ++v) s.node_rep[v] = v;
    s.node_order.clear();
    for (std::uint32_t v = 3; v < nodes; ++v) s.node_order.push_back(v);
    std::sort(s.node_order.begin(), s.node_order.end(), [&](std::uint32_t x, std::uint32_t y) {
        return s.pos[x][0] != s.pos[y][0] ? s.pos[x][0] < s.pos[y][0] : x < y;
    });
    bool merged = false;
    for (std::size_t i = 0; i < s.node_order.size(); ++i) {
        const std::uint32_t v = s.node_order[i];
        if (s.node_rep[v] != v) continue;
        for (std::size_t j = i + 1; j < s.node_order.size(); ++j) {
            const std::uint32_t w = s.node_order[j];
            if (s.pos[w][0] - s.pos[v][0] > 1e-12) break;
            if (s.node_rep[w] != w || length_squared(s.pos[w] - s.pos[v]) > merge2) continue;
            // The smaller index stands for both, so the result does not depend on the sweep.
            const std::uint32_t keep = std::min(v, w), gone = std::max(v, w);
            s.node_rep[gone] = keep;
            s.interior[keep] = s.interior[keep] || s.interior[gone];
            merged = true;
            if (gone == v) break;
        }
    }
    if (!merged) return;
    auto rep = [&](std::uint32_t v) {
        while (s.node_rep[v] != v) v = s.node_rep[v];
        return v;
    };
    std::size_t kept = 0;
    for (Segment sg : s.segments) {
        sg.a = rep(sg.a);
        sg.b = rep(sg.b);
        if (sg.a != sg.b) s.segments[kept++] = sg;
    }
    s.segments.resize(kept);
    for (auto& en : s.edge_nodes)
        for (EdgeNode& e : en) e.node = rep(e.node);
    for (std::uint32_t v = 3; v < nodes; ++v) s.node_rep[v] = rep(v);
}

} // namespace

CurveSplit CurveSplitter::split(const SoupTriangle& t, std::span<const SoupTriangle> other,
                                std::span<const std::uint32_t> candidates, BooleanOp op, bool is_first,
                                std::vector<BooleanFragment>& out, std::array<std::int8_t, 3>* corner_class) {
    CurveScratch& s = *s_;
    s.pos.assign(t.corners.begin(), t.corners.end());
    s.interior.assign(3, 0);
    for (auto& e : s.edge_nodes) e.clear();
    s.interior_nodes.clear();
    s.segments.clear();

    for (std::uint32_t oi : candidates) {
        const SoupTriangle& o = other[oi];
        const Meeting m = meet(t, o, s.hits);
        if (m == Meeting::Apart) continue;
        if (m == Meeting::Degenerate) return CurveSplit::Degenerate;

        std::array<std::uint32_t, 2> ends;
        for (int h = 0; h < 2; ++h) {
            const Hit& hit = s.hits[h];
            if (hit.own_edge) {
                ends[h] = static_cast<std::uint32_t>(s.pos.size());
                s.pos.push_back(hit.point);
                s.interior.push_back(0);
                s.edge_nodes[hit.edge].push_back({hit.t, oi, ends[h]});
            } else {
                const auto [p, q] = edge_of(o.corners, hit.edge);
                std::uint32_t node = ~0u;
                for (const InteriorNode& in : s.interior_nodes)
                    if (in.p == *p && in.q == *q) {
                        node = in.node;
                        break;
                    }
                if (node == ~0u) {
                    node = static_cast<std::uint32_t>(s.pos.size());
                    s.pos.push_back(hit.point);
                    s.interior.push_back(1);
                    s.interior_nodes.push_back({*p, *q, node});
                }
                ends[h] = node;
            }
        }
        s.segments.push_back({ends[0], ends[1], oi});
    }
    if (s.segments.empty()) return CurveSplit::Uncut;
    const std::size_t nodes = s.pos.size();
    merge_coincident_nodes(s);

    // Every interior point joins two segments (the two faces of the other operand's edge), every
    // point on an own edge one; anything else is not a closed curve through this triangle.
    s.node_segments.assign(nodes, {});
    for (std::uint32_t i = 0; i < s.segments.size(); ++i) {
        s.node_segments[s.segments[i].a].push_back(i);
        s.node_segments[s.segments[i].b].push_back(i);
    }
    for (std::size_t v = 3; v < nodes; ++v)
        if (s.node_rep[v] == v && s.node_segments[v].size() != (s.interior[v] ? 2u : 1u))
            return CurveSplit::Degenerate;

    // The boundary, corner by corner, with each edge's points in order from its first corner.
    // Both triangles of an edge sort its points by the same parameter, so they agree on the order.
    Polygon boundary;
    for (int k = 0; k < 3; ++k) {
        boundary.push_back(static_cast<std::uint32_t>(k));
        auto& en = s.edge_nodes[k];
        std::sort(en.begin(), en.end(), [](const EdgeNode& x, const EdgeNode& y) {
            return x.t != y.t ? x.t < y.t : x.other < y.other;
        });
        const auto [p, q] = edge_of(t.corners, k);
        if (p == &t.corners[k])
            for (const EdgeNode& e : en) boundary.push_back(e.node);
        else
            for (auto it = en.rbegin(); it != en.rend(); ++it) boundary.push_back(it->node);
    }
    {
        // Merged points on one edge would stand twice in a row.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < boundary.size(); ++i)
            if (kept == 0 || boundary[i] != boundary[kept - 1]) boundary[kept++] = boundary[i];
        boundary.resize(kept);
    }
    s.regions.clear();
    s.regions.push_back(std::move(boundary));
    s.loops.clear();
    s.segment_used.assign(s.segments.size(), 0);

    auto walk = [&](std::uint32_t start, std::uint32_t seg, Polygon& chain) {
        chain.clear();
        chain.push_back(start);
        std::uint32_t cur = start;
        while (true) {
            s.segment_used[seg] = 1;
            const Segment& sg = s.segments[seg];
            cur = sg.a == cur ? sg.b : sg.a;
            if (cur == start) return; // a closed loop
            chain.push_back(cur);
            if (!s.interior[cur]) return;
            const auto& ns = s.node_segments[cur];
            seg = ns[0] == seg ? ns[1] : ns[0];
        }
    };

    // Open chains run from one own edge to another and split the region holding both ends.
    for (std::size_t v = 3; v < nodes; ++v) {
        if (s.node_rep[v] != v || s.interior[v] || s.segment_used[s.node_segments[v][0]]) continue;
        walk(static_cast<std::uint32_t>(v), s.node_segments[v][0], s.chain);
        const std::uint32_t u = s.chain.front(), w = s.chain.back();
        bool placed = false;
        for (std::size_t r = 0; r < s.regions.size() && !placed; ++r) {
            Polygon& reg = s.regions[r];
            const auto iu = std::find(reg.begin(), reg.end(), u);
            const auto iw = std::find(reg.begin(), reg.end(), w);
            if (iu == reg.end() || iw == reg.end()) continue;
            const std::size_t i = static_cast<std::size_t>(iu - reg.begin());
            const std::size_t j = static_cast<std::size_t>(iw - reg.begin());
            const std::size_t m = reg.size();
            Polygon first, second;
            for (std::size_t k = i;; k = (k + 1) % m) {
                first.push_back(reg[k]);
                if (k == j) break;
            }
            for (std::size_t c = s.chain.size() - 1; c-- > 1;) first.push_back(s.chain[c]);
            for (std::size_t k = j;; k = (k + 1) % m) {
                second.push_back(reg[k]);
                if (k == i) break;
            }
            for (std::size_t c = 1; c + 1 < s.chain.size(); ++c) second.push_back(s.chain[c]);
            reg = std::move(first);
            s.regions.push_back(std::move(second));
            placed = true;
        }
        if (!placed) return CurveSplit::Degenerate;
    }

    Plane2 pl;
    {
        const Vec3& n = t.normal;
        const int axis = (std::abs(n[0]) >= std::abs(n[1]) && std::abs(n[0]) >= std::abs(n[2]))
                             ? 0
                             : (std::abs(n[1]) >= std::abs(n[2]) ? 1 : 2);
        pl = Plane2{(axis + 1) % 3, (axis + 2) % 3, n[axis] < 0 ? -1.0 : 1.0};
    }

    // Closed loops lie inside one region: the loop becomes a region of its own and a hole of the
    // region around it. Larger loops first, so that a loop inside another finds the inner region.
    for (std::uint32_t sg = 0; sg < s.segments.size(); ++sg) {
        if (s.segment_used[sg]) continue;
        Polygon loop;
        walk(s.segments[sg].a, sg, loop);
        if (loop.size() < 3) return CurveSplit::Degenerate;
        if (signed_area2(loop, s.pos, pl) < 0) std::reverse(loop.begin(), loop.end());
        s.loops.push_back(std::move(loop));
    }
    if (!s.loops.empty()) {
        // The holder of a loop is the smallest loop around it, else the region it lies in; the
        // holes of one holder are joined to it from left to right.
        const std::size_t open_regions = s.regions.size();
        const std::size_t nl = s.loops.size();
        std::vector<double> area(nl);
        for (std::size_t l = 0; l < nl; ++l) area[l] = signed_area2(s.loops[l], s.pos, pl);
        std::vector<std::size_t> holder(nl);
        for (std::size_t l = 0; l < nl; ++l) {
            const Vec3& probe = s.pos[s.loops[l][0]];
            std::size_t best = nl;
            for (std::size_t k = 0; k < nl; ++k) {
                if (k == l || !(area[k] > area[l]) || (best < nl && !(area[k] < area[best]))) continue;
                if (point_in_polygon(probe, s.loops[k], s.pos, pl)) best = k;
            }
            if (best < nl) {
                holder[l] = open_regions + best;
                continue;
            }
            holder[l] = open_regions + nl;
            for (std::size_t r = 0; r < open_regions; ++r)
                if (point_in_polygon(probe, s.regions[r], s.pos, pl)) {
                    holder[l] = r;
                    break;
                }
            if (holder[l] == open_regions + nl) return CurveSplit::Degenerate;
        }
        for (const Polygon& loop : s.loops) s.regions.push_back(loop);
        std::vector<std::pair<double, std::size_t>> order; // leftmost x of each hole
        for (std::size_t l = 0; l < nl; ++l) {
            double left = std::numeric_limits<double>::infinity();
            for (std::uint32_t v : s.loops[l]) left = std::min(left, px(s.pos[v], pl));
            order.push_back({left, l});
        }
        std::sort(order.begin(), order.end());
        for (const auto& [left, l] : order) {
            const Polygon hole(s.loops[l].rbegin(), s.loops[l].rend());
            if (!bridge_hole(s.regions[holder[l]], hole, s.pos, pl)) return CurveSplit::Degenerate;
        }
    }

    // Every curve segment on a region's border tells its side (see Segment); they all agree.
    const std::size_t before = out.size();
    std::array<std::int8_t, 3> corners{-1, -1, -1};
    for (Polygon& reg : s.regions) {
        int side = 0;
        for (std::size_t i = 0; i < reg.size(); ++i) {
            const std::uint32_t a = reg[i], b = reg[(i + 1) % reg.size()];
            if (a < 3 || b < 3) continue;
            for (std::uint32_t sg : s.node_segments[a]) {
                const Segment& seg = s.segments[sg];
                const int here = seg.a == a && seg.b == b ? -1 : (seg.a == b && seg.b == a ? 1 : 0);
                if (here == 0) continue;
                if (side != 0 && here != side)
                    side = 2;
                else
                    side = here;
            }
        }
        if (side == 0 || side == 2) {
            out.resize(before);
            return CurveSplit::Degenerate;
        }
        const PieceClass cls = side > 0 ? PieceClass::Outside : PieceClass::Inside;
        for (std::uint32_t v : reg)
            if (v < 3) corners[v] = cls == PieceClass::Inside ? 1 : 0;
        const auto rev = keep_piece(op, is_first, cls);
        if (!rev) continue;
        triangulate_region(reg, s.pos, pl, s.triangulation, s.tris);
        for (const Tri& tr : s.tris) {
            const Vec3 &p0 = s.pos[tr[0]], &p1 = s.pos[tr[1]], &p2 = s.pos[tr[2]];
            if (*rev)
                out.push_back(BooleanFragment{{p0, p2, p1}, t.face_id, t.tag_set, t.material_index});
            else
                out.push_back(BooleanFragment{{p0, p1, p2}, t.face_id, t.tag_set, t.material_index});
        }
    }
    if (corner_class) *corner_class = corners;
    return CurveSplit::Split;
}

} // namespace plexa
