#pragma once
// Moving a region of selected faces along one common direction. When the motion leads out of
// the part the region gets moved vertex copies and side walls ("cap" on the moved faces, "wall"
// on the sides); when it leads into the part the prism the region sweeps is cut out with the
// boolean engine, which makes a pocket (its floor "cap", its sides "wall", both also
// "bool:extrude"). The sign of the flux of the offset through the region decides.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plexa-core/face_selector.hpp"
#include "plexa-core/mesh.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/scene.hpp"

namespace plexa {

// Without a direction the region's average normal is used. The input is never changed.
plexa::expected<Mesh, std::string> extrude_faces(const Mesh& mesh, const FaceSelector& selector, double distance,
                                                 std::optional<Vec3> direction, std::int32_t source_id);

plexa::expected<MeshStats, SceneError> compact_extrude(Scene& scene, std::string_view name,
                                                       const FaceSelector& selector, double distance,
                                                       std::optional<Vec3> direction = std::nullopt);

} // namespace plexa
