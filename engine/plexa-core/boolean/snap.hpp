#pragma once
// Snapping of the tool's vertices onto the part's before the passes. Operands that coincide up to
// rounding (a symmetric part and its mirror image, a copy moved, turned or scaled by next to
// nothing) have vertices a few units of the last place, or a little more, apart; cut by exact
// signs, their faces cross each other at random in slivers far thinner than the weld, which then
// opens the surface. A tool vertex within the weld distance of a part vertex takes that vertex's
// exact position instead (the weld would merge the two in the result anyway), so such faces
// become exactly coincident and are classified as one surface.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "plexa-core/boolean/bvh.hpp"
#include "plexa-core/boolean/soup.hpp"
#include "plexa-core/mesh.hpp"
#include "plexa-core/vec3.hpp"

namespace plexa {

// The weld distance of the result assembly, in conditioned coordinates.
inline constexpr double SNAP_DISTANCE = 1e-6;

// How far from a part vertex a tool vertex still counts as a displaced copy of it, and the
// distance below which a vertex is snapped in any case (the same point computed two ways).
inline constexpr double SNAP_COPY_REACH = 100 * SNAP_DISTANCE;
inline constexpr double SNAP_ROUNDING = 1e-10;
// A region that snaps whole may hold vertices a little beyond the snap distance: a copy turned or
// scaled by next to nothing moves its far vertices most, up to about 1.7 times as far as those
// half its size from the centre. Up to this factor such a copy still lies within 2e-6 of its size,
// what the boolean resolves, where it is about a unit across (the conditioned scale).
inline constexpr double SNAP_REGION_FACTOR = 1.5;

// Fills `out` with the tool's positions (`tool_faces` are the tool's faces), each within
// `distance` of a part position moved onto the nearest such one (the lowest index on ties), and
// returns true when any moved; otherwise returns false and leaves `out` untouched. A vertex moves
// only with its whole region: the tool vertices within SNAP_COPY_REACH of part vertices that the
// tool's edges join to it, when one of them lies within `distance` and all within
// SNAP_REGION_FACTOR times that; otherwise only within SNAP_ROUNDING.
bool snap_to_part(std::span<const Vec3> part, std::span<const Vec3> tool, std::span<const Face> tool_faces,
                  double distance, std::vector<Vec3>& out);

// The reach of the snap onto the other operand's edges (conditioned units): twice the planar
// cuts' tolerance, so that no vertex lies beside an edge of the other operand by the tolerance of
// the contact tests; what is within it lies on the edge up to rounding.
inline constexpr double EDGE_SNAP_DISTANCE = 2e-7;

// A vertex that snap_to_surface moves lies within this of the plane of a triangle of the other
// operand (twice its farther reach, for the rounding of the planes): where no corner of a pair of
// triangles the passes compare comes that close to the other's plane, the snap moves nothing.
inline constexpr double SURFACE_SNAP_REACH = 2 * EDGE_SNAP_DISTANCE;

// How far beyond its face distance (relative to the coordinates) the snap onto a plane still
// reaches. A face parallel to the other operand's plane by exactly the contact tests' PLANE_EPS
// (a cap sunk 1e-7 into another) has its vertices on either side of that distance by rounding
// alone: moving only those within it tilted its triangles (corners in the plane beside corners
// PLANE_EPS off it, on the contact tests' own bound), and the first attempt came out open. With
// the margin all of them move, and a vertex left off a plane lies beyond PLANE_EPS by far more
// than the rounding of any test.
inline constexpr double FACE_SNAP_MARGIN = 1e-12;

// Fills `out` with `positions`, each vertex of the triangles `near` (indices into `tris`) moved
// onto the nearest edge of an `other` triangle within `edge_distance` of it (its nearest point
// farther than that from the edge's ends, where the vertex snap's reach is), or else onto the
// plane of the nearest `other` triangle it lies over within `face_distance` (and
// FACE_SNAP_MARGIN times 1 + |p|), unless it lies on such an edge or plane already up to
// rounding; returns false and leaves `out` untouched when none moves. `tree` is over `other`.
// A move that would tilt a face lying along the plane it moves onto, leaving another corner of
// that face PLANE_EPS or farther off it and away from the other operand (a face running on beyond
// the other's face), is left out, and so are the moves that would leave such a corner of theirs.
//
// With `tents`, a vertex that would move onto a plane and sweep more volume with its star than
// the other triangle would, raised to it as a tent (a coarse sphere's vertex over a fine one's
// face), stays where it is and is listed instead, one vertex a triangle, when its foot lies
// inside the triangle by twice `edge_distance`: the caller splits that triangle at a new vertex
// on the listed one.
struct SurfaceTent {
    std::uint32_t vertex = 0;  // into `positions`
    std::uint32_t other = 0;   // into `other`
};
bool snap_to_surface(std::span<const SoupTriangle> other, const TriangleBvh& tree,
                     std::span<const std::array<std::uint32_t, 3>> tris, std::span<const std::uint32_t> near,
                     std::span<const Vec3> positions, double edge_distance, double face_distance,
                     std::vector<Vec3>& out, std::vector<SurfaceTent>* tents = nullptr);

} // namespace plexa
