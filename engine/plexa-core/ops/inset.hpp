#pragma once
// Replacing selected faces by smaller copies of themselves, each surrounded by a band of "rim"
// quads. The inset face's edges run parallel to the old ones at a uniform distance (mitred
// corners) and the inset face can be lifted or sunk along the face normal. A face that cannot
// take a uniform border of the requested width is refused with the largest width it could take.
#include <cstdint>
#include <string>
#include <string_view>

#include "plexa-core/face_selector.hpp"
#include "plexa-core/mesh.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/scene.hpp"

namespace plexa {

plexa::expected<Mesh, std::string> inset_faces(const Mesh& mesh, const FaceSelector& selector, double amount,
                                               double depth, std::int32_t source_id);

plexa::expected<MeshStats, SceneError> compact_inset(Scene& scene, std::string_view name,
                                                     const FaceSelector& selector, double amount, double depth);

} // namespace plexa
