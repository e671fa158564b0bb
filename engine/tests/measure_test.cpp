// Clearance between two parts and planar sections, with their report lines.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "boolean_meshes.hpp"
#include "plexa-core/measure/clearance.hpp"
#include "plexa-core/measure/section.hpp"

namespace plexa {
namespace {

using test::box;

Mesh cube_at(double x, double size = 1.0) { return box({x, 0, 0}, {x + size, size, size}); }

TEST(Clearance, CubesApart) {
    const ClearanceReport r = measure_clearance(cube_at(0), cube_at(2));
    EXPECT_FALSE(r.intersecting);
    EXPECT_EQ(r.min_dist, 1.0);
    EXPECT_EQ(r.closest_a[0], 1.0);
    EXPECT_EQ(r.closest_b[0], 2.0);
    // Each gap is box start minus box end, negative where the boxes overlap: 2 - 1 = 1 in x, 0 - 1
    // = -1 in y and z.
    EXPECT_EQ(r.aabb_gap, (Vec3{1, -1, -1}));
    // Two whole faces lie 1 apart, so many point pairs tie for closest; the text also pins which
    // pair is reported.
    EXPECT_EQ(format_clearance_report(r),
              "clearance(a, b): CLEAR min_dist=1.0000 closest_a=[1.000,1.000,0.000] closest_b=[2.000,1.000,0.000]");
}

TEST(Clearance, Cases) {
    Mesh big = box({-5, -5, -5}, {5, 5, 5});
    // The first shell is 15 clear of the big cube and only the second lies inside it, so checking
    // one shell would miss the overlap.
    Mesh two_shells = test::combined(box({20, 0, 0}, {21, 1, 1}), box({-1, -1, -1}, {1, 1, 1}));
    // The two near-contact cases bound the tolerance from both sides: 1e-6 counts as touching for
    // unit cubes, yet 5e-8 is a real gap for parts 5.7e-4 wide, so no single fixed distance passes
    // both.
    struct Case {
        const char* name;
        Mesh a, b;
        bool intersecting;
    } cases[] = {
        {"sharing a face", cube_at(0), cube_at(1), true},
        {"overlapping", cube_at(0), cube_at(0.5), true},
        {"1e-6 apart, diagonals above 1", cube_at(0), cube_at(1 + 1e-6), true},
        {"tiny parts 5e-8 apart", cube_at(0, 5.7e-4), cube_at(5.7e-4 + 5e-8, 5.7e-4), false},
        {"small cube inside a large one", box({-1, -1, -1}, {1, 1, 1}), big, true},
        {"large one around a small cube", big, box({-1, -1, -1}, {1, 1, 1}), true},
        {"one of two shells inside", two_shells, big, true},
        {"the same part twice", cube_at(0), cube_at(0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClearanceReport r = measure_clearance(c.a, c.b);
        EXPECT_EQ(r.intersecting, c.intersecting);
        // The zero is exact, even for the 1e-6 gap and for the contained cube, whose surface is 4
        // from the outer one.
        if (c.intersecting) EXPECT_EQ(r.min_dist, 0.0);
        else EXPECT_GT(r.min_dist, 0.0);
    }
    EXPECT_NEAR(measure_clearance(cube_at(0, 5.7e-4), cube_at(5.7e-4 + 5e-8, 5.7e-4)).min_dist, 5e-8, 1e-15);
    EXPECT_EQ(format_clearance_report(measure_clearance(cube_at(0), cube_at(0.5))),
              "clearance(a, b): INTERSECTING (min_dist=0.0000, aabb_gap=[-0.500,-1.000,-1.000])");
}

TEST(Clearance, EmptyMesh) {
    const ClearanceReport r = measure_clearance(Mesh{}, cube_at(0));
    EXPECT_FALSE(r.intersecting);
    EXPECT_TRUE(std::isinf(r.min_dist));
    EXPECT_EQ(format_clearance_report(r),
              "clearance(a, b): CLEAR min_dist=inf closest_a=[0.000,0.000,0.000] closest_b=[0.000,0.000,0.000]");
}

// Regular n-gon prism about the z axis, outward, or inward (a hole) when flipped.
Mesh prism(double r, int n, bool hole) {
    Mesh m = test::cylinder(r, 0, 1, n);
    // Reversed winding makes the section loop run the other way, so its area is subtracted instead
    // of added.
    if (hole) flip_faces(m);
    return m;
}
double ngon_area(double r, int n) { return 0.5 * n * r * r * std::sin(2 * std::numbers::pi / n); }

TEST(Section, UnitCube) {
    const Mesh cube = test::unit_cube();
    EXPECT_EQ(format_section_report(section_at_z(cube, 0.5)),
              "section(part, z=0.500): loops=1 area=1.0000 perim=4.0000 xy=[0.000,0.000]..[1.000,1.000] size=[1.000,1.000]");
    // Corners on the plane count as above it: at z = 0 every triangle lies above.
    EXPECT_EQ(format_section_report(section_at_z(cube, 0)),
              "section(part, z=0.000): loops=0 area=0.0000 perim=0.0000 xy=[0.000,0.000]..[0.000,0.000] size=[0.000,0.000]");
    // At z = 1 the bottom corners are below the plane and the top ones count as above, so the
    // sides are cut and give the full square.
    const SectionReport top = section_at_z(cube, 1);
    EXPECT_EQ(top.loops, 1u);
    EXPECT_DOUBLE_EQ(top.area, 1.0);
    EXPECT_DOUBLE_EQ(top.perimeter, 4.0);
    const SectionReport miss = section_at_z(cube, 3);
    EXPECT_EQ(miss.z, 3.0);
    EXPECT_EQ(miss.loops, 0u);
    EXPECT_EQ(section_at_z(Mesh{}, 0).loops, 0u);
}

TEST(Section, LoopsAndHoles) {
    const SectionReport tube = section_at_z(test::combined(prism(2, 32, false), prism(1, 32, true)), 0.5);
    EXPECT_EQ(tube.loops, 2u);
    EXPECT_NEAR(tube.area, ngon_area(2, 32) - ngon_area(1, 32), 1e-12);

    const SectionReport two = section_at_z(test::combined(box({0, 0, 0}, {1, 1, 1}), box({3, 0, 0}, {5, 2, 1})), 0.25);
    EXPECT_EQ(two.loops, 2u);
    EXPECT_NEAR(two.area, 5.0, 1e-12);
    EXPECT_NEAR(two.perimeter, 12.0, 1e-12);
    EXPECT_EQ(two.xy_min, (std::array<double, 2>{0, 0}));
    EXPECT_EQ(two.xy_max, (std::array<double, 2>{5, 2}));
    // The size spans both boxes, including the empty stretch from x = 1 to x = 3.
    EXPECT_EQ(two.size, (std::array<double, 2>{5, 2}));

    // 1e6 away in x and y the cut's area is what it is at the origin.
    const SectionReport far = section_at_z(test::cylinder(2, 0, 1, 32, 1e6, 1e6), 0.5);
    // Area products of coordinates near 1e6 reach 1e12, where doubles are about 1e-4 apart; the
    // tolerance here is about 1.2e-8, so they cannot be summed about the distant origin.
    EXPECT_NEAR(far.area, ngon_area(2, 32), 1e-9 * ngon_area(2, 32));

    // Two open triangles whose cut segments end 0.02 apart: one open chain each.
    Mesh open;
    // At z = 0.1 the first triangle is cut from x = 0 to 0.9, and the second from x = 1.02
    // onwards.
    open.positions = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1.02, 0, 0}, {2, 0, 0}, {1.02, 0, 1}};
    push_face(open, {0, 1, 2}, 1);
    push_face(open, {3, 4, 5}, 1);
    EXPECT_EQ(section_at_z(open, 0.1).loops, 2u);
    // Both ends of the second triangle's upright edge must move together, so that its cut starts
    // at 0.905, only 0.005 from 0.9.
    open.positions[3] = {0.9 + 0.005, 0, 0};  // now within 0.01 of the first segment's end
    open.positions[5] = {0.9 + 0.005, 0, 1};
    EXPECT_EQ(section_at_z(open, 0.1).loops, 1u);
}

} // namespace
} // namespace plexa
