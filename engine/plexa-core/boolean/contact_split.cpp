#include "plexa-core/boolean/contact_split.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/boolean/orient.hpp"
#include "plexa-core/boolean/snap.hpp"
#include "plexa-core/small_vector.hpp"

namespace plexa {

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

// Whether v lies within the weld distance of the triangle o.
bool within_weld_of(const Vec3& v, const SoupTriangle& o) {
    return length_squared(closest_point_on_triangle(v, o.corners[0], o.corners[1], o.corners[2]) - v) <=
           SNAP_DISTANCE * SNAP_DISTANCE;
}

} // namespace

void SurfaceLookup::find_near(const Vec3& v, double slack) {
    if (!tree_) {
        if (!built_) built_ = build_triangle_bvh(soup_);
        tree_ = &*built_;
    }
    query_triangle_bvh(*tree_, v, v, slack, found_);
}

bool SurfaceLookup::within_weld(const Vec3& v) {
    find_near(v, 2 * SNAP_DISTANCE);
    for (std::uint32_t i : found_)
        if (within_weld_of(v, soup_[i])) return true;
    return false;
}

// Adds the edges of u from its corner v to `star`: whether one ends within PLANE_EPS of o's
// plane, and whether one to a corner beyond it passes through it farther than the weld distance
// from v (by the distances to the plane, one function of the edge and the plane; v within
// rounding of the plane meets it where it lies).
void add_star_edges(const Vec3& v, const SoupTriangle& u, const SoupTriangle& o, StarOnPlane& star) {
    int at = -1;
    for (int k = 0; k < 3; ++k)
        if (u.corners[k] == v) at = k;
    if (at < 0) return;
    const double dv = dot(o.normal, v) - o.plane_offset;
    const bool on_plane = std::abs(dv) <= 1e-12 * (1.0 + std::abs(v[0]) + std::abs(v[1]) + std::abs(v[2]));
    int along = 0;
    for (int k = 0; k < 3; ++k) {
        if (k == at) continue;
        const Vec3& w = u.corners[k];
        if (plane_side(o, w) == 0) {
            star.alone = false;
            if (++along == 2) star.flat = true;
            continue;
        }
        const double dw = dot(o.normal, w) - o.plane_offset;
        if (on_plane || (dv > 0.0) == (dw > 0.0)) continue;
        if (std::abs(dv) / (std::abs(dv) + std::abs(dw)) * length(w - v) > SNAP_DISTANCE) star.crosses_far = true;
    }
}

StarOnPlane SurfaceLookup::star_on_plane(const Vec3& v, const SoupTriangle& plane_of) {
    find_near(v, 0.0);
    StarOnPlane star;
    for (std::uint32_t i : found_)
        if (boxes_near(plane_of, soup_[i])) add_star_edges(v, soup_[i], plane_of, star);
    return star;
}

namespace {

// Builds the arrangement of one own triangle against its candidates.
class Contacts {
public:
    Contacts(ContactScratch& s, const SoupTriangle& t, std::span<const SoupTriangle> other,
             std::span<const std::uint32_t> candidates, SurfaceLookup* own_surface)
        : s_(s), t_(t), other_(other), candidates_(candidates), own_surface_(own_surface),
          exact_beside_(s.exact_beside && own_surface) {
        s_.nodes.clear();
        s_.segments.clear();
        s_.coplanar.clear();
        s_.pending.clear();
        s_.touched = false;
        s_.on_surface = {false, false, false};
        for (int k = 0; k < 3; ++k) s_.nodes.push_back({t.corners[k], -1, static_cast<std::int8_t>(k), 0.0});
    }

    // Adds the meeting with candidate `oi`; false when it is not one this can resolve.
    bool add(const SoupTriangle& o, std::uint32_t oi) {
        if (within_one_plane(t_, o)) return in_one_plane(o, oi);
        std::array<int, 3> st, so;
        int zt = 0, zo = 0;
        for (int k = 0; k < 3; ++k) {
            st[k] = plane_side(o, t_.corners[k]);
            so[k] = plane_side(t_, o.corners[k]);
        }
        auto one_side = [](const std::array<int, 3>& sd) { return sd[0] != 0 && sd[0] == sd[1] && sd[1] == sd[2]; };
        if (one_side(st) || one_side(so)) return true;
        // A corner within PLANE_EPS of the other's plane touches it only where it lies on the
        // other operand and its edges meet the plane there. It takes its exact side when one of
        // its edges to a corner beyond PLANE_EPS passes through the plane farther than the weld
        // distance from it (a face turned against the other by 1e-5 rad lies within PLANE_EPS of
        // its plane for 1e-2 around the line where they cross: taken as on the plane, the curve
        // would run through the corner, that far off the line where the faces really cross,
        // while the neighbours that meet the plane in general position put it there), or when
        // it lies farther than the weld distance from every face of that operand and none of
        // its edges ends within PLANE_EPS of the plane (a copy turned by a little puts its
        // vertices just past the part's edges; an edge from it running nearly along the plane
        // is split where it really passes through it, which may be well inside the face). Both
        // tests are one answer for the vertex and the plane, whichever triangle around either
        // asks.
        for (int k = 0; k < 3; ++k) {
            zt += st[k] == 0;
            zo += so[k] == 0;
        }
        if (exact_beside_ && zt + zo > 0) {
            std::array<int, 3> rt = st, ro = so;
            for (int k = 0; k < 3; ++k) {
                if (st[k] == 0 && own_surface_->star_on_plane(t_.corners[k], o).takes_exact_side([&] {
                        return own_corner_on_other(k);
                    }))
                    rt[k] = orient_plane_exact(o.corners[0], o.corners[1], o.corners[2], t_.corners[k]);
                if (so[k] == 0 && other_star_on_plane(o.corners[k]).takes_exact_side([&] {
                        return own_surface_->within_weld(o.corners[k]);
                    }))
                    ro[k] = orient_plane_exact(t_.corners[0], t_.corners[1], t_.corners[2], o.corners[k]);
            }
            s_.took_exact = s_.took_exact || rt != st || ro != so;
            st = rt;
            so = ro;
            zt = zo = 0;
            for (int k = 0; k < 3; ++k) {
                zt += st[k] == 0;
                zo += so[k] == 0;
            }
        }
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
        // One of them lies in the other's plane, the other not in its: a face only a few e-7 wide
        // whose corners carry rounding (points where edges passed each other within it, 1e-13 off
        // over 3e-7 turn it by 3e-7 rad) has a plane that puts the far corners of a large face
        // beside it off that plane. Within the tolerance they are one plane.
        if (zt == 3 || zo == 3) return in_one_plane(o, oi);
        if (zo == 2) return edge_on_own_plane(o, st, so);
        if (zt == 2) return own_edge_on_plane(o, st, so);
        return through_vertices(o, st, so);
    }

private:
    // A face in one plane with the own triangle: its edges where they lie in the own triangle.
    bool in_one_plane(const SoupTriangle& o, std::uint32_t oi) {
        s_.coplanar.push_back(oi);
        s_.touched = true;
        for (int k = 0; k < 3; ++k) {
            const Located l = locate(t_.corners[k], o.corners, o.normal);
            if (l.place != Place::Outside) s_.on_surface[static_cast<std::size_t>(k)] = true;
        }
        return coplanar(o);
    }

    // Node by position: every construction of one point gives the same bits. On an own edge, two
    // constructions within rounding of each other are one node: where an edge of the other operand
    // passes a needle's tip of the own operand, it meets both edges of the tip, and the two points
    // differ across the own plane only (the weld joins them in the result).
    bool node(const Vec3& p, std::int8_t edge, std::int8_t corner, double t, std::uint32_t& out) {
        for (std::uint32_t i = 0; i < s_.nodes.size(); ++i)
            if (s_.nodes[i].p == p) {
                const ContactNode& n = s_.nodes[i];
                if (n.corner != corner || n.edge != edge) return false;
                out = i;
                return true;
            }
        if (edge >= 0)
            for (std::uint32_t i = 3; i < s_.nodes.size(); ++i) {
                const ContactNode& n = s_.nodes[i];
                const double reach = on_reach(n.p, p);
                if (n.edge == edge && length_squared(n.p - p) <= reach * reach) {
                    out = i;
                    return true;
                }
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
        const Meeting m = meet_by_signs(t_, o, hits);
        if (m == Meeting::Apart) return true;
        if (m == Meeting::Degenerate) return false;
        std::array<std::uint32_t, 2> ends;
        // On TipTouch both points are own-edge hits: nodes of the own boundary, no segment.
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
    bool edge_on_own_plane(const SoupTriangle& o, const std::array<int, 3>& st, const std::array<int, 3>& so) {
        int j = 0;
        while (!(so[j] == 0 && so[(j + 1) % 3] == 0)) ++j;
        if (!own_edges_through(o, st, j)) return false;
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
    bool own_edge_on_plane(const SoupTriangle& o, const std::array<int, 3>& st, const std::array<int, 3>& so) {
        int k = 0;
        while (!(st[k] == 0 && st[(k + 1) % 3] == 0)) ++k;
        const auto [p, q] = edge_of(t_.corners, k);
        for (int j = 0; j < 3; ++j) {
            double tw;
            std::uint32_t n;
            if (on_edge(o.corners[j], *p, *q, tw) && !node(o.corners[j], static_cast<std::int8_t>(k), -1, tw, n))
                return false;
            const auto [r, s] = edge_of(o.corners, j);
            if (!edges_cross(*p, *q, *r, *s)) continue;
            if (!crossing_node(k, *r, *s, n)) return false;
            // The other triangle leaves the own plane beside the edge: where its edge r-s passes
            // through the own face, a little off the own edge, the curve of a neighbour of the
            // other triangle may end; it runs on along r-s to the own edge (see finish).
            const int j1 = (j + 1) % 3;
            if (so[j] == 0 || so[j1] == 0 || so[j] == so[j1]) continue;
            const LineCrossing c = line_crosses_triangle(*r, *s, t_.corners);
            if (c.kind != Crossing::Yes) continue;
            const double tc = crossing_parameter(*r, *s, t_);
            const Vec3 x = *r + (*s - *r) * tc;
            // Within the plane tolerance of where it meets the own edge, the point is that meeting
            // as far as the contact tests tell (the own edge lies in the plane only to within it).
            if (length_squared(x - s_.nodes[n].p) <= PLANE_EPS * PLANE_EPS) continue;
            s_.pending.push_back({x, n});
        }
        return true;
    }

    // Own edges strictly through the other triangle's plane, inside it: points of the own
    // boundary, built as the crossing split builds them, so that the triangle across each such
    // edge (which may meet the other triangle in general position) splits it at the same point.
    bool own_edges_through(const SoupTriangle& o, const std::array<int, 3>& st, int j) {
        const auto [ja, jb] = edge_of(o.corners, j); // the other's edge in the own plane
        for (int k = 0; k < 3; ++k) {
            const int k1 = (k + 1) % 3;
            if (st[k] == 0 || st[k1] == 0 || st[k] == st[k1]) continue;
            const auto [p, q] = edge_of(t_.corners, k);
            const LineCrossing c = line_crosses_triangle(*p, *q, o.corners);
            // Through a corner of the other triangle: the triangles around that corner say more.
            if (c.kind == Crossing::Unsure || c.kind == Crossing::No) continue;
            std::uint32_t n;
            if (c.kind == Crossing::Edge) {
                const auto [r, s] = edge_of(o.corners, c.edge);
                if (!crossing_node(k, *r, *s, n)) return false;
            } else {
                const double tc = crossing_parameter(*p, *q, o);
                const Vec3 x = *p + (*q - *p) * tc;
                // Where the edge of the other in the own plane crosses this edge within the plane
                // tolerance, the clip of that edge puts the point.
                if (edges_cross(*p, *q, *ja, *jb)) {
                    double te;
                    const Vec3 m = edges_meet(*p, *q, *ja, *jb, te);
                    if (length_squared(x - m) <= PLANE_EPS * PLANE_EPS) continue;
                }
                if (!node(x, static_cast<std::int8_t>(k), -1, tc, n)) return false;
            }
        }
        return true;
    }

public:
    // After every candidate: a curve that ends inside the triangle where an edge of another
    // operand's triangle passes through it on its way to an own edge lying in that triangle's
    // plane runs on along that edge to the own edge.
    void finish() {
        if (s_.pending.empty()) return;
        std::vector<std::uint8_t> ends(s_.nodes.size(), 0);
        for (const ContactSegment& sg : s_.segments) {
            ends[sg.a] = static_cast<std::uint8_t>(std::min(ends[sg.a] + 1, 2));
            ends[sg.b] = static_cast<std::uint8_t>(std::min(ends[sg.b] + 1, 2));
        }
        for (const auto& [p, to] : s_.pending) {
            for (std::uint32_t i = 3; i < s_.nodes.size(); ++i) {
                const ContactNode& n = s_.nodes[i];
                if (n.edge >= 0 || ends[i] != 1 || n.p != p) continue;
                // It goes on as the piece it continues: the same side inside.
                for (std::size_t k = 0; k < s_.segments.size(); ++k) {
                    const ContactSegment sg = s_.segments[k];
                    if (sg.a != i && sg.b != i) continue;
                    // The piece that ends here may run to that node already.
                    if (sg.a == to || sg.b == to) break;
                    if (sg.b == i) segment(i, to, sg.left, sg.right);
                    else segment(to, i, sg.left, sg.right);
                    break;
                }
                ends[i] = 2;
                break;
            }
        }
    }

private:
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

    // Whether own corner k lies within the weld distance of the other operand: every triangle of
    // it that close is a candidate.
    bool own_corner_on_other(int k) {
        std::int8_t& on = own_on_other_[static_cast<std::size_t>(k)];
        if (on < 0) {
            on = 0;
            for (std::uint32_t oi : candidates_)
                if (within_weld_of(t_.corners[k], other_[oi])) {
                    on = 1;
                    break;
                }
        }
        return on == 1;
    }

    // SurfaceLookup::star_on_plane for a corner v of the other operand against the own plane:
    // the other's triangles with that corner near the own triangle are all candidates.
    StarOnPlane other_star_on_plane(const Vec3& v) const {
        StarOnPlane star;
        for (std::uint32_t oi : candidates_) add_star_edges(v, other_[oi], t_, star);
        return star;
    }

    ContactScratch& s_;
    const SoupTriangle& t_;
    std::span<const SoupTriangle> other_;
    std::span<const std::uint32_t> candidates_;
    SurfaceLookup* own_surface_;
    const bool exact_beside_;
    std::array<std::int8_t, 3> own_on_other_{-1, -1, -1};
};

// Each boundary edge and chord merges the classes the meetings give the region beside it: -1
// tells nothing, two different classes are a contradiction.
bool merge_class(std::int8_t& into, std::int8_t c) {
    if (c < 0) return true;
    if (into >= 0 && into != c) return false;
    into = c;
    return true;
}

// The planar arrangement of one triangle's contacts: its boundary with the points on its edges,
// the chords through its inside, and the faces they bound, in plane coordinates of an
// orthonormal frame of the triangle's plane. Each step answers false where the arrangement is
// not one this can cut (the triangle is then Degenerate).
class Arrangement {
public:
    struct Face {
        Polygon poly;
        std::int8_t cls = -1;
        double area = 0.0;
    };

    Arrangement(const SoupTriangle& t, const std::vector<ContactNode>& nodes)
        : nodes_(nodes), nn_(static_cast<std::uint32_t>(nodes.size())) {
        plane_coordinates(t);
        trace_boundary(t);
    }

    // The contact segments as classes of the boundary edges they run along and as chords.
    bool place_segments(const std::vector<ContactSegment>& segments);
    // The chords cross neither each other nor the boundary, pass through no node and end inside
    // or on the triangle.
    bool chords_are_clear() const;
    // The planar graph of boundary edges and chords, each node's edges in counter-clockwise order.
    bool build_graph();
    // Its faces, each traced with the face on the left and given the class its edges agree on.
    bool trace_faces();
    // The faces that run counter-clockwise are the regions; every island (a curve closed inside
    // the triangle) is joined to the smallest region around it.
    bool join_islands();

    const std::vector<Vec3>& pos() const { return pos_; }
    const Plane2& plane() const { return pl_; }
    std::span<Face> faces() { return faces_; }
    std::span<const std::size_t> regions() const { return inner_faces_; }

private:
    struct Chord {
        std::uint32_t a, b;
        std::int8_t left, right;
    };
    struct Half {
        std::uint32_t to;
        std::int32_t chord; // -1: a boundary edge
        std::uint32_t boundary_index;
        bool forward;       // along the chord's a→b, or along the boundary's direction
        bool used = false;
    };

    double X(std::uint32_t v) const { return pos_[v][0]; }
    double Y(std::uint32_t v) const { return pos_[v][1]; }
    int orient(std::uint32_t a, std::uint32_t b, std::uint32_t c) const {
        return orient_line_exact(X(a), Y(a), X(b), Y(b), X(c), Y(c));
    }
    bool on_boundary(std::uint32_t v) const { return boundary_at_[v] != ~0u; }

    void plane_coordinates(const SoupTriangle& t);
    void trace_boundary(const SoupTriangle& t);
    int same_edge(std::uint32_t a, std::uint32_t b) const;
    bool place_along_edge(const ContactSegment& sg, int along);
    bool place_chord(const ContactSegment& sg);
    void add_half(std::uint32_t u, std::uint32_t v, std::int32_t chord, std::uint32_t bi, bool forward);

    const std::vector<ContactNode>& nodes_;
    const std::uint32_t nn_;
    const Plane2 pl_{0, 1, 1.0};
    std::vector<Vec3> pos_;
    // The boundary, corner by corner, with each edge's points in order from its first corner;
    // each node's index in it (~0u off it) and, for each boundary edge (boundary[i] →
    // boundary[i + 1]), the class the meetings give the region inside it.
    SmallVector<std::uint32_t, 32> boundary_;
    std::vector<std::uint32_t> boundary_at_;
    std::vector<std::int8_t> boundary_class_;
    std::vector<Chord> chords_; // pieces through the triangle's inside
    std::vector<std::vector<std::uint32_t>> around_;
    std::vector<Half> half_;
    std::vector<std::uint32_t> from_of_;
    std::vector<std::uint32_t> pos_in_around_;
    std::vector<Face> faces_;
    std::vector<std::size_t> inner_faces_;
};

// Points a little off the plane (within PLANE_EPS) fall where the tests in space put them,
// beside or on an edge.
void Arrangement::plane_coordinates(const SoupTriangle& t) {
    pos_.resize(nn_);
    const Vec3 e1 = normalized_or_zero(t.corners[1] - t.corners[0]);
    const Vec3 e2 = cross(t.normal, e1);
    for (std::uint32_t v = 0; v < nn_; ++v) {
        const Vec3 d = nodes_[v].p - t.corners[0];
        pos_[v] = {dot(d, e1), dot(d, e2), 0.0};
    }
}

void Arrangement::trace_boundary(const SoupTriangle& t) {
    for (int k = 0; k < 3; ++k) {
        boundary_.push_back(static_cast<std::uint32_t>(k));
        SmallVector<std::uint32_t, 8> en;
        for (std::uint32_t v = 3; v < nn_; ++v)
            if (nodes_[v].edge == k) en.push_back(v);
        std::sort(en.begin(), en.end(), [&](std::uint32_t x, std::uint32_t y) { return nodes_[x].t < nodes_[y].t; });
        const auto [p, q] = edge_of(t.corners, k);
        if (p == &t.corners[k])
            for (std::uint32_t v : en) boundary_.push_back(v);
        else
            for (auto it = en.rbegin(); it != en.rend(); ++it) boundary_.push_back(*it);
    }
    boundary_at_.assign(nn_, ~0u);
    for (std::size_t i = 0; i < boundary_.size(); ++i) boundary_at_[boundary_[i]] = static_cast<std::uint32_t>(i);
    boundary_class_.assign(boundary_.size(), -1);
}

// The triangle's edge that both boundary nodes lie on, else -1.
int Arrangement::same_edge(std::uint32_t a, std::uint32_t b) const {
    auto edges = [&](std::uint32_t v, int (&e)[2]) {
        if (nodes_[v].corner >= 0) {
            e[0] = nodes_[v].corner;
            e[1] = (nodes_[v].corner + 2) % 3;
        } else {
            e[0] = e[1] = nodes_[v].edge;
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
}

// A segment along the triangle's edge `along`: the triangle lies on its left when it runs with
// the boundary, which goes counter-clockwise.
bool Arrangement::place_along_edge(const ContactSegment& sg, int along) {
    const std::size_t nb = boundary_.size();
    const std::uint32_t ia = boundary_at_[sg.a], ib = boundary_at_[sg.b];
    // The boundary run from a to b or from b to a, whichever stays on that edge.
    auto run_on_edge = [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t i = from; i != to; i = static_cast<std::uint32_t>((i + 1) % nb)) {
            const std::uint32_t v = boundary_[(i + 1) % nb];
            if (v != boundary_[to] && same_edge(boundary_[i], v) != along) return false;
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
        return false;
    }
    for (std::uint32_t i = from; i != to; i = static_cast<std::uint32_t>((i + 1) % nb))
        if (!merge_class(boundary_class_[i], inner)) return false;
    return true;
}

// A segment through the inside: a chord of its own, or merged into the one it repeats.
bool Arrangement::place_chord(const ContactSegment& sg) {
    for (Chord& c : chords_) {
        if (c.a == sg.a && c.b == sg.b) return merge_class(c.left, sg.left) && merge_class(c.right, sg.right);
        if (c.a == sg.b && c.b == sg.a) return merge_class(c.left, sg.right) && merge_class(c.right, sg.left);
    }
    chords_.push_back({sg.a, sg.b, sg.left, sg.right});
    return true;
}

bool Arrangement::place_segments(const std::vector<ContactSegment>& segments) {
    for (const ContactSegment& sg : segments) {
        const int along = same_edge(sg.a, sg.b);
        if (!(along >= 0 ? place_along_edge(sg, along) : place_chord(sg))) return false;
    }
    return true;
}

bool Arrangement::chords_are_clear() const {
    const std::size_t nb = boundary_.size();
    auto proper_cross = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
        const int o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
        return o1 * o2 < 0 && o3 * o4 < 0;
    };
    auto strictly_between = [&](std::uint32_t a, std::uint32_t b, std::uint32_t v) {
        if (v == a || v == b || orient(a, b, v) != 0) return false;
        const double ax = X(a), ay = Y(a), bx = X(b), by = Y(b), vx = X(v), vy = Y(v);
        return (vx - ax) * (bx - ax) + (vy - ay) * (by - ay) > 0 && (vx - bx) * (ax - bx) + (vy - by) * (ay - by) > 0;
    };
    for (std::size_t i = 0; i < chords_.size(); ++i) {
        const Chord& c = chords_[i];
        for (std::uint32_t v = 0; v < nn_; ++v)
            if (strictly_between(c.a, c.b, v)) return false;
        for (std::size_t j = i + 1; j < chords_.size(); ++j)
            if (proper_cross(c.a, c.b, chords_[j].a, chords_[j].b)) return false;
        for (std::size_t k = 0; k < nb; ++k)
            if (proper_cross(c.a, c.b, boundary_[k], boundary_[(k + 1) % nb])) return false;
        // Inside the triangle, by its own edges: the points on them lie there only up to rounding,
        // and the line through two such points close together can tilt far enough to put an
        // inside point a little way off beyond it.
        for (std::uint32_t v : {c.a, c.b}) {
            if (on_boundary(v)) continue;
            for (std::uint32_t k = 0; k < 3; ++k)
                if (orient(k, (k + 1) % 3, v) < 0) return false;
        }
    }
    return true;
}

void Arrangement::add_half(std::uint32_t u, std::uint32_t v, std::int32_t chord, std::uint32_t bi, bool forward) {
    around_[u].push_back(static_cast<std::uint32_t>(half_.size()));
    half_.push_back({v, chord, bi, forward});
    from_of_.push_back(u);
}

bool Arrangement::build_graph() {
    const std::size_t nb = boundary_.size();
    around_.resize(nn_);
    for (std::size_t i = 0; i < nb; ++i) {
        const std::uint32_t u = boundary_[i], v = boundary_[(i + 1) % nb];
        add_half(u, v, -1, static_cast<std::uint32_t>(i), true);
        add_half(v, u, -1, static_cast<std::uint32_t>(i), false);
    }
    for (std::size_t c = 0; c < chords_.size(); ++c) {
        add_half(chords_[c].a, chords_[c].b, static_cast<std::int32_t>(c), 0, true);
        add_half(chords_[c].b, chords_[c].a, static_cast<std::int32_t>(c), 0, false);
    }
    for (std::uint32_t v = 0; v < nn_; ++v) {
        auto& hs = around_[v];
        // Interior points where a curve ends are no region's corner; one that no piece reaches
        // (a corner of the other operand touching the inside) cuts nothing.
        if (!on_boundary(v) && hs.size() == 1) return false;
        if (hs.empty()) continue;
        auto upper = [&](std::uint32_t w) { return Y(w) > Y(v) || (Y(w) == Y(v) && X(w) > X(v)); };
        bool tie = false;
        std::sort(hs.begin(), hs.end(), [&](std::uint32_t h1, std::uint32_t h2) {
            const std::uint32_t w1 = half_[h1].to, w2 = half_[h2].to;
            const bool u1 = upper(w1), u2 = upper(w2);
            if (u1 != u2) return u1;
            const int o = orient(v, w1, w2);
            if (o == 0 && w1 != w2) tie = true;
            return o > 0;
        });
        if (tie) return false;
    }
    pos_in_around_.resize(half_.size());
    for (std::uint32_t v = 0; v < nn_; ++v)
        for (std::size_t i = 0; i < around_[v].size(); ++i) pos_in_around_[around_[v][i]] = static_cast<std::uint32_t>(i);
    return true;
}

// The next edge of a face is, at the end of the current one, the edge before the way back in
// counter-clockwise order.
bool Arrangement::trace_faces() {
    for (std::size_t h0 = 0; h0 < half_.size(); ++h0) {
        if (half_[h0].used) continue;
        Face f;
        std::size_t h = h0;
        bool ok = true;
        std::size_t steps = 0;
        do {
            Half& e = half_[h];
            e.used = true;
            f.poly.push_back(from_of_[h]);
            std::int8_t c = -1;
            if (e.chord >= 0) {
                const Chord& ch = chords_[static_cast<std::size_t>(e.chord)];
                c = e.forward ? ch.left : ch.right;
            } else if (e.forward) {
                c = boundary_class_[e.boundary_index];
            }
            if (!merge_class(f.cls, c)) ok = false;
            const auto& hs = around_[e.to];
            const std::uint32_t i = pos_in_around_[h ^ 1u]; // halves come in pairs: h ^ 1 is the way back
            h = hs[(i + hs.size() - 1) % hs.size()];
            if (++steps > 4 * half_.size()) return false;
        } while (h != h0);
        if (!ok) return false;
        faces_.push_back(std::move(f));
    }
    return true;
}

bool Arrangement::join_islands() {
    // Connected pieces of the graph: an island's faces never hold it.
    std::vector<std::uint32_t> comp(nn_);
    for (std::uint32_t v = 0; v < nn_; ++v) comp[v] = v;
    auto find = [&](std::uint32_t v) {
        while (comp[v] != v) v = comp[v] = comp[comp[v]];
        return v;
    };
    for (std::size_t h = 0; h < half_.size(); ++h) comp[find(from_of_[h])] = find(half_[h].to);
    // The faces running clockwise are the outside and the islands.
    std::vector<std::size_t> outer_faces;
    for (std::size_t i = 0; i < faces_.size(); ++i) {
        faces_[i].area = signed_area2(faces_[i].poly, pos_, pl_);
        (faces_[i].area > 0 ? inner_faces_ : outer_faces).push_back(i);
    }
    // The triangle's own outside runs through corner 0.
    std::size_t outside_face = faces_.size();
    for (std::size_t i : outer_faces)
        if (std::find(faces_[i].poly.begin(), faces_[i].poly.end(), 0u) != faces_[i].poly.end()) outside_face = i;
    if (outside_face == faces_.size()) return false;
    // Islands are joined from left to right, so that a bridge never meets one not yet joined.
    auto leftmost = [&](std::size_t i) {
        double left = std::numeric_limits<double>::infinity();
        for (std::uint32_t v : faces_[i].poly) left = std::min(left, X(v));
        return left;
    };
    std::sort(outer_faces.begin(), outer_faces.end(),
              [&](std::size_t x, std::size_t y) { return leftmost(x) < leftmost(y); });
    for (std::size_t i : outer_faces) {
        if (i == outside_face) continue;
        Polygon hole = faces_[i].poly;
        std::size_t holder = faces_.size();
        for (std::size_t j : inner_faces_)
            if (find(faces_[j].poly[0]) != find(hole[0]) && point_in_polygon(pos_[hole[0]], faces_[j].poly, pos_, pl_) &&
                (holder == faces_.size() || faces_[j].area < faces_[holder].area))
                holder = j;
        if (holder == faces_.size()) return false;
        if (!bridge_hole(faces_[holder].poly, hole, pos_, pl_)) return false;
    }
    return true;
}

// A point inside a triangulated region: the centroid of its largest triangle.
Vec3 region_probe(const std::vector<Tri>& tris, const std::vector<Vec3>& pos, const std::vector<ContactNode>& nodes) {
    std::size_t best = 0;
    double best_area = -1.0;
    for (std::size_t k = 0; k < tris.size(); ++k) {
        const double a = length(cross(pos[tris[k][1]] - pos[tris[k][0]], pos[tris[k][2]] - pos[tris[k][0]]));
        if (a > best_area) {
            best_area = a;
            best = k;
        }
    }
    return (nodes[tris[best][0]].p + nodes[tris[best][1]].p + nodes[tris[best][2]].p) / 3.0;
}

// The class of a region whose probe lies on a face of the other operand in the own plane.
std::optional<PieceClass> coplanar_class(const Vec3& probe, const SoupTriangle& t, std::span<const SoupTriangle> other,
                                         const std::vector<std::uint32_t>& coplanar) {
    for (std::uint32_t oi : coplanar) {
        const SoupTriangle& o = other[oi];
        bool within = true;
        for (int e = 0; e < 3 && within; ++e)
            within = dot(o.normal, cross(o.corners[(e + 1) % 3] - o.corners[e], probe - o.corners[e])) > 0.0;
        if (within) return dot(o.normal, t.normal) > 0 ? PieceClass::CoplanarSame : PieceClass::CoplanarOpposite;
    }
    return std::nullopt;
}

} // namespace

CurveSplit split_contacts(ContactScratch& cs, TriangulationScratch& ts, std::vector<Tri>& tris, bool& overlap,
                          const SoupTriangle& t, std::span<const SoupTriangle> other,
                          std::span<const std::uint32_t> candidates, BooleanOp op, bool is_first,
                          std::vector<BooleanFragment>& out, std::array<std::int8_t, 3>* corner_class,
                          InsideQuery* inside, SurfaceLookup* own_surface) {
    Contacts contacts(cs, t, other, candidates, own_surface);
    for (std::uint32_t oi : candidates)
        if (!contacts.add(other[oi], oi)) return CurveSplit::Degenerate;
    contacts.finish();
    // A triangle nothing meets lies wholly on one side; one that only touches the other surface
    // (along an edge or at a corner) is classified here, since its corners there are no side's.
    if (!cs.touched) return CurveSplit::Uncut;

    Arrangement ar(t, cs.nodes);
    if (!ar.place_segments(cs.segments) || !ar.chords_are_clear() || !ar.build_graph() || !ar.trace_faces() ||
        !ar.join_islands())
        return CurveSplit::Degenerate;

    // Each region takes the class of the coplanar face it lies on, else the one its edges agree
    // on, else the inside test's at its probe.
    const std::size_t before = out.size();
    std::array<std::int8_t, 3> corners{-1, -1, -1};
    overlap = false;
    for (std::size_t i : ar.regions()) {
        Arrangement::Face& f = ar.faces()[i];
        triangulate_region(f.poly, ar.pos(), ar.plane(), ts, tris);
        if (tris.empty()) continue;
        const Vec3 probe = region_probe(tris, ar.pos(), cs.nodes);
        std::optional<PieceClass> cls = coplanar_class(probe, t, other, cs.coplanar);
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
        overlap = overlap || *cls == PieceClass::Inside || *cls == PieceClass::CoplanarSame;
        const auto rev = keep_piece(op, is_first, *cls);
        if (!rev) continue;
        auto at = [&](std::uint32_t v) -> const Vec3& { return cs.nodes[v].p; };
        for (const Tri& tr : tris) emit_piece(out, t, at(tr[0]), at(tr[1]), at(tr[2]), *rev);
    }
    if (corner_class) *corner_class = corners;
    return CurveSplit::Split;
}

} // namespace plexa
