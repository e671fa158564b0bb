#pragma once
// Reflection across a coordinate plane through the origin, optionally united with the original
// so that a script can model one half and complete it.
#include <cstdint>
#include <string>
#include <string_view>

#include "plexa-core/mesh.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/scene.hpp"

namespace plexa {

// With `unite` the reflected copy's faces carry the tool tag "bool:mirror".
plexa::expected<Mesh, std::string> mirror_mesh(const Mesh& mesh, char32_t axis, bool unite, std::int32_t source_id);

// The compact command: always unites, then stores the part back.
plexa::expected<MeshStats, SceneError> compact_mirror(Scene& scene, std::string_view name, char32_t axis);

} // namespace plexa
