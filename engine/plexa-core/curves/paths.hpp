#pragma once
// Smooth paths sampled into polylines: one Bézier curve of any degree (de Casteljau) and a
// clamped, uniform, optionally rational B-spline. Both return clamp(segs, 4, 128) + 1 points.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plexa-core/result.hpp"
#include "plexa-core/vec3.hpp"

namespace plexa {

// 2 to 64 control points; the last sample is exactly the last control point.
plexa::expected<std::vector<Vec3>, std::string> bezier_path(std::span<const Vec3> points, std::size_t segs);

// 2 to 128 control points; degree 0 means 1, otherwise at most n − 1 and 5. Missing weights
// count as 1, weights at or below 1e-6 as 1e-6. The last sample is exactly the last point.
plexa::expected<std::vector<Vec3>, std::string> nurbs_path(std::span<const Vec3> points,
                                                           std::optional<std::span<const double>> weights,
                                                           std::size_t degree, std::size_t segs);

} // namespace plexa
