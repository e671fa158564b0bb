#pragma once
// Turning a Mesh into GLB-ready primitives: triangles, one normal and one UV per vertex, equal
// corners welded, one primitive per material, in glTF axes (the engine's (x, y, z) becomes
// (x, z, −y)) and in metres. Both GLB encoders take their geometry from here.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "plexa-core/mesh.hpp"

namespace plexa {

struct GlbPrimitive {
    std::vector<std::array<float, 3>> positions;  // glTF axes, metres
    std::vector<std::array<float, 3>> normals;    // unit length, glTF axes
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::uint32_t> indices;           // three per triangle, into this primitive
    std::size_t material = 0;                     // index into the mesh's materials
    std::array<float, 3> min{}, max{};            // bounds of this primitive's positions
};

// Pure; never fails. Primitives come in material order; a material without triangles has none.
std::vector<GlbPrimitive> prepare_glb_mesh(const Mesh& mesh, double metres_per_unit);

} // namespace plexa
