// Triangle soups, the bounding-volume tree and the inside test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "boolean_meshes.hpp"
#include "plexa-core/boolean/bvh.hpp"
#include "plexa-core/boolean/inside.hpp"
#include "plexa-core/boolean/soup.hpp"

namespace plexa {
namespace {

std::vector<SoupTriangle> soup_of(const Mesh& m) {
    TagSets sets;
    return build_triangle_soup(m, std::nullopt, {}, sets);
}

TEST(TriangleSoup, TagsAreInternedPartFirstAndToolTagAddedOnce) {
    Mesh part = test::unit_cube();
    Mesh tool = test::unit_cube();
    add_face_tag(tool.faces[0], "bool:t");  // already carries the tool tag
    push_face(tool, {0, 0, 0}, 1, "top");    // degenerate: no triangle, but its list is interned
    TagSets sets;
    const auto sa = build_triangle_soup(part, std::nullopt, {}, sets);
    ASSERT_EQ(sets.size(), 6u);
    const auto sb = build_triangle_soup(tool, "bool:t", {}, sets);
    EXPECT_EQ(sa.size(), 12u);
    EXPECT_EQ(sb.size(), 12u);
    EXPECT_EQ(sa[0].tag_set, 0u);
    EXPECT_EQ(sets[sb[0].tag_set], (FaceTags{"bottom", "bool:t"}));
    EXPECT_EQ(sets[sb[2].tag_set], (FaceTags{"top", "bool:t"}));
    // Six tool lists plus nothing new for the degenerate face: its ("top", "bool:t") is shared.
    EXPECT_EQ(sets.size(), 12u);
    for (const auto& t : sa) EXPECT_NEAR(length(t.normal), 1.0, 1e-15);
}

TEST(TriangleSoup, MaterialRemapSendsOutOfRangeIndicesToZero) {
    Mesh tool = test::unit_cube();
    tool.faces[0].material_index = 1;
    tool.faces[1].material_index = 7;
    TagSets sets;
    const std::vector<std::uint16_t> remap{3, 5};
    const auto s = build_triangle_soup(tool, std::nullopt, remap, sets);
    EXPECT_EQ(s[0].material_index, 5);
    EXPECT_EQ(s[2].material_index, 0);  // 7 lies beyond the remap
    EXPECT_EQ(s[4].material_index, 3);
}

std::vector<SoupTriangle> row_of_triangles(int n) {
    std::vector<SoupTriangle> v;
    for (int i = 0; i < n; ++i)
        v.push_back(*make_soup_triangle({double(i), 0, 0}, {i + 0.5, 0, 0}, {double(i), 0.5, 0}));
    return v;
}

TEST(TriangleBvh, EmptySingleLeafAndRightFirstOrder) {
    std::vector<std::uint32_t> out{7};
    const TriangleBvh empty = build_triangle_bvh({});
    EXPECT_TRUE(empty.nodes.empty());
    EXPECT_TRUE(std::isinf(empty.root_min[0]) && empty.root_min[0] > 0);
    query_triangle_bvh(empty, {0, 0, 0}, {1, 1, 1}, 1.0, out);
    EXPECT_TRUE(out.empty());

    const auto four = row_of_triangles(4);
    const TriangleBvh leaf = build_triangle_bvh(four);
    ASSERT_EQ(leaf.nodes.size(), 1u);
    query_triangle_bvh(leaf, {-5, -5, -5}, {5, 5, 5}, 0.0, out);
    EXPECT_EQ(out, (std::vector<std::uint32_t>{0, 1, 2, 3}));

    // Five in a row: centroid split at the midpoint, the right leaf reported first.
    const auto five = row_of_triangles(5);
    const TriangleBvh tree = build_triangle_bvh(five);
    ASSERT_EQ(tree.nodes.size(), 3u);
    EXPECT_EQ(tree.nodes[0].count, 0u);
    query_triangle_bvh(tree, {-5, -5, -5}, {9, 5, 5}, 0.0, out);
    EXPECT_EQ(out, (std::vector<std::uint32_t>{3, 4, 0, 1, 2}));
    // Touching the right leaf's box with zero slack reports that leaf (whole leaves are listed);
    // NaN finds nothing.
    query_triangle_bvh(tree, {4.5, 0, 0}, {6, 1, 1}, 0.0, out);
    EXPECT_EQ(out, (std::vector<std::uint32_t>{3, 4}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    query_triangle_bvh(tree, {nan, 0, 0}, {6, 1, 1}, 1.0, out);
    EXPECT_TRUE(out.empty());
}

TEST(TriangleBvh, CoincidentCentroidsSplitByHalvesIntoSmallLeaves) {
    std::vector<SoupTriangle> same(37, *make_soup_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
    const TriangleBvh tree = build_triangle_bvh(same);
    std::size_t total = 0;
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        const BvhNode& n = tree.nodes[i];
        EXPECT_LE(n.count, 4u);
        if (n.count == 0) {
            EXPECT_TRUE(n.first_or_left > i && n.right > i);  // pre-order
        }
        total += n.count;
    }
    EXPECT_EQ(total, 37u);
    EXPECT_LE(tree.nodes.size(), 2 * 37u - 1);
    std::vector<std::uint32_t> out;
    query_triangle_bvh(tree, {0.2, 0.2, 0}, {0.3, 0.3, 0}, 0.0, out);
    EXPECT_EQ(out.size(), 37u);
}

TEST(InsideTest, CubeCentreEdgesAndSurface) {
    const auto soup = soup_of(test::unit_cube());
    const TriangleBvh tree = build_triangle_bvh(soup);
    struct Case {
        Vec3 p;
        bool inside;
    } cases[] = {
        {{0.5, 0.5, 0.5}, true},
        {{2, 0, 0}, false},
        {{0.9, 0.1, 0.2}, true},
        {{-0.1, 0.5, 0.5}, false},
        {{1.0 + 2e-6, 0.5, 0.5}, false},  // beyond the root box widened by 1e-6: no ray
        // Direction 1 from here passes through the cube's corner edge region: decided anyway.
        {{1.0 - 0.7310552815 * 0.1, 1.0 - 0.5178911243 * 0.1, 1.0 - 0.4442371891 * 0.1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p[0] << "," << c.p[1] << "," << c.p[2]);
        EXPECT_EQ(point_inside_solid(soup, tree, c.p), c.inside);
    }
    EXPECT_FALSE(point_inside_solid({}, build_triangle_bvh({}), {0, 0, 0}));
}

TEST(InsideTest, BinnedTesterAgreesWithTheTreeWalk) {
    // Points anywhere, on faces, on edges, on corners, just off the surface and in the planes of
    // faces: the binned tester gives point_inside_solid's answer every time, ambiguous rays and
    // the winding-number fallback included.
    std::uint64_t state = 99;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
    };
    Mesh nan_corner = test::unit_cube();
    nan_corner.positions[0][0] = std::numeric_limits<double>::quiet_NaN();
    for (const Mesh& m : {test::unit_cube(), test::sphere(0.6, 48, 24), test::cylinder(0.4, -0.6, 0.6, 32),
                          nan_corner}) {
        const auto soup = soup_of(m);
        const TriangleBvh tree = build_triangle_bvh(soup);
        InsideTester tester(soup, tree);
        for (int i = 0; i < 4000; ++i) {
            const SoupTriangle& t = soup[static_cast<std::size_t>(next() * static_cast<double>(soup.size()))];
            double u = next(), v = next();
            if (u + v > 1) {
                u = 1 - u;
                v = 1 - v;
            }
            Vec3 p = t.corners[0] + (t.corners[1] - t.corners[0]) * u + (t.corners[2] - t.corners[0]) * v;
            switch (i % 6) {
            case 0: p = {next() * 2 - 0.5, next() * 2 - 0.5, next() * 2 - 0.5}; break;
            case 1: p = t.corners[i % 3]; break;
            case 2: p = t.corners[0] + (t.corners[1] - t.corners[0]) * u; break;
            case 3: p = p + t.normal * 1e-7; break;
            case 4: p = p + (t.corners[1] - t.corners[0]) * 3.0; break;  // in the plane, off the face
            default: break;
            }
            ASSERT_EQ(tester.inside(p), point_inside_solid(soup, tree, p)) << p[0] << "," << p[1] << "," << p[2];
        }
    }
}

TEST(InsideTest, RayHitCases) {
    const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
    EXPECT_EQ(ray_hits_triangle({0.2, 0.2, -1}, {0, 0, 1}, a, b, c), RayHit::Hit);
    EXPECT_EQ(ray_hits_triangle({0.2, 0.2, 1}, {0, 0, 1}, a, b, c), RayHit::Miss);        // behind
    EXPECT_EQ(ray_hits_triangle({0.5, 0.5, -1}, {0, 0, 1}, a, b, c), RayHit::Ambiguous);  // on the edge
    EXPECT_EQ(ray_hits_triangle({0.2, 0.2, 0}, {0, 0, 1}, a, b, c), RayHit::Ambiguous);   // starts on it
    EXPECT_EQ(ray_hits_triangle({-1, 0.2, 0}, {1, 0, 0}, a, b, c), RayHit::Ambiguous);    // in its plane
    EXPECT_EQ(ray_hits_triangle({-1, 0.2, 0.5}, {1, 0, 0}, a, b, c), RayHit::Miss);       // parallel, off it
    EXPECT_EQ(ray_hits_triangle({2, 2, -1}, {0, 0, 1}, a, b, c), RayHit::Miss);
}

TEST(InsideTest, WindingNumberFollowsOrientation) {
    Mesh cube = test::unit_cube();
    auto soup = soup_of(cube);
    EXPECT_NEAR(winding_number(soup, {0.3, 0.6, 0.5}), 1.0, 1e-12);
    EXPECT_NEAR(winding_number(soup, {3, 0.6, 0.5}), 0.0, 1e-12);
    flip_faces(cube);
    soup = soup_of(cube);
    EXPECT_NEAR(winding_number(soup, {0.3, 0.6, 0.5}), -1.0, 1e-12);
    // The inside test does not care about the orientation.
    EXPECT_TRUE(point_inside_solid(soup, build_triangle_bvh(soup), {0.3, 0.6, 0.5}));
}

} // namespace
} // namespace plexa
