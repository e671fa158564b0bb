#pragma once
// The four outputs the command line writes after a successful run: the model file (the export
// target, or every part as its own node with --scene), the PNG preview and the SVG blueprint.
// Each reads the scene and reports failure as a SceneError; none changes the scene.
#include <cstdint>
#include <string>
#include <string_view>

#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/scene.hpp"

namespace plexa {

// Format by the lower-cased extension of the path; returns the statistics of the exported mesh.
plexa::expected<MeshStats, SceneError> export_mesh_by_extension(const Scene& scene, const std::string& path);
// All named parts as separate nodes (.glb or .blend).
plexa::expected<void, SceneError> export_scene(const Scene& scene, const std::string& path);
// Size clamped to 128..2048; view: quad|all, front|f, back|b, right|r, left|l, top|t, iso|hero.
plexa::expected<void, SceneError> render_part_png(const Scene& scene, const std::string& path, std::uint64_t size,
                                                  std::string_view view);
plexa::expected<void, SceneError> render_scene_png(const Scene& scene, const std::string& path, std::uint64_t size,
                                                   std::string_view view);
plexa::expected<void, SceneError> draw_part_svg(const Scene& scene, const std::string& path);
plexa::expected<void, SceneError> draw_scene_svg(const Scene& scene, const std::string& path);

} // namespace plexa
