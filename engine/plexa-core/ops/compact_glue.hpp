#pragma once
// What every compact-dialect command that reshapes one part does around its operation: look the
// part up (an unknown name is passed through), draw the next source id (it stays drawn when the
// operation fails), run the operation on the stored mesh, wrap its error text, and store the
// result back under the same name through the part commit.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "plexa-core/mesh.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/scene.hpp"

namespace plexa {

// `op(const Mesh&, std::int32_t source_id)` returns plexa::expected<Mesh, std::string>.
template <class Op>
plexa::expected<MeshStats, SceneError> compact_apply(Scene& scene, std::string_view name, Op&& op) {
    auto part = get_part(scene, name);
    if (!part) return plexa::unexpected(std::move(part.error()));
    const std::int32_t source_id = next_source_id(scene);
    plexa::expected<Mesh, std::string> result = std::forward<Op>(op)(**part, source_id);
    if (!result) return plexa::unexpected(SceneError::operation_failed(std::move(result.error())));
    return store_part(scene, name, std::move(*result));
}

} // namespace plexa
