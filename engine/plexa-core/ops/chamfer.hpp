#pragma once
// The one-segment chamfer that works on any polygon mesh, and the face constructor it shares
// with the inset. Every end of a selected edge is split: each face around it gets its own copy
// of the vertex, pulled into the face; "bevel" strips close the gaps between neighbouring faces
// and one "bevel_corner" polygon closes the hole around each split vertex. A final weld merges
// copies that landed on one point and drops the strips that thereby vanish. Never fails.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plexa-core/mesh.hpp"

namespace plexa {

// Appends a face with these corners, ids and tags (duplicates dropped), material 0 and no UVs;
// returns its index. The mesh's face id counter is not touched.
std::size_t push_face_with_id(Mesh& mesh, VertexIndices corners, std::int32_t source_id, std::uint64_t face_id,
                              std::vector<std::string> tags);

// `edges` are undirected (lower, higher) vertex pairs; `width` > 1e-7 (the caller guarantees it).
Mesh bevel_generic_chamfer(const Mesh& mesh, std::span<const std::pair<std::size_t, std::size_t>> edges,
                           double width, std::int32_t source_id);

} // namespace plexa
