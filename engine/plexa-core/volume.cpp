/*
 * Adds up one triple product per triangle, all about the same reference point, and uses the sign
 * of the total to decide whether the faces need reversing.
 */
#include "plexa-core/volume.hpp"

#include "plexa-core/face_geometry.hpp"
#include "plexa-core/spatial/bounding_box.hpp"

namespace plexa {

Vec3 volume_origin(const Mesh& mesh) { return bounding_box(mesh.positions).nearest_to_origin(); }

double face_volume_term(const Mesh& mesh, std::size_t face, const Vec3& o) {
    const auto& vi = mesh.faces[face].vertex_indices;
    const auto& P = mesh.positions;
    if (vi.size() < 3) return 0.0;
    // A triangle needs no triangulation, so the common formula is applied to its corners directly.
    if (vi.size() == 3) return dot(P[vi[0]] - o, cross(P[vi[1]] - o, P[vi[2]] - o));
    double term = 0.0;
    for (const Triangle& t : triangulate_face(mesh, face))
        term += dot(P[t[0]] - o, cross(P[t[1]] - o, P[t[2]] - o));
    return term;
}

double mesh_signed_volume(const Mesh& mesh) {
    if (mesh.faces.empty()) return 0.0;
    const Vec3 o = volume_origin(mesh);
    double sum = 0.0;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) sum += face_volume_term(mesh, f, o);
    // A triple product is six times a tetrahedron's volume: the unit corner gives 1, hence 1/6.
    return sum / 6.0;
}

void orient_outward(Mesh& mesh) {
    if (mesh_signed_volume(mesh) < 0.0) flip_faces(mesh.faces);
}

} // namespace plexa
