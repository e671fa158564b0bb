// The pipe operations that only move, orient or dress a mesh: move, rot, scale, align_z0,
// align, on, mat, color, smooth, flat. None of them uses the call's source id.
#include <cmath>
#include <optional>

#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/ops/transform.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-lang/pipe_ops.hpp"

namespace plexa {

namespace {

using OpResult = plexa::expected<Mesh, std::string>;

constexpr std::string_view kMissingScale = "{}: missing scale";
constexpr std::string_view kScaleAxes = "{}: scale requires non-zero finite axes (sx={}, sy={}, sz={})";
constexpr std::string_view kMissingAxis = "{}: missing axis";
constexpr std::string_view kDefaultMode = "min";
constexpr std::string_view kMissingBase = "{}: missing base part";
constexpr std::string_view kDefaultMaterialName = "mat";
constexpr std::string_view kMissingR = "{}: missing r";
constexpr std::string_view kMissingB = "{}: missing b";
constexpr std::string_view kColorName = "rgb_{}_{}_{}";
// Our own texts: non-finite offsets and angles would move every vertex to NaN or infinity.
constexpr std::string_view kOffsetFinite = "{}: offset must be finite";
constexpr std::string_view kAnglesFinite = "{}: angles must be finite";
constexpr std::string_view kZFinite = "{}: z must be finite";
// Our own text: a colour outside 0..1 would be written as an invalid glTF base colour.
constexpr std::string_view kColorRange = "{}: color components must be finite and within 0..1 (got {})";


// The numbers at positions 0..n-1, each converted with expect_number.
plexa::expected<std::vector<double>, std::string> positional_numbers(const OpCall& call) {
    std::vector<double> out;
    for (const Value& v : call.positional) {
        auto x = expect_number(v, call.ctx);
        if (!x) return plexa::unexpected(std::move(x.error()));
        out.push_back(*x);
    }
    return out;
}

OpResult op_move(OpCall& call) {
    Vec3 offset{0.0, 0.0, 0.0};
    if (call.positional.empty()) return std::move(call.target);
    if (call.positional.size() == 1) {
        auto v = expect_vec3(call.positional[0], call.ctx);
        if (!v) return plexa::unexpected(std::move(v.error()));
        offset = *v;
    } else {
        auto xs = positional_numbers(call);
        if (!xs) return plexa::unexpected(std::move(xs.error()));
        for (std::size_t i = 0; i < xs->size() && i < 3; ++i) offset[i] = (*xs)[i];
    }
    if (!all_finite(offset)) return plexa::unexpected(call.fail(kOffsetFinite));
    for (Vec3& p : call.target.positions) p = p + offset;
    return std::move(call.target);
}

OpResult op_rot(OpCall& call) {
    auto xs = positional_numbers(call);
    if (!xs) return plexa::unexpected(std::move(xs.error()));
    if (xs->empty()) return std::move(call.target);
    Vec3 angles{0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < xs->size() && i < 3; ++i) angles[i] = (*xs)[i];
    if (!all_finite(angles)) return plexa::unexpected(call.fail(kAnglesFinite));
    rotate_points_euler(call.target.positions, angles[0], angles[1], angles[2]);
    return std::move(call.target);
}

OpResult op_scale(OpCall& call) {
    if (call.positional.empty()) return plexa::unexpected(call.fail(kMissingScale));
    auto xs = positional_numbers(call);
    if (!xs) return plexa::unexpected(std::move(xs.error()));
    const std::vector<double>& s = *xs;
    const Vec3 f = s.size() == 1 ? Vec3{s[0], s[0], s[0]} : s.size() == 2 ? Vec3{s[0], s[1], s[1]} : Vec3{s[0], s[1], s[2]};
    for (double x : f)
        if (!(std::isfinite(x) && std::abs(x) > 1e-9))
            return plexa::unexpected(
                fill_message(kScaleAxes, {call.ctx, format_plain(f[0]), format_plain(f[1]), format_plain(f[2])}));
    scale_mesh(call.target, f);
    return std::move(call.target);
}

OpResult op_align_z0(OpCall& call) {
    double z = 0.0;
    if (!call.positional.empty()) {
        auto x = expect_number(call.positional[0], call.ctx);
        if (!x) return plexa::unexpected(std::move(x.error()));
        z = *x;
    }
    if (!std::isfinite(z)) return plexa::unexpected(call.fail(kZFinite));
    const BoundingBox box = bounding_box(call.target.positions);
    if (!box.valid()) return std::move(call.target);
    const double shift = z - box.min[2];
    for (Vec3& p : call.target.positions) p[2] += shift;
    return std::move(call.target);
}

OpResult op_align(OpCall& call) {
    const Value* axis_v = call.arg(0, {"axis"});
    if (!axis_v) return plexa::unexpected(call.fail(kMissingAxis));
    auto axis_s = expect_string(*axis_v, call.ctx);
    if (!axis_s) return plexa::unexpected(std::move(axis_s.error()));
    const char32_t axis = first_char_or(*axis_v, U'z');
    std::string mode(kDefaultMode);
    if (const Value* v = call.arg(1, {"mode"})) {
        auto s = expect_string(*v, call.ctx);
        if (!s) return plexa::unexpected(std::move(s.error()));
        mode = *s;
    }
    double value = 0.0;
    if (const Value* v = call.arg(2, {"val", "to"})) {
        auto x = expect_number(*v, call.ctx);
        if (!x) return plexa::unexpected(std::move(x.error()));
        value = *x;
    }
    if (auto r = align_to_value(call.target.positions, axis, mode, value); !r) return plexa::unexpected(call.wrap(r.error()));
    return std::move(call.target);
}

OpResult op_on(OpCall& call) {
    const Value* base_v = call.arg_positional_first(0, {"base"});
    if (!base_v) return plexa::unexpected(call.fail(kMissingBase));
    auto base = expect_mesh(*base_v, call.ctx);
    if (!base) return plexa::unexpected(std::move(base.error()));
    double gap = 0.0;
    if (const Value* v = call.arg(1, {"gap"})) {
        auto x = expect_number(*v, call.ctx);
        if (!x) return plexa::unexpected(std::move(x.error()));
        gap = *x;
    }
    if (auto r = place_on_top(call.target.positions, (*base)->positions, gap); !r)
        return plexa::unexpected(call.wrap(r.error()));
    return std::move(call.target);
}

// The context text when some component is not a number in 0..1, naming the first such one.
std::optional<std::string> color_out_of_range(const OpCall& call, const Vec3& rgb) {
    for (double c : rgb)
        if (!(c >= 0.0 && c <= 1.0)) return fill_message(kColorRange, {call.ctx, format_plain(c)});
    return std::nullopt;
}

float unit_clamp(double x) { return static_cast<float>(x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x)); }

OpResult op_mat(OpCall& call) {
    std::string name(kDefaultMaterialName);
    if (const Value* v = call.arg(0, {"name"})) {
        auto s = expect_string(*v, call.ctx);
        if (!s) return plexa::unexpected(std::move(s.error()));
        name = *s;
    }
    Vec3 color{0.78, 0.80, 0.84};
    if (const Value* v = call.arg(1, {"color"})) {
        auto c = expect_vec3(*v, call.ctx);
        if (!c) return plexa::unexpected(std::move(c.error()));
        color = *c;
        if (auto bad = color_out_of_range(call, color)) return plexa::unexpected(std::move(*bad));
    }
    double metallic = 0.1, roughness = 0.5;
    if (const Value* v = call.arg(2, {"metallic", "m"})) {
        auto x = expect_number(*v, call.ctx);
        if (!x) return plexa::unexpected(std::move(x.error()));
        metallic = *x;
    }
    if (const Value* v = call.arg(3, {"roughness", "r"})) {
        auto x = expect_number(*v, call.ctx);
        if (!x) return plexa::unexpected(std::move(x.error()));
        roughness = *x;
    }
    std::optional<std::string> tag;
    if (const Value* v = call.arg(std::nullopt, {"faces", "tag"})) {
        auto s = expect_string(*v, call.ctx);
        if (!s) return plexa::unexpected(std::move(s.error()));
        tag = *s;
    }
    Material m{std::move(name),
               {static_cast<float>(color[0]), static_cast<float>(color[1]), static_cast<float>(color[2]), 1.0f},
               unit_clamp(metallic),
               unit_clamp(roughness)};
    assign_material(call.target, std::move(m), tag ? std::optional<std::string_view>(*tag) : std::nullopt);
    return std::move(call.target);
}

OpResult op_color(OpCall& call) {
    Vec3 rgb{0.0, 0.0, 0.0};
    if (call.positional.size() == 1) {
        auto v = expect_vec3(call.positional[0], call.ctx);
        if (!v) return plexa::unexpected(std::move(v.error()));
        rgb = *v;
    } else {
        if (call.positional.empty()) return plexa::unexpected(call.fail(kMissingR));
        if (call.positional.size() == 2) return plexa::unexpected(call.fail(kMissingB));
        auto xs = positional_numbers(call);
        if (!xs) return plexa::unexpected(std::move(xs.error()));
        rgb = {(*xs)[0], (*xs)[1], (*xs)[2]};
    }
    if (auto bad = color_out_of_range(call, rgb)) return plexa::unexpected(std::move(*bad));
    Material m{fill_message(kColorName, {format_fixed(rgb[0], 2), format_fixed(rgb[1], 2), format_fixed(rgb[2], 2)}),
               {static_cast<float>(rgb[0]), static_cast<float>(rgb[1]), static_cast<float>(rgb[2]), 1.0f},
               0.1f,
               0.5f};
    const std::uint16_t index = intern_material(call.target, std::move(m));
    for (Face& f : call.target.faces) f.material_index = index;
    return std::move(call.target);
}

OpResult op_smooth(OpCall& call) {
    double angle = 35.0;
    bool weighted = true;
    if (const Value* v = call.arg(0, {"angle"})) {
        auto x = expect_number(*v, call.ctx);
        if (!x) return plexa::unexpected(std::move(x.error()));
        angle = *x;
    }
    if (const Value* v = call.arg(1, {"weighted"})) {
        auto b = expect_bool(*v, call.ctx);
        if (!b) return plexa::unexpected(std::move(b.error()));
        weighted = *b;
    }
    call.target.smooth_angle = angle < 0.0 ? 0.0 : (angle > 180.0 ? 180.0 : angle);
    call.target.smooth_weighted = weighted;
    return std::move(call.target);
}

OpResult op_flat(OpCall& call) {
    call.target.smooth_angle.reset();
    call.target.smooth_weighted = false;
    return std::move(call.target);
}

} // namespace

void register_transform_ops() {
    register_pipe_op("move", op_move);
    register_pipe_op("rot", op_rot);
    register_pipe_op("scale", op_scale);
    register_pipe_op("align_z0", op_align_z0);
    register_pipe_op("align", op_align);
    register_pipe_op("on", op_on);
    register_pipe_op("mat", op_mat);
    register_pipe_op("color", op_color);
    register_pipe_op("smooth", op_smooth);
    register_pipe_op("flat", op_flat);
}

} // namespace plexa
