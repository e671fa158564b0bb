// Inset: mitred inner loops with "rim" borders, the width limit and the per-face refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "boolean_meshes.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/ops/inset.hpp"
#include "plexa-core/primitives/solids.hpp"
#include "plexa-core/volume.hpp"
#include "shapes_fixtures.hpp"

namespace plexa {
namespace {

using test::error_of;

FaceSelector sel(std::string_view text) { return *parse_face_selector(text); }

// One flat face in the z = 0 plane (facing up), on its own.
Mesh single_face(std::vector<Vec3> corners) {
    Mesh m;
    VertexIndices vi;
    for (const Vec3& p : corners) {
        // The index is taken before the point is added, so it names the new point. Equal corners
        // are not merged, which lets the Refusals test build a face with a zero-length edge.
        // Corners must run counter-clockwise seen from above for the face to look up.
        vi.push_back(m.positions.size());
        m.positions.push_back(p);
    }
    push_face(m, vi, 1, "panel");
    return m;
}

TEST(Inset, TopOfACube) {
    Mesh cube = test::unit_cube();
    // The top gets texture coordinates only so that the check below can show the inset face drops
    // them.
    cube.faces[1].uvs.assign(4, Uv{0.5f, 0.5f});
    const auto out = inset_faces(cube, sel("top"), 0.25, 0, 8);
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(test::closed_outward(*out));
    // Five kept faces, four rim quads and the inset face.
    ASSERT_EQ(out->faces.size(), 10u);
    // Kept faces unchanged, the rim quads where the top was, then the inset face.
    EXPECT_EQ(out->faces[0].tags[0], "bottom");
    for (std::size_t k = 1; k <= 4; ++k) {
        const Face& rim = out->faces[k];
        EXPECT_EQ(std::vector<std::string>(rim.tags.begin(), rim.tags.end()), std::vector<std::string>{"rim"});
        EXPECT_EQ(rim.face_id, k);
        EXPECT_EQ(rim.source_id, 8);
        // The parallel sides are 1 and 0.5 and the height is 0.25, giving 0.1875 per rim. Four of
        // them plus the inner 0.25 cover the old unit top.
        EXPECT_NEAR(face_area(*out, k), (1 + 0.5) / 2 * 0.25, 1e-12);  // a trapezoid
    }
    const Face& inner = out->faces[5];
    EXPECT_EQ(std::vector<std::string>(inner.tags.begin(), inner.tags.end()), (std::vector<std::string>{"top", "inner"}));
    EXPECT_EQ(inner.face_id, 2u);
    EXPECT_TRUE(inner.uvs.empty());
    EXPECT_NEAR(face_area(*out, 5), 0.25, 1e-12);
    // Only the rims take new ids, 1 to 4; the inset face keeps the id of the top.
    EXPECT_EQ(out->next_face_id, 5u);
    // At depth 0 the face is only divided within its plane, so the volume stays 1.
    EXPECT_NEAR(mesh_signed_volume(*out), 1, 1e-12);

    // Depth lifts or sinks the inner square along the face normal.
    for (double depth : {0.1, -0.1}) {
        const auto lifted = inset_faces(cube, sel("top"), 0.25, depth, 1);
        ASSERT_TRUE(lifted) << lifted.error();
        EXPECT_TRUE(test::closed_outward(*lifted));
        for (std::size_t v : lifted->faces[5].vertex_indices) EXPECT_NEAR(lifted->positions[v][2], 1 + depth, 1e-12);
    }

    // Neighbouring faces each get their own rim; the rims meet along the old shared edge.
    const auto both = inset_faces(cube, sel("tag:top"), 0.2, 0, 1);
    // The second inset works on the result of the first, so the front face already borders a rim.
    // Each inset adds four faces: 6, 10, then 14.
    const auto two = inset_faces(*both, sel("tag:front"), 0.2, 0, 1);
    ASSERT_TRUE(two) << two.error();
    EXPECT_TRUE(test::closed_outward(*two));
    EXPECT_EQ(two->faces.size(), 14u);
}

TEST(Inset, WidthLimit) {
    const Mesh plate = make_box(2, 2, 2, 1);
    EXPECT_TRUE(inset_faces(plate, sel("top"), 0.999, 0, 1));
    // Borders from opposite sides of the 2 x 2 top meet at 1, and the limit itself is refused
    // because nothing would be left inside.
    EXPECT_EQ(error_of(inset_faces(plate, sel("top"), 1, 0, 1)),
              "inset: amount 1 does not fit face 0 (a uniform border on it must be narrower than 1.000000)");

    // This is the height of an equilateral triangle of side 1. Its inscribed circle has radius h /
    // 3 = 0.288675, the width at which the three borders meet.
    const double h = std::sqrt(3.0) / 2;
    const Mesh triangle = single_face({{0, 0, 0}, {1, 0, 0}, {0.5, h, 0}});
    EXPECT_TRUE(inset_faces(triangle, sel("all"), 0.2886, 0, 1));
    EXPECT_EQ(error_of(inset_faces(triangle, sel("all"), 0.3, 0, 1)),
              "inset: amount 0.3 does not fit face 0 (a uniform border on it must be narrower than 0.288675)");

    // A reflex corner lengthens its edges and sets no limit of its own.
    const Mesh ell = single_face({{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {1, 1, 0}, {1, 4, 0}, {0, 4, 0}});
    // The end edges of the two arms have length 1 and a convex corner at both ends, so they shrink
    // by twice the amount and vanish at 0.5.
    EXPECT_TRUE(inset_faces(ell, sel("all"), 0.49, 0, 1));
    EXPECT_FALSE(inset_faces(ell, sel("all"), 0.5, 0, 1));
}

TEST(Inset, Refusals) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const Mesh cube = test::unit_cube();
    // The second and third corners coincide, giving an edge of zero length.
    const Mesh repeated = single_face({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    // All three corners lie on one line, so the edges have length but the face has no area.
    const Mesh sliver = single_face({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    // The outline goes up from (1, 2) to (1, 3) and straight back down to (1, 2.5). The face has
    // area and no zero-length edge, so it reaches the check for a corner that reverses direction.
    const Mesh spike = single_face({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 2, 0}, {1, 3, 0}, {1, 2.5, 0}, {0, 2, 0}});
    const struct {
        const char* name;
        // The table holds references, so the meshes must be named locals that outlive it.
        const Mesh& mesh;
        const char* selector;
        double amount, depth;
        const char* text;
    } cases[] = {
        {"nothing selected", cube, "tag:none", nan, nan, "inset: face selector matched 0 faces"},
        {"zero amount", cube, "top", 0, 0, "inset: amount must be a finite distance > 0 (got 0)"},
        {"negative amount", cube, "top", -0.5, 0, "inset: amount must be a finite distance > 0 (got -0.5)"},
        {"NaN amount", cube, "top", nan, 0, "inset: amount must be a finite distance > 0 (got NaN)"},
        {"infinite amount", cube, "top", inf, 0, "inset: amount must be a finite distance > 0 (got inf)"},
        {"NaN depth", cube, "top", 0.1, nan, "inset: depth must be finite (got NaN)"},
        {"repeated corner", repeated, "all", 0.1, 0, "inset: face 0 is degenerate (zero-length edge or zero area)"},
        {"zero area", sliver, "all", 0.1, 0, "inset: face 0 is degenerate (zero-length edge or zero area)"},
        {"folds back", spike, "all", 0.1, 0,
         "inset: face 0 has a corner that folds back on itself; it cannot be offset"},
    };
    // The first row passes NaN for both numbers and still expects the selector text, so the
    // selection is checked before the amount and depth.
    for (const auto& c : cases)
        EXPECT_EQ(error_of(inset_faces(c.mesh, sel(c.selector), c.amount, c.depth, 1)), c.text) << c.name;
}

} // namespace
} // namespace plexa
