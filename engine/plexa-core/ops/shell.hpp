#pragma once
// Hollowing a closed solid to a wall thickness, optionally open at the top. A straight prism is
// hollowed exactly: its outline shrinks and its holes grow by the thickness, the offset profile
// is extruded between floor and ceiling and cut out with the boolean engine (cavity faces carry
// "bool:cavity"). Every other solid goes to `solidify`. The thickness is tested against the
// part's size and, for prisms, against every wall, notch and hole before any geometry is made.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plexa-core/mesh.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/primitives/shape_common.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/scene.hpp"

namespace plexa {

plexa::expected<Mesh, std::string> shell_solid(const Mesh& mesh, double thickness, bool open_top,
                                               std::int32_t source_id);

// Every edge moved by `distance` to its left (inward for a counter-clockwise outline, outward
// for a clockwise hole); edges the offset swallows disappear. Nothing when the result would be
// degenerate, reversed or self-crossing.
std::optional<std::vector<Point2>> offset_profile(std::span<const Point2> points, double distance);

plexa::expected<MeshStats, SceneError> compact_shell(Scene& scene, std::string_view name, double thickness,
                                                     bool open_top);

} // namespace plexa
