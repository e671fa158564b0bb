#pragma once
// Wavefront OBJ to one polygon mesh: only "v" and "f" lines count; faces keep their corners
// (no triangulation) and see only the vertices defined above them.
#include <cstdint>
#include <span>
#include <string>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"

namespace plexa {

plexa::expected<Mesh, std::string> read_obj(std::span<const std::uint8_t> bytes);

} // namespace plexa
