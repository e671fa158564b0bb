#pragma once
// One boolean between a base and a list of tools. Intersections go tool by tool; unions and
// differences gather tools whose boxes stand apart but close together into groups of up to four
// (at most 256 faces, within 50 times the smallest member), apply each group as one combined
// tool, and fall back to halves when a combined boolean comes out defective. No tool tag.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "plexa-core/boolean/soup.hpp"
#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"

namespace plexa {

plexa::expected<Mesh, std::string> boolean_many(const Mesh& base, std::span<const Mesh> tools, BooleanOp op,
                                                std::int32_t source_id);

// The union or difference with all `tools` at once, as if they were one tool.
plexa::expected<Mesh, std::string> union_all(const Mesh& base, std::span<const Mesh* const> tools, BooleanOp op,
                                             std::int32_t source_id);

} // namespace plexa
