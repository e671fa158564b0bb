// The placement options every mesh-building builtin shares: rotation, position or copies (the
// copies that touch are united), bottom height.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/boolean/boolean_many.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-lang/builtin_support.hpp"

namespace plexa {
namespace {

constexpr std::size_t kMaxPlacements = 512;

void translate(Mesh& m, const Vec3& d) {
    for (Vec3& p : m.positions) p += d;
}

// The union of the copies in a balanced order: runs of copies by the batched union (apart copies
// close together grouped into one boolean), then the runs' results pairwise. Every boolean then
// reads a part of about the size of what it adds, instead of the whole result grown so far, so
// the work grows with n log n copies rather than n².
plexa::expected<Mesh, std::string> unite_copies(std::span<Mesh> copies, std::int32_t source_id) {
    constexpr std::size_t run = 8;
    if (copies.size() <= run) {
        if (copies.size() == 1) return std::move(copies.front());
        return boolean_many(copies.front(), copies.subspan(1), BooleanOp::Union, source_id);
    }
    const std::size_t half = (copies.size() / run + 1) / 2 * run;
    auto first = unite_copies(copies.first(half), source_id);
    if (!first) return first;
    auto second = unite_copies(copies.subspan(half), source_id);
    if (!second) return second;
    return boolean_mesh(*first, *second, BooleanOp::Union, std::nullopt, source_id);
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
                std::vector<Mesh> copies(points->size(), m);
                for (std::size_t i = 0; i < copies.size(); ++i) translate(copies[i], (*points)[i]);
                if (m.faces.empty()) {
                    // Copies without faces never join: the last one stands for the result.
                    m = std::move(copies.back());
                } else {
                    auto united = unite_copies(copies, call.source_id);
                    if (!united) return plexa::unexpected(call.wrap(united.error()));
                    m = std::move(*united);
                }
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
