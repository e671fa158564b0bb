#pragma once
// The straight prism of one simple polygon between two heights: n "side" quads, the "bottom"
// n-gon at z0 and the "top" n-gon at z1 (the heights are not sorted; the tags stay with them).
#include <cstdint>
#include <span>
#include <string>

#include "plexa-core/mesh.hpp"
#include "plexa-core/primitives/shape_common.hpp"
#include "plexa-core/result.hpp"

namespace plexa {

plexa::expected<Mesh, std::string> make_prism_2d(std::span<const Point2> points, double z0, double z1,
                                                 std::int32_t source_id);

} // namespace plexa
