#pragma once
// 3MF package: an OPC ZIP archive of three stored entries ([Content_Types].xml, _rels/.rels,
// 3D/3dmodel.model). The model document names the scene's unit and lists every position
// (six decimals, unscaled) and the triangles of every face; no materials, colours or metadata.
#include <cstdint>
#include <string>
#include <vector>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/units.hpp"

namespace plexa {

// The model document alone (single-line XML).
std::string encode_3mf_model(const Mesh& mesh, Unit unit);
// The whole package; "cannot export empty mesh to 3MF" without faces or without vertices.
plexa::expected<std::vector<std::uint8_t>, std::string> encode_3mf(const Mesh& mesh, Unit unit);
plexa::expected<void, std::string> write_3mf(const Mesh& mesh, const std::string& path, Unit unit);

} // namespace plexa
