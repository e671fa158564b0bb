#pragma once
// The closed primitive solids, centred on the origin with Z up. Box, cylinder, sphere and torus
// never fail: numbers that cannot make a solid give an empty mesh, and the commit decides what
// an empty part means. Every constructor clamps its counts itself, so all callers get the same
// mesh for the same numbers. Faces get ids 1, 2, 3 … in creation order, one tag, no UVs,
// material 0 and the given source id.
#include <cstddef>
#include <cstdint>
#include <string>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"

namespace plexa {

// Eight corners, six quads tagged top, bottom, front, back, left, right (ids 1 to 6).
Mesh make_box(double sx, double sy, double sz, std::int32_t source_id);

// Cylinder, frustum, prism (few segments) or cone (one radius zero), spanning z = ±h/2;
// segments clamped to 3..128.
Mesh make_cylinder(double r_bottom, double r_top, double height, std::size_t segments,
                   std::int32_t source_id);

// UV sphere with poles; segments clamped to 4..96, rings to 2..48.
Mesh make_sphere(double radius, std::size_t segments, std::size_t rings, std::int32_t source_id);

// Torus around Z; major segments clamped to 6..96, minor segments to at most 48.
Mesh make_torus(double major_radius, double minor_radius, std::size_t major_segments,
                std::size_t minor_segments, std::int32_t source_id);

// Hollow cylinder; segments clamped to 6..128. Fails on radii out of order or a flat height.
plexa::expected<Mesh, std::string> make_pipe(double r_out, double r_in, double height, std::size_t segments,
                                             std::int32_t source_id);

} // namespace plexa
