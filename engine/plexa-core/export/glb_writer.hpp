#pragma once
// The engine's GLB files (binary glTF 2.0), built entirely in memory.
//  - encode_glb: one mesh as one node; JSON from fixed templates, members in a fixed order,
//    numbers as the shortest positional form of their 32-bit value (1, 0.78, -0).
//  - encode_scene_glb: one node per part, one glTF mesh per distinct shared mesh, one material
//    pool; members in ascending key order, numbers widened to 64 bits in the JSON number form
//    (1.0, 0.800000011920929, 4.999999873689376e-6).
// Both declare "plexa_yup": true in the asset extras: the geometry is already Y up, in metres.
#include <cstdint>
#include <string>
#include <vector>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/units.hpp"
#include "plexa-core/vec3.hpp"

namespace plexa {

struct ScenePartEntry {
    std::string name;
    MeshHandle mesh;   // parts holding the same object share one glTF mesh
    Vec3 offset{};     // scene unit, engine axes; written as a node translation when not ~0
};

plexa::expected<std::vector<std::uint8_t>, std::string> encode_glb(const Mesh& mesh, Unit unit);
plexa::expected<std::vector<std::uint8_t>, std::string> encode_scene_glb(
    const std::vector<ScenePartEntry>& entries, Unit unit);

} // namespace plexa
