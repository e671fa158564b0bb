#pragma once
// Rebuilds a part as an even, closed quad surface: scanline rays sample the inside by the
// non-zero winding rule (so dirty, self-overlapping or inverted inputs fill alike), diagonal
// contacts are joined, a Surface Nets surface (Gibson 1998) is extracted, smoothed by Taubin's
// λ|μ filter (Taubin 1995) and pushed back towards the input's volume. At most 128 voxels lie
// along the longest axis; a two-voxel margin keeps the surface closed. Every face is tagged
// "remesh".
#include <cstdint>
#include <string>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"

namespace plexa {

constexpr unsigned kMaxRemeshVoxels = 128;

// voxel_size at or below 1e-5, or not finite, selects diagonal / 28. Errors: "remesh: empty mesh",
// "remesh produced empty surface (voxel_size may be too large)".
plexa::expected<Mesh, std::string> voxel_remesh(const Mesh& mesh, double voxel_size, std::int32_t source_id);

// The voxel size voxel_remesh uses for a mesh with this bounding-box extent.
double remesh_voxel_size(const Vec3& extent, double voxel_size);

} // namespace plexa
