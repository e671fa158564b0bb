/*
 * Checks how a mesh is turned into GLB vertex data before any encoding: one primitive for each
 * material that has triangles, with corners welded where their vertex data agree. Each test builds
 * a small mesh, sets the field of interest and inspects the arrays that come back. Expected
 * positions are in glTF axes, (x, z, -y) of the engine's, multiplied by the scale argument. Vertex
 * counts carry much of the evidence, as they show which corners were welded.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core_meshes.hpp"
#include "plexa-core/export/glb_mesh.hpp"

using namespace plexa;
using namespace plexa::test;

namespace {

Material named(std::string name) {
    Material m = default_material();
    m.name = std::move(name);
    return m;
}

// With the centre at the origin, the signs of a corner's coordinates give the outward direction,
// which the normal checks rely on.
Mesh centred_cube_mm() { return unit_cube(10, {-5, -5, -5}); }

bool axis_aligned(const std::array<float, 3>& n) {
    int ones = 0;
    // One component near 1 or -1 is enough, as the other two of a unit vector must then be near
    // zero.
    for (float c : n) ones += std::fabs(std::fabs(c) - 1.0f) < 1e-6f;
    return ones == 1;
}

bool diagonal(const std::array<float, 3>& n, const std::array<float, 3>& p) {
    // Averaging three perpendicular sides gives components of 1/sqrt(3), about 0.577, each signed
    // like the corner's own coordinate. This holds only for a cube centred on the origin.
    for (int a = 0; a < 3; ++a)
        if (std::fabs(n[a] - std::copysign(1.0f / std::sqrt(3.0f), p[a])) > 1e-6f) return false;
    return true;
}

} // namespace

TEST(GlbMesh, FlatCubeInMetresAndGltfAxes) {
    const auto prims = prepare_glb_mesh(centred_cube_mm(), 0.001);
    ASSERT_EQ(prims.size(), 1u);
    const GlbPrimitive& p = prims[0];
    EXPECT_EQ(p.positions.size(), 24u) << "three vertices per corner: one per side";
    // Six sides of two triangles with three corners each.
    EXPECT_EQ(p.indices.size(), 36u);
    for (std::size_t i = 0; i < p.positions.size(); ++i) {
        for (float c : p.positions[i]) EXPECT_EQ(std::fabs(c), 0.005f);
        EXPECT_TRUE(axis_aligned(p.normals[i]));
        // The normal points away from the centre along one axis.
        for (int a = 0; a < 3; ++a)
            if (p.normals[i][a] != 0) {
                EXPECT_EQ(std::signbit(p.normals[i][a]), std::signbit(p.positions[i][a]));
            }
    }
    EXPECT_EQ(p.min, (std::array<float, 3>{-0.005f, -0.005f, -0.005f}));
    EXPECT_EQ(p.max, (std::array<float, 3>{0.005f, 0.005f, 0.005f}));

    // Engine (1, 2, 3) becomes glTF (1, 3, -2).
    Mesh tri;
    tri.positions = {{1, 2, 3}, {2, 2, 3}, {1, 3, 3}};
    push_face(tri, {0, 1, 2}, 1);
    const auto t = prepare_glb_mesh(tri, 1.0);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].positions[0], (std::array<float, 3>{1, 3, -2}));
    // The triangle winds counter-clockwise in a plane of constant z, so its engine normal is +Z,
    // which becomes +Y. This comparison treats -0 and 0 as equal.
    EXPECT_EQ(t[0].normals[0], (std::array<float, 3>{0, 1, -0.0f}));
}

TEST(GlbMesh, SmoothingAngles) {
    struct Case {
        std::optional<double> angle;
        bool blended;
        std::size_t vertices;
    };
    // 180 and 100 blend the three sides at every corner (normals along the diagonal); corners
    // of different sides stay apart where their projected UVs differ (16 of them). 30 keeps
    // the flat normals at the 90-degree edges.
    for (const Case c : {Case{180.0, true, 16}, Case{100.0, true, 16}, Case{30.0, false, 24}}) {
        SCOPED_TRACE(*c.angle);
        Mesh cube = centred_cube_mm();
        cube.smooth_angle = c.angle;
        const auto prims = prepare_glb_mesh(cube, 0.001);
        ASSERT_EQ(prims.size(), 1u);
        // Blended corners at one point have equal normals, so only their UVs can keep them apart,
        // and 8 of the 24 flat vertices disappear.
        EXPECT_EQ(prims[0].positions.size(), c.vertices);
        for (std::size_t i = 0; i < prims[0].positions.size(); ++i)
            EXPECT_TRUE(c.blended ? diagonal(prims[0].normals[i], prims[0].positions[i])
                                  : axis_aligned(prims[0].normals[i]));
    }
}

TEST(GlbMesh, MaterialBuckets) {
    Mesh m = unit_cube();
    m.materials = {named("a"), named("b"), named("c")};
    // Faces 0 and 1 both end up in material 2 and the other four stay in material 0, hence the 4
    // and 2 sides of 6 indices below.
    m.faces[0].material_index = 9;  // beyond the list: last material
    m.faces[1].material_index = 2;
    const auto prims = prepare_glb_mesh(m, 1.0);
    ASSERT_EQ(prims.size(), 2u) << "material 1 has no triangles and no primitive";
    EXPECT_EQ(prims[0].material, 0u);
    EXPECT_EQ(prims[0].indices.size(), 4u * 6);
    EXPECT_EQ(prims[1].material, 2u);
    EXPECT_EQ(prims[1].indices.size(), 2u * 6);

    // A triangle whose corners weld into two vertices is dropped, and with it its material.
    Mesh collapsed;
    // Points 0, 3 and 4 coincide, so the second triangle has only two distinct corners.
    collapsed.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}, {5, 5, 5}};
    collapsed.materials = {named("a"), named("x")};
    push_face(collapsed, {0, 1, 2}, 1);
    push_face(collapsed, {3, 4, 5}, 1);
    collapsed.faces[1].material_index = 1;
    const auto kept = prepare_glb_mesh(collapsed, 1.0);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].material, 0u);
}

TEST(GlbMesh, DegenerateFacesBorrowNeighbourNormals) {
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, 0.5, 0}, {7, 7, 7}, {8, 7, 7}, {9, 7, 7}};
    push_face(m, {0, 1, 2}, 1);
    push_face(m, {1, 3, 2}, 1);  // collinear, shares vertices 1 and 2
    push_face(m, {4, 5, 6}, 1);  // collinear, alone
    const auto prims = prepare_glb_mesh(m, 1.0);
    ASSERT_EQ(prims.size(), 1u);
    const GlbPrimitive& p = prims[0];
    ASSERT_EQ(p.positions.size(), 7u);
    // Zero area alone does not drop a triangle, so all three remain. With the borrowed normal,
    // points 1 and 2 weld across the first two triangles, which leaves 7 vertices instead of 9.
    EXPECT_EQ(p.indices.size(), 9u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(p.normals[i], (std::array<float, 3>{0, 1, -0.0f})) << i;
    // No neighbour at all: engine +Z, which is glTF +Y.
    for (std::size_t i = 4; i < 7; ++i) EXPECT_EQ(p.normals[i], (std::array<float, 3>{0, 1, -0.0f})) << i;
}

TEST(GlbMesh, FaceUvsAndWelding) {
    Mesh m = unit_cube();
    for (Face& f : m.faces) f.uvs = {{0, 0}, {1, 0}, {1, 1}, {-0.0f, NAN}};
    const auto prims = prepare_glb_mesh(m, 1.0);
    ASSERT_EQ(prims.size(), 1u);
    for (const auto& uv : prims[0].uvs)
        for (float c : uv) EXPECT_TRUE(std::isfinite(c)) << "non-finite UVs become 0";
    // The two triangles of a side use six corners, and the two pairs on their common diagonal
    // weld, leaving 4 per side.
    EXPECT_EQ(prims[0].positions.size(), 24u);
}
