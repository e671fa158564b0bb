#pragma once
// Edge bevels, by three strategies tried in order: on a straight prism with the `Vertical`
// selector the outline's corners are cut or rounded and the outline extruded again; with a rim
// selector a layered prism is rebuilt with rounded rims; every other case (and every case where
// those two do not apply) is the one-segment generic chamfer, with a note when more segments
// were asked for. Rounded bevels (2 to 8 segments) exist only on the first two paths.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plexa-core/edge_selector.hpp"
#include "plexa-core/mesh.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/scene.hpp"

namespace plexa {

inline constexpr unsigned kMaxBevelSegments = 8;

struct BevelResult {
    Mesh mesh;
    std::optional<std::string> note;  // the fallback note of the generic path
};

// `segments` 0 counts as 1, above 8 as 8. The input is never changed.
plexa::expected<BevelResult, std::string> bevel_edges(const Mesh& mesh, const EdgeSelector& selector, double width,
                                                      std::uint64_t segments, std::int32_t source_id);

// The compact command: the note is dropped.
plexa::expected<MeshStats, SceneError> compact_bevel(Scene& scene, std::string_view name, const EdgeSelector& selector,
                                                     double width, std::uint64_t segments);

} // namespace plexa
