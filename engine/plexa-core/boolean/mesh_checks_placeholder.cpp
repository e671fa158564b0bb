// Stands in for the boolean engine's mesh checks until they exist: it declares them unavailable,
// so commits and script runs report them as not run. Replaced (deleted) by the real checks.
#include "plexa-core/boolean/mesh_checks.hpp"

namespace plexa {

bool mesh_checks_available() { return false; }

CheckOutcome find_self_intersection(const Mesh&, const SweepFrame&, std::uint64_t) { return CheckOutcome::Clear; }

SweepFrame principal_sweep_frame(const Mesh&) {
    SweepFrame f;
    f.active = 1;
    f.axes = {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
    return f;
}

CheckOutcome check_shell_overlap(const Mesh&) { return CheckOutcome::Clear; }

} // namespace plexa
