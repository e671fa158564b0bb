#pragma once
// One direction of a boolean: every triangle of one operand is cut along the other operand's
// surface into convex pieces, plane by plane, each piece is classified by its centroid (outside,
// inside, or on a face of the other operand) and the pieces the operation keeps are emitted as
// triangles. No intersection graph is built; tolerances are absolute lengths on conditioned
// coordinates.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "plexa-core/boolean/bvh.hpp"
#include "plexa-core/boolean/near_filter.hpp"
#include "plexa-core/boolean/operand.hpp"
#include "plexa-core/boolean/self_intersection.hpp"
#include "plexa-core/boolean/soup.hpp"

namespace plexa {

// The planar cuts' distance within which a point lies on a plane.
inline constexpr double PLANE_EPS = 1e-7;

// Whether two triangles lie in one plane as far as the planar cuts can tell: every corner of each
// within PLANE_EPS of the other's plane. Faces that are merely parallel, or tilted against each
// other by however little, are apart or cross as soon as some corner lies farther than that; both
// operands decide their pair the same way.
inline bool within_one_plane(const SoupTriangle& t, const SoupTriangle& o) {
    for (int k = 0; k < 3; ++k)
        if (!(std::abs(dot(t.normal, o.corners[k]) - t.plane_offset) <= PLANE_EPS) ||
            !(std::abs(dot(o.normal, t.corners[k]) - o.plane_offset) <= PLANE_EPS))
            return false;
    return true;
}

// A triangle's candidates are the other operand's triangles whose boxes meet its box within this
// slack (one expression, so that both operands' passes agree on every pair).
inline constexpr double CANDIDATE_SLACK = 1e-5;
inline bool boxes_near(const SoupTriangle& t, const SoupTriangle& c) {
    for (int k = 0; k < 3; ++k)
        if (!(t.box_max[k] + CANDIDATE_SLACK >= c.box_min[k] && t.box_min[k] - CANDIDATE_SLACK <= c.box_max[k]))
            return false;
    return true;
}

struct BooleanFragment {
    std::array<Vec3, 3> corners;  // in the winding of the result face
    std::uint64_t face_id = 0;
    std::uint32_t tag_set = 0;
    std::uint16_t material_index = 0;
    // Made by the planar cuts (or whole on a coplanar face), whose points the weld merges within
    // its distance; the curve's points are shared bit for bit, and only rounding apart is the
    // same point for them (0).
    std::uint8_t loose = 1;
};

enum class PieceClass : std::uint8_t { Outside = 0, Inside = 1, CoplanarSame = 2, CoplanarOpposite = 3 };

struct CutRecord {
    Vec3 box_min;
    Vec3 box_max;
    Vec3 plane_normal;  // unit, canonical sign
    double plane_offset;
    Vec3 line_dir;      // unit direction along which the cut runs
    double t_min, t_max;
};

// Most pieces one triangle may be split into; further cuts of that triangle are ignored.
inline constexpr std::size_t MAX_PIECES = 4096;

// The pieces the operation keeps, and whether they are emitted reversed; nothing = dropped.
std::optional<bool> keep_piece(BooleanOp op, bool is_first, PieceClass cls);

// How a pass cut: whether the contacts took some corner beside the other operand by its exact
// side, and whether some triangle was cut by whole planes. The planar cuts take every corner
// within their tolerance as on the plane, so their pieces meet neighbours cut by exact sides
// elsewhere than those put the curve: a pass that did both runs again without exact sides.
struct PassReport {
    bool exact_sides = false;
    bool cut_by_planes = false;
};

// What a pass may know of the soups' connectivity: the own soup's corner vertices (empty when
// unknown) and whether the other soup is closed (soup_is_closed). With both, triangles apart from
// the other operand are classified a connected group at a time; the result is the same.
struct SoupTopology {
    std::span<const std::array<std::uint32_t, 3>> own_corners;
    std::size_t own_vertices = 0;
    bool other_closed = false;
};

// `exact_beside`: see CurveSplitter::set_exact_beside; `report` (when given) receives how it cut.
std::vector<BooleanFragment> classify_operand_fragments(std::span<const SoupTriangle> own,
                                                        std::span<const SoupTriangle> other,
                                                        const TriangleBvh& other_tree, BooleanOp op, bool is_first,
                                                        const SoupTopology& topology = {}, bool exact_beside = true,
                                                        PassReport* report = nullptr);

// One operand as the compact pass sees it: its triangles and positions, which of them come near
// the other operand, and the soup records and tree of those.
struct LocalPassSide {
    const OperandTriangles& tris;
    std::span<const Vec3> positions;
    const NearSplit& near;
    std::span<const SoupTriangle> near_soup;  // records of near.near, in order
    const TriangleBvh& near_tree;             // over near_soup
};

// What the compact pass keeps of its operand: whole triangles by index (their corners reversed
// when `reversed`), the pieces of the cut ones, and the vertices of every triangle not kept whole.
// `overlap`: some of the operand lies inside the other or on one of its faces facing the same way
// (as classified; an intersection that kept nothing is then the answer when neither has any).
// `near_surface`: some corner of a cut triangle or of one of its candidates lies within
// SURFACE_SNAP_REACH of the other's plane (without it snap_to_surface moves nothing).
struct LocalPassResult {
    std::vector<std::uint32_t> kept;
    bool reversed = false;
    bool overlap = false;
    bool near_surface = false;
    PassReport report;
    std::vector<BooleanFragment> fragments;
    std::vector<std::uint8_t> touched;
};

// The splitting pass over closed operands: the fragments are those classify_operand_fragments
// makes of the cut triangles; every other triangle it would emit unchanged is kept by index
// instead. Triangles that touch nothing of the other operand take the side of their group
// (outside next to a far triangle, else that of a cut neighbour's corner), so the inside test
// runs only for a group that has neither, and for pieces of degenerate meetings.
void classify_operand_local(const LocalPassSide& own, const LocalPassSide& other, BooleanOp op, bool is_first,
                            LocalPassResult& out, bool exact_beside = true);

// The crossing of a triangle with a plane along L, with the fixed tolerance 1e-7.
std::optional<Interval> triangle_line_interval(const std::array<Vec3, 3>& corners, const std::array<double, 3>& d,
                                               const Vec3& dir);

// Adds a cut, merging it into an earlier record of the same plane and line whose range it meets.
void record_cut(std::vector<CutRecord>& cuts, Vec3 n, double d, Vec3 u, double t0, double t1, const Vec3& box_min,
                const Vec3& box_max);

} // namespace plexa
