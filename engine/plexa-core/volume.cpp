#include "plexa-core/volume.hpp"

#include "plexa-core/face_geometry.hpp"

namespace plexa {

double face_volume_term(const Mesh& mesh, std::size_t face) {
    const auto& vi = mesh.faces[face].vertex_indices;
    const auto& P = mesh.positions;
    if (vi.size() < 3) return 0.0;
    if (vi.size() == 3) return dot(P[vi[0]], cross(P[vi[1]], P[vi[2]]));
    double term = 0.0;
    for (const Triangle& t : triangulate_face(mesh, face)) term += dot(P[t[0]], cross(P[t[1]], P[t[2]]));
    return term;
}

double mesh_signed_volume(const Mesh& mesh) {
    double sum = 0.0;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) sum += face_volume_term(mesh, f);
    return sum / 6.0;
}

void orient_outward(Mesh& mesh) {
    if (mesh_signed_volume(mesh) < 0.0) flip_faces(mesh.faces);
}

} // namespace plexa
