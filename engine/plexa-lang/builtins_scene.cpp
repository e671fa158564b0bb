// The builtins that change the scene (units, checkpoints, rollback, undo, deleting parts), the
// path samplers that return point lists, and the math functions.
#include <cmath>
#include <optional>
#include <string>

#include "plexa-core/curves/paths.hpp"
#include "plexa-core/scene.hpp"
#include "plexa-core/snapshot.hpp"
#include "plexa-core/units.hpp"
#include "plexa-lang/builtin_support.hpp"
#include "plexa-lang/interpreter.hpp"

namespace plexa {
namespace {

using Result = plexa::expected<Value, std::string>;

// A text argument from the chain, or the builtin's missing-argument text.
plexa::expected<std::string, std::string>
name_arg(const BuiltinCall& call, std::initializer_list<ArgSource> chain, std::string_view missing) {
    // Absence and a wrong type fail differently: the first with `missing`, whose {} placeholder
    // receives the call context, the second with expect_string's error.
    const Value* v = call.first_of(chain);
    if (!v) return plexa::unexpected(call.fail(missing));
    return expect_string(*v, call.ctx);
}

// Position 0 is tried before the keywords, so checkpoint("a", name="b") uses "a".
plexa::expected<std::string, std::string> tag_arg(const BuiltinCall& call, std::string_view missing) {
    return name_arg(call, {ArgSource::pos(0), ArgSource::kw("name"), ArgSource::kw("tag")}, missing);
}

Result builtin_units(BuiltinCall& call) {
    PLEXA_TRY(name, name_arg(call, {ArgSource::pos(0), ArgSource::kw("unit"), ArgSource::kw("name")},
                             "{}: missing unit name (m, cm, mm, um, in, ft)"));
    auto unit = parse_unit(*name);
    if (!unit) return plexa::unexpected(call.wrap(unit.error()));
    // Assigned only after parsing succeeds, so an unknown unit name leaves the scene's unit as it
    // was.
    call.scene.unit = *unit;
    return Value(true);
}

Result builtin_checkpoint(BuiltinCall& call) {
    PLEXA_TRY(name, tag_arg(call, "{}: missing tag"));
    save_checkpoint(call.scene, *name);
    return Value(true);
}

Result builtin_rollback(BuiltinCall& call) {
    PLEXA_TRY(name, tag_arg(call, "{}: missing tag"));
    if (auto r = rollback(call.scene, *name); !r) return plexa::unexpected(call.wrap(r.error().text()));
    // The interpreter holds its variables outside the scene, so restoring the scene alone would
    // leave them out of step with it. A failed rollback returns earlier and leaves them untouched.
    call.interp.reset_variables_from_scalars();
    return Value(true);
}

Result builtin_undo(BuiltinCall& call) {
    if (auto r = undo(call.scene); !r) return plexa::unexpected(call.wrap(r.error().text()));
    // Needed for the same reason as after a rollback, and likewise skipped when there was nothing
    // to restore or undo failed.
    call.interp.reset_variables_from_scalars();
    return Value(true);
}

Result builtin_del(BuiltinCall& call) {
    PLEXA_TRY(name, tag_arg(call, "{}: missing part name"));
    if (auto r = remove_part(call.scene, *name); !r) return plexa::unexpected(call.wrap(r.error().text()));
    // Drops the variable of the same name too, so later statements cannot reach the deleted part
    // through it. This comes after the removal, so a failed del keeps the variable.
    call.interp.variables.erase(*name);
    return Value(true);
}

// Keywords come before position 0 here, the reverse of tag_arg.
plexa::expected<std::vector<Vec3>, std::string> control_points(const BuiltinCall& call) {
    const Value* v = call.first_of({ArgSource::kw("points"), ArgSource::kw("pts"), ArgSource::pos(0)});
    if (!v) return plexa::unexpected(call.fail("{}: missing control points"));
    return expect_points(*v, call.ctx);
}

// Adds the call context to a sampler's error. Errors from the expect_ functions already begin with
// that context and must not pass through here, or it would appear twice.
Result path_value(const BuiltinCall& call, plexa::expected<std::vector<Vec3>, std::string> path) {
    if (!path) return plexa::unexpected(call.wrap(path.error()));
    return points_to_value(*path);
}

Result builtin_bezier(BuiltinCall& call) {
    PLEXA_TRY(points, control_points(call));
    PLEXA_TRY(segs, count_arg(call, 1, {"segs", "segments"}, 24));
    // The warning leaves *segs alone: segs=200 is reported as clamped to 128, yet bezier_path
    // receives 200.
    warn_segs_clamp(call.scene, "bezier", *segs, 4, 128);
    return path_value(call, bezier_path(*points, *segs));
}

Result builtin_nurbs(BuiltinCall& call) {
    PLEXA_TRY(points, control_points(call));
    // Degree takes position 1, which moves segs to position 2, whereas bezier has segs at position
    // 1.
    PLEXA_TRY(degree, count_arg(call, 1, {"degree", "deg"}, 3));
    PLEXA_TRY(segs, count_arg(call, 2, {"segs", "segments"}, 32));
    warn_segs_clamp(call.scene, "nurbs", *segs, 4, 128);
    // Declared outside the if because the span passed to nurbs_path only views this vector, which
    // must outlive that call. Weights can be given by keyword only; without them the sampler gets
    // nullopt, not an empty span.
    std::optional<std::vector<double>> weights;
    if (const Value* w = call.keyword("weights")) {
        PLEXA_TRY(list, number_list_arg(*w, call.ctx));
        weights = std::move(*list);
    }
    return path_value(
        call, nurbs_path(*points, weights ? std::optional<std::span<const double>>(*weights) : std::nullopt,
                         *degree, *segs));
}

// One-argument math: x = number 0, required; `checked` results must be finite.
template <double (*F)(double), bool checked> Result math1(BuiltinCall& call) {
    // F is a template argument, so each instantiation is a plain function whose address fits
    // BuiltinHandler.
    PLEXA_TRY(x, call.number_arg(0, {"x"}, std::nullopt));
    const double r = F(*x);
    // With `checked`, sqrt(-1) yields NaN and becomes an error that starts with the bare name as
    // the script wrote it, not with the line context.
    return checked ? finite_result(r, call.name) : Result(Value(r));
}

// std::sqrt and its siblings are overloaded; these wrappers give math1 one exact double(double)
// function each.
double f_sqrt(double x) {
    return std::sqrt(x);
}
// The trigonometric functions work in radians; scripts convert degrees with rad().
double f_sin(double x) {
    return std::sin(x);
}
double f_cos(double x) {
    return std::cos(x);
}
double f_tan(double x) {
    return std::tan(x);
}
// Input outside -1..1 gives NaN, which the checked form of math1 turns into an error; f_acos
// behaves the same.
double f_asin(double x) {
    return std::asin(x);
}
double f_acos(double x) {
    return std::acos(x);
}
double f_atan(double x) {
    return std::atan(x);
}
double f_abs(double x) {
    return std::fabs(x);
}
// The factor is 180/π, so deg(3.141592653589793) gives about 180; f_rad uses the inverse, π/180.
double f_deg(double x) {
    return x * 57.29577951308232;
}
double f_rad(double x) {
    return x * 0.017453292519943295;
}

// Takes y first, like std::atan2, and keeps the quadrant: atan2(1, -1) is 3π/4, where atan(1 / -1)
// would be -π/4.
Result builtin_atan2(BuiltinCall& call) {
    PLEXA_TRY(y, call.number_arg(0, {"y"}, std::nullopt));
    PLEXA_TRY(x, call.number_arg(1, {"x"}, std::nullopt));
    return finite_result(std::atan2(*y, *x), call.name);
}

} // namespace

void register_scene_builtins() {
    const struct {
        const char* name;
        BuiltinHandler handler;
    } table[] = {
        {"units", builtin_units},       {"unit", builtin_units},       {"checkpoint", builtin_checkpoint},
        {"rollback", builtin_rollback}, {"undo", builtin_undo},        {"del", builtin_del},
        {"remove", builtin_del},        {"bezier", builtin_bezier},    {"nurbs", builtin_nurbs},
        {"bspline", builtin_nurbs},     {"sqrt", math1<f_sqrt, true>}, {"sin", math1<f_sin, true>},
        {"cos", math1<f_cos, true>},    {"tan", math1<f_tan, true>},   {"asin", math1<f_asin, true>},
        {"acos", math1<f_acos, true>},  {"atan", math1<f_atan, true>}, {"atan2", builtin_atan2},
        {"abs", math1<f_abs, false>},   {"deg", math1<f_deg, false>},  {"rad", math1<f_rad, false>},
    };
    // The kind stays at the default Plain, so these calls take no source id. Only the handler and
    // kind are stored, so the local table may go out of scope.
    for (const auto& entry : table) register_builtin(entry.name, entry.handler);
}

} // namespace plexa
