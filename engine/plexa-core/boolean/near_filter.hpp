#pragma once
// Which triangles of two operands can meet the other operand at all. A triangle whose box misses
// the other's whole box (widened by the candidate slack) is far, as the splitting pass's first
// test has it. Of the others, only those that share a cell of a coarse grid over the overlap of
// the two boxes with some triangle of the other operand can have a candidate there; the rest are
// apart without a tree query. Every cell test is made on the same widened boxes the candidate
// query compares, so no triangle with a candidate is ever called apart.
#include <cstdint>
#include <span>
#include <vector>

#include "plexa-core/boolean/operand.hpp"

namespace plexa {

enum class NearState : std::uint8_t { Far = 0, Apart = 1, Near = 2 };

struct NearSplit {
    std::vector<NearState> state;     // per triangle
    std::vector<std::uint32_t> near;  // the Near triangles, in order
};

void split_near_triangles(const OperandTriangles& a, std::span<const Vec3> pa, const OperandTriangles& b,
                          std::span<const Vec3> pb, NearSplit& near_a, NearSplit& near_b);

} // namespace plexa
