// The pipe operation `unwrap` (synonym `uv`): per-corner UVs packed into the unit square, and the
// atlas statistics as a query line of the run.
#include <cmath>
#include <limits>
#include <string>

#include "plexa-core/scene.hpp"
#include "plexa-core/uv/unwrap.hpp"
#include "plexa-lang/pipe_ops.hpp"

namespace plexa {

namespace {

// The margin is kept as an f32: finite values beyond its range become infinite (and so, like
// NaN, no margin) instead of an undefined conversion.
float to_f32(double x) {
    if (std::isfinite(x) && std::fabs(x) > std::numeric_limits<float>::max())
        return x > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(x);
}

plexa::expected<Mesh, std::string> op_unwrap(OpCall& call) {
    auto angle = convert_or(call, call.arg(0, {"angle"}), 45.0, expect_number);
    if (!angle) return plexa::unexpected(std::move(angle.error()));
    auto margin = convert_or(call, call.arg(1, {"margin"}), 0.01, expect_number);
    if (!margin) return plexa::unexpected(std::move(margin.error()));
    auto stats = unwrap_uv(call.target, *angle, to_f32(*margin));
    if (!stats) return plexa::unexpected(call.wrap(stats.error()));
    call.scene.queries.push_back(format_unwrap_stats(*stats));
    return std::move(call.target);
}

} // namespace

void register_uv_ops() { register_pipe_op("unwrap", op_unwrap); }

} // namespace plexa
