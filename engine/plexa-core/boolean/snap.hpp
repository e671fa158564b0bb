#pragma once
// Snapping of the tool's vertices onto the part's before the passes. Operands that coincide up to
// rounding (a symmetric part and its mirror image, a copy moved, turned or scaled by next to
// nothing) have vertices a few units of the last place, or a little more, apart; cut by exact
// signs, their faces cross each other at random in slivers far thinner than the weld, which then
// opens the surface. A tool vertex within the weld distance of a part vertex takes that vertex's
// exact position instead (the weld would merge the two in the result anyway), so such faces
// become exactly coincident and are classified as one surface.
#include <span>
#include <vector>

#include "plexa-core/vec3.hpp"

namespace plexa {

// The weld distance of the result assembly, in conditioned coordinates.
inline constexpr double SNAP_DISTANCE = 1e-6;

// Fills `out` with the tool's positions, each within `distance` of a part position moved onto
// the nearest such one (the lowest index on ties), and returns true when any moved; otherwise
// returns false and leaves `out` untouched.
bool snap_to_part(std::span<const Vec3> part, std::span<const Vec3> tool, double distance,
                  std::vector<Vec3>& out);

} // namespace plexa
