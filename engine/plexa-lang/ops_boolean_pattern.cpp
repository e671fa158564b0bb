// The pipe operations that combine the target with other geometry: the booleans with their
// optional placements of the tool, mirror, the linear and radial arrays; and bisect, which
// cuts with a plane through the same boolean engine.
#include <cmath>

#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/boolean/boolean_many.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/ops/array.hpp"
#include "plexa-core/ops/bisect.hpp"
#include "plexa-core/ops/mirror.hpp"
#include "plexa-core/scene.hpp"
#include "plexa-lang/pipe_ops.hpp"

namespace plexa {

namespace {

using OpResult = plexa::expected<Mesh, std::string>;

constexpr std::size_t kMaxPlacements = 512;

constexpr std::string_view kMissingOperand = "{}: missing operand";
constexpr std::string_view kPlacementLimit = "{}: at=[...] count {} exceeds limit ({})";
constexpr std::string_view kMissingAxis = "{}: missing axis";
constexpr std::string_view kMissingCount = "{}: missing count";
constexpr std::string_view kMissingStep = "{}: missing step (dx,dy,dz)";
// Our own text: a non-finite placement would move the tool to NaN or infinity.
constexpr std::string_view kPlacementFinite = "{}: at=[...] points must be finite";

template <class T> plexa::expected<T, std::string> fail_with(std::string text) { return plexa::unexpected(std::move(text)); }

// A bool parameter: the value of `v` or the default when absent.
plexa::expected<bool, std::string> bool_or(const OpCall& call, const Value* v, bool fallback) {
    return convert_or(call, v, fallback, expect_bool);
}

OpResult run_boolean(OpCall& call, BooleanOp op) {
    const Value* operand = call.arg_positional_first(0, {"other"});
    if (!operand) return plexa::unexpected(call.fail(kMissingOperand));
    auto tool = expect_mesh(*operand, call.ctx);
    if (!tool) return plexa::unexpected(std::move(tool.error()));
    std::vector<Vec3> placements{{0.0, 0.0, 0.0}};
    if (const Value* at = call.arg(std::nullopt, {"at"})) {
        auto pts = expect_points(*at, call.ctx);
        if (!pts) return plexa::unexpected(std::move(pts.error()));
        if (pts->size() > kMaxPlacements)
            return plexa::unexpected(fill_message(
                kPlacementLimit, {call.ctx, std::to_string(pts->size()), std::to_string(kMaxPlacements)}));
        placements = std::move(*pts);
    }
    if (placements.empty()) return std::move(call.target);
    std::vector<Mesh> copies;
    copies.reserve(placements.size());
    for (const Vec3& p : placements) {
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            return plexa::unexpected(call.fail(kPlacementFinite));
        Mesh copy = clone_mesh(**tool);
        if (length_squared(p) > 1e-12)
            for (Vec3& q : copy.positions) q = q + p;
        copies.push_back(std::move(copy));
    }
    if (copies.size() == 1)
        return call.wrapped(boolean_mesh(call.target, copies[0], op, std::nullopt, call.source_id));
    return call.wrapped(boolean_many(call.target, copies, op, call.source_id));
}

OpResult op_add(OpCall& call) { return run_boolean(call, BooleanOp::Union); }
OpResult op_cut(OpCall& call) { return run_boolean(call, BooleanOp::Difference); }
OpResult op_intersect(OpCall& call) { return run_boolean(call, BooleanOp::Intersection); }

OpResult op_mirror(OpCall& call) {
    const Value* axis_v = call.arg_positional_first(0, {"axis"});
    if (!axis_v) return plexa::unexpected(call.fail(kMissingAxis));
    auto axis_s = expect_string(*axis_v, call.ctx);
    if (!axis_s) return plexa::unexpected(std::move(axis_s.error()));
    auto unite = bool_or(call, call.arg(1, {"union"}), true);
    if (!unite) return plexa::unexpected(std::move(unite.error()));
    return call.wrapped(mirror_mesh(call.target, first_char_or(*axis_v, U'x'), *unite, call.source_id));
}

plexa::expected<std::uint64_t, std::string> required_count(const OpCall& call) {
    const Value* v = call.arg(0, {"count", "n"});
    if (!v) return fail_with<std::uint64_t>(call.fail(kMissingCount));
    return expect_count(*v, call.ctx);
}

OpResult op_array(OpCall& call) {
    auto count = required_count(call);
    if (!count) return plexa::unexpected(std::move(count.error()));
    const Value* step_v = call.arg(1, {"step"});
    if (!step_v) return plexa::unexpected(call.fail(kMissingStep));
    auto step = expect_vec3(*step_v, call.ctx);
    if (!step) return plexa::unexpected(std::move(step.error()));
    auto unite = bool_or(call, call.arg(2, {"union"}), true);
    if (!unite) return plexa::unexpected(std::move(unite.error()));
    return call.wrapped(linear_array(call.target, *count, *step, *unite, call.scene.max_faces_per_part, call.source_id));
}

OpResult op_radial(OpCall& call) {
    auto count = required_count(call);
    if (!count) return plexa::unexpected(std::move(count.error()));
    // The second positional argument is the union flag when it is a bool, else the radius.
    const bool second_is_bool = call.positional.size() > 1 && call.positional[1].is_bool();
    double radius = 0.0;
    if (const Value* v = call.arg(second_is_bool ? std::nullopt : std::optional<std::size_t>(1), {"r", "radius"})) {
        auto x = expect_number(*v, call.ctx);
        if (!x) return plexa::unexpected(std::move(x.error()));
        radius = *x;
    }
    char32_t axis = U'z';
    if (const Value* v = call.arg(std::nullopt, {"axis"})) {
        auto s = expect_string(*v, call.ctx);
        if (!s) return plexa::unexpected(std::move(s.error()));
        axis = first_char_or(*v, U'z');
    }
    auto unite = bool_or(call, call.arg(second_is_bool ? 1 : 2, {"union"}), true);
    if (!unite) return plexa::unexpected(std::move(unite.error()));
    return call.wrapped(radial_array(call.target, *count, radius, axis, *unite, call.scene.max_faces_per_part,
                                      call.source_id));
}

OpResult op_bisect(OpCall& call) {
    Vec3 normal{0.0, 0.0, 1.0};
    if (const Value* v = call.arg(0, {"normal"})) {
        auto n = expect_vec3(*v, call.ctx);
        if (!n) return plexa::unexpected(std::move(n.error()));
        normal = *n;
    }
    double offset = 0.0;
    if (const Value* v = call.arg(1, {"offset"})) {
        auto x = expect_number(*v, call.ctx);
        if (!x) return plexa::unexpected(std::move(x.error()));
        offset = *x;
    }
    auto clear_inner = bool_or(call, call.arg(2, {"clear_inner"}), false);
    if (!clear_inner) return plexa::unexpected(std::move(clear_inner.error()));
    return call.wrapped(bisect_mesh(call.target, normal, offset, *clear_inner, call.source_id));
}

} // namespace

void register_boolean_pattern_ops() {
    register_pipe_op("add", op_add);
    register_pipe_op("cut", op_cut);
    register_pipe_op("intersect", op_intersect);
    register_pipe_op("mirror", op_mirror);
    register_pipe_op("array", op_array);
    register_pipe_op("radial", op_radial);
    register_pipe_op("bisect", op_bisect);
}

} // namespace plexa
