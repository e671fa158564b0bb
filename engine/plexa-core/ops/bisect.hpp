#pragma once
// Cuts a solid with a plane and keeps one side, by subtracting a closed cube that fills the
// removed half-space over the whole extent of the mesh. The cut surface carries "bisect_cap".
#include <cstdint>
#include <string>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"

namespace plexa {

// Removes the side the normal points to (the other side with `clear_inner`).
plexa::expected<Mesh, std::string> bisect_mesh(const Mesh& mesh, const Vec3& normal, double offset, bool clear_inner,
                                               std::int32_t source_id);

// The cutter alone: 8 positions, 6 outward quads, face ids 1 to 6.
Mesh bisect_cutter(const Mesh& mesh, const Vec3& unit_normal, double offset, bool clear_inner,
                   std::int32_t source_id);

} // namespace plexa
