// The placement options every mesh-building builtin shares: rotation, position or copies (the
// copies that touch are united), bottom height.
#include <optional>
#include <string>

#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-lang/builtin_support.hpp"

namespace plexa {
namespace {

constexpr std::size_t kMaxPlacements = 512;

void translate(Mesh& m, const Vec3& d) {
    for (Vec3& p : m.positions) p += d;
}

// Boxes touch or overlap on all three axes once the first is widened by 1e-5.
bool boxes_meet(const BoundingBox& a, const BoundingBox& b) {
    if (!a.valid() || !b.valid()) return false;
    for (int k = 0; k < 3; ++k)
        if (a.min[k] - 1e-5 > b.max[k] || b.min[k] > a.max[k] + 1e-5) return false;
    return true;
}

} // namespace

plexa::expected<std::optional<double>, std::string> keyword_number(const BuiltinCall& call,
                                                                   std::initializer_list<ArgSource> chain) {
    const Value* v = call.first_of(chain);
    if (!v) return std::optional<double>();
    if (!v->is_num()) return plexa::unexpected(fill_message("{}: expected number", {call.ctx}));
    return std::optional<double>(v->num());
}

plexa::expected<Value, std::string> apply_placement(BuiltinCall& call, Mesh m, PlacementRules rules) {
    if (const Value* rot = call.first_of({ArgSource::kw("rot"), ArgSource::kw("rotate")})) {
        PLEXA_TRY(angles, expect_vec3(*rot, call.ctx));
        rotate_points_euler(m.positions, (*angles)[0], (*angles)[1], (*angles)[2]);
    }
    if (rules.position) {
        if (const Value* at = call.first_of({ArgSource::kw("at"), ArgSource::kw("center")})) {
            PLEXA_TRY(points, expect_points(*at, call.ctx));
            if (points->size() > kMaxPlacements)
                return plexa::unexpected(
                    fill_message("{}: at=[...] count {} exceeds limit ({})",
                                 {call.ctx, std::to_string(points->size()), std::to_string(kMaxPlacements)}));
            if (points->size() == 1) {
                translate(m, points->front());
            } else if (points->size() > 1) {
                Mesh result;
                for (const Vec3& p : *points) {
                    Mesh copy = m;
                    translate(copy, p);
                    if (result.faces.empty()) {
                        result = std::move(copy);
                    } else if (boxes_meet(bounding_box(result.positions), bounding_box(copy.positions))) {
                        auto united =
                            boolean_mesh(result, copy, BooleanOp::Union, std::nullopt, call.source_id);
                        if (!united) return plexa::unexpected(call.wrap(united.error()));
                        result = std::move(*united);
                    } else {
                        append_mesh(result, copy);
                    }
                }
                m = std::move(result);
            }
        }
    }
    if (rules.bottom) {
        PLEXA_TRY(z0, keyword_number(call, {ArgSource::kw("z0")}));
        if (*z0 && !m.positions.empty()) {
            const BoundingBox box = bounding_box(m.positions);
            if (box.valid())
                for (Vec3& p : m.positions) p[2] += **z0 - box.min[2];
        }
    }
    return Value::from_mesh(std::move(m));
}

} // namespace plexa
