#pragma once
// Signed volume by the divergence theorem, and the orientation repair built on it.
#include <cstddef>

#include "plexa-core/mesh.hpp"

namespace plexa {

// Sum of pa · (pb × pc) over the face's triangles (the face's share of 6 × volume).
double face_volume_term(const Mesh& mesh, std::size_t face);
// One sixth of the sum of the face terms; positive for an outward closed mesh, 0 without faces.
double mesh_signed_volume(const Mesh& mesh);
// Reverses every face when the signed volume is negative; NaN or 0 change nothing.
void orient_outward(Mesh& mesh);

} // namespace plexa
