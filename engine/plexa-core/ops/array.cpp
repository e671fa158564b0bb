/*
 * Builds an array by cloning a base mesh, moving each clone into place and merging it into a
 * growing result. The two public functions check their arguments, then give the shared loop a
 * placement function and their own set of error texts. For each copy the loop chooses between a
 * plain append and a boolean union, going by bounding boxes. Every copy is placed from the same
 * base by its index, so rounding does not build up from copy to copy.
 */
#include "plexa-core/ops/array.hpp"

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/ops/axis.hpp"
#include "plexa-core/spatial/bounding_box.hpp"

namespace plexa {

namespace {

constexpr std::string_view kCountZero = "array count must be >= 1";
constexpr std::string_view kCountLimit = "array count {} exceeds limit ({})";
constexpr std::string_view kRadialCountZero = "radial array count must be >= 1";
constexpr std::string_view kRadialRadius = "radial array radius must be finite";
constexpr std::string_view kRadialAxis = "invalid radial array axis '{}' (use x, y, or z)";
constexpr std::string_view kRadialCountLimit = "radial array count {} exceeds limit ({})";
// Our own text: a non-finite step would place every copy at NaN or infinity.
constexpr std::string_view kStepFinite = "array step must be finite";

// The first text takes the union limit; the other two take the face count reached and then the
// limit, in that order.
struct ArrayTexts {
    std::string_view unions;
    std::string_view union_faces;
    std::string_view faces;
};
constexpr ArrayTexts kLinearTexts{
    "overlapping array CSG unions exceed limit ({}); separate instances or reduce count",
    "array union exceeded face limit ({} > {}); reduce count or simplify input",
    "array exceeded face limit ({} > {}); reduce count or simplify input"};
constexpr ArrayTexts kRadialTexts{
    "overlapping radial array CSG unions exceed limit ({}); increase r or reduce count",
    "radial array union exceeded face limit ({} > {}); reduce count or simplify input",
    "radial array exceeded face limit ({} > {}); reduce count or simplify input"};

// Gaps up to 1e-5 count as contact, so copies that meet face to face are united: a box ending at 1
// touches one starting at 1.000005, but not one starting at 1.1.
bool boxes_touch(const BoundingBox& c, const BoundingBox& b) {
    for (int k = 0; k < 3; ++k)
        if (!(c.max[k] + 1e-5 >= b.min[k] && c.min[k] - 1e-5 <= b.max[k])) return false;
    return true;
}

// The placement loop shared by both arrays; `place(copy, i)` moves copy i into place.
plexa::expected<Mesh, std::string> place_copies(const Mesh& base, std::uint64_t count, bool unite,
                                                std::uint64_t face_limit, std::int32_t source_id,
                                                const std::function<void(Mesh&, std::uint64_t)>& place,
                                                const ArrayTexts& texts) {
    // Copy 0 is the base as it stands, so the loop starts at 1 and a count of 1 returns a clone
    // without any limit check.
    Mesh result = clone_mesh(base);
    std::vector<BoundingBox> boxes{bounding_box(base.positions)};
    std::uint64_t unions = 0;
    // Checked after each merge; a result with exactly the limit's number of faces still passes.
    auto over_limit = [&](std::string_view tmpl) -> std::optional<std::string> {
        if (face_limit != 0 && result.faces.size() > face_limit)
            return fill_message(tmpl, {std::to_string(result.faces.size()), std::to_string(face_limit)});
        return std::nullopt;
    };
    for (std::uint64_t i = 1; i < count; ++i) {
        Mesh copy = clone_mesh(base);
        place(copy, i);
        const BoundingBox box = bounding_box(copy.positions);
        bool overlap = false;
        // The new box is compared with the box of each earlier copy; a single box around the whole
        // result would also report contact in the gaps between copies.
        if (unite)
            for (const BoundingBox& b : boxes)
                if (boxes_touch(box, b)) {
                    overlap = true;
                    break;
                }
        if (overlap) {
            // One union is counted per overlapping copy, however many boxes it meets, and the 65th
            // is refused before the boolean runs.
            if (++unions > MAX_ARRAY_UNIONS)
                return plexa::unexpected(fill_message(texts.unions, {std::to_string(MAX_ARRAY_UNIONS)}));
            // The union takes in the whole result so far, because the copy may meet several
            // earlier ones.
            auto united = boolean_mesh(result, copy, BooleanOp::Union, std::nullopt, source_id);
            if (!united) return united;
            result = std::move(*united);
            if (auto e = over_limit(texts.union_faces)) return plexa::unexpected(std::move(*e));
        } else {
            append_mesh(result, copy);
            if (auto e = over_limit(texts.faces)) return plexa::unexpected(std::move(*e));
        }
        boxes.push_back(box);
    }
    return result;
}

} // namespace

plexa::expected<Mesh, std::string> linear_array(const Mesh& mesh, std::uint64_t count, const Vec3& step, bool unite,
                                                std::uint64_t face_limit, std::int32_t source_id) {
    if (count == 0) return plexa::unexpected(std::string(kCountZero));
    if (count > MAX_ARRAY_COPIES)
        return plexa::unexpected(
            fill_message(kCountLimit, {std::to_string(count), std::to_string(MAX_ARRAY_COPIES)}));
    if (!std::isfinite(step[0]) || !std::isfinite(step[1]) || !std::isfinite(step[2]))
        return plexa::unexpected(std::string(kStepFinite));
    auto place = [&](Mesh& copy, std::uint64_t i) {
        // The offset is the index times the step: with a step of 2, copy 3 moves by 6.
        const double f = static_cast<double>(i);
        for (Vec3& p : copy.positions) p = p + Vec3{f * step[0], f * step[1], f * step[2]};
    };
    return place_copies(mesh, count, unite, face_limit, source_id, place, kLinearTexts);
}

plexa::expected<Mesh, std::string> radial_array(const Mesh& mesh, std::uint64_t count, double radius, char32_t axis,
                                                bool unite, std::uint64_t face_limit, std::int32_t source_id) {
    if (count == 0) return plexa::unexpected(std::string(kRadialCountZero));
    if (!std::isfinite(radius)) return plexa::unexpected(std::string(kRadialRadius));
    const auto k = axis_index(axis);
    if (!k) return plexa::unexpected(fill_message(kRadialAxis, {axis_text(axis)}));
    if (count > MAX_ARRAY_COPIES)
        return plexa::unexpected(
            fill_message(kRadialCountLimit, {std::to_string(count), std::to_string(MAX_ARRAY_COPIES)}));
    Mesh base = clone_mesh(mesh);
    // Shifting the base before the loop puts copy 0 on the circle too. The radius is added to the
    // positions the mesh already has, so an off-centre mesh keeps its own offset.
    if (std::abs(radius) > 1e-12) {
        const int along = *k == 0 ? 1 : 0;  // +Y for the x axis, +X for the y and z axes
        for (Vec3& p : base.positions) p[along] += radius;
    }
    const int a = *k;
    auto place = [&](Mesh& copy, std::uint64_t i) {
        // Dividing by the count spreads the copies over the full turn without the last landing on
        // the first: four copies stand at 0, 90, 180 and 270 degrees.
        const double degrees = static_cast<double>(i) * 360.0 / static_cast<double>(count);
        const double angle = degrees * (std::numbers::pi / 180.0);
        const double c = std::cos(angle), s = std::sin(angle);
        // A right-handed turn about the chosen axis, whose own coordinate is kept. About z, a
        // quarter turn takes (r, 0, 0) to (0, r, 0).
        for (Vec3& p : copy.positions) {
            const Vec3 q = p;
            if (a == 0) p = {q[0], q[1] * c - q[2] * s, q[1] * s + q[2] * c};
            else if (a == 1) p = {q[0] * c + q[2] * s, q[1], -q[0] * s + q[2] * c};
            else p = {q[0] * c - q[1] * s, q[0] * s + q[1] * c, q[2]};
        }
    };
    return place_copies(base, count, unite, face_limit, source_id, place, kRadialTexts);
}

} // namespace plexa
