// The pipe operations that rebuild a part's whole surface (subdivision, decimation, voxel
// remesh) and the query builtins that measure parts without changing them (clearance, section).
#include <cmath>
#include <optional>
#include <string>

#include "plexa-core/determinism.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/measure/clearance.hpp"
#include "plexa-core/measure/section.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/ops/decimate.hpp"
#include "plexa-core/ops/subdivide.hpp"
#include "plexa-core/remesh/voxel_remesh.hpp"
#include "plexa-core/scene.hpp"
#include "plexa-lang/builtin_support.hpp"
#include "plexa-lang/pipe_ops.hpp"

namespace plexa {

namespace {

using OpResult = plexa::expected<Mesh, std::string>;

constexpr double kDefaultCreaseAngle = 55.0;
constexpr std::string_view kInvalidCrease = "{}: invalid crease value (expected bool or finite angle in degrees)";
constexpr std::string_view kSubsurfGuard = "{}: subsurf({}) would produce ~{} faces, exceeding max_faces_per_part ({})";
// Our own text: a non-finite voxel size is refused rather than silently replaced.
constexpr std::string_view kVoxelFinite = "remesh: voxel_size must be finite (got {})";

OpResult op_subsurf(OpCall& call) {
    auto levels_arg = convert_or<std::uint64_t>(call, call.arg(0, {"levels", "level", "n"}), 1, expect_count);
    if (!levels_arg) return plexa::unexpected(std::move(levels_arg.error()));
    const std::uint64_t levels = *levels_arg;
    bool crease = false;
    double angle = kDefaultCreaseAngle;
    if (const Value* v = call.arg(1, {"crease"})) {
        if (v->is_bool()) {
            crease = v->boolean();
        } else if (v->is_num() && std::isfinite(v->num())) {
            crease = v->num() > 0;
            angle = v->num();
        } else {
            return plexa::unexpected(call.fail(kInvalidCrease));
        }
    }
    const std::uint64_t limit = call.scene.max_faces_per_part;
    if (limit != 0 && levels != 0) {
        const std::uint64_t estimate = subdivision_face_estimate(call.target, levels);
        if (estimate > limit)
            return plexa::unexpected(fill_message(kSubsurfGuard, {call.ctx, std::to_string(levels),
                                                                  std::to_string(estimate), std::to_string(limit)}));
    }
    return subdivide_surface(call.target, levels, crease, angle, call.source_id);
}

OpResult op_decimate(OpCall& call) {
    auto ratio = convert_or(call, call.arg(0, {"ratio"}), 0.5, expect_number);
    if (!ratio) return plexa::unexpected(std::move(ratio.error()));
    std::optional<std::uint64_t> target;
    if (const Value* v = call.arg(std::nullopt, {"faces", "target_faces"})) {
        auto n = expect_number(*v, call.ctx);
        if (!n) return plexa::unexpected(std::move(n.error()));
        // At least 4, then truncated; NaN and negative values give 4.
        target = saturating_cast<std::uint64_t>(std::fmax(*n, 4.0));
    }
    return call.wrapped(decimate_mesh(call.target, *ratio, target, call.source_id));
}

OpResult op_remesh(OpCall& call) {
    auto size = convert_or(call, call.arg(0, {"voxel_size", "size"}), 0.0, expect_number);
    if (!size) return plexa::unexpected(std::move(size.error()));
    if (!std::isfinite(*size)) return plexa::unexpected(call.wrap(fill_message(kVoxelFinite, {format_plain(*size)})));
    return call.wrapped(voxel_remesh(call.target, *size, call.source_id));
}

using BuiltinResult = plexa::expected<Value, std::string>;

plexa::expected<MeshHandle, std::string> mesh_from(const BuiltinCall& call, std::initializer_list<ArgSource> chain,
                                                   std::string_view missing) {
    const Value* v = call.first_of(chain);
    if (!v) return plexa::unexpected(call.fail(missing));
    return expect_mesh(*v, call.ctx);
}

BuiltinResult builtin_clearance(BuiltinCall& call) {
    PLEXA_TRY(a, mesh_from(call, {ArgSource::pos(0), ArgSource::kw("a")}, "{}: missing part a"));
    PLEXA_TRY(b, mesh_from(call, {ArgSource::pos(1), ArgSource::kw("b")}, "{}: missing part b"));
    const ClearanceReport report = measure_clearance(**a, **b);
    call.scene.queries.push_back(format_clearance_report(report));
    return Value(report.min_dist);
}

BuiltinResult builtin_section(BuiltinCall& call) {
    PLEXA_TRY(part, mesh_from(call, {ArgSource::pos(0), ArgSource::kw("part"), ArgSource::kw("p")},
                              "{}: missing part"));
    PLEXA_TRY(z, call.number_arg(1, {"z"}, 0.0));
    const SectionReport report = section_at_z(**part, *z);
    call.scene.queries.push_back(format_section_report(report));
    return Value(report.area);
}

} // namespace

void register_surface_ops() {
    register_pipe_op("subsurf", op_subsurf);
    register_pipe_op("decimate", op_decimate);
    register_pipe_op("remesh", op_remesh);
}

void register_query_builtins() {
    register_builtin("clearance", builtin_clearance);
    register_builtin("section", builtin_section);
}

} // namespace plexa
