#pragma once
// Catmull–Clark subdivision surface (Catmull and Clark 1978) with sharp boundary, non-manifold
// and optional angle creases. Each level turns a face of n corners into n quads that keep the
// face's id, tags and material. It never fails: the face budget is the caller's to enforce,
// before the call with subsurf_face_estimate and after it at the part commit.
#include <cstdint>

#include "plexa-core/mesh.hpp"

namespace plexa {

constexpr unsigned kMaxSubdivisionLevels = 4;

// min(levels, 4) steps on a copy of the mesh (levels 0: the copy unchanged). With `crease`, an
// edge whose two faces meet with normals whose dot product is below cos(crease_angle_degrees)
// stays sharp; the angle is not read otherwise. When quads fold and the result fails the
// self-intersection check, flat faces cut into triangles where they fold are joined into their
// polygon (or, around a hole, keep the edges between their triangles sharp) and the steps run
// again; the first result stays when that does not pass the check either.
Mesh subdivide_surface(const Mesh& mesh, std::uint64_t levels, bool crease, double crease_angle_degrees,
                       std::int32_t source_id);

// The faces min(levels, 4) steps make: the corner count of all faces × 4^(steps − 1),
// saturating at the u64 maximum; 0 for levels 0.
std::uint64_t subdivision_face_estimate(const Mesh& mesh, std::uint64_t levels);

} // namespace plexa
