#pragma once
// Sections moved along polylines with a rotation-minimising frame: the round tube (refused when
// it cuts through itself), the tube along an elliptical arc, and the sweep of a 2D profile.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "plexa-core/mesh.hpp"
#include "plexa-core/primitives/shape_common.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/vec3.hpp"

namespace plexa {

// Up to 256 path points; repeats within radius·1e-6 are dropped, and a path whose ends meet
// closes itself. Sides clamped to 6..64. Faces "tube", then "cap_start" and "cap_end" when open.
plexa::expected<Mesh, std::string> make_tube(std::span<const Vec3> path, double radius, std::size_t sides,
                                             bool closed, std::int32_t source_id);

// A 12-sided tube along (cx + rx·cos a, cy, cz + rz·sin a) from `start_deg` to `end_deg`;
// segments clamped to 4..128. A full turn closes into a ring.
plexa::expected<Mesh, std::string> make_arc_tube(const Vec3& centre, double rx, double rz, double start_deg,
                                                 double end_deg, double tube_radius, std::size_t segments,
                                                 std::int32_t source_id);

// The profile (made counter-clockwise) placed at every path point in the transported frame.
// Faces "sweep", then "cap_start" and "cap_end" when open.
plexa::expected<Mesh, std::string> make_sweep(std::span<const Point2> profile, std::span<const Vec3> path,
                                              bool closed, std::int32_t source_id);

// True when two faces of the finished mesh pass through each other: a budgeted search first,
// then, when the budget ran out, an unlimited one ordered along the mesh's dominant direction.
bool has_self_intersection(const Mesh& mesh);

} // namespace plexa
