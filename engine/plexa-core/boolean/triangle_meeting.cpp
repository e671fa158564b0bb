#include "plexa-core/boolean/triangle_meeting.hpp"

#include <algorithm>
#include <cmath>

#include "plexa-core/boolean/orient.hpp"
#include "plexa-core/boolean/snap.hpp"
#include "plexa-core/boolean/split_pass.hpp"

namespace plexa {

namespace {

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
    if (!(off * off <= reach * reach * n2)) return false;
    // Lines that come that close only beyond an end of either edge do not meet on them: a flat
    // sliver's edge, extended past its obtuse corner, passes within rounding of the point where
    // another edge crosses the sliver's neighbouring edge (and only that edge). Nearly parallel
    // lines have no such point to tell; they meet as before.
    const Vec3 u = b - a, w = d - c, ca = a - c;
    const double uu = dot(u, u), uw = dot(u, w), ww = dot(w, w), ud = dot(u, ca), wd = dot(w, ca);
    const double den = uu * ww - uw * uw;
    if (!(den > 1e-12 * uu * ww)) return true;
    const double su = (uw * wd - ww * ud) / den, sw = (uu * wd - uw * ud) / den;
    auto beyond = [&](double x, double len2) {
        const double len = std::sqrt(len2);
        return (x < 0.0 && -x * len > reach) || (x > 1.0 && (x - 1.0) * len > reach);
    };
    return !beyond(su, uu) && !beyond(sw, ww);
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

} // namespace

LineCrossing line_crosses_triangle(const Vec3& p, const Vec3& q, const std::array<Vec3, 3>& tri, double quick) {
    bool pos = false, neg = false;
    int zero = -1, zero2 = -1, zeros = 0;
    for (int k = 0; k < 3; ++k) {
        const Vec3& r = tri[k];
        const Vec3& e = tri[k < 2 ? k + 1 : 0];
        double err;
        const double det = orient_plane_det(p, q, r, e, err);
        const double size = std::abs(det);
        // Without a bound from the caller every sign goes through line_side_near, whose rounding
        // reach is the one every other caller asking about these two edges applies.
        const int s = quick > 0.0 && size > err && size > quick ? (det > 0 ? -1 : 1)
                                                                : line_side_near(p, q, r, e, det, err);
        pos = pos || s > 0;
        neg = neg || s < 0;
        // Opposite signs settle it whatever the remaining edges say.
        if (pos && neg) return {Crossing::No};
        if (s == 0) {
            (zero < 0 ? zero : zero2) = k;
            ++zeros;
        }
    }
    if (zeros == 0) return {Crossing::Yes};
    if (zeros == 1) return {Crossing::Edge, zero};
    return zeros == 2 ? LineCrossing{Crossing::Unsure, zero, zero2} : LineCrossing{Crossing::Unsure};
}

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

double crossing_parameter(const Vec3& p, const Vec3& q, const SoupTriangle& plane_of) {
    const double dp = dot(plane_of.normal, p) - plane_of.plane_offset;
    const double dq = dot(plane_of.normal, q) - plane_of.plane_offset;
    return std::clamp(dp / (dp - dq), 0.0, 1.0);
}

namespace {

[[gnu::always_inline]] inline Meeting by_signs(const SoupTriangle& t, const SoupTriangle& o, std::array<Hit, 6>& hits) {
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
    // Edge pairs through each other, as (own edge, other edge), seen from both sides; an edge that
    // passes a needle's tip meets two edges of the other triangle (the second in *_tip).
    std::array<int, 3> own_through{-1, -1, -1}, other_through{-1, -1, -1};
    std::array<int, 3> own_tip{-1, -1, -1}, other_tip{-1, -1, -1};
    auto test_edges = [&](const SoupTriangle& edges_of, const std::array<int, 3>& side,
                          const SoupTriangle& plane_of, bool own) {
        for (int k = 0; k < 3; ++k) {
            if (side[k] == side[k < 2 ? k + 1 : 0]) continue;
            const auto [p, q] = edge_of(edges_of.corners, k);
            const LineCrossing c = line_crosses_triangle(*p, *q, plane_of.corners, quick);
            if (c.kind == Crossing::Unsure) {
                // Every corner lies farther than PLANE_EPS from the other plane, so the line
                // passes that far from the corner the two edges share: it passes the tip of a
                // needle narrower there than rounding, through both edges.
                if (c.edge < 0) return false;
                (own ? own_through : other_through)[k] = c.edge;
                (own ? own_tip : other_tip)[k] = c.edge2;
                if (!own) continue;
                for (int e : {c.edge, c.edge2}) {
                    const auto [r, s] = edge_of(plane_of.corners, e);
                    double te;
                    const Vec3 x = edges_meet(*p, *q, *r, *s, te);
                    if (nhits < hits.size()) hits[nhits] = Hit{true, static_cast<std::uint8_t>(k), false, te, x, true};
                    ++nhits;
                }
                continue;
            }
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
    auto through = [](const std::array<int, 3>& through, const std::array<int, 3>& tip, int j, int k) {
        return through[j] == k || tip[j] == k;
    };
    bool tip = false;
    for (int k = 0; k < 3; ++k) {
        for (int j : {own_through[k], own_tip[k]})
            if (j >= 0 && !through(other_through, other_tip, j, k)) return Meeting::Degenerate;
        for (int j : {other_through[k], other_tip[k]})
            if (j >= 0 && !through(own_through, own_tip, j, k)) return Meeting::Degenerate;
        tip = tip || own_tip[k] >= 0 || other_tip[k] >= 0;
    }
    if (tip) {
        // The two points where the edge passes the tip and nothing else: the triangles touch
        // there. Within the exact points' weld of each other, they become one point of the result.
        if (nhits != 2 || !hits[0].shared || !hits[1].shared) return Meeting::Degenerate;
        const double reach = 1e-10 * m;
        return length_squared(hits[0].point - hits[1].point) <= reach * reach ? Meeting::TipTouch
                                                                               : Meeting::Degenerate;
    }
    if (nhits == 0) return Meeting::Apart;
    if (nhits == 1 && hits[0].shared) return Meeting::Touch;
    if (nhits != 2 || hits[0].leads == hits[1].leads) return Meeting::Degenerate;
    if (!hits[0].leads) std::swap(hits[0], hits[1]);
    return Meeting::Crossing;
}

} // namespace

Meeting meet(const SoupTriangle& t, const SoupTriangle& o, std::array<Hit, 6>& hits, bool* near_surface) {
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
    return by_signs(t, o, hits);
}

Meeting meet_by_signs(const SoupTriangle& t, const SoupTriangle& o, std::array<Hit, 6>& hits) {
    return by_signs(t, o, hits);
}

} // namespace plexa
