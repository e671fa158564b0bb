/*
 * Moves, turns, resizes and aligns geometry by rewriting vertex positions, with bad numbers turned
 * into error texts before any coordinate changes. One entry point works on a named part in a
 * scene: it checks its numbers, fetches the part, edits a clone and hands that to the part commit.
 * The other two shift a caller's position array in place along a single axis, by an offset taken
 * from bounding boxes. They report plain strings instead of scene errors and count an invalid box
 * as success with nothing moved.
 */
#include "plexa-core/ops/transform.hpp"

#include <cmath>

#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/ops/axis.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/unicode.hpp"

namespace plexa {

namespace {

constexpr std::string_view kScaleAxes = "scale requires non-zero finite axes (sx={}, sy={}, sz={})";
constexpr std::string_view kAlignAxis = "invalid align axis '{}' (use x, y, z)";
constexpr std::string_view kAlignMode = "invalid align mode '{}' (use min, center, max)";
// Our own texts: non-finite offsets and angles are refused like non-finite scale factors.
constexpr std::string_view kMoveFinite = "move requires finite offsets (dx={}, dy={}, dz={})";
constexpr std::string_view kRotateFinite = "rotate requires finite angles (rx={}, ry={}, rz={})";
constexpr std::string_view kAlignValue = "align value must be finite";
constexpr std::string_view kGapFinite = "on gap must be finite";


std::string fill3(std::string_view tmpl, const Vec3& v) {
    return fill_message(tmpl, {format_plain(v[0]), format_plain(v[1]), format_plain(v[2])});
}

} // namespace

plexa::expected<MeshStats, SceneError> compact_transform(Scene& scene, std::string_view name, const Vec3& translation,
                                                         const Vec3& rotation, const Vec3& scale) {
    // The negated test also catches NaN. Negative factors pass, since only the magnitude must
    // exceed 1e-9.
    for (double f : scale)
        if (!(std::isfinite(f) && std::abs(f) > 1e-9))
            return plexa::unexpected(SceneError::operation_failed(fill3(kScaleAxes, scale)));
    if (!all_finite(translation)) return plexa::unexpected(SceneError::operation_failed(fill3(kMoveFinite, translation)));
    if (!all_finite(rotation)) return plexa::unexpected(SceneError::operation_failed(fill3(kRotateFinite, rotation)));
    auto part = get_part(scene, name);
    if (!part) return plexa::unexpected(std::move(part.error()));
    // Edits go to a clone, so the stored part changes only through store_part.
    Mesh mesh = clone_mesh(**part);
    if (std::abs(scale[0] - 1) > 1e-12 || std::abs(scale[1] - 1) > 1e-12 || std::abs(scale[2] - 1) > 1e-12)
        scale_mesh(mesh, scale);
    // The limit is on the squared length, so a rotation no longer than 1e-6 degrees is skipped;
    // the translation below follows the same rule. An offset of (5e-7, 0, 0) gives 2.5e-13 and
    // moves nothing.
    if (length_squared(rotation) > 1e-12) rotate_points_euler(mesh.positions, rotation[0], rotation[1], rotation[2]);
    if (length_squared(translation) > 1e-12)
        for (Vec3& p : mesh.positions) p = p + translation;
    return store_part(scene, name, std::move(mesh));
}

plexa::expected<void, std::string> align_to_value(std::vector<Vec3>& positions, char32_t axis, std::string_view mode,
                                                  double value) {
    // Empty input returns before the axis, mode and value are checked, so a bad mode is not
    // reported here.
    if (positions.empty()) return {};
    const BoundingBox box = bounding_box(positions);
    if (!box.valid()) return {};
    const auto k = axis_index(axis);
    if (!k) return plexa::unexpected(fill_message(kAlignAxis, {axis_text(axis)}));
    const std::string m = to_lower_unicode(mode);
    double picked;
    auto one_of = [&](std::initializer_list<std::string_view> words) {
        for (std::string_view w : words)
            if (m == w) return true;
        return false;
    };
    // The side words are not tied to an axis: "left" picks the minimum on z just as on x.
    if (one_of({"min", "lo", "bottom", "left", "front"})) picked = box.min[*k];
    else if (one_of({"max", "hi", "top", "right", "back"})) picked = box.max[*k];
    else if (one_of({"center", "mid", "middle"})) picked = (box.min[*k] + box.max[*k]) * 0.5;
    else return plexa::unexpected(fill_message(kAlignMode, {mode}));
    if (!std::isfinite(value)) return plexa::unexpected(std::string(kAlignValue));
    // With a box from 2 to 6, mode "center" and value 10, picked is 4 and the shift 6, giving 8 to
    // 12.
    const double shift = value - picked;
    for (Vec3& p : positions) p[*k] += shift;
    return {};
}

plexa::expected<void, std::string> place_on_top(std::vector<Vec3>& positions, std::span<const Vec3> base, double gap) {
    if (!std::isfinite(gap)) return plexa::unexpected(std::string(kGapFinite));
    const BoundingBox b = bounding_box(base), m = bounding_box(positions);
    if (!b.valid() || !m.valid() || positions.empty()) return {};
    // A base top at 5, a gap of 0.5 and a lowest point at -1 give a shift of 6.5, so the mesh
    // starts at 5.5. A negative gap sinks it below the base's top.
    const double shift = b.max[2] + gap - m.min[2];
    for (Vec3& p : positions) p[2] += shift;
    return {};
}

} // namespace plexa
