#pragma once
// Extrusion of an outline with up to 32 holes into one watertight solid. Every hole is bridged
// into the outline, which turns outline and holes into one weakly simple loop, and the loop is
// ear-clipped for the two caps; the bridge triangles of zero area are dropped, so the caps meet
// the side quads edge for edge.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plexa-core/face_geometry.hpp"
#include "plexa-core/mesh.hpp"
#include "plexa-core/primitives/shape_common.hpp"
#include "plexa-core/result.hpp"

namespace plexa {

using Polygon2 = std::vector<Point2>;

struct LoopVertices {
    std::vector<std::size_t> bottom;
    std::vector<std::size_t> top;
};

// Appends (x, y, z_low) and (x, y, z_high) for every loop point, in loop order.
LoopVertices push_loop_vertices(Mesh& mesh, std::span<const Point2> loop, double z_low, double z_high);

// Ear clipping of one (weakly simple) loop with a greatest-corner fallback; the triangles name
// mesh vertices through `index_map` (one entry per loop position). Triangles with two equal
// mesh vertices are dropped.
std::vector<Triangle> triangulate_polygon_holes(std::span<const Point2> points,
                                                std::span<const std::size_t> index_map);

// The same for an outline (counter-clockwise) and its holes (clockwise): every hole is bridged
// into the outline first. The triangles number the points outline first, then each hole in order.
std::vector<Triangle> triangulate_with_holes(std::span<const Point2> outer, std::span<const Polygon2> holes);

// Faces "side" (outline), "hole" (holes in input order), then "top" and "bottom" triangles; the
// solid spans min(z0, z1) to max(z0, z1).
plexa::expected<Mesh, std::string> make_extrude2d(std::span<const Point2> outer,
                                                  std::span<const Polygon2> holes, double z0, double z1,
                                                  std::int32_t source_id);

} // namespace plexa
