// Straight-prism recognition and the planar polygon routines of the shell and the bevel.
#include <gtest/gtest.h>

#include <cmath>

#include "boolean_meshes.hpp"
#include "plexa-core/curves/extrude2d.hpp"
#include "plexa-core/ops/chamfer.hpp"
#include "plexa-core/ops/prism_profile.hpp"
#include "plexa-core/ops/shell.hpp"
#include "plexa-core/primitives/solids.hpp"

namespace plexa {
namespace {

using Poly = std::vector<Point2>;

Poly square(double x0, double y0, double side, bool clockwise = false) {
    Poly p{{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
    if (clockwise) std::reverse(p.begin(), p.end());
    return p;
}

// A plate whose top is a grid of 2k+1 by 3 unit quads (shared vertices) with k cells left out
// along the middle row: k square holes. The bottom is one quad; no sides are needed to classify.
Mesh grid_plate_with_holes(std::size_t k) {
    Mesh m;
    const std::size_t cols = 2 * k + 1, rows = 3;
    auto id = [&](std::size_t i, std::size_t j) { return j * (cols + 1) + i; };
    for (std::size_t j = 0; j <= rows; ++j)
        for (std::size_t i = 0; i <= cols; ++i) m.positions.push_back({double(i), double(j), 1.0});
    for (std::size_t j = 0; j < rows; ++j)
        for (std::size_t i = 0; i < cols; ++i)
            if (!(j == 1 && i % 2 == 1)) push_face(m, {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)}, 1);
    const std::size_t b = m.positions.size();
    for (Point2 p : square(0, 0, 1)) m.positions.push_back({p[0] * double(cols), p[1] * double(rows), 0.0});
    push_face(m, {b, b + 3, b + 2, b + 1}, 1);
    return m;
}

// The cube with its top split into two quads along x = 0.5; `shared` decides whether the two
// quads share the vertices of their common edge or have copies of them.
Mesh cube_with_split_top(bool shared) {
    Mesh m = test::unit_cube();
    m.faces.erase(m.faces.begin() + 1);  // the top {4, 5, 7, 6}
    const std::size_t a = m.positions.size();
    m.positions.push_back({0.5, 0.0, 1.0});
    m.positions.push_back({0.5, 1.0, 1.0});
    std::size_t c = a, d = a + 1;
    if (!shared) {
        m.positions.push_back({0.5, 0.0, 1.0});
        m.positions.push_back({0.5, 1.0, 1.0});
        c = a + 2;
        d = a + 3;
    }
    push_face(m, {4, a, a + 1, 6}, 1, "top");
    push_face(m, {c, 5, 7, d}, 1, "top");
    return m;
}

TEST(PrismProfile, RecognisesPrisms) {
    const auto box = find_prism_profile(test::box({0, 0, 0}, {2, 3, 4}));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->outline, (Poly{{0, 0}, {2, 0}, {2, 3}, {0, 3}}));
    EXPECT_TRUE(box->holes.empty());
    EXPECT_EQ(box->z0, 0);
    EXPECT_EQ(box->z1, 4);

    // A cylinder whose top is one polygon, and the same with the top as a fan around a centre.
    Mesh cyl = test::cylinder(1, 0, 2, 12);
    const auto ngon = find_prism_profile(cyl);
    ASSERT_TRUE(ngon);
    EXPECT_EQ(ngon->outline.size(), 12u);
    const VertexIndices top = cyl.faces[1].vertex_indices;
    cyl.faces.erase(cyl.faces.begin() + 1);
    const std::size_t centre = cyl.positions.size();
    cyl.positions.push_back({0, 0, 2});
    for (std::size_t k = 0; k < top.size(); ++k) push_face(cyl, {top[k], top[(k + 1) % top.size()], centre}, 1);
    const auto fan = find_prism_profile(cyl);
    ASSERT_TRUE(fan);
    EXPECT_EQ(fan->outline, ngon->outline);

    // A through-hole: one outline and one clockwise hole.
    const Poly hole = square(4, 4, 2, true);
    const auto plate = make_extrude2d(square(0, 0, 10), std::vector<Poly>{hole}, 0, 3, 1);
    ASSERT_TRUE(plate);
    const auto holed = find_prism_profile(*plate);
    ASSERT_TRUE(holed);
    ASSERT_EQ(holed->holes.size(), 1u);
    EXPECT_LT(polygon_signed_area(holed->holes[0]), 0);
    EXPECT_DOUBLE_EQ(polygon_signed_area(holed->holes[0]), -4);
    EXPECT_DOUBLE_EQ(polygon_signed_area(holed->outline), 100);

    // A top of two quads sharing an edge: the straight-through points are cleaned away.
    const auto split = find_prism_profile(cube_with_split_top(true));
    ASSERT_TRUE(split);
    EXPECT_EQ(split->outline, find_prism_profile(test::unit_cube())->outline);

    // A chamfered vertical edge adds one vertical face: still a prism, now with 5 corners.
    const auto chamfered = find_prism_profile(bevel_generic_chamfer(test::unit_cube(), std::vector<std::pair<std::size_t, std::size_t>>{{1, 5}}, 0.2, 1));
    ASSERT_TRUE(chamfered);
    EXPECT_EQ(chamfered->outline.size(), 5u);

    // 32 holes are accepted, 33 are not.
    const auto thirty_two = find_prism_profile(grid_plate_with_holes(32));
    ASSERT_TRUE(thirty_two);
    EXPECT_EQ(thirty_two->holes.size(), 32u);
    EXPECT_EQ(thirty_two->outline.size(), 4u);
    EXPECT_FALSE(find_prism_profile(grid_plate_with_holes(33)));
}

TEST(PrismProfile, RefusesWhatIsNotAStraightPrism) {
    Mesh pyramid = make_cylinder(1, 0, 1, 4, 1);
    Mesh rotated = test::unit_cube();
    rotate_points_euler(rotated.positions, 30, 0, 0);
    Mesh inside_out = test::unit_cube();
    flip_faces(inside_out);
    Mesh flat = test::unit_cube();
    for (Vec3& p : flat.positions) p[2] = 0;
    const std::pair<std::size_t, std::size_t> top_edge{4, 5};
    const struct {
        const char* name;
        Mesh mesh;
    } cases[] = {
        {"pyramid", pyramid},
        {"sphere", test::sphere(1)},
        {"box rotated about x", rotated},
        {"chamfered top edge", bevel_generic_chamfer(test::unit_cube(), std::vector{top_edge}, 0.2, 1)},
        {"top quads without shared vertices", cube_with_split_top(false)},
        {"inside out", inside_out},
        {"flat", flat},
        {"no positions", Mesh{}},
    };
    for (const auto& c : cases) EXPECT_FALSE(find_prism_profile(c.mesh)) << c.name;
}

TEST(PolygonRoutines, CleanAreaCrossingContainment) {
    EXPECT_EQ(clean_polygon(Poly{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {0, 1}, {0, 0}}, 1e-7),
              (Poly{{0, 0}, {2, 0}, {2, 1}, {0, 1}}));
    // A point that turns back (a spike) stays; near-duplicates go.
    EXPECT_EQ(clean_polygon(Poly{{0, 0}, {1, 0}, {1, 0}, {1, 1}}, 1e-7), (Poly{{0, 0}, {1, 0}, {1, 1}}));
    EXPECT_EQ(clean_polygon(Poly{{0, 0}, {1, 0}, {0.5, 0}}, 1e-7), (Poly{{0, 0}, {1, 0}}));  // may end below 3

    EXPECT_DOUBLE_EQ(polygon_signed_area(square(0, 0, 2)), 4);
    EXPECT_DOUBLE_EQ(polygon_signed_area(square(0, 0, 2, true)), -4);
    EXPECT_NEAR(polygon_signed_area(square(123456.789, -123456.789, 2)), 4, 1e-9);  // far from the origin

    EXPECT_FALSE(polygon_self_intersects(square(0, 0, 1)));
    EXPECT_TRUE(polygon_self_intersects(Poly{{0, 0}, {1, 1}, {1, 0}, {0, 1}}));
    EXPECT_FALSE(polygon_self_intersects(Poly{{0, 0}, {2, 0}, {1, 0}, {1, 1}}));  // collinear overlap

    const Poly outer = square(0, 0, 10);
    EXPECT_TRUE(polygon_contains(outer, square(2, 2, 2)));
    EXPECT_FALSE(polygon_contains(outer, square(9, 2, 2)));    // crosses the boundary
    EXPECT_FALSE(polygon_contains(outer, square(20, 2, 2)));   // outside
    EXPECT_FALSE(polygon_contains(square(2, 2, 2), outer));    // the larger one around the smaller
    EXPECT_FALSE(polygon_contains(outer, Poly{}));
    EXPECT_FALSE(polygon_contains(Poly{{0, 0}, {1, 0}}, square(0, 0, 0.1)));
}

TEST(PolygonRoutines, OffsetProfile) {
    // The outline shrinks, a clockwise hole grows.
    EXPECT_EQ(offset_profile(square(0, 0, 10), 1), (std::optional<Poly>(Poly{{1, 1}, {9, 1}, {9, 9}, {1, 9}})));
    const auto grown = offset_profile(square(4, 4, 2, true), 1);
    ASSERT_TRUE(grown);
    EXPECT_DOUBLE_EQ(polygon_signed_area(*grown), -16);

    // An L whose horizontal leg is 2 wide: the leg survives 0.99 and vanishes at 1.
    const Poly ell{{0, 0}, {10, 0}, {10, 2}, {3, 2}, {3, 10}, {0, 10}};
    const auto thin = offset_profile(ell, 0.99);
    ASSERT_TRUE(thin);
    EXPECT_EQ(thin->size(), 6u);
    EXPECT_FALSE(offset_profile(ell, 1));

    // A narrow slot widens under the offset and an edge it swallows disappears.
    const Poly slot{{0, 0}, {4, 0}, {4, 10}, {2.1, 10}, {2.1, 5}, {1.9, 5}, {1.9, 10}, {0, 10}};
    EXPECT_TRUE(offset_profile(slot, 0.5));
    const Poly cut_corner{{0, 0}, {10, 0}, {10, 9.9}, {9.9, 10}, {0, 10}};
    const auto kept = offset_profile(cut_corner, 0.01);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 5u);
    const auto swallowed = offset_profile(cut_corner, 1);
    ASSERT_TRUE(swallowed);
    EXPECT_EQ(*swallowed, (Poly{{1, 1}, {9, 1}, {9, 9}, {1, 9}}));

    EXPECT_FALSE(offset_profile(Poly{{0, 0}, {1, 0}}, 0.1));
    EXPECT_FALSE(offset_profile(square(0, 0, 2), 1));  // collapses to a point
    EXPECT_FALSE(offset_profile(square(0, 0, 2), 1.5));
}

} // namespace
} // namespace plexa
