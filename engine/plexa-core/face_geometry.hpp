#pragma once
// The one normal and the one triangulation of a face that every consumer uses, so that the
// statistics, booleans, writers and renderer all agree on the same face.
// Preconditions for every call: the face index is valid and the face keeps invariant 1.
#include <array>
#include <cstddef>

#include "plexa-core/mesh.hpp"
#include "plexa-core/small_vector.hpp"

namespace plexa {

using Triangle = std::array<std::size_t, 3>;
// Triples in the face's winding; triangles and quads fit inline.
using TriangleList = SmallVector<Triangle, 2>;

// Unit normal by the right-hand rule (Newell's method beyond 3 corners), or exactly (0, 0, 0).
Vec3 face_normal(const Mesh& mesh, std::size_t face);
// Half the length of the fan's vector area from the first corner.
double face_area(const Mesh& mesh, std::size_t face);
// Angle between the two face normals, radians in [0, π].
double dihedral_angle(const Mesh& mesh, std::size_t a, std::size_t b);
// The largest distance of a corner from the plane through the first corner along the face's
// normal (0 for a triangle); infinity when the normal is zero. Writers that keep polygons test
// their faces with it.
double plane_distance(const Mesh& mesh, std::size_t face);
// Triangles as vertex indices: quads split on the shorter diagonal (i0–i2 on a tie) unless that
// gives two triangles turning opposite ways (a dart) or a flat one (a straight corner) and the
// other diagonal does not; 5+ corners by ear clipping in the face's plane (none when the normal
// is zero).
TriangleList triangulate_face(const Mesh& mesh, std::size_t face);
// The same triangles as corner numbers of the face (a repeated vertex maps to its first corner).
TriangleList triangulate_face_corners(const Mesh& mesh, std::size_t face);

} // namespace plexa
