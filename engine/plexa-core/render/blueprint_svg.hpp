#pragma once
// The one-page SVG blueprint: a 1200 × 900 sheet with FRONT (X-Z), RIGHT (Y-Z) and TOP (X-Y)
// wireframe views with dimensions, an isometric view and a title block. Only feature edges are
// drawn (borders, non-manifold edges, creases over 22°); hidden edges are not removed.
#include <string>
#include <string_view>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/scene.hpp"
#include "plexa-core/units.hpp"

namespace plexa {

// The document text; fails only with "cannot draw blueprint of empty mesh".
plexa::expected<std::string, std::string> blueprint_svg(const Mesh& mesh, std::string_view title, Unit unit);
plexa::expected<void, std::string> write_blueprint_svg(const Mesh& mesh, std::string_view title,
                                                       const std::string& path, Unit unit);

// The export target, titled after the last committed part when it exists, else "plexa_part".
plexa::expected<void, SceneError> draw_part_svg(const Scene& scene, const std::string& path);
// All parts merged, titled "plexa_scene".
plexa::expected<void, SceneError> draw_scene_svg(const Scene& scene, const std::string& path);

} // namespace plexa
