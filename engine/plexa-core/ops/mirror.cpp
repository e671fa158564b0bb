/*
 * One coordinate is scaled by -1 on a clone, and the clone is returned alone or united with the
 * untouched input by the boolean engine. An axis that axis_index rejects is an error either way.
 */
#include "plexa-core/ops/mirror.hpp"

#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/ops/compact_glue.hpp"
#include "plexa-core/ops/axis.hpp"

namespace plexa {

namespace {

constexpr std::string_view kMirrorAxis = "invalid mirror axis '{}' (use x, y, z)";
constexpr std::string_view kMirrorTag = "mirror";

} // namespace

plexa::expected<Mesh, std::string> mirror_mesh(const Mesh& mesh, char32_t axis, bool unite, std::int32_t source_id) {
    Mesh copy = clone_mesh(mesh);
    const auto k = axis_index(axis);
    if (!k) return plexa::unexpected(fill_message(kMirrorAxis, {axis_text(axis)}));
    Vec3 factors{1.0, 1.0, 1.0};
    // With axis x the factors are (-1, 1, 1), so a vertex at (2, 3, 4) goes to (-2, 3, 4).
    factors[*k] = -1.0;
    scale_mesh(copy, factors);
    if (!unite) return copy;
    return boolean_mesh(mesh, copy, BooleanOp::Union, kMirrorTag, source_id);
}

plexa::expected<MeshStats, SceneError> compact_mirror(Scene& scene, std::string_view name, char32_t axis) {
    return compact_apply(scene, name,
                         [&](const Mesh& mesh, std::int32_t source_id) { return mirror_mesh(mesh, axis, true, source_id); });
}

} // namespace plexa
