#pragma once
// The two mesh checks of the boolean engine that part commits and script runs use: whether the
// faces of one mesh pass through each other, and whether separate shells of a mesh cross or nest.
// Both work under a work budget and may answer BudgetExceeded instead of deciding.
//
// mesh_checks_available() says whether the real checks are linked in. Until they are, the
// placeholder definitions answer false there, and callers must report the checks as not run
// (never as passed); the placeholder's check functions must not be relied upon.
#include <array>
#include <cstdint>

#include "plexa-core/mesh.hpp"

namespace plexa {

enum class CheckOutcome : std::uint8_t { Clear = 0, Found = 1, BudgetExceeded = 2 };

// With `active` 0 a check works in mesh coordinates (axes ignored); with 1 every vertex p enters
// as (axes[0]·p, axes[1]·p, axes[2]·p), so that the candidate search runs along axes[0].
struct SweepFrame {
    std::uint8_t active = 0;
    std::array<Vec3, 3> axes{};
};

inline constexpr std::uint64_t SELF_CHECK_BUDGET = 6'000'000;
inline constexpr std::uint64_t SWEEP_CHECK_BUDGET = 40'000'000;
inline constexpr std::uint64_t UNLIMITED_CHECK_BUDGET = UINT64_MAX;

bool mesh_checks_available();

// Found as soon as two faces pass through each other (pairs sharing a vertex or with nearly
// coincident corners are not counted); BudgetExceeded when the work passes `budget`.
CheckOutcome find_self_intersection(const Mesh& mesh, const SweepFrame& frame, std::uint64_t budget);
// The mesh's dominant edge direction and its completion, with `active` set to 1.
SweepFrame principal_sweep_frame(const Mesh& mesh);
// Found when two shells (face groups joined by shared edges) cross or one lies inside another;
// runs with SELF_CHECK_BUDGET, then SWEEP_CHECK_BUDGET in the principal frame.
CheckOutcome check_shell_overlap(const Mesh& mesh);

} // namespace plexa
