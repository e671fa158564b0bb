#pragma once
// A lathe: an (r, z) profile turned about the Z axis. An open profile is closed by running its
// ends to the axis; a profile whose last point returns to its first makes a ring-shaped solid.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "plexa-core/mesh.hpp"
#include "plexa-core/primitives/shape_common.hpp"
#include "plexa-core/result.hpp"

namespace plexa {

// Profile points are (r, z); segments clamped to 6..128. Faces "cap" (fans to the axis) and
// "profile" (ring to ring), turned outward whichever way the profile runs.
plexa::expected<Mesh, std::string> make_revolve(std::span<const Point2> profile, std::size_t segments,
                                                std::int32_t source_id);

} // namespace plexa
