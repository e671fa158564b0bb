#pragma once
// The software renderer behind every PNG preview: flat-shaded, depth-buffered triangles,
// feature-edge lines, a depth-based outline and shading pass and 3 × 5 pixel captions, encoded
// by the engine's own PNG encoder. The same input always gives the same bytes: screen
// coordinates, depths and the depth buffer are f32, bounds, projection and lighting f64, and the
// build never contracts or reorders floating-point arithmetic.
#include <cstdint>
#include <string>
#include <vector>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/vec3.hpp"

namespace plexa {

struct PreviewView {
    std::string caption;      // drawn at the tile's top-left corner; may be empty
    Vec3 right, up, dir;      // unit vectors; dir points from the eye into the scene
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the tile, half-open, row 0 at the top
};

// size: the picture's edge in pixels (already limited to 128..2048 by the caller); views are
// drawn in order into non-overlapping tiles. Fails only with "cannot render empty mesh".
plexa::expected<std::vector<std::uint8_t>, std::string> rasterize_to_png(const Mesh& mesh, std::uint32_t size,
                                                                       const std::vector<PreviewView>& views,
                                                                       bool quad_dividers);

} // namespace plexa
