// Part transforms and placement, mirror and bisect.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "boolean_meshes.hpp"
#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/ops/bisect.hpp"
#include "plexa-core/ops/mirror.hpp"
#include "plexa-core/ops/transform.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {
namespace {

using test::box;
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// The part holds its own copy of the mesh, so the caller's mesh stays unchanged as the reference
// for later comparisons.
Scene scene_with(const Mesh& m) {
    Scene s;
    s.parts["p"] = std::make_shared<const Mesh>(m);
    return s;
}

TEST(CompactTransform, ScaleRotateTranslateAndStore) {
    const Mesh cube = test::unit_cube();
    {
        // The comparison is exact, and 1 + 1e-13 is distinct from 1 in a double, so a factor this
        // close to 1 must leave the stored coordinates untouched.
        Scene s = scene_with(cube);
        ASSERT_TRUE(compact_transform(s, "p", {0, 0, 0}, {0, 0, 0}, {1, 1, 1 + 1e-13}));
        EXPECT_EQ((*get_part(s, "p"))->positions, cube.positions);
    }
    {
        Scene s = scene_with(cube);
        // Negating one axis turns a closed mesh inside out. The volume stays positive only if the
        // winding of the faces is reversed as well.
        const auto stats = compact_transform(s, "p", {0, 0, 0}, {0, 0, 0}, {-1, 1, 1});
        ASSERT_TRUE(stats);
        EXPECT_GT(stats->signed_volume, 0);
        EXPECT_EQ((*get_part(s, "p"))->positions[1], (Vec3{-1, 0, 0}));
    }
    {
        Scene s = scene_with(cube);
        // Angles are in degrees. The results are compared with a tolerance because the cosine of
        // 90 degrees does not come out as exactly zero in floating point.
        ASSERT_TRUE(compact_transform(s, "p", {5, 0, 0}, {90, 0, 0}, {1, 1, 1}));
        const Vec3 q = (*get_part(s, "p"))->positions[2];  // (0, 1, 0) → (0, 0, 1), then +5 in x
        EXPECT_NEAR(q[0], 5, 1e-12);
        EXPECT_NEAR(q[1], 0, 1e-12);
        EXPECT_NEAR(q[2], 1, 1e-12);
    }
}

TEST(CompactTransform, RefusedValuesLeaveThePart) {
    // A scale factor of 1e-9 is refused just like zero, and the message writes it out in full
    // decimals. The move and rotate rows keep a valid scale, so each reaches its own message.
    struct Case {
        Vec3 t, r, s;
        const char* text;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 0}, {0, 1, 1}, "operation failed: scale requires non-zero finite axes (sx=0, sy=1, sz=1)"},
        {{0, 0, 0}, {0, 0, 0}, {1, 1e-9, 2}, "operation failed: scale requires non-zero finite axes (sx=1, sy=0.000000001, sz=2)"},
        {{0, 0, 0}, {0, 0, 0}, {nan, inf, -inf}, "operation failed: scale requires non-zero finite axes (sx=NaN, sy=inf, sz=-inf)"},
        {{inf, 0, 0}, {0, 0, 0}, {1, 1, 1}, "operation failed: move requires finite offsets (dx=inf, dy=0, dz=0)"},
        {{0, 0, 0}, {0, nan, 0}, {1, 1, 1}, "operation failed: rotate requires finite angles (rx=0, ry=NaN, rz=0)"},
    };
    for (const Case& c : cases) {
        Scene s = scene_with(test::unit_cube());
        // Handles are compared, not coordinates: after a refusal the scene must still hold the
        // very same mesh object, not an equal copy.
        const MeshHandle before = s.parts["p"];
        const auto r = compact_transform(s, "p", c.t, c.r, c.s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.text);
        EXPECT_EQ(s.parts["p"], before);
    }
    Scene s;
    EXPECT_EQ(compact_transform(s, "x", {1, 0, 0}, {0, 0, 0}, {1, 1, 1}).error().text(),
              "unknown part 'x' (existing parts: none)");
}

// Axis letters and mode words are accepted in either case, and words such as "Top", "front" and
// "MIDDLE" stand for max, min and center. The chosen point of the box lands on the value: for
// "Top" at 0 the maximum 6 moves by -6, taking the minimum from 2 to -4.
TEST(AlignAndPlace, MovesOneAxisOnly) {
    struct Case {
        char32_t axis;
        const char* mode;
        double value;
        Vec3 lo;  // expected box minimum after the move, box spanning (0,0,2)..(1,1,6)
    } cases[] = {
        {U'Z', "Top", 0, {0, 0, -4}},
        {U'z', "center", 0, {0, 0, -2}},  // spans 2..6: moved by -4
        {U'x', "front", 3, {3, 0, 2}},
        {U'y', "MIDDLE", 1, {0, 0.5, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Mesh m = box({0, 0, 2}, {1, 1, 6});
        ASSERT_TRUE(align_to_value(m.positions, c.axis, c.mode, c.value));
        EXPECT_EQ(bounding_box(m.positions).min, c.lo);
    }
    Mesh m = box({0, 0, 2}, {1, 1, 6});
    EXPECT_EQ(align_to_value(m.positions, U'q', "min", 0).error(), "invalid align axis 'q' (use x, y, z)");
    // The axis is a full code point, so a letter outside ASCII must come back whole in the
    // message.
    EXPECT_EQ(align_to_value(m.positions, U'é', "min", 0).error(), "invalid align axis 'é' (use x, y, z)");
    EXPECT_EQ(align_to_value(m.positions, U'x', "Sideways", 0).error(), "invalid align mode 'Sideways' (use min, center, max)");
    EXPECT_FALSE(align_to_value(m.positions, U'x', "min", nan));
    std::vector<Vec3> none;
    EXPECT_TRUE(align_to_value(none, U'q', "nonsense", 0));  // nothing to move: nothing examined

    // A NaN coordinate is ignored by the box but moved like the others.
    std::vector<Vec3> pts{{0, 0, 1}, {nan, 0, 3}};
    // The base ends at z = 10 and the gap is 0.5, while the lowest point is at z = 1, so
    // everything rises by 9.5: 1 becomes 10.5 and 3 becomes 12.5. The base's different x and y
    // position has no effect.
    ASSERT_TRUE(place_on_top(pts, box({5, 5, 0}, {6, 6, 10}).positions, 0.5));
    EXPECT_EQ(pts[0], (Vec3{0, 0, 10.5}));
    EXPECT_TRUE(std::isnan(pts[1][0]));
    EXPECT_EQ(pts[1][2], 12.5);
    EXPECT_FALSE(place_on_top(pts, box({5, 5, 0}, {6, 6, 10}).positions, inf));
}

TEST(Mirror, CopyAloneOrUnited) {
    // With the flag off only the reflection is returned: x from 1..2 becomes -2..-1. The positive
    // volume shows that the winding was reversed along with the coordinates.
    const auto alone = mirror_mesh(box({1, 0, 0}, {2, 1, 1}), U'x', false, 4);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->positions.size(), 8u);
    EXPECT_EQ(bounding_box(alone->positions).min[0], -2);
    EXPECT_GT(mesh_signed_volume(*alone), 0);

    // The box spans x from -1 to 2 and its reflection from -2 to 1, so they overlap. The union is
    // 4 long with a 1 by 1 section, giving volume 4; merely joining the two meshes would give 6.
    const auto united = mirror_mesh(box({-1, 0, 0}, {2, 1, 1}), U'X', true, 4);
    ASSERT_TRUE(united);
    EXPECT_EQ(bounding_box(united->positions).min[0], -2);
    EXPECT_EQ(bounding_box(united->positions).max[0], 2);
    EXPECT_NEAR(mesh_signed_volume(*united), 4, 1e-12);
    EXPECT_EQ(count_edge_defects(united->faces), 0u);
    bool tagged = false;
    for (const Face& f : united->faces) tagged = tagged || face_has_tag(f, "bool:mirror");
    EXPECT_TRUE(tagged);

    EXPECT_TRUE(mirror_mesh(test::unit_cube(), U'Y', false, 1));
    EXPECT_EQ(mirror_mesh(test::unit_cube(), U'w', false, 1).error(), "invalid mirror axis 'w' (use x, y, z)");

    // The compact command always unites: a part touching the plane becomes one solid.
    Scene s = scene_with(box({0, 0, 0}, {1, 1, 1}));
    // The box and its reflection share only the face at z = 0. One component with volume 2 shows
    // that they were fused there and not just placed side by side.
    const auto stats = compact_mirror(s, "p", U'z');
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->components, 1u);
    EXPECT_NEAR(stats->signed_volume, 2, 1e-12);
    // The counter advances on every call made here, including the refused one below, so a failed
    // mirror still uses up a number.
    EXPECT_EQ(s.source_counter, 1);
    EXPECT_EQ(compact_mirror(s, "p", U'q').error().text(), "operation failed: invalid mirror axis 'q' (use x, y, z)");
    EXPECT_EQ(s.source_counter, 2);
}

TEST(Bisect, KeepsOneSideAndTagsTheCap) {
    const Mesh cube = box({-1, -1, -1}, {1, 1, 1});
    // With the flag off, the side the normal points to is removed. The cube has volume 8 and the
    // cut at z = 0 leaves the lower half, 4.
    const auto upper_removed = bisect_mesh(cube, {0, 0, 1}, 0, false, 3);
    ASSERT_TRUE(upper_removed);
    EXPECT_NEAR(mesh_signed_volume(*upper_removed), 4, 1e-12);
    EXPECT_EQ(bounding_box(upper_removed->positions).max[2], 0);
    std::size_t caps = 0;
    // The number of cap faces is left open, since it depends on how the cut is divided into faces.
    // Each one must carry both tags and the source id given in the call.
    for (const Face& f : upper_removed->faces)
        if (face_has_tag(f, "bisect_cap")) {
            ++caps;
            EXPECT_TRUE(face_has_tag(f, "bool:bisect"));
            EXPECT_EQ(f.source_id, 3);
        }
    EXPECT_GT(caps, 0u);
    // With the flag on, the side the normal points to is kept. The normal need not have unit
    // length.
    const auto lower_removed = bisect_mesh(cube, {0, 0, 5}, 0, true, 3);
    ASSERT_TRUE(lower_removed);
    EXPECT_EQ(bounding_box(lower_removed->positions).min[2], 0);

    // The flipped normal with the flag off removes what the normal with the flag on removes; with
    // an offset they cut at different planes.
    const auto a = bisect_mesh(cube, {0, 0, -1}, 0.5, false, 1);
    const auto b = bisect_mesh(cube, {0, 0, 1}, 0.5, true, 1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(bounding_box(a->positions).min[2], -0.5);
    EXPECT_EQ(bounding_box(b->positions).min[2], 0.5);

    // A length of 1e-16 counts as zero, and a NaN component is refused with the same message.
    for (Vec3 n : {Vec3{0, 0, 0}, Vec3{0, 0, 1e-16}, Vec3{0, nan, 1}})
        EXPECT_EQ(bisect_mesh(cube, n, 0, false, 1).error(), "bisect plane normal cannot be zero");
    EXPECT_FALSE(bisect_mesh(cube, {0, 0, 1}, inf, false, 1));
}

TEST(Bisect, CutterReachesPastTheMesh) {
    const Mesh tiny = box({0, 0, 0}, {0.1, 0.1, 0.1});
    const Mesh cutter = bisect_cutter(tiny, {0, 0, 1}, 0.05, false, 2);
    // Face ids start at 1, so the face at index 5 has id 6.
    ASSERT_EQ(cutter.faces.size(), 6u);
    EXPECT_EQ(cutter.faces[0].tags, (FaceTags{"bisect_cap"}));
    EXPECT_EQ(cutter.faces[5].face_id, 6u);
    EXPECT_NEAR(mesh_signed_volume(cutter), 64, 1e-9);  // edge 4: the diagonal is raised to 1
    // The cutter starts on the plane at 0.05 and extends its full edge of 4 along the normal, to
    // 4.05, so it covers the side to be removed.
    const BoundingBox b = bounding_box(cutter.positions);
    EXPECT_NEAR(b.min[2], 0.05, 1e-15);
    EXPECT_NEAR(b.max[2], 4.05, 1e-12);
}

} // namespace
} // namespace plexa
