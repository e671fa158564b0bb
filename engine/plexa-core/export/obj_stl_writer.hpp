#pragma once
// Wavefront OBJ text and binary STL. Coordinates are written as the mesh holds them: scene unit,
// Z up, no scaling. Neither writes materials, UVs, tags or vertex normals, and neither refuses an
// empty mesh.
#include <string>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"

namespace plexa {

// Header line, one "v" line per position (six decimals), one "f" line per face (1-based, all
// corners kept) when the face is planar within 1e-6 of its size; a face bent more than that is
// written as the triangles of triangulate_face, one "f" line each, so that every reader gets
// the solid the engine measures.
std::string encode_obj(const Mesh& mesh);
plexa::expected<void, std::string> write_obj(const Mesh& mesh, const std::string& path);

// 80-byte header, u32 triangle count, 50 bytes per triangle: the face's flat normal, three
// corners (f32), a zero attribute count.
std::vector<std::uint8_t> encode_binary_stl(const Mesh& mesh);
plexa::expected<void, std::string> write_binary_stl(const Mesh& mesh, const std::string& path);

} // namespace plexa
