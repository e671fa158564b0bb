#pragma once
// The one-segment chamfer that works on any polygon mesh, and the face constructor it shares
// with the inset. It works on flat faces: the faces of one plane (same tags and material) that
// meet along edges, which are thereby no edges of the solid (the triangles of a cap with holes,
// of a boolean result, of an import); their boundary loops are the outline the copies follow,
// and such a face whose outline moved is triangulated again. Every end of a selected edge is
// split: each flat face around it gets its own copy of the vertex, pulled into the face;
// "bevel" strips close the gaps between neighbouring flat faces and one "bevel_corner" polygon
// closes the hole around each split vertex. A final weld merges copies that landed on one point
// and drops the strips that thereby vanish. Never fails; `chamfer_if_fits` also says whether
// the width fits.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"

namespace plexa {

// Appends a face with these corners, ids and tags (duplicates dropped), material 0 and no UVs;
// returns its index. The mesh's face id counter is not touched.
std::size_t push_face_with_id(Mesh& mesh, VertexIndices corners, std::int32_t source_id, std::uint64_t face_id,
                              std::vector<std::string> tags);

// `edges` are undirected (lower, higher) vertex pairs; `width` > 1e-7 (the caller guarantees it).
Mesh bevel_generic_chamfer(const Mesh& mesh, std::span<const std::pair<std::size_t, std::size_t>> edges,
                           double width, std::int32_t source_id);

// The chamfer when it fits; when it would not (a copy leaving its face, a face's new outline
// crossing itself or turning over), the largest width that fits as the error. A chamfer that does
// not fit even at a thousandth of the width (at least 1e-5) is returned as it is: the faces
// themselves are the trouble then. Both from one setting out of the faces.
plexa::expected<Mesh, double> chamfer_if_fits(const Mesh& mesh,
                                              std::span<const std::pair<std::size_t, std::size_t>> edges,
                                              double width, std::int32_t source_id);

} // namespace plexa
