#pragma once
// Bend, twist, taper, curve and lattice warps. Each works on a triangulated copy of the mesh that
// is first subdivided until its edges are short against the extent along the deform axis, moves
// that copy's vertices, and turns the result outward. Faces keep their material and tags, take
// the caller's source id and ids from 1; the input is not changed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/vec3.hpp"

namespace plexa {

// Axis 'x'/'X', 'y'/'Y', anything else z. Triangulates every face, then splits every triangle
// in four (shared edge midpoints) for up to 4 rounds, until the longest edge is within 1.15 times
// max(extent / segments, 1e-4) or the mesh has more than 10,000 faces.
Mesh prepare_deform(const Mesh& mesh, char32_t axis, std::size_t segments, std::int32_t source_id);

// The segment count deform_axis prepares with: `subdivs` 1 → 2, otherwise at most 24; without
// subdivs 8 for a taper, else ceil(|angle| / 12) within 8..24.
std::size_t deform_segment_count(std::string_view lower_mode, double angle_deg, std::size_t subdivs);

// Mode "bend", "twist" or "taper" (matched in lower case); `subdivs` 0 picks the segment count.
plexa::expected<Mesh, std::string> deform_axis(const Mesh& mesh, std::string_view mode, char32_t axis,
                                               double angle_deg, double factor, std::size_t subdivs,
                                               std::int32_t source_id);

// Lays the mesh along a polyline of 2 to 256 points, its extent on the axis spread over the
// path's length.
plexa::expected<Mesh, std::string> deform_curve(const Mesh& mesh, std::span<const Vec3> path, char32_t axis,
                                                std::int32_t source_id);

// Trilinear warp of the mesh's box onto 8 corners, indexed i + 2j + 4k by the x, y, z ends.
plexa::expected<Mesh, std::string> deform_lattice(const Mesh& mesh, const std::array<Vec3, 8>& corners,
                                                  std::int32_t source_id);

} // namespace plexa
