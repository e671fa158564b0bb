#pragma once
// A closed solid skinned through horizontal sections. Each section is resampled by arc length
// to the same number of points and turned so that its first sample is the one nearest +X from
// its centroid, so corresponding samples face the same way.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "plexa-core/mesh.hpp"
#include "plexa-core/primitives/shape_common.hpp"
#include "plexa-core/result.hpp"

namespace plexa {

struct LoftSection {
    double z = 0.0;
    std::vector<Point2> profile;
};

// Sections in any order (lofted from the lowest z up); samples clamped to 8..128. Faces "loft",
// then "bottom" and "top".
plexa::expected<Mesh, std::string> make_loft(std::span<const LoftSection> sections, std::size_t samples,
                                             std::int32_t source_id);

} // namespace plexa
