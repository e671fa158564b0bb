/*
 * Checks the basic solids (box, cylinder, cone, sphere, torus, pipe) and profiles revolved around
 * the z axis. Tests compare vertex and face counts, the order of tags and a few exact corners,
 * then ask whether the mesh is closed and faces outward. Box, cylinder, sphere and torus return a
 * plain mesh, so bad sizes show up as an empty one, whereas pipe and revolve return an error text.
 * Segment counts outside a shape's range are clamped without an error, so expected counts use the
 * clamped number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/primitives/revolve.hpp"
#include "plexa-core/primitives/solids.hpp"
#include "shapes_fixtures.hpp"

using namespace plexa;
using test::constructor_faces;
using test::error_of;
using test::first_tags;
using test::runs;

namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ShapesBox, CornersFacesAndTags) {
    const Mesh m = make_box(2, 4, 6, 7);
    ASSERT_EQ(m.positions.size(), 8u);
    // The box is centred on the origin, so each corner is half the size away: 2, 4, 6 gives ±1,
    // ±2, ±3. These halves are exact in floating point, which allows an exact comparison.
    EXPECT_EQ(m.positions[0], (Vec3{-1, -2, -3}));
    EXPECT_EQ(m.positions[6], (Vec3{1, 2, 3}));
    EXPECT_EQ(first_tags(m), (std::vector<std::string>{"top", "bottom", "front", "back", "left", "right"}));
    EXPECT_TRUE(constructor_faces(m, 7));
    EXPECT_TRUE(test::closed_outward(m));
    EXPECT_DOUBLE_EQ(mesh_stats(m).signed_volume, 48.0);
}

TEST(ShapesBox, SizesThatCannotMakeASolidGiveAnEmptyMesh) {
    // 1e-9 is positive but still too thin to count as a solid. NaN is in the list because it fails
    // every ordered comparison, so a test like size <= 0 alone would let it through.
    for (double bad : {0.0, 1e-9, -1.0, kInf, kNaN}) {
        SCOPED_TRACE(bad);
        const Mesh m = make_box(1, bad, 1, 1);
        EXPECT_TRUE(m.positions.empty());
        EXPECT_TRUE(m.faces.empty());
        EXPECT_EQ(m.next_face_id, 1u);
    }
}

TEST(ShapesCylinder, SegmentsAreClampedAndFacesOrdered) {
    struct Case {
        // Two segments are raised to 3 and 1000 are cut to 128; 6 is in range and stays. Positions
        // are 2 × n, as both caps reuse the ring vertices.
        std::size_t segs, n;
    } cases[] = {{2, 3}, {6, 6}, {1000, 128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segs);
        const Mesh m = make_cylinder(1, 1, 2, c.segs, 3);
        EXPECT_EQ(m.positions.size(), 2 * c.n);
        EXPECT_EQ(first_tags(m), runs({{"side", int(c.n)}, {"bottom", 1}, {"top", 1}}));
        EXPECT_TRUE(constructor_faces(m, 3));
        EXPECT_TRUE(test::closed_outward(m));
    }
}

TEST(ShapesCylinder, PrismCornersSitAtTheRingAngles) {
    const Mesh m = make_cylinder(1, 1, 2, 6, 1);
    EXPECT_EQ(m.positions[0], (Vec3{1, 0, -1}));
    // Bottom and top vertices alternate, so index 2 is the bottom vertex of ring step 1. With six
    // segments that is 60 degrees: x = 0.5 and y = √3 / 2.
    EXPECT_NEAR(m.positions[2][0], 0.5, 1e-15);
    EXPECT_NEAR(m.positions[2][1], std::sqrt(3.0) / 2, 1e-15);
    EXPECT_EQ(m.positions[1][2], 1.0); // top vertex k sits at 2k + 1
}

TEST(ShapesCylinder, ConesPutTheApexFirst) {
    const Mesh up = make_cylinder(1, 0, 2, 8, 1);
    // The zero radius collapses one ring to a single apex, so there are 1 + 8 positions instead of
    // 16, and the cap at that end disappears. The apex is vertex 0 whichever end it is on.
    ASSERT_EQ(up.positions.size(), 9u);
    EXPECT_EQ(up.positions[0], (Vec3{0, 0, 1}));
    EXPECT_EQ(first_tags(up), runs({{"side", 8}, {"bottom", 1}}));
    EXPECT_TRUE(test::closed_outward(up));

    const Mesh down = make_cylinder(0, 1, 2, 8, 1);
    EXPECT_EQ(down.positions[0], (Vec3{0, 0, -1}));
    EXPECT_EQ(first_tags(down), runs({{"side", 8}, {"top", 1}}));
    EXPECT_TRUE(test::closed_outward(down));
}

TEST(ShapesCylinder, InvalidNumbersGiveAnEmptyMesh) {
    struct Case {
        // One zero radius makes a cone, but two leave no volume, so the first row must be empty.
        // The other rows each spoil a single number.
        double rb, rt, h;
    } cases[] = {{0, 0, 2}, {-1, 1, 2}, {1, 1, 1e-9}, {kNaN, 1, 1}, {1, kInf, 1}, {1, 1, kInf}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rb << " " << c.rt << " " << c.h);
        EXPECT_TRUE(make_cylinder(c.rb, c.rt, c.h, 8, 1).faces.empty());
    }
}

TEST(ShapesSphere, CountsFollowSegmentsAndRings) {
    const Mesh m = make_sphere(1, 32, 16, 2);
    // Two poles plus 15 inner rings of 32 vertices make 482, and 16 bands of 32 faces make 512.
    // The poles come first, the south at index 0 and the north at 1.
    EXPECT_EQ(m.positions.size(), 482u);
    EXPECT_EQ(m.faces.size(), 512u);
    EXPECT_EQ(first_tags(m), runs({{"surface", 512}}));
    EXPECT_EQ(m.positions[0], (Vec3{0, 0, -1}));
    EXPECT_EQ(m.positions[1], (Vec3{0, 0, 1}));
    EXPECT_TRUE(constructor_faces(m, 2));
    EXPECT_TRUE(test::closed_outward(m));

    const Mesh clamped = make_sphere(1, 3, 100, 2); // 4 segments, 48 rings
    EXPECT_EQ(clamped.positions.size(), 2u + 47 * 4);
    EXPECT_EQ(clamped.faces.size(), 48u * 4);
    EXPECT_TRUE(make_sphere(0, 32, 16, 1).faces.empty());
}

TEST(ShapesTorus, MajorSegmentsRaisedAndFacesOutward) {
    const Mesh m = make_torus(2, 0.5, 5, 12, 1);
    // The 5 major segments are raised to 6, so there are 6 × 12 = 72 faces. Genus 1 confirms that
    // the ring closes around a single hole.
    EXPECT_EQ(m.faces.size(), 6u * 12);
    EXPECT_EQ(first_tags(m), runs({{"surface", 72}}));
    EXPECT_TRUE(test::closed_outward(m));
    EXPECT_EQ(mesh_stats(m).genus, 1);
    EXPECT_TRUE(make_torus(2, kNaN, 8, 12, 1).faces.empty());
}

TEST(ShapesPipe, SegmentsInterleaveFourKindsOfFaces) {
    const auto m = make_pipe(2, 1, 3, 4, 5);
    ASSERT_TRUE(m) << m.error();
    // The 4 segments asked for become 6: four rings of 6 vertices, and four faces for each
    // segment. Faces go segment by segment, not kind by kind, so the first four tags already show
    // the pattern.
    EXPECT_EQ(m->positions.size(), 24u);
    EXPECT_EQ(m->faces.size(), 24u);
    const std::vector<std::string> tags = first_tags(*m);
    EXPECT_EQ(std::vector<std::string>(tags.begin(), tags.begin() + 4),
              (std::vector<std::string>{"side", "bore", "top", "bottom"}));
    EXPECT_TRUE(constructor_faces(*m, 5));
    EXPECT_TRUE(test::closed_outward(*m));
}

TEST(ShapesPipe, RadiiAreCheckedBeforeTheHeight) {
    // In the first row both the radii and the height are wrong, and the radii must be reported.
    // The call takes the outer radius first, but the text names the inner one first.
    struct Case {
        double ro, ri, h;
        std::string error;
    } cases[] = {
        {2, 2, 0, fill_message("pipe requires 0 < r_in ({}) < r_out ({})", {"2", "2"})},
        {1, 0, 1, fill_message("pipe requires 0 < r_in ({}) < r_out ({})", {"0", "1"})},
        {kInf, 1, 1, fill_message("pipe requires 0 < r_in ({}) < r_out ({})", {"1", "inf"})},
        {2, 1, 0, "pipe height must be positive"},
        {2, 1, kNaN, "pipe height must be positive"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(make_pipe(c.ro, c.ri, c.h, 8, 1)), c.error);
}

TEST(ShapesRevolve, OpenProfileIsClosedToTheAxis) {
    const Point2 up[] = {{1, 0}, {1, 2}};
    const Point2 down[] = {{1, 2}, {1, 0}};
    // The same profile is given upwards and downwards, and both must face outward. Each open end
    // gets a point on the axis, so there are 2 + 2 × 6 = 14 positions.
    for (auto profile : {std::span<const Point2>(up), std::span<const Point2>(down)}) {
        const auto m = make_revolve(profile, 6, 4);
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(m->positions.size(), 14u);
        EXPECT_EQ(first_tags(*m), runs({{"cap", 6}, {"profile", 6}, {"cap", 6}}));
        EXPECT_TRUE(constructor_faces(*m, 4));
        EXPECT_TRUE(test::closed_outward(*m));
    }
}

TEST(ShapesRevolve, ClosedLoopsAxisPointsAndClamps) {
    // Repeating the first point closes the loop, so nothing is joined to the axis and no caps
    // appear. Four distinct points times 8 segments give 32 positions.
    const Point2 square[] = {{1, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 0}};
    const auto ring = make_revolve(square, 8, 1);
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->positions.size(), 32u);
    EXPECT_EQ(first_tags(*ring), runs({{"profile", 32}}));
    EXPECT_TRUE(test::closed_outward(*ring));

    const Point2 double_cone[] = {{0, 0}, {1, 1}, {0, 2}};
    const auto dc = make_revolve(double_cone, 3, 1); // raised to 6 segments
    ASSERT_TRUE(dc);
    // Both bands touch the axis, so all 2 × 6 faces are tagged as caps and none as profile.
    EXPECT_EQ(first_tags(*dc), runs({{"cap", 12}}));
    EXPECT_TRUE(test::closed_outward(*dc));

    // A radius of 5e-8 is taken as zero: the first point becomes one vertex exactly on the axis.
    // The two points at radius 1 give 128 vertices each, and closing the open end adds one more.
    const Point2 near_axis[] = {{5e-8, 0}, {1, 0}, {1, 1}};
    const auto na = make_revolve(near_axis, 500, 1); // capped at 128
    ASSERT_TRUE(na);
    EXPECT_EQ(na->positions.size(), 1u + 128 + 128 + 1);
    EXPECT_EQ(na->positions[0], (Vec3{0, 0, 0}));
}

TEST(ShapesRevolve, ErrorsInCheckOrder) {
    const std::vector<Point2> one = {{1, 0}};
    // Point 0 is negative and point 1 is NaN, yet point 1 is reported, so all points are checked
    // for finite values before any sign. Indices in the text count from 0.
    const std::vector<Point2> bad = {{-1, 0}, {kNaN, 1}};
    const std::vector<Point2> negative = {{1, 0}, {-0.5, 1}};
    const std::vector<Point2> minus_zero = {{-0.0, 0}, {1, 0}, {1, 1}};
    const std::vector<Point2> same = {{1, 0}, {1, 0}};
    EXPECT_EQ(error_of(make_revolve(one, 8, 1)), "revolve profile requires at least 2 (r, z) points");
    EXPECT_EQ(error_of(make_revolve(bad, 8, 1)),
              fill_message("revolve: profile point {} ({}, {}) is not finite", {"1", "NaN", "1"}));
    EXPECT_EQ(
        error_of(make_revolve(negative, 8, 1)),
        fill_message(
            "revolve: profile point {} ({}, {}) has a negative radius; radii must be >= 0 (the profile is (r, z) on one side of the axis)",
            {"1", "-0.5", "1"}));
    EXPECT_TRUE(make_revolve(minus_zero, 8, 1));
    // Two equal points pass the count of 2 at first and fail only after duplicates have been
    // merged.
    EXPECT_EQ(error_of(make_revolve(same, 8, 1)),
              "revolve profile collapsed to fewer than 2 distinct points");
}

} // namespace
