#include "plexa-core/boolean/curve_split.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "plexa-core/boolean/orient.hpp"
#include "plexa-core/boolean/snap.hpp"
#include "plexa-core/boolean/split_pass.hpp"
#include "plexa-core/small_vector.hpp"

namespace plexa {

namespace {

enum class Crossing : std::uint8_t { No, Yes, Edge, Unsure };

struct LineCrossing {
    Crossing kind;
    int edge = -1; // on Edge: the triangle's edge the line passes through
};

bool edge_less(const Vec3& p, const Vec3& q, const Vec3& r, const Vec3& s) {
    if (p != r) return lex_less(p, r);
    return lex_less(q, s);
}

// Whether the lines of two edges (each lexicographically ordered) pass through each other up to
// rounding. Edges that lie in one plane only up to the rounding of their coordinates (meridians of
// two spheres on one axis, edges of copies turned by a symmetry) cross in a point that rounding
// puts on one side or the other of each; they are taken to pass through each other. The test is
// one function of the pair, whichever edge comes first, so every triangle that asks agrees.
bool lines_meet(const Vec3& p, const Vec3& q, const Vec3& r, const Vec3& s) {
    const bool first = !edge_less(r, s, p, q);
    const Vec3 &a = first ? p : r, &b = first ? q : s, &c = first ? r : p, &d = first ? s : q;
    const Vec3 n = cross(b - a, d - c);
    const double n2 = length_squared(n);
    if (!(n2 > 0.0)) return false;
    double scale = 1.0;
    for (const Vec3* x : {&a, &b, &c, &d})
        for (int k = 0; k < 3; ++k) scale = std::max(scale, std::abs((*x)[k]));
    const double off = dot(c - a, n);
    const double reach = 1e-12 * scale;
    return off * off <= reach * reach * n2;
}

// The largest absolute coordinate of v.
double maxabs(const Vec3& v) {
    return std::max(std::max(std::abs(v[0]), std::abs(v[1])), std::abs(v[2]));
}

// The side of the edge r→e about the line through p and q when the filter's determinant `det`
// (bound `err`) is not beyond `quick`: 0 when the lines meet up to rounding, else the exact sign.
[[gnu::noinline]] int line_side_near(const Vec3& p, const Vec3& q, const Vec3& r, const Vec3& e, double det,
                                     double err) {
    // The filter's determinant is the lines' offset times |(q - p) × (e - r)| (up to sign): well
    // beyond the rounding reach of lines_meet, its sign stands without the canonical test (the
    // bound is one function of the two edges, so no triangle decides the pair otherwise).
    const double size = std::abs(det);
    if (size > err && size > 6e-12 * std::max({1.0, maxabs(p), maxabs(q), maxabs(r), maxabs(e)}) * maxabs(q - p) *
                                 maxabs(e - r))
        return det > 0 ? -1 : 1;
    const bool reversed = lex_less(e, r);
    return lines_meet(p, q, reversed ? e : r, reversed ? r : e) ? 0 : orient_plane_exact(p, q, r, e);
}

// Whether the line through p and q passes through the interior of the triangle: the three
// tetrahedra it spans with the triangle's edges all turn the same way (exact signs). When one of
// them is flat (or the edge's line meets that of p-q up to rounding) and the other two agree, the
// line passes through that edge of the triangle. `quick` bounds the rounding reach of lines_meet
// for these points from above (see meet); 0 always takes the full test.
inline LineCrossing line_crosses_triangle(const Vec3& p, const Vec3& q, const std::array<Vec3, 3>& tri,
                                          double quick = 0.0) {
    bool pos = false, neg = false;
    int zero = -1, zeros = 0;
    for (int k = 0; k < 3; ++k) {
        const Vec3& r = tri[k];
        const Vec3& e = tri[k < 2 ? k + 1 : 0];
        double err;
        const double det = orient_plane_det(p, q, r, e, err);
        const double size = std::abs(det);
        const int s = size > err && size > quick ? (det > 0 ? -1 : 1) : line_side_near(p, q, r, e, det, err);
        pos = pos || s > 0;
        neg = neg || s < 0;
        if (s == 0) {
            zero = k;
            ++zeros;
        }
    }
    if (pos && neg) return {Crossing::No};
    if (zeros == 0) return {Crossing::Yes};
    return zeros == 1 ? LineCrossing{Crossing::Edge, zero} : LineCrossing{Crossing::Unsure};
}

// Where the edges p→q and r→s (each lexicographically ordered, in one plane, crossing inside
// both) meet: the same bits whichever of them is named first. `t` receives the parameter along
// p→q.
Vec3 edges_meet(const Vec3& p, const Vec3& q, const Vec3& r, const Vec3& s, double& t) {
    const bool first = !edge_less(r, s, p, q);
    const Vec3 &a = first ? p : r, &b = first ? q : s, &c = first ? r : p, &d = first ? s : q;
    const Vec3 u = b - a, w = d - c;
    const Vec3 n = cross(u, w);
    const double ta = std::clamp(dot(cross(c - a, w), n) / length_squared(n), 0.0, 1.0);
    const Vec3 x = a + u * ta;
    if (first) {
        t = ta;
    } else {
        const Vec3 e = q - p;
        t = std::clamp(dot(x - p, e) / length_squared(e), 0.0, 1.0);
    }
    return x;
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
    bool shared = false; // an own edge through an edge of the other triangle: a point of both
};

enum class Meeting : std::uint8_t { Apart, Crossing, Touch, Degenerate };

// How the own triangle t and the other triangle o meet. On Crossing, hits[0] and hits[1] are the
// ends of their common segment, the first along L = n_t × n_o first. An edge of t that passes
// exactly through an edge of o gives their common point as an own-edge hit (and the other edge's
// passage through t's edge is that same point); when the triangles meet in that point alone,
// the meeting is a Touch with it in hits[0].
//
// `near_surface` (when given) is set when some corner of either lies within SURFACE_SNAP_REACH of
// the other's plane.
Meeting meet(const SoupTriangle& t, const SoupTriangle& o, std::array<Hit, 6>& hits, bool* near_surface = nullptr) {
    // A corner within the planar cuts' tolerance of the other plane touches it as far as they
    // can tell: such meetings go to them whole, so that nearly coincident faces are cut and
    // classified by one rule on both operands.
    {
        std::array<double, 3> dt, dn;
        for (int k = 0; k < 3; ++k) {
            dt[k] = dot(o.normal, t.corners[k]) - o.plane_offset;
            dn[k] = dot(t.normal, o.corners[k]) - t.plane_offset;
        }
        if (near_surface)
            for (int k = 0; k < 3; ++k)
                if (std::abs(dt[k]) <= SURFACE_SNAP_REACH || std::abs(dn[k]) <= SURFACE_SNAP_REACH) *near_surface = true;
        if (all_beyond(dt, PLANE_EPS) || all_beyond(dn, PLANE_EPS)) return Meeting::Apart;
        for (int k = 0; k < 3; ++k)
            if (std::abs(dt[k]) <= PLANE_EPS || std::abs(dn[k]) <= PLANE_EPS) return Meeting::Degenerate;
    }
    std::array<int, 3> own_side, other_side; // t's corners against o's plane, o's against t's
    for (int k = 0; k < 3; ++k) {
        own_side[k] = orient_plane_exact(o.corners[0], o.corners[1], o.corners[2], t.corners[k]);
        other_side[k] = orient_plane_exact(t.corners[0], t.corners[1], t.corners[2], o.corners[k]);
    }
    auto one_side = [](const std::array<int, 3>& sd) {
        return sd[0] != 0 && sd[0] == sd[1] && sd[1] == sd[2];
    };
    if (one_side(own_side) || one_side(other_side)) return Meeting::Apart;
    for (int k = 0; k < 3; ++k)
        if (own_side[k] == 0 || other_side[k] == 0) return Meeting::Degenerate;

    // Which end of the segment comes first along L follows from the signs alone: where the own
    // triangle's boundary (counter-clockwise about n_t) passes from the front of o's plane to its
    // back, the own triangle lies behind the crossing along L, so that crossing is its last point
    // on the line; for the other triangle it is the reverse.
    std::size_t nhits = 0;
    // The full bound of line_crosses_triangle is at most 24e-12 · m³, m the largest coordinate of
    // both triangles (at least 1): a determinant above that needs no more.
    double m = 1.0;
    for (const SoupTriangle* x : {&t, &o})
        for (int c = 0; c < 3; ++c) m = std::max({m, std::abs(x->box_min[c]), std::abs(x->box_max[c])});
    const double quick = 24e-12 * m * m * m;
    // Edge pairs through each other, as (own edge, other edge), seen from both sides.
    std::array<int, 3> own_through{-1, -1, -1}, other_through{-1, -1, -1};
    auto test_edges = [&](const SoupTriangle& edges_of, const std::array<int, 3>& side,
                          const SoupTriangle& plane_of, bool own) {
        for (int k = 0; k < 3; ++k) {
            if (side[k] == side[k < 2 ? k + 1 : 0]) continue;
            const auto [p, q] = edge_of(edges_of.corners, k);
            const LineCrossing c = line_crosses_triangle(*p, *q, plane_of.corners, quick);
            if (c.kind == Crossing::Unsure) return false;
            if (c.kind == Crossing::No) continue;
            if (c.kind == Crossing::Edge) {
                (own ? own_through : other_through)[k] = c.edge;
                if (!own) continue;
            }
            if (nhits < hits.size()) {
                const bool front_to_back = side[k] > 0;
                if (c.kind == Crossing::Edge) {
                    const auto [r, s] = edge_of(plane_of.corners, c.edge);
                    double te;
                    const Vec3 x = edges_meet(*p, *q, *r, *s, te);
                    hits[nhits] = Hit{own, static_cast<std::uint8_t>(k), own != front_to_back, te, x, true};
                } else {
                    const double tc = crossing_parameter(*p, *q, plane_of);
                    hits[nhits] =
                        Hit{own, static_cast<std::uint8_t>(k), own != front_to_back, tc, *p + (*q - *p) * tc};
                }
            }
            ++nhits;
        }
        return true;
    };
    if (!test_edges(t, own_side, o, true) || !test_edges(o, other_side, t, false)) return Meeting::Degenerate;
    // Both sides must see the same edges through each other.
    for (int k = 0; k < 3; ++k) {
        if (own_through[k] >= 0 && other_through[own_through[k]] != k) return Meeting::Degenerate;
        if (other_through[k] >= 0 && own_through[other_through[k]] != k) return Meeting::Degenerate;
    }
    if (nhits == 0) return Meeting::Apart;
    if (nhits == 1 && hits[0].shared) return Meeting::Touch;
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

// A piece's triangle as a fragment of t, turned over when the piece is kept reversed.
void emit_piece(std::vector<BooleanFragment>& out, const SoupTriangle& t, const Vec3& p0, const Vec3& p1,
                const Vec3& p2, bool reversed) {
    if (reversed)
        out.push_back(BooleanFragment{{p0, p2, p1}, t.face_id, t.tag_set, t.material_index, 0});
    else
        out.push_back(BooleanFragment{{p0, p1, p2}, t.face_id, t.tag_set, t.material_index, 0});
}

} // namespace

struct CurveScratch {
    std::vector<Vec3> pos; // nodes: the three corners first
    std::vector<std::uint8_t> interior;
    std::vector<std::uint8_t> shared; // a point where an own edge passes through an edge of the other operand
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

struct ContactNode {
    Vec3 p;
    std::int8_t edge;   // the own edge it lies on, -1 for a corner or an interior point
    std::int8_t corner; // 0..2 for a corner, else -1
    double t;           // along `edge` from its lexicographically first end
};

// A piece of the curve or of an edge of a coplanar face, with the class of the region on each
// side when the meeting tells it: -1 unknown, 0 outside, 1 inside.
struct ContactSegment {
    std::uint32_t a, b;
    std::int8_t left, right;
};

struct ContactScratch {
    std::vector<ContactNode> nodes;
    std::vector<ContactSegment> segments;
    std::vector<std::uint32_t> coplanar; // candidates in the own plane
    std::array<Hit, 6> hits;
    bool touched = false;                   // some candidate meets the triangle
    std::array<bool, 3> on_surface{};       // corners that lie on the other operand's surface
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
            s.shared[keep] = s.shared[keep] || s.shared[gone];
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
                                std::vector<BooleanFragment>& out, std::array<std::int8_t, 3>* corner_class,
                                InsideQuery* inside) {
    overlap_ = true;
    const CurveSplit general = split_crossings(t, other, candidates, op, is_first, out, corner_class);
    if (general != CurveSplit::Degenerate) return general;
    // The crossings stop at the first meeting out of general position: the rest are looked at
    // here for corners near the other's plane.
    for (std::size_t i = 0; i < candidates.size() && !near_surface_; ++i) {
        const SoupTriangle& o = other[candidates[i]];
        for (int k = 0; k < 3; ++k)
            if (std::abs(dot(o.normal, t.corners[k]) - o.plane_offset) <= SURFACE_SNAP_REACH ||
                std::abs(dot(t.normal, o.corners[k]) - t.plane_offset) <= SURFACE_SNAP_REACH)
                near_surface_ = true;
    }
    return split_contacts(t, other, candidates, op, is_first, out, corner_class, inside);
}

CurveSplit CurveSplitter::split_crossings(const SoupTriangle& t, std::span<const SoupTriangle> other,
                                          std::span<const std::uint32_t> candidates, BooleanOp op, bool is_first,
                                          std::vector<BooleanFragment>& out,
                                          std::array<std::int8_t, 3>* corner_class) {
    CurveScratch& s = *s_;
    s.pos.assign(t.corners.begin(), t.corners.end());
    s.interior.assign(3, 0);
    s.shared.assign(3, 0);
    for (auto& e : s.edge_nodes) e.clear();
    s.interior_nodes.clear();
    s.segments.clear();

    // A point on an own edge: where two edges pass through each other it is one node whichever
    // face of the other operand's edge names it.
    auto edge_node = [&](const Hit& hit, std::uint32_t oi) {
        if (hit.shared)
            for (const EdgeNode& e : s.edge_nodes[hit.edge])
                if (s.shared[e.node] && s.pos[e.node] == hit.point) return e.node;
        const auto node = static_cast<std::uint32_t>(s.pos.size());
        s.pos.push_back(hit.point);
        s.interior.push_back(0);
        s.shared.push_back(hit.shared);
        s.edge_nodes[hit.edge].push_back({hit.t, oi, node});
        return node;
    };
    for (std::uint32_t oi : candidates) {
        const SoupTriangle& o = other[oi];
        const Meeting m = meet(t, o, s.hits, &near_surface_);
        if (m == Meeting::Apart) continue;
        if (m == Meeting::Degenerate) return CurveSplit::Degenerate;
        if (m == Meeting::Touch) {
            // No segment, but the point stays on the edge, where the curve may pass into the
            // neighbour across it.
            edge_node(s.hits[0], oi);
            continue;
        }

        std::array<std::uint32_t, 2> ends;
        for (int h = 0; h < 2; ++h) {
            const Hit& hit = s.hits[h];
            if (hit.own_edge) {
                ends[h] = edge_node(hit, oi);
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
                    s.shared.push_back(0);
                    s.interior_nodes.push_back({*p, *q, node});
                }
                ends[h] = node;
            }
        }
        if (ends[0] != ends[1]) s.segments.push_back({ends[0], ends[1], oi});
    }
    if (s.segments.empty()) return CurveSplit::Uncut;
    const std::size_t nodes = s.pos.size();
    merge_coincident_nodes(s);

    // Every interior point joins two segments (the two faces of the other operand's edge), every
    // point on an own edge one, where the curve leaves the triangle; a point where edges pass
    // through each other may also see the curve touch the edge from inside (two) or pass by in
    // the neighbour (none). Anything else is not a closed curve through this triangle.
    s.node_segments.assign(nodes, {});
    for (std::uint32_t i = 0; i < s.segments.size(); ++i) {
        s.node_segments[s.segments[i].a].push_back(i);
        s.node_segments[s.segments[i].b].push_back(i);
    }
    for (std::size_t v = 3; v < nodes; ++v) {
        if (s.node_rep[v] != v) continue;
        const std::size_t n = s.node_segments[v].size();
        const bool fits = s.interior[v] ? n == 2 : (s.shared[v] ? n <= 2 : n == 1);
        if (!fits) return CurveSplit::Degenerate;
    }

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
        if (s.node_rep[v] != v || s.interior[v]) continue;
        for (std::uint32_t first_segment : s.node_segments[v]) {
            if (s.segment_used[first_segment]) continue;
            walk(static_cast<std::uint32_t>(v), first_segment, s.chain);
            const std::uint32_t u = s.chain.front(), w = s.chain.back();
            if (u == w) return CurveSplit::Degenerate;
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
        for (const Tri& tr : s.tris) emit_piece(out, t, s.pos[tr[0]], s.pos[tr[1]], s.pos[tr[2]], *rev);
    }
    if (corner_class) *corner_class = corners;
    return CurveSplit::Split;
}


namespace {

// --- Contacts: triangles that touch the other operand or lie on one of its faces ---
//
// A corner within PLANE_EPS of the other triangle's plane lies on it, a vertex within rounding
// (on_reach) of an edge's line, between its ends, lies on that edge, and edges whose lines pass
// within PLANE_EPS of each other in one plane cross where both say so. Each of these is one
// function of the vertex, edge or pair it is about, so every triangle that asks gets the same
// answer, and the points it yields (operand vertices, edges through planes, edges through edges)
// are built by the same functions as in the crossing split: both operands' pieces meet in
// bit-identical points.

// A point within PLANE_EPS of a plane lies on it. On an edge (or at a corner) a point lies only up
// to rounding: vertices beside an edge of the other operand by about the plane tolerance were
// moved onto it before the passes, and those the vertex snap left apart are apart, so every
// triangle around a point agrees where it lies, however thin (a fan of slivers about a vertex
// puts many edges within the plane tolerance of a point near it).
double on_reach(const Vec3& a, const Vec3& b) {
    double m = 1.0;
    for (int k = 0; k < 3; ++k) m = std::max({m, std::abs(a[k]), std::abs(b[k])});
    return 1e-12 * m;
}

int plane_side(const SoupTriangle& o, const Vec3& v) {
    const double d = dot(o.normal, v) - o.plane_offset;
    return d > PLANE_EPS ? 1 : (d < -PLANE_EPS ? -1 : 0);
}

// Whether w lies on the edge a-b (either order) between its ends; `t` receives its parameter from
// the edge's lexicographically first end, `d2` its squared distance from the edge's line.
bool on_edge(const Vec3& w, const Vec3& a0, const Vec3& b0, double& t, double* d2 = nullptr) {
    const bool swap = lex_less(b0, a0);
    const Vec3& a = swap ? b0 : a0;
    const Vec3& b = swap ? a0 : b0;
    const Vec3 u = b - a;
    const double u2 = length_squared(u);
    if (!(u2 > 0.0)) return false;
    t = dot(w - a, u) / u2;
    const double len = std::sqrt(u2), reach = on_reach(a, b);
    if (!(t * len > reach && (1.0 - t) * len > reach)) return false;
    const double off2 = length_squared(w - (a + u * t));
    if (d2) *d2 = off2;
    return off2 <= reach * reach;
}

// Whether two edges (lexicographically ordered each) in one plane cross between their ends,
// neither end lying on the other edge. The point is edges_meet's.
bool edges_cross(const Vec3& p, const Vec3& q, const Vec3& r, const Vec3& s) {
    const bool first = !edge_less(r, s, p, q);
    const Vec3 &a = first ? p : r, &b = first ? q : s, &c = first ? r : p, &d = first ? s : q;
    const Vec3 u = b - a, w = d - c;
    const Vec3 n = cross(u, w);
    const double n2 = length_squared(n), u2 = length_squared(u), w2 = length_squared(w);
    if (!(n2 > 1e-24 * u2 * w2)) return false; // parallel
    const double off = dot(c - a, n);
    if (off * off > PLANE_EPS * PLANE_EPS * n2) return false; // not in one plane
    const double sa = dot(cross(c - a, w), n) / n2, sc = dot(cross(c - a, u), n) / n2;
    const double lu = std::sqrt(u2), lw = std::sqrt(w2), reach = std::max(on_reach(a, b), on_reach(c, d));
    return sa * lu > reach && (1.0 - sa) * lu > reach && sc * lw > reach && (1.0 - sc) * lw > reach;
}

enum class Place : std::uint8_t { Outside, Interior, OnEdge, AtCorner, Unsure };

struct Located {
    Place place;
    int k = -1;     // the edge or corner
    double t = 0.0; // along the edge from its lexicographically first end
};

// Where a point that lies in the triangle's plane (within PLANE_EPS) lies in the triangle.
Located locate(const Vec3& w, const std::array<Vec3, 3>& c, const Vec3& normal) {
    for (int k = 0; k < 3; ++k)
        if (c[k] == w) return {Place::AtCorner, k};
    for (int k = 0; k < 3; ++k) {
        const double reach = on_reach(c[k], w);
        if (length_squared(c[k] - w) <= reach * reach) return {Place::Unsure};
    }
    // Near a sharp corner a point may be within reach of both its edges: the nearer one holds it.
    Located best{Place::Outside};
    double best_d2 = 0.0;
    for (int k = 0; k < 3; ++k) {
        double t, d2;
        if (on_edge(w, c[k], c[(k + 1) % 3], t, &d2) && (best.place != Place::OnEdge || d2 < best_d2)) {
            best = {Place::OnEdge, k, t};
            best_d2 = d2;
        }
    }
    if (best.place == Place::OnEdge) return best;
    for (int k = 0; k < 3; ++k)
        if (!(dot(normal, cross(c[(k + 1) % 3] - c[k], w - c[k])) > 0.0)) return {Place::Outside};
    return {Place::Interior};
}

} // namespace

namespace {

// Builds the arrangement of one own triangle against its candidates.
class Contacts {
public:
    Contacts(ContactScratch& s, const SoupTriangle& t) : s_(s), t_(t) {
        s_.nodes.clear();
        s_.segments.clear();
        s_.coplanar.clear();
        s_.touched = false;
        s_.on_surface = {false, false, false};
        for (int k = 0; k < 3; ++k) s_.nodes.push_back({t.corners[k], -1, static_cast<std::int8_t>(k), 0.0});
    }

    // Adds the meeting with candidate `oi`; false when it is not one this can resolve.
    bool add(const SoupTriangle& o, std::uint32_t oi) {
        if (within_one_plane(t_, o)) {
            s_.coplanar.push_back(oi);
            s_.touched = true;
            for (int k = 0; k < 3; ++k) {
                const Located l = locate(t_.corners[k], o.corners, o.normal);
                if (l.place != Place::Outside) s_.on_surface[static_cast<std::size_t>(k)] = true;
            }
            return coplanar(o);
        }
        std::array<int, 3> st, so;
        int zt = 0, zo = 0;
        for (int k = 0; k < 3; ++k) {
            st[k] = plane_side(o, t_.corners[k]);
            so[k] = plane_side(t_, o.corners[k]);
            zt += st[k] == 0;
            zo += so[k] == 0;
        }
        auto one_side = [](const std::array<int, 3>& sd) { return sd[0] != 0 && sd[0] == sd[1] && sd[1] == sd[2]; };
        if (one_side(st) || one_side(so)) return true;
        if (zt == 0 && zo == 0) return crossing(o);
        for (int k = 0; k < 3; ++k) {
            if (st[k] != 0) continue;
            const Located l = locate(t_.corners[k], o.corners, o.normal);
            if (l.place != Place::Outside) {
                s_.on_surface[static_cast<std::size_t>(k)] = true;
                s_.touched = true;
            }
        }
        if (zt == 3 || zo == 3) return false;
        if (zo == 2) return edge_on_own_plane(o, so);
        if (zt == 2) return own_edge_on_plane(o, st);
        return through_vertices(o, st, so);
    }

private:
    // Node by position: every construction of one point gives the same bits.
    bool node(const Vec3& p, std::int8_t edge, std::int8_t corner, double t, std::uint32_t& out) {
        for (std::uint32_t i = 0; i < s_.nodes.size(); ++i)
            if (s_.nodes[i].p == p) {
                const ContactNode& n = s_.nodes[i];
                if (n.corner != corner || n.edge != edge) return false;
                out = i;
                return true;
            }
        out = static_cast<std::uint32_t>(s_.nodes.size());
        s_.nodes.push_back({p, edge, corner, t});
        s_.touched = true;
        return true;
    }
    bool located_node(const Vec3& w, const Located& l, std::uint32_t& out) {
        switch (l.place) {
        case Place::AtCorner: out = static_cast<std::uint32_t>(l.k); return true;
        case Place::OnEdge: return node(w, static_cast<std::int8_t>(l.k), -1, l.t, out);
        case Place::Interior: return node(w, -1, -1, 0.0, out);
        default: return false;
        }
    }
    // The point where own edge k and the edge r-s of the other operand pass through each other.
    bool crossing_node(int k, const Vec3& r0, const Vec3& s0, std::uint32_t& out) {
        const auto [p, q] = edge_of(t_.corners, k);
        const bool swap = lex_less(s0, r0);
        double te;
        const Vec3 x = edges_meet(*p, *q, swap ? s0 : r0, swap ? r0 : s0, te);
        return node(x, static_cast<std::int8_t>(k), -1, te, out);
    }
    void segment(std::uint32_t a, std::uint32_t b, std::int8_t left, std::int8_t right) {
        s_.touched = true;
        if (a != b) s_.segments.push_back({a, b, left, right});
    }

    // The edges of a face in the own plane, each where it lies in the own triangle.
    bool coplanar(const SoupTriangle& o) {
        for (int j = 0; j < 3; ++j) {
            std::uint32_t a, b;
            int found;
            if (!clip(o.corners[j], o.corners[(j + 1) % 3], a, b, found)) return false;
            if (found == 2) segment(a, b, -1, -1);
        }
        return true;
    }

    // Where the segment f0-f1, which lies in the own plane, runs inside the own triangle: its ends
    // inside, its crossings with the own edges, the own corners on it. `found` is 0, 1 (a and b the
    // one point) or 2.
    bool clip(const Vec3& f0, const Vec3& f1, std::uint32_t& a, std::uint32_t& b, int& found) {
        struct At {
            double along;
            std::uint32_t node;
        };
        SmallVector<At, 6> at;
        const Vec3 dir = f1 - f0;
        const double d2 = length_squared(dir);
        if (!(d2 > 0.0)) return false;
        auto along = [&](const Vec3& x) { return dot(x - f0, dir) / d2; };
        for (const Vec3* f : {&f0, &f1}) {
            const Located l = locate(*f, t_.corners, t_.normal);
            if (l.place == Place::Unsure) return false;
            if (l.place == Place::Outside) continue;
            std::uint32_t n;
            if (!located_node(*f, l, n)) return false;
            at.push_back({f == &f0 ? 0.0 : 1.0, n});
        }
        const bool fswap = lex_less(f1, f0);
        const Vec3& fa = fswap ? f1 : f0;
        const Vec3& fb = fswap ? f0 : f1;
        for (int k = 0; k < 3; ++k) {
            double tc;
            if (on_edge(t_.corners[k], fa, fb, tc)) at.push_back({along(t_.corners[k]), static_cast<std::uint32_t>(k)});
            const auto [p, q] = edge_of(t_.corners, k);
            if (!edges_cross(*p, *q, fa, fb)) continue;
            std::uint32_t n;
            if (!crossing_node(k, fa, fb, n)) return false;
            at.push_back({along(s_.nodes[n].p), n});
        }
        found = 0;
        if (at.empty()) return true;
        std::sort(at.begin(), at.end(), [](const At& x, const At& y) { return x.along < y.along; });
        std::size_t distinct = 1;
        for (std::size_t i = 1; i < at.size(); ++i) distinct += at[i].node != at[i - 1].node;
        if (distinct > 2) return false;
        a = at.front().node;
        b = at.back().node;
        found = a == b ? 1 : 2;
        return true;
    }

    // Both triangles strictly cross each other's planes: the crossing split's meeting.
    bool crossing(const SoupTriangle& o) {
        std::array<Hit, 6>& hits = s_.hits;
        const Meeting m = meet(t_, o, hits);
        if (m == Meeting::Apart) return true;
        if (m == Meeting::Degenerate) return false;
        std::array<std::uint32_t, 2> ends;
        for (int h = 0; h < (m == Meeting::Touch ? 1 : 2); ++h) {
            const Hit& hit = hits[h];
            if (hit.own_edge) {
                if (!node(hit.point, static_cast<std::int8_t>(hit.edge), -1, hit.t, ends[h])) return false;
            } else if (!node(hit.point, -1, -1, 0.0, ends[h])) {
                return false;
            }
        }
        if (m == Meeting::Crossing) segment(ends[0], ends[1], 1, 0);
        return true;
    }

    // An edge of the other triangle lies in the own plane (its third corner off it): the
    // triangles meet along that edge where it runs inside the own triangle. Beside it, the region
    // on the side the other face's outward normal points to is outside; the other side is left to
    // the faces across that edge.
    bool edge_on_own_plane(const SoupTriangle& o, const std::array<int, 3>& so) {
        int j = 0;
        while (!(so[j] == 0 && so[(j + 1) % 3] == 0)) ++j;
        const Vec3& f0 = o.corners[j];
        const Vec3& f1 = o.corners[(j + 1) % 3];
        std::uint32_t a, b;
        int found;
        if (!clip(f0, f1, a, b, found)) return false;
        if (found < 2) return true;
        const Vec3 d = s_.nodes[b].p - s_.nodes[a].p;
        const double facing = dot(cross(t_.normal, d), o.normal); // > 0: the left side is outside
        const double size = length(d);
        if (!(std::abs(facing) > 1e-12 * size)) return false;
        segment(a, b, facing > 0 ? 0 : -1, facing > 0 ? -1 : 0);
        return true;
    }

    // An own edge lies in the other triangle's plane: they meet on that edge only, where the other
    // triangle's edges and corners are points of it.
    bool own_edge_on_plane(const SoupTriangle& o, const std::array<int, 3>& st) {
        int k = 0;
        while (!(st[k] == 0 && st[(k + 1) % 3] == 0)) ++k;
        const auto [p, q] = edge_of(t_.corners, k);
        for (int j = 0; j < 3; ++j) {
            double tw;
            std::uint32_t n;
            if (on_edge(o.corners[j], *p, *q, tw) && !node(o.corners[j], static_cast<std::int8_t>(k), -1, tw, n))
                return false;
            const auto [r, s] = edge_of(o.corners, j);
            if (edges_cross(*p, *q, *r, *s) && !crossing_node(k, *r, *s, n)) return false;
        }
        return true;
    }

    // Some corner of either triangle lies on the other's plane, and the triangles otherwise cross
    // it or touch it there: the points where each triangle meets the other's plane (those
    // corners and its crossing edges), kept where they lie in the other triangle.
    bool through_vertices(const SoupTriangle& o, const std::array<int, 3>& st, const std::array<int, 3>& so) {
        SmallVector<std::uint32_t, 4> ends;
        auto keep = [&](std::uint32_t n) {
            if (std::find(ends.begin(), ends.end(), n) == ends.end()) ends.push_back(n);
        };
        // Corners of one triangle on the plane of the other, inside it: the other corners on the
        // own plane (other = true) and the own edges they lie on (whose crossing they are), then
        // the own corners on the other plane and the other edges they lie on.
        std::array<bool, 3> own_edge_taken{false, false, false};
        std::array<bool, 3> other_edge_taken{false, false, false};
        auto corners_on_plane = [&](bool other) {
            const SoupTriangle& from = other ? o : t_;
            const SoupTriangle& into = other ? t_ : o;
            const std::array<int, 3>& sides = other ? so : st;
            std::array<bool, 3>& taken = other ? own_edge_taken : other_edge_taken;
            for (int j = 0; j < 3; ++j) {
                if (sides[j] != 0) continue;
                const Located l = locate(from.corners[j], into.corners, into.normal);
                if (l.place == Place::Unsure) return false;
                if (l.place == Place::Outside) continue;
                std::uint32_t n = static_cast<std::uint32_t>(j);
                if (other && !located_node(o.corners[j], l, n)) return false;
                if (l.place == Place::OnEdge) taken[static_cast<std::size_t>(l.k)] = true;
                if (l.place == Place::AtCorner) {
                    taken[static_cast<std::size_t>(l.k)] = true;
                    taken[static_cast<std::size_t>((l.k + 2) % 3)] = true;
                }
                keep(n);
            }
            return true;
        };
        if (!corners_on_plane(true) || !corners_on_plane(false)) return false;
        // Edges of one triangle strictly crossing the plane of the other, inside it: the own
        // edges (own = true) through the other triangle, then the other edges through the own.
        auto edges_through = [&](bool own) {
            const SoupTriangle& from = own ? t_ : o;
            const SoupTriangle& into = own ? o : t_;
            const std::array<int, 3>& sides = own ? st : so;
            const std::array<bool, 3>& taken = own ? own_edge_taken : other_edge_taken;
            for (int k = 0; k < 3; ++k) {
                const int k1 = (k + 1) % 3;
                if (sides[k] == 0 || sides[k1] == 0 || sides[k] == sides[k1] || taken[static_cast<std::size_t>(k)])
                    continue;
                const auto [p, q] = edge_of(from.corners, k);
                const LineCrossing c = line_crosses_triangle(*p, *q, into.corners);
                if (c.kind == Crossing::Unsure) return false;
                if (c.kind == Crossing::No) continue;
                std::uint32_t n;
                bool made;
                if (c.kind == Crossing::Edge && own) {
                    const auto [r, s] = edge_of(o.corners, c.edge);
                    made = crossing_node(k, *r, *s, n);
                } else if (c.kind == Crossing::Edge) {
                    made = crossing_node(c.edge, *p, *q, n);
                } else {
                    const double tc = crossing_parameter(*p, *q, into);
                    made = own ? node(*p + (*q - *p) * tc, static_cast<std::int8_t>(k), -1, tc, n)
                               : node(*p + (*q - *p) * tc, -1, -1, 0.0, n);
                }
                if (!made) return false;
                keep(n);
            }
            return true;
        };
        if (!edges_through(true) || !edges_through(false)) return false;
        if (ends.size() > 2) return false;
        if (ends.size() < 2) return true; // a point at most: its node is kept
        // The piece runs along L = n_own × n_other: inside on its left.
        const Vec3 line = cross(t_.normal, o.normal);
        const std::uint32_t a = ends[0], b = ends[1];
        const double da = dot(line, s_.nodes[a].p), db = dot(line, s_.nodes[b].p);
        if (da == db) return false;
        if (da < db) segment(a, b, 1, 0);
        else segment(b, a, 1, 0);
        return true;
    }

    ContactScratch& s_;
    const SoupTriangle& t_;
};

} // namespace

CurveSplit CurveSplitter::split_contacts(const SoupTriangle& t, std::span<const SoupTriangle> other,
                                         std::span<const std::uint32_t> candidates, BooleanOp op, bool is_first,
                                         std::vector<BooleanFragment>& out, std::array<std::int8_t, 3>* corner_class,
                                         InsideQuery* inside) {
    if (!c_) c_ = std::make_unique<ContactScratch>();
    ContactScratch& cs = *c_;
    Contacts contacts(cs, t);
    for (std::uint32_t oi : candidates)
        if (!contacts.add(other[oi], oi)) return CurveSplit::Degenerate;
    auto& nodes = cs.nodes;
    // A triangle nothing meets lies wholly on one side; one that only touches the other surface
    // (along an edge or at a corner) is classified here, since its corners there are no side's.
    if (!cs.touched) return CurveSplit::Uncut;

    // Plane coordinates in an orthonormal frame of the triangle's plane: points a little off it
    // (within PLANE_EPS) fall where the tests in space put them, beside or on an edge.
    const auto nn = static_cast<std::uint32_t>(nodes.size());
    const Plane2 pl{0, 1, 1.0};
    std::vector<Vec3> pos(nn);
    {
        const Vec3 e1 = normalized_or_zero(t.corners[1] - t.corners[0]);
        const Vec3 e2 = cross(t.normal, e1);
        for (std::uint32_t v = 0; v < nn; ++v) {
            const Vec3 d = nodes[v].p - t.corners[0];
            pos[v] = {dot(d, e1), dot(d, e2), 0.0};
        }
    }
    auto X = [&](std::uint32_t v) { return pos[v][0]; };
    auto Y = [&](std::uint32_t v) { return pos[v][1]; };
    auto orient = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        return orient_line_exact(X(a), Y(a), X(b), Y(b), X(c), Y(c));
    };

    // The boundary, corner by corner, with each edge's points in order from its first corner.
    SmallVector<std::uint32_t, 32> boundary;
    for (int k = 0; k < 3; ++k) {
        boundary.push_back(static_cast<std::uint32_t>(k));
        SmallVector<std::uint32_t, 8> en;
        for (std::uint32_t v = 3; v < nn; ++v)
            if (nodes[v].edge == k) en.push_back(v);
        std::sort(en.begin(), en.end(), [&](std::uint32_t x, std::uint32_t y) { return nodes[x].t < nodes[y].t; });
        const auto [p, q] = edge_of(t.corners, k);
        if (p == &t.corners[k])
            for (std::uint32_t v : en) boundary.push_back(v);
        else
            for (auto it = en.rbegin(); it != en.rend(); ++it) boundary.push_back(*it);
    }
    const std::size_t nb = boundary.size();
    std::vector<std::uint32_t> boundary_at(nn, ~0u);
    for (std::size_t i = 0; i < nb; ++i) boundary_at[boundary[i]] = static_cast<std::uint32_t>(i);
    auto on_boundary = [&](std::uint32_t v) { return boundary_at[v] != ~0u; };
    // Each boundary edge (boundary[i] → boundary[i + 1]) with the class the meetings give the
    // region inside it, and the chords: pieces through the triangle's inside.
    std::vector<std::int8_t> boundary_class(nb, -1);
    struct Chord {
        std::uint32_t a, b;
        std::int8_t left, right;
    };
    std::vector<Chord> chords;
    auto merge_class = [](std::int8_t& into, std::int8_t c) {
        if (c < 0) return true;
        if (into >= 0 && into != c) return false;
        into = c;
        return true;
    };
    auto same_edge = [&](std::uint32_t a, std::uint32_t b) {
        auto edges = [&](std::uint32_t v, int (&e)[2]) {
            if (nodes[v].corner >= 0) {
                e[0] = nodes[v].corner;
                e[1] = (nodes[v].corner + 2) % 3;
            } else {
                e[0] = e[1] = nodes[v].edge;
            }
        };
        if (!on_boundary(a) || !on_boundary(b)) return -1;
        int ea[2], eb[2];
        edges(a, ea);
        edges(b, eb);
        for (int x : ea)
            for (int y : eb)
                if (x == y && x >= 0) return x;
        return -1;
    };
    for (const ContactSegment& sg : cs.segments) {
        const int along = same_edge(sg.a, sg.b);
        if (along >= 0) {
            // Along the triangle's edge: the triangle lies on its left when it runs with the
            // boundary, which goes counter-clockwise.
            const std::uint32_t ia = boundary_at[sg.a], ib = boundary_at[sg.b];
            // The boundary run from a to b or from b to a, whichever stays on that edge.
            auto run_on_edge = [&](std::uint32_t from, std::uint32_t to) {
                for (std::uint32_t i = from; i != to; i = static_cast<std::uint32_t>((i + 1) % nb)) {
                    const std::uint32_t v = boundary[(i + 1) % nb];
                    if (v != boundary[to] && same_edge(boundary[i], v) != along) return false;
                }
                return true;
            };
            std::int8_t inner;
            std::uint32_t from, to;
            if (run_on_edge(ia, ib)) {
                from = ia;
                to = ib;
                inner = sg.left;
            } else if (run_on_edge(ib, ia)) {
                from = ib;
                to = ia;
                inner = sg.right;
            } else {
                return CurveSplit::Degenerate;
            }
            for (std::uint32_t i = from; i != to; i = static_cast<std::uint32_t>((i + 1) % nb))
                if (!merge_class(boundary_class[i], inner)) return CurveSplit::Degenerate;
            continue;
        }
        bool merged = false;
        for (Chord& c : chords) {
            if (c.a == sg.a && c.b == sg.b) {
                merged = true;
                if (!merge_class(c.left, sg.left) || !merge_class(c.right, sg.right)) return CurveSplit::Degenerate;
            } else if (c.a == sg.b && c.b == sg.a) {
                merged = true;
                if (!merge_class(c.left, sg.right) || !merge_class(c.right, sg.left)) return CurveSplit::Degenerate;
            }
            if (merged) break;
        }
        if (!merged) chords.push_back({sg.a, sg.b, sg.left, sg.right});
    }

    // The chords must cross neither each other nor the boundary, and pass through no node.
    auto proper_cross = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        const int o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
        return o1 * o2 < 0 && o3 * o4 < 0;
    };
    auto strictly_between = [&](std::uint32_t a, std::uint32_t b, std::uint32_t v) {
        if (v == a || v == b || orient(a, b, v) != 0) return false;
        const double ax = X(a), ay = Y(a), bx = X(b), by = Y(b), vx = X(v), vy = Y(v);
        return (vx - ax) * (bx - ax) + (vy - ay) * (by - ay) > 0 && (vx - bx) * (ax - bx) + (vy - by) * (ay - by) > 0;
    };
    for (std::size_t i = 0; i < chords.size(); ++i) {
        const Chord& c = chords[i];
        for (std::uint32_t v = 0; v < nn; ++v)
            if (strictly_between(c.a, c.b, v)) return CurveSplit::Degenerate;
        for (std::size_t j = i + 1; j < chords.size(); ++j)
            if (proper_cross(c.a, c.b, chords[j].a, chords[j].b)) return CurveSplit::Degenerate;
        for (std::size_t k = 0; k < nb; ++k)
            if (proper_cross(c.a, c.b, boundary[k], boundary[(k + 1) % nb])) return CurveSplit::Degenerate;
        // Both ends inside or on the triangle.
        for (std::uint32_t v : {c.a, c.b}) {
            if (on_boundary(v)) continue;
            for (std::size_t k = 0; k < nb; ++k)
                if (orient(boundary[k], boundary[(k + 1) % nb], v) < 0) return CurveSplit::Degenerate;
        }
    }

    // The planar graph: boundary edges and chords, each node's edges in counter-clockwise order;
    // faces traced with the face on the left (the next edge is the first clockwise from the way
    // back).
    struct Half {
        std::uint32_t to;
        std::int32_t chord; // -1: a boundary edge
        std::uint32_t boundary_index;
        bool forward;       // along the chord's a→b, or along the boundary's direction
        bool used = false;
    };
    std::vector<std::vector<std::uint32_t>> around(nn);
    std::vector<Half> half;
    std::vector<std::uint32_t> from_of;
    auto add_half = [&](std::uint32_t u, std::uint32_t v, std::int32_t chord, std::uint32_t bi, bool forward) {
        around[u].push_back(static_cast<std::uint32_t>(half.size()));
        half.push_back({v, chord, bi, forward});
        from_of.push_back(u);
    };
    for (std::size_t i = 0; i < nb; ++i) {
        const std::uint32_t u = boundary[i], v = boundary[(i + 1) % nb];
        add_half(u, v, -1, static_cast<std::uint32_t>(i), true);
        add_half(v, u, -1, static_cast<std::uint32_t>(i), false);
    }
    for (std::size_t c = 0; c < chords.size(); ++c) {
        add_half(chords[c].a, chords[c].b, static_cast<std::int32_t>(c), 0, true);
        add_half(chords[c].b, chords[c].a, static_cast<std::int32_t>(c), 0, false);
    }
    for (std::uint32_t v = 0; v < nn; ++v) {
        auto& hs = around[v];
        // Interior points where a curve ends are no region's corner.
        if (!on_boundary(v) && hs.size() < 2) return CurveSplit::Degenerate;
        auto upper = [&](std::uint32_t w) { return Y(w) > Y(v) || (Y(w) == Y(v) && X(w) > X(v)); };
        bool tie = false;
        std::sort(hs.begin(), hs.end(), [&](std::uint32_t h1, std::uint32_t h2) {
            const std::uint32_t w1 = half[h1].to, w2 = half[h2].to;
            const bool u1 = upper(w1), u2 = upper(w2);
            if (u1 != u2) return u1;
            const int o = orient(v, w1, w2);
            if (o == 0 && w1 != w2) tie = true;
            return o > 0;
        });
        if (tie) return CurveSplit::Degenerate;
    }
    std::vector<std::uint32_t> pos_in_around(half.size());
    for (std::uint32_t v = 0; v < nn; ++v)
        for (std::size_t i = 0; i < around[v].size(); ++i) pos_in_around[around[v][i]] = static_cast<std::uint32_t>(i);

    struct Face {
        Polygon poly;
        std::int8_t cls = -1;
        double area = 0.0;
    };
    std::vector<Face> faces;
    for (std::size_t h0 = 0; h0 < half.size(); ++h0) {
        if (half[h0].used) continue;
        Face f;
        std::size_t h = h0;
        bool ok = true;
        std::size_t steps = 0;
        do {
            Half& e = half[h];
            e.used = true;
            f.poly.push_back(from_of[h]);
            std::int8_t c = -1;
            if (e.chord >= 0) {
                const Chord& ch = chords[static_cast<std::size_t>(e.chord)];
                c = e.forward ? ch.left : ch.right;
            } else if (e.forward) {
                c = boundary_class[e.boundary_index];
            }
            if (!merge_class(f.cls, c)) ok = false;
            // Next: at e.to, the edge before the way back in counter-clockwise order.
            const std::uint32_t v = e.to;
            const auto& hs = around[v];
            const std::uint32_t i = pos_in_around[h ^ 1u]; // halves come in pairs: h ^ 1 is the way back
            h = hs[(i + hs.size() - 1) % hs.size()];
            if (++steps > 4 * half.size()) return CurveSplit::Degenerate;
        } while (h != h0);
        if (!ok) return CurveSplit::Degenerate;
        faces.push_back(std::move(f));
    }
    // Areas from the nodes' plane coordinates; the one face running clockwise is the outside
    // (several are islands: a curve closed inside the triangle).
    // Connected pieces of the graph: an island's faces never hold it.
    std::vector<std::uint32_t> comp(nn);
    for (std::uint32_t v = 0; v < nn; ++v) comp[v] = v;
    auto find = [&](std::uint32_t v) {
        while (comp[v] != v) v = comp[v] = comp[comp[v]];
        return v;
    };
    for (std::size_t h = 0; h < half.size(); ++h) comp[find(from_of[h])] = find(half[h].to);
    std::vector<std::size_t> outer_faces, inner_faces;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        faces[i].area = signed_area2(faces[i].poly, pos, pl);
        (faces[i].area > 0 ? inner_faces : outer_faces).push_back(i);
    }
    // The triangle's own outside runs through corner 0.
    std::size_t outside_face = faces.size();
    for (std::size_t i : outer_faces)
        if (std::find(faces[i].poly.begin(), faces[i].poly.end(), 0u) != faces[i].poly.end()) outside_face = i;
    if (outside_face == faces.size()) return CurveSplit::Degenerate;
    // Islands are joined from left to right, so that a bridge never meets one not yet joined.
    auto leftmost = [&](std::size_t i) {
        double left = std::numeric_limits<double>::infinity();
        for (std::uint32_t v : faces[i].poly) left = std::min(left, X(v));
        return left;
    };
    std::sort(outer_faces.begin(), outer_faces.end(),
              [&](std::size_t x, std::size_t y) { return leftmost(x) < leftmost(y); });
    for (std::size_t i : outer_faces) {
        if (i == outside_face) continue;
        // An island: join it to the smallest face around it.
        Polygon hole = faces[i].poly;
        std::size_t holder = faces.size();
        for (std::size_t j : inner_faces)
            if (find(faces[j].poly[0]) != find(hole[0]) && point_in_polygon(pos[hole[0]], faces[j].poly, pos, pl) &&
                (holder == faces.size() || faces[j].area < faces[holder].area))
                holder = j;
        if (holder == faces.size()) return CurveSplit::Degenerate;
        if (!bridge_hole(faces[holder].poly, hole, pos, pl)) return CurveSplit::Degenerate;
    }

    const std::size_t before = out.size();
    std::array<std::int8_t, 3> corners{-1, -1, -1};
    std::vector<Tri>& tris = s_->tris;
    overlap_ = false;
    for (std::size_t i : inner_faces) {
        Face& f = faces[i];
        triangulate_region(f.poly, pos, pl, s_->triangulation, tris);
        if (tris.empty()) continue;
        // A point inside the face: the centroid of its largest triangle.
        std::size_t best = 0;
        double best_area = -1.0;
        auto at = [&](std::uint32_t v) -> const Vec3& { return nodes[v].p; };
        for (std::size_t k = 0; k < tris.size(); ++k) {
            const double a = length(cross(pos[tris[k][1]] - pos[tris[k][0]], pos[tris[k][2]] - pos[tris[k][0]]));
            if (a > best_area) {
                best_area = a;
                best = k;
            }
        }
        const Vec3 probe = (at(tris[best][0]) + at(tris[best][1]) + at(tris[best][2])) / 3.0;
        std::optional<PieceClass> cls;
        for (std::uint32_t oi : cs.coplanar) {
            const SoupTriangle& o = other[oi];
            bool within = true;
            for (int e = 0; e < 3 && within; ++e)
                within = dot(o.normal, cross(o.corners[(e + 1) % 3] - o.corners[e], probe - o.corners[e])) > 0.0;
            if (within) {
                cls = dot(o.normal, t.normal) > 0 ? PieceClass::CoplanarSame : PieceClass::CoplanarOpposite;
                break;
            }
        }
        if (!cls) {
            if (f.cls >= 0) cls = f.cls ? PieceClass::Inside : PieceClass::Outside;
            else if (inside) cls = inside->inside(probe) ? PieceClass::Inside : PieceClass::Outside;
            else {
                out.resize(before);
                return CurveSplit::Degenerate;
            }
            for (std::uint32_t v : f.poly)
                if (v < 3 && !cs.on_surface[v]) corners[v] = *cls == PieceClass::Inside ? 1 : 0;
        }
        overlap_ = overlap_ || *cls == PieceClass::Inside || *cls == PieceClass::CoplanarSame;
        const auto rev = keep_piece(op, is_first, *cls);
        if (!rev) continue;
        for (const Tri& tr : tris) emit_piece(out, t, at(tr[0]), at(tr[1]), at(tr[2]), *rev);
    }
    if (corner_class) *corner_class = corners;
    return CurveSplit::Split;
}

} // namespace plexa
