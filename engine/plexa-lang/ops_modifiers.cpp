// The pipe operations that reshape the target itself through one mesh operation: bevel, inset,
// extrude, shell and solidify, and deform with its three forms (axis, curve, lattice). Each binds
// its parameters, parses its selector, calls the operation with the call's source id and puts
// the call context in front of the operation's error text.
#include <array>
#include <cmath>

#include "plexa-core/deform/deformers.hpp"
#include "plexa-core/deform/solidify.hpp"
#include "plexa-core/edge_selector.hpp"
#include "plexa-core/face_selector.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/ops/bevel.hpp"
#include "plexa-core/ops/extrude.hpp"
#include "plexa-core/ops/inset.hpp"
#include "plexa-core/ops/shell.hpp"
#include "plexa-core/scene.hpp"
#include "plexa-core/unicode.hpp"
#include "plexa-lang/pipe_ops.hpp"

namespace plexa {

namespace {

using OpResult = plexa::expected<Mesh, std::string>;

constexpr std::string_view kMissingEdges = "{}: missing edges selector";
constexpr std::string_view kMissingWidth = "{}: missing width";
constexpr std::string_view kMissingFaces = "{}: missing faces selector";
constexpr std::string_view kMissingAmount = "{}: missing amount";
constexpr std::string_view kMissingDist = "{}: missing dist";
constexpr std::string_view kMissingThickness = "{}: missing thickness";
constexpr std::string_view kMissingMode = "{}: missing deform mode (bend|twist|taper|curve|lattice)";
constexpr std::string_view kMissingPath = "{}: deform('curve') missing path=[(x,y,z),...]";
constexpr std::string_view kMissingCorners = "{}: deform('lattice') missing 8 corner points";
constexpr std::string_view kCornerCount = "{}: deform('lattice') requires exactly 8 corner points, got {}";

// A required argument: the missing text when absent, else converted by `convert`.
template <class Convert>
auto required(const OpCall& call, std::optional<std::size_t> index, std::initializer_list<std::string_view> names,
              std::string_view missing, Convert convert) -> decltype(convert(std::declval<const Value&>(), call.ctx)) {
    const Value* v = call.arg(index, names);
    if (!v) return plexa::unexpected(call.fail(missing));
    return convert(*v, call.ctx);
}

// The selector string at position 0 (or its keyword), parsed; a parse error behind the context.
template <class Parse>
auto selector_arg(const OpCall& call, std::string_view keyword, std::string_view missing, Parse parse)
    -> decltype(parse(std::string_view{})) {
    auto text = required(call, 0, {keyword}, missing, expect_string);
    if (!text) return plexa::unexpected(std::move(text.error()));
    auto selector = parse(*text);
    if (!selector) return plexa::unexpected(call.wrap(selector.error()));
    return selector;
}

OpResult op_bevel(OpCall& call) {
    auto selector = selector_arg(call, "edges", kMissingEdges, parse_edge_selector);
    if (!selector) return plexa::unexpected(std::move(selector.error()));
    auto width = required(call, 1, {"w", "width", "r", "radius"}, kMissingWidth, expect_number);
    if (!width) return plexa::unexpected(std::move(width.error()));
    auto segments = convert_or<std::uint64_t>(call, call.arg(2, {"segs", "segments"}), 1, expect_count);
    if (!segments) return plexa::unexpected(std::move(segments.error()));
    auto result = bevel_edges(call.target, *selector, *width, *segments, call.source_id);
    if (!result) return plexa::unexpected(call.wrap(result.error()));
    if (result->note) call.scene.warnings.push_back(std::move(*result->note));
    return std::move(result->mesh);
}

OpResult op_inset(OpCall& call) {
    auto selector = selector_arg(call, "faces", kMissingFaces, parse_face_selector);
    if (!selector) return plexa::unexpected(std::move(selector.error()));
    auto amount = required(call, 1, {"amt", "amount"}, kMissingAmount, expect_number);
    if (!amount) return plexa::unexpected(std::move(amount.error()));
    auto depth = convert_or(call, call.arg(2, {"depth"}), 0.0, expect_number);
    if (!depth) return plexa::unexpected(std::move(depth.error()));
    return call.wrapped(inset_faces(call.target, *selector, *amount, *depth, call.source_id));
}

OpResult op_extrude(OpCall& call) {
    auto selector = selector_arg(call, "faces", kMissingFaces, parse_face_selector);
    if (!selector) return plexa::unexpected(std::move(selector.error()));
    auto distance = required(call, 1, {"dist", "d"}, kMissingDist, expect_number);
    if (!distance) return plexa::unexpected(std::move(distance.error()));
    return call.wrapped(extrude_faces(call.target, *selector, *distance, std::nullopt, call.source_id));
}

OpResult op_shell(OpCall& call) {
    auto thickness = required(call, 0, {"t", "thickness", "wall"}, kMissingThickness, expect_number);
    if (!thickness) return plexa::unexpected(std::move(thickness.error()));
    auto open_top = convert_or(call, call.arg(1, {"open_top"}), true, expect_bool);
    if (!open_top) return plexa::unexpected(std::move(open_top.error()));
    return call.wrapped(shell_solid(call.target, *thickness, *open_top, call.source_id));
}

OpResult op_solidify(OpCall& call) {
    auto thickness = required(call, 0, {"t", "thickness"}, kMissingThickness, expect_number);
    if (!thickness) return plexa::unexpected(std::move(thickness.error()));
    auto offset = convert_or(call, call.arg(1, {"offset"}), -1.0, expect_number);
    if (!offset) return plexa::unexpected(std::move(offset.error()));
    auto open_top = convert_or(call, call.arg(2, {"open_top"}), false, expect_bool);
    if (!open_top) return plexa::unexpected(std::move(open_top.error()));
    return call.wrapped(solidify(call.target, *thickness, *offset, *open_top, call.source_id));
}

// An axis value that is not a string means z; a string gives its first character (z when empty).
char32_t axis_arg(const OpCall& call, std::size_t index) {
    const Value* v = call.arg(index, {"axis"});
    return v ? first_char_or(*v, U'z') : U'z';
}

OpResult deform_along_curve(OpCall& call) {
    auto path = required(call, 1, {"path"}, kMissingPath, expect_points);
    if (!path) return plexa::unexpected(std::move(path.error()));
    return call.wrapped(deform_curve(call.target, *path, axis_arg(call, 2), call.source_id));
}

OpResult deform_by_lattice(OpCall& call) {
    auto points = required(call, 1, {"corners"}, kMissingCorners, expect_points);
    if (!points) return plexa::unexpected(std::move(points.error()));
    if (points->size() != 8)
        return plexa::unexpected(fill_message(kCornerCount, {call.ctx, std::to_string(points->size())}));
    std::array<Vec3, 8> corners;
    std::copy(points->begin(), points->end(), corners.begin());
    return call.wrapped(deform_lattice(call.target, corners, call.source_id));
}

OpResult op_deform(OpCall& call) {
    auto mode = required(call, 0, {"mode"}, kMissingMode, expect_string);
    if (!mode) return plexa::unexpected(std::move(mode.error()));
    const std::string form = to_lower_unicode(*mode);
    if (form == "curve") return deform_along_curve(call);
    if (form == "lattice") return deform_by_lattice(call);
    // The third positional argument is the angle of bend and twist and the factor of taper.
    auto angle = convert_or(call, call.arg(2, {"angle"}), 45.0, expect_number);
    if (!angle) return plexa::unexpected(std::move(angle.error()));
    auto factor = convert_or(call, call.arg(2, {"factor"}), 0.5, expect_number);
    if (!factor) return plexa::unexpected(std::move(factor.error()));
    auto subdivs = convert_or<std::uint64_t>(call, call.arg(std::nullopt, {"subdivs"}), 0, expect_count);
    if (!subdivs) return plexa::unexpected(std::move(subdivs.error()));
    return call.wrapped(deform_axis(call.target, *mode, axis_arg(call, 1), *angle, *factor,
                                    static_cast<std::size_t>(*subdivs), call.source_id));
}

} // namespace

void register_modifier_ops() {
    register_pipe_op("bevel", op_bevel);
    register_pipe_op("inset", op_inset);
    register_pipe_op("extrude", op_extrude);
    register_pipe_op("shell", op_shell);
    register_pipe_op("solidify", op_solidify);
    register_pipe_op("deform", op_deform);
}

} // namespace plexa
