// Linear and radial arrays, and the multi-operand booleans they resemble.
#include <gtest/gtest.h>

#include <limits>

#include "boolean_meshes.hpp"
#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/boolean/boolean_many.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/ops/array.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {
namespace {

using test::box;

TEST(LinearArray, TouchingCopiesUniteAndSeparateOnesAppend) {
    const Mesh cube = test::unit_cube();
    // The arguments after the step are the union flag, the face limit (0 means none) and the
    // source id for the result.
    const auto bar = linear_array(cube, 5, {1, 0, 0}, true, 0, 6);
    ASSERT_TRUE(bar);
    const MeshStats s = mesh_stats(*bar);
    EXPECT_EQ(s.components, 1u);
    EXPECT_TRUE(s.watertight);
    EXPECT_NEAR(s.signed_volume, 5, 1e-12);
    for (const Face& f : bar->faces) EXPECT_TRUE(f.source_id == 6 || f.source_id == 1);

    // A gap of 2e-5 is enough to keep neighbours apart despite the union flag, so all 5 x 6 faces
    // survive.
    const auto apart = linear_array(cube, 5, {1.00002, 0, 0}, true, 0, 6);
    ASSERT_TRUE(apart);
    EXPECT_EQ(mesh_stats(*apart).components, 5u);
    EXPECT_EQ(apart->faces.size(), 30u);

    // Without the union flag overlapping copies are appended as they are.
    const auto overlapping = linear_array(cube, 3, {0.5, 0, 0}, false, 0, 6);
    EXPECT_EQ(overlapping->faces.size(), 18u);
    // Copies are appended whole and in order, so index 8 is the first corner of the second
    // 8-corner cube.
    EXPECT_EQ(overlapping->positions[8], (Vec3{0.5, 0, 0}));
}

TEST(LinearArray, Limits) {
    const Mesh cube = test::unit_cube();
    EXPECT_EQ(linear_array(cube, 0, {1, 0, 0}, true, 0, 1).error(), "array count must be >= 1");
    EXPECT_EQ(linear_array(cube, 257, {2, 0, 0}, true, 0, 1).error(), "array count 257 exceeds limit (256)");
    EXPECT_EQ(linear_array(cube, 256, {2, 0, 0}, true, 0, 1)->faces.size(), 256u * 6);
    EXPECT_EQ(linear_array(cube, 2, {2, 0, 0}, true, 10, 1).error(),
              "array exceeded face limit (12 > 10); reduce count or simplify input");
    // The limit of 1 is below the cube's own 6 faces, yet a single copy is not checked against it.
    EXPECT_EQ(linear_array(cube, 1, {2, 0, 0}, true, 1, 1)->faces.size(), 6u);  // count 1 never fails
    // Overlapping copies fail with a different text from separate ones; only its first 26
    // characters are compared, which leaves the face count open.
    EXPECT_EQ(linear_array(cube, 2, {0.5, 0, 0}, true, 5, 1).error().substr(0, 26), "array union exceeded face ");
    EXPECT_FALSE(linear_array(cube, 2, {std::numeric_limits<double>::infinity(), 0, 0}, true, 0, 1));
    // 66 mutually overlapping copies: the 65th union is refused.
    EXPECT_EQ(linear_array(cube, 66, {0.001, 0, 0}, true, 0, 1).error(),
              "overlapping array CSG unions exceed limit (64); separate instances or reduce count");
}

TEST(RadialArray, PlacementAndTexts) {
    const Mesh cube = box({-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5});
    const auto ring = radial_array(cube, 4, 10, U'z', true, 0, 1);
    ASSERT_TRUE(ring);
    ASSERT_EQ(ring->positions.size(), 32u);
    const Vec3 expected[] = {{10, 0, 0}, {0, 10, 0}, {-10, 0, 0}, {0, -10, 0}};
    for (std::size_t k = 0; k < 4; ++k) {
        // Separate copies keep their 8 corners in placement order, so each slice of 8 is one copy,
        // a quarter turn after the last.
        const BoundingBox b = bounding_box(std::span(ring->positions).subspan(8 * k, 8));
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(b.centre()[a], expected[k][a], 1e-12);
    }
    // An upper-case axis letter works too. About x the first copy sits on +y, and the second, half
    // a turn on, at y = -3.
    const auto about_x = radial_array(cube, 2, 3, U'X', true, 0, 1);
    EXPECT_NEAR(bounding_box(std::span(about_x->positions).first(8)).centre()[1], 3, 1e-12);
    EXPECT_NEAR(bounding_box(std::span(about_x->positions).subspan(8)).centre()[1], -3, 1e-12);

    // Radius 0 on a centred mesh: every copy overlaps copy 0 and is united.
    const auto star = radial_array(cube, 3, 0, U'z', true, 0, 1);
    EXPECT_EQ(mesh_stats(*star).components, 1u);
    EXPECT_EQ(count_edge_defects(star->faces), 0u);

    EXPECT_EQ(radial_array(cube, 0, 1, U'z', true, 0, 1).error(), "radial array count must be >= 1");
    EXPECT_EQ(radial_array(cube, 2, std::numeric_limits<double>::quiet_NaN(), U'z', true, 0, 1).error(),
              "radial array radius must be finite");
    EXPECT_EQ(radial_array(cube, 2, 1, U'w', true, 0, 1).error(), "invalid radial array axis 'w' (use x, y, or z)");
    EXPECT_EQ(radial_array(cube, 257, 1, U'z', true, 0, 1).error(), "radial array count 257 exceeds limit (256)");
    EXPECT_EQ(radial_array(cube, 2, 10, U'z', true, 11, 1).error(),
              "radial array exceeded face limit (12 > 11); reduce count or simplify input");
    // A single copy is still moved out to the radius, 10 - 0.5 = 9.5, and again ignores the face
    // limit.
    EXPECT_EQ(radial_array(cube, 1, 10, U'z', true, 1, 1)->positions[0], (Vec3{9.5, -0.5, -0.5}));
}

TEST(BooleanMany, MatchesTheSingleBooleans) {
    const Mesh plate = box({0, 0, 0}, {10, 2, 1});
    std::vector<Mesh> holes;
    // Each tool is 1 wide with 0.5 between neighbours, the last ending at x = 7.5, and passes
    // right through the plate, so each removes a volume of exactly 1.
    for (int i = 0; i < 5; ++i) holes.push_back(box({0.5 + 1.5 * i, 0.5, -1}, {1.5 + 1.5 * i, 1.5, 2}));
    const auto cut = boolean_many(plate, holes, BooleanOp::Difference, 2);
    ASSERT_TRUE(cut);
    EXPECT_NEAR(mesh_signed_volume(*cut), 20 - 5, 1e-9);
    EXPECT_EQ(count_edge_defects(cut->faces), 0u);
    // Searching backwards from position 0 can match only at the start, so this checks that no tag
    // begins with the prefix.
    for (const Face& f : cut->faces)
        for (const std::string& t : f.tags) EXPECT_NE(t.rfind("bool:", 0), 0u);

    // Overlapping tools never share a group and still unite correctly.
    const std::vector<Mesh> chain{box({9, 0, 0}, {11, 1, 1}), box({10.5, 0, 0}, {12, 1, 1})};
    const auto longer = boolean_many(plate, chain, BooleanOp::Union, 2);
    ASSERT_TRUE(longer);
    EXPECT_NEAR(mesh_signed_volume(*longer), 20 + 2, 1e-9);

    // Intersection goes tool by tool.
    const std::vector<Mesh> windows{box({-1, -1, -1}, {5, 5, 5}), box({2, -1, -1}, {20, 5, 5})};
    const auto both = boolean_many(plate, windows, BooleanOp::Intersection, 2);
    ASSERT_TRUE(both);
    EXPECT_NEAR(mesh_signed_volume(*both), 3 * 2 * 1, 1e-9);

    EXPECT_EQ(boolean_many(plate, {}, BooleanOp::Union, 2)->faces.size(), plate.faces.size());
    // With one tool the result must match the plain boolean exactly, down to the order of its
    // positions.
    const auto one = boolean_many(plate, std::span(holes).first(1), BooleanOp::Difference, 2);
    const auto single = boolean_mesh(plate, holes[0], BooleanOp::Difference, std::nullopt, 2);
    EXPECT_EQ(one->positions, single->positions);
}

} // namespace
} // namespace plexa
