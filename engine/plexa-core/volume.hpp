#pragma once
// Signed volume by the divergence theorem, and the orientation repair built on it.
//
// The triple products are taken about a point of the mesh's own box, the one nearest the origin:
// a closed mesh has the same volume about any point, and its terms stay of the size of the part,
// so a part far from the origin does not lose its volume to cancellation. For a mesh whose box
// holds the origin that point is the origin itself, and the sums are what they always were.
#include <cstddef>

#include "plexa-core/mesh.hpp"

namespace plexa {

// The reference point of the volume sums of a mesh (see above; NaN coordinates are skipped).
Vec3 volume_origin(const Mesh& mesh);
// Sum of (pa - o) · ((pb - o) × (pc - o)) over the face's triangles (the face's share of 6 × volume).
double face_volume_term(const Mesh& mesh, std::size_t face, const Vec3& o);
// One sixth of the sum of the face terms about volume_origin; positive for an outward closed
// mesh, 0 without faces.
double mesh_signed_volume(const Mesh& mesh);
// Reverses every face when the signed volume is negative; NaN or 0 change nothing.
void orient_outward(Mesh& mesh);

} // namespace plexa
