#pragma once
// Whether the shells of one mesh (face groups joined through shared edges) cut into each other or
// sit one inside another, under the two-stage work budget of the self-intersection check.
// Inward shells (cavities, negative volume) are legal and never count as nesting.
#include <cstdint>
#include <vector>

#include "plexa-core/boolean/self_intersection.hpp"
#include "plexa-core/mesh.hpp"

namespace plexa {

struct ShellEdge {
    std::uint32_t lo, hi, face;
};

inline constexpr std::uint8_t BUDGET_EXHAUSTED = 255;

CheckOutcome check_shell_overlap(const Mesh& mesh);

// Shells as ascending face lists, numbered by their smallest face (shell 0 holds face 0).
std::vector<std::vector<std::uint32_t>> find_shells(const Mesh& mesh);

// One budgeted run: 0 clear, 1 found, BUDGET_EXHAUSTED.
std::uint8_t shells_overlap_within_budget(const Mesh& mesh, const std::vector<std::vector<std::uint32_t>>& shells,
                                          const std::vector<double>& volumes, double scale,
                                          const SweepFrame& frame, std::uint64_t budget);

} // namespace plexa
