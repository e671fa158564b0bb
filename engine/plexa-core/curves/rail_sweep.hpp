#pragma once
// A 2D profile swept along a 3D path with a transported frame, a linear scale taper from 1 to
// `scale_end` (clamped to 0.05..10) and a linear twist of `twist` degrees over the path.
#include <cstdint>
#include <span>
#include <string>

#include "plexa-core/mesh.hpp"
#include "plexa-core/primitives/shape_common.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/vec3.hpp"

namespace plexa {

// Up to 256 path points. Faces "sweep", then "cap_start" and "cap_end" when open. The result is
// not checked for folding over itself; the commit judges it.
plexa::expected<Mesh, std::string> rail_sweep(std::span<const Point2> profile, std::span<const Vec3> path,
                                              double scale_end, double twist_deg, bool closed,
                                              std::int32_t source_id);

} // namespace plexa
