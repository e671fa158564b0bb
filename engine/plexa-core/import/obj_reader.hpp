#pragma once
// Wavefront OBJ to one polygon mesh: only "v" and "f" lines count; faces keep their corners
// (no triangulation) and see only the vertices defined above them.
#include <cstdint>
#include <span>
#include <string>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"

namespace plexa {

// Large texts are read in pieces in parallel (`parts`: 0 picks by size; the result is the same
// for every count).
plexa::expected<Mesh, std::string> read_obj(std::span<const std::uint8_t> bytes, std::size_t parts = 0);

} // namespace plexa
