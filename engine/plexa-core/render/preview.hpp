#pragma once
// PNG previews: choose the mesh, parse the view name, lay out the views, rasterise, write.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plexa-core/render/rasterizer.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/scene.hpp"

namespace plexa {

struct PreviewLayout {
    std::vector<PreviewView> views;
    bool quad_dividers = false;
};

// The layout of a view name (ASCII letters compared in lower case) for a picture of size × size:
// "quad"/"all" four tiles F, R, T, ISO; front/back/right/left/top/iso (f, b, r, l, t, hero) one.
std::optional<PreviewLayout> preview_layout(std::string_view view_name, std::uint32_t size);

// size limited to 128..2048; errors: the view-name text (checked first, nothing written),
// "cannot render empty mesh", "create {}: {}", or the system's write error.
plexa::expected<void, std::string> render_views_png(const Mesh& mesh, const std::string& path, std::uint64_t size,
                                                    std::string_view view_name);
// The export target (last committed part, else all parts merged).
plexa::expected<void, SceneError> render_part_png(const Scene& scene, const std::string& path, std::uint64_t size,
                                                  std::string_view view_name);
// All parts merged, each with its materials.
plexa::expected<void, SceneError> render_scene_png(const Scene& scene, const std::string& path, std::uint64_t size,
                                                   std::string_view view_name);

} // namespace plexa
