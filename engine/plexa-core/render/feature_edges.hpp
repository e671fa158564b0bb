#pragma once
// Feature edges of the preview and the blueprint: borders (one face), non-manifold edges (three
// or more) and creases, where the two face normals differ by more than 22 degrees. Only face
// borders count, so the diagonals that triangulation adds are never features.
#include <vector>

#include "plexa-core/edge_map.hpp"
#include "plexa-core/mesh.hpp"

namespace plexa {

inline constexpr double crease_cosine = 0.9271838545667874;  // cos 22°

// In ascending key order. With `require_normals` a two-face edge counts only when both
// normals are non-degenerate (the preview); without it the dot product alone decides (the
// blueprint: a degenerate neighbour gives 0, so its edge counts).
std::vector<EdgeKey> feature_edges(const Mesh& mesh, const std::vector<Vec3>& face_normals, bool require_normals);

} // namespace plexa
