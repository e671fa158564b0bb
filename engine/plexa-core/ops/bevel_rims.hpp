#pragma once
// The rim path of the edge bevel: a part that is a stack of horizontal vertex loops joined by
// four-sided faces between one bottom face and one top face is rebuilt from horizontal contours,
// and the chosen rim (top, bottom or both) gets a quarter-circle profile, or a chamfer for one
// segment. A part of any other shape gives nothing, and the bevel falls back to its chamfer.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "plexa-core/edge_map.hpp"
#include "plexa-core/edge_selector.hpp"
#include "plexa-core/mesh.hpp"
#include "plexa-core/primitives/shape_common.hpp"
#include "plexa-core/spatial/bounding_box.hpp"

namespace plexa {

// One horizontal loop of the input: counter-clockwise seen from above.
struct BevelLayer {
    std::vector<Point2> profile;
    double z = 0.0;
};

// One contour of the rebuilt solid; `tag` is the tag of the side faces that end at it.
struct BevelContour {
    std::vector<Point2> profile;
    double z = 0.0;
    std::string_view tag;
};

// `kind` is TopRim, BottomRim or OuterRim; `segments` 1..8.
std::optional<Mesh> bevel_rims(const Mesh& mesh, const EdgeFaces& edge_faces, const BoundingBox& box,
                               EdgeSelectorKind kind, double width, unsigned segments, std::int32_t source_id);

// The first face in [first, last) whose normal's z is above 0.99 (below -0.99) and whose mean
// corner z lies within `tolerance` of `z` (a face without corners has mean z 0).
std::optional<std::size_t> next_top_face(const Mesh& mesh, std::size_t first, std::size_t last, double z,
                                         double tolerance);
std::optional<std::size_t> next_bottom_face(const Mesh& mesh, std::size_t first, std::size_t last, double z,
                                            double tolerance);

// The loop's (x, y) in list order and the first vertex's z; nothing when some vertex's z is
// more than `tolerance` away from the first's. `indices` holds at least one index.
std::optional<BevelLayer> loop_profile(std::span<const Vec3> positions, double tolerance,
                                       std::span<const std::size_t> indices);

// Every index is in the set (an empty set holds nothing; an empty list is inside any other set).
bool loop_within_set(std::span<const std::size_t> indices, const std::unordered_set<std::size_t>& set);

// The largest inward offset a counter-clockwise profile takes safely (0 for fewer than 3 points).
double max_inward_offset(std::span<const Point2> profile);
// The profile with every point moved inward by `distance` along its miter.
std::vector<Point2> inset_profile(std::span<const Point2> profile, double distance);

} // namespace plexa
