#pragma once
// STL to one triangle mesh. A file is binary exactly when it is at least 84 bytes long, its
// triangle count n (u32 at byte 80) is at least 1 and its length is 84 + 50·n (more than 200,000
// triangles then exceed the face budget); anything else is read as ASCII when it is UTF-8, where
// only the "vertex" lines count (three make a triangle).
#include <cstdint>
#include <span>
#include <string>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"

namespace plexa {

// Large ASCII texts are read in pieces in parallel (`parts`: 0 picks by size; the result is the
// same for every count).
plexa::expected<Mesh, std::string> read_stl(std::span<const std::uint8_t> bytes, std::size_t parts = 0);

} // namespace plexa
