#pragma once
// Moving a whole part without changing its topology: the compact dialect's scale/rotate/move
// of a stored part, aligning one side or the centre of the box to a coordinate, and resting a
// mesh on top of another's box.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/scene.hpp"

namespace plexa {

// Scale, then rotate (degrees, X then Y then Z about the world axes), then translate the named
// part, and store it back through the part commit.
plexa::expected<MeshStats, SceneError> compact_transform(Scene& scene, std::string_view name, const Vec3& translation,
                                                         const Vec3& rotation_degrees, const Vec3& scale);

// Moves the positions along the axis so that the box's min, centre or max lands on `value`.
// Nothing to do (and no error) for positions without a valid box.
plexa::expected<void, std::string> align_to_value(std::vector<Vec3>& positions, char32_t axis, std::string_view mode,
                                                  double value);

// Moves the positions along z so that their lowest point lies `gap` above the base's highest.
// A non-finite gap is refused rather than moving the mesh to NaN.
plexa::expected<void, std::string> place_on_top(std::vector<Vec3>& positions, std::span<const Vec3> base, double gap);

} // namespace plexa
