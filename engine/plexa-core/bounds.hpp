#pragma once
// Bounding box of all positions (also unused ones), NaN coordinates skipped axis by axis.
// Without positions (or with an axis of NaN only) min stays +inf and max -inf on that axis,
// so the box is valid only when max >= min on every axis.
#include <limits>

#include "plexa-core/mesh.hpp"

namespace plexa {

struct Bounds {
    Vec3 min{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
             std::numeric_limits<double>::infinity()};
    Vec3 max{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity()};
    bool valid() const { return min[0] <= max[0] && min[1] <= max[1] && min[2] <= max[2]; }
};

Bounds mesh_bounds(const Mesh& mesh);

} // namespace plexa
