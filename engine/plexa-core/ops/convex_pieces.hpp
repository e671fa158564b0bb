#pragma once
// Reflex corners of polygon faces, and the split of a face into convex pieces by ear clipping
// followed by the removal of every diagonal whose two sides join into a convex polygon (Hertel
// and Mehlhorn 1983). The chamfer and the subdivision use them where the rules written for
// convex faces would leave the face.
#include <cstddef>
#include <vector>

#include "plexa-core/mesh.hpp"

namespace plexa {

// Whether the corner p → v → q turns against the face normal n (the sine of its turn below
// -1e-9); straight corners are not reflex.
bool reflex_corner(const Vec3& p, const Vec3& v, const Vec3& q, const Vec3& n);

// Whether any corner of the face (unit normal n) is reflex.
bool has_reflex_corner(const Mesh& mesh, const VertexIndices& corners, const Vec3& n);

// The face as convex polygons of its own vertices, each in the face's winding, together covering
// it. A face without reflex corners, with a repeated vertex or with a zero normal comes back whole.
std::vector<VertexIndices> convex_pieces(const Mesh& mesh, std::size_t face);

} // namespace plexa
