#pragma once
// How an edge meets a triangle and how two triangles meet, decided by exact orientation signs.
// Every point is constructed by one function of the edge and the triangle (or the two edges) it
// belongs to, whichever side asks, so both operands' pieces meet in bit-identical points.
#include <array>
#include <cstdint>

#include "plexa-core/boolean/soup.hpp"
#include "plexa-core/vec3.hpp"

namespace plexa {

enum class Crossing : std::uint8_t { No, Yes, Edge, Unsure };

struct LineCrossing {
    Crossing kind;
    int edge = -1;  // on Edge: the triangle's edge the line passes through; on Unsure, the first of
                    // two edges the line meets up to rounding (-1 when all three are flat)
    int edge2 = -1; // on Unsure: the second of those two edges
};

// Lexicographic order of two edges, each given with its ends lexicographically ordered.
inline bool edge_less(const Vec3& p, const Vec3& q, const Vec3& r, const Vec3& s) {
    if (p != r) return lex_less(p, r);
    return lex_less(q, s);
}

// Whether the line through p and q passes through the interior of the triangle: the three
// tetrahedra it spans with the triangle's edges all turn the same way (exact signs). When one of
// them is flat (or the edge's line meets that of p-q up to rounding) and the other two agree, the
// line passes through that edge of the triangle. `quick` bounds the rounding reach of lines_meet
// for these points from above (see meet); 0 always takes the full test.
LineCrossing line_crosses_triangle(const Vec3& p, const Vec3& q, const std::array<Vec3, 3>& tri, double quick = 0.0);

// Where the edges p→q and r→s (each lexicographically ordered, in one plane, crossing inside
// both) meet: the same bits whichever of them is named first. `t` receives the parameter along
// p→q.
Vec3 edges_meet(const Vec3& p, const Vec3& q, const Vec3& r, const Vec3& s, double& t);

// Where the edge p→q (p before q in lexicographic order) crosses the plane of `plane_of`, as the
// parameter from p. Both operands call this with the same edge and triangle, so they get the same
// bits; the distances are those the planar cuts use, so a cut by an axis-aligned face lands
// exactly where they would put it.
double crossing_parameter(const Vec3& p, const Vec3& q, const SoupTriangle& plane_of);

// One endpoint of the curve's segment through a pair of triangles.
struct Hit {
    bool own_edge;     // an edge of the own triangle crossing the other one; else the reverse
    std::uint8_t edge; // which edge (0: corner 0→1, 1: 1→2, 2: 2→0) of that triangle
    bool leads;        // the segment's first end along n_own × n_other
    double t;          // parameter along the edge from its lexicographically first end
    Vec3 point;
    bool shared = false; // an own edge through an edge of the other triangle: a point of both
};

enum class Meeting : std::uint8_t { Apart, Crossing, Touch, TipTouch, Degenerate };

// How the own triangle t and the other triangle o meet. On Crossing, hits[0] and hits[1] are the
// ends of their common segment, the first along L = n_t × n_o first. An edge of t that passes
// exactly through an edge of o gives their common point as an own-edge hit (and the other edge's
// passage through t's edge is that same point); when the triangles meet in that point alone,
// the meeting is a Touch with it in hits[0].
//
// A needle's tip can be narrower than the rounding reach of the lines' test, so that an edge of
// one triangle passing beside it meets both of its edges there: on TipTouch the triangles touch
// only there, in two points within rounding of each other (hits[0] and hits[1], own-edge hits on
// the edges that pass through each other). Every triangle that asks about one of those edge
// pairs gets the point that pair makes, so the needle's neighbours across both edges find theirs.
//
// `near_surface` (when given) is set when some corner of either lies within SURFACE_SNAP_REACH of
// the other's plane.
Meeting meet(const SoupTriangle& t, const SoupTriangle& o, std::array<Hit, 6>& hits, bool* near_surface = nullptr);

// The same by exact signs alone, whatever the corners' distances to the other's plane (a corner
// exactly on it is Degenerate): for pairs the contacts found off each other's surface.
Meeting meet_by_signs(const SoupTriangle& t, const SoupTriangle& o, std::array<Hit, 6>& hits);

} // namespace plexa
