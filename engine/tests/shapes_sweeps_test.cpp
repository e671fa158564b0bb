/*
 * Builds tubes, arc tubes, swept profiles and lofts and compares them with meshes worked out by
 * hand. The constructors return either a mesh or an error text, so the success paths look at
 * vertex positions, runs of face tags and whether the surface is closed and faces outward, while
 * the refusals compare the whole error string. Vertices are read ring by ring, so vertex k of ring
 * j sits at j times the ring size plus k, and the expected counts follow from that. The tests
 * share constants only and can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "plexa-core/message.hpp"
#include "plexa-core/primitives/loft.hpp"
#include "plexa-core/primitives/tube.hpp"
#include "shapes_fixtures.hpp"

using namespace plexa;
using test::constructor_faces;
using test::error_of;
using test::first_tags;
using test::runs;

namespace {

// Used both as a radius and as a coordinate. NaN compares false with everything, so a plain
// "radius <= 0" test would let it through.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

void expect_near(const Vec3& a, const Vec3& b, double tol = 1e-12) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

TEST(ShapesTube, StraightTubeFrameAndFaces) {
    const Vec3 path[] = {{0, 0, 0}, {0, 0, 10}};
    const auto m = make_tube(path, 1, 6, false, 9);
    ASSERT_TRUE(m) << m.error();
    // Two rings of six. This has to stop the test on failure because fixed indices up to 6 are
    // read below.
    ASSERT_EQ(m->positions.size(), 12u);
    // N = (−1, 0, 0) and B = (0, −1, 0): ring vertex k at p + N·cos θk + B·sin θk.
    expect_near(m->positions[0], {-1, 0, 0});
    // At k = 1 the angle is 60°, so N·0.5 + B·√3/2 gives (−0.5, −√3/2, 0).
    expect_near(m->positions[1], {-0.5, -std::sqrt(3.0) / 2, 0});
    expect_near(m->positions[6], {-1, 0, 10});
    EXPECT_EQ(first_tags(*m), runs({{"tube", 6}, {"cap_start", 1}, {"cap_end", 1}}));
    EXPECT_TRUE(constructor_faces(*m, 9));
    EXPECT_TRUE(test::closed_outward(*m));
}

TEST(ShapesTube, RepeatsAreDroppedAndSidesClamped) {
    const Vec3 with_repeat[] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 5}};
    const Vec3 plain[] = {{0, 0, 0}, {0, 0, 5}};
    // Asks for 3 sides where the plain tube asks for 6. The positions can match only if the
    // repeated point adds no ring and 3 is raised to 6.
    const auto a = make_tube(with_repeat, 0.5, 3, false, 1);
    const auto b = make_tube(plain, 0.5, 6, false, 1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->positions, b->positions);
    // The upper limit is 64 sides, so 100 gives two rings of 64.
    EXPECT_EQ(make_tube(plain, 0.5, 100, false, 1)->positions.size(), 2u * 64);
}

TEST(ShapesTube, SquareLoopClosesItselfWithoutTwist) {
    // The last point repeats the first while the closed argument stays false: the path itself has
    // to be recognised as a loop. Dropping the repeat leaves four rings.
    const Vec3 square[] = {{0, 0, 0}, {5, 0, 0}, {5, 5, 0}, {0, 5, 0}, {0, 0, 0}};
    const auto m = make_tube(square, 0.2, 6, false, 1);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->positions.size(), 4u * 6);
    // Four segments of six sides, the fourth leading from the last corner back to the first. A
    // loop has no ends, so no cap tags may appear.
    EXPECT_EQ(first_tags(*m), runs({{"tube", 24}}));
    // N stays (0, 0, 1): vertex 0 of every ring lies 0.2 above its path point.
    const Vec3 corners[] = {{0, 0, 0}, {5, 0, 0}, {5, 5, 0}, {0, 5, 0}};
    for (int j = 0; j < 4; ++j) expect_near(m->positions[j * 6], corners[j] + Vec3{0, 0, 0.2});
    EXPECT_TRUE(test::closed_outward(*m));
}

TEST(ShapesTube, ErrorsInCheckOrder) {
    const auto distinct = [](std::size_t n) {
        return fill_message(
            "tube: path has only {} distinct point(s) after removing repeats (need 2, or 3 for a closed loop)",
            {std::to_string(n)});
    };
    // The row with 257 equal points would also fail the distinct-point check, so its text shows
    // that the length limit is tested first. The path (0,0,0), (1,0,0), (0,0,0) counts as a loop
    // and has 2 points left where 3 are needed. The last row has no equal neighbours: it doubles
    // straight back at its second point, which is reported in the duplicate-point wording.
    struct Case {
        std::vector<Vec3> path;
        double r;
        bool closed;
        std::string error;
    } cases[] = {
        {{{0, 0, 0}, {0, 0, 1}}, 0, false, fill_message("tube requires radius > 0 (got {})", {"0"})},
        {{{0, 0, 0}, {0, 0, 1}}, kNaN, false, fill_message("tube requires radius > 0 (got {})", {"NaN"})},
        {{{0, 0, 0}}, 1, false, "tube requires at least 2 path points"},
        {std::vector<Vec3>(257, Vec3{0, 0, 0}), 1, false, "tube path exceeds maximum of 256 points"},
        {{{0, 0, 0}, {0, kNaN, 1}}, 1, false, fill_message("tube: path point {} is not finite", {"1"})},
        {{{0, 0, 0}, {0, 0, 0}}, 1, false, distinct(1)},
        {{{0, 0, 0}, {0, 0, 1}}, 1, true, distinct(2)},
        {{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, 0.1, false, distinct(2)},
        {{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 1}}, 0.1, false, "tube contains duplicate adjacent points"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(make_tube(c.path, c.r, 6, c.closed, 1)), c.error);
}

TEST(ShapesTube, FoldingPathIsRefusedBySelfIntersection) {
    // The long legs run 1 apart while the tube radius is 1, so they would need more than 2 between
    // their axes to stay clear.
    const Vec3 fold[] = {{0, 0, 0}, {10, 0, 0}, {10, 1, 0}, {0, 1, 0}};
    EXPECT_EQ(
        error_of(make_tube(fold, 1, 12, false, 1)),
        fill_message(
            "tube: sweep self-intersects (the path folds back or turns tighter than radius {} allows; widen the turn or reduce r)",
            {"1"}));
    // The same shape with its legs 5 apart leaves a gap of about 3 between the walls, so it is
    // accepted.
    const Vec3 wide[] = {{0, 0, 0}, {10, 0, 0}, {10, 5, 0}, {0, 5, 0}};
    EXPECT_TRUE(make_tube(wide, 1, 12, false, 1));
}

TEST(ShapesArcTube, PointsFollowTheArc) {
    const auto m = make_arc_tube({1, 2, 3}, 5, 5, 0, 180, 0.5, 2, 1); // 4 segments: 5 rings
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->positions.size(), 5u * 12);
    // Offsets around a ring cancel in pairs, so the mean of its 12 vertices is the path point the
    // ring was built on.
    auto ring_centre = [&](std::size_t j) {
        Vec3 c{0, 0, 0};
        for (std::size_t k = 0; k < 12; ++k) c += m->positions[j * 12 + k];
        return c / 12.0;
    };
    // Rings are 45° apart, so rings 0, 2 and 4 lie at 0°, 90° and 180°. The arc runs in the xz
    // plane: at 90° the point is (1, 2, 3 + 5).
    expect_near(ring_centre(0), {6, 2, 3}, 1e-12);
    expect_near(ring_centre(2), {1, 2, 8}, 1e-12);
    expect_near(ring_centre(4), {-4, 2, 3}, 1e-12);
    EXPECT_TRUE(test::closed_outward(*m));

    const auto full = make_arc_tube({0, 0, 0}, 5, 3, 0, 360, 0.5, 32, 1); // closes into a ring
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(first_tags(*full), runs({{"tube", 32 * 12}}));
    EXPECT_TRUE(test::closed_outward(*full));
}

TEST(ShapesArcTube, Errors) {
    EXPECT_EQ(error_of(make_arc_tube({0, 0, 0}, 5, 5, 0, 90, 0, 8, 1)),
              fill_message("arc_tube requires r > 0 (got {})", {"0"}));
    EXPECT_EQ(error_of(make_arc_tube({0, 0, 0}, 0, 0, 0, 90, 1, 8, 1)),
              fill_message("arc_tube requires non-zero rx or rz (got rx={}, rz={})", {"0", "0"}));
    // Equal angles are an empty span and not a full turn, which is written as 0 to 360.
    EXPECT_EQ(error_of(make_arc_tube({0, 0, 0}, 5, 5, 30, 30, 1, 8, 1)),
              "arc_tube requires non-zero angular span");
}

const std::vector<Point2> kSquare = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};

TEST(ShapesSweep, ClockwiseProfileIsReversed) {
    // Reads (−1,1), (1,1), (1,−1), (−1,−1). Walking it backwards gives the order of kSquare again.
    const std::vector<Point2> clockwise(kSquare.rbegin(), kSquare.rend());
    // The counter-clockwise square listed from the clockwise list's last point.
    const std::vector<Point2> from_last = {clockwise.back(), clockwise[2], clockwise[1], clockwise[0]};
    // Bends out of a single plane, so the profile's frame has to turn along the way.
    const Vec3 path[] = {{0, 0, 0}, {1, 0, 2}, {3, 1, 4}};
    const auto a = make_sweep(clockwise, path, false, 2);
    const auto b = make_sweep(from_last, path, false, 2);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->positions, b->positions);
    EXPECT_EQ(first_tags(*a), runs({{"sweep", 8}, {"cap_start", 1}, {"cap_end", 1}}));
    EXPECT_TRUE(constructor_faces(*a, 2));
    EXPECT_TRUE(test::closed_outward(*a));
}

TEST(ShapesSweep, ClosedPathAndErrors) {
    // Unlike the tube's square loop, the first point is not repeated here; the closed argument
    // adds the fourth segment, giving 4 × 4 side faces.
    const Vec3 loop[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    const auto m = make_sweep(kSquare, loop, true, 1);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(first_tags(*m), runs({{"sweep", 16}}));
    EXPECT_TRUE(test::closed_outward(*m));

    const Vec3 two[] = {{0, 0, 0}, {0, 0, 1}};
    const std::vector<Point2> line = {{0, 0}, {1, 0}};
    EXPECT_EQ(error_of(make_sweep(line, two, false, 1)),
              "sweep requires a 2D profile with at least 3 points");
    EXPECT_EQ(error_of(make_sweep(kSquare, std::span<const Vec3>(two, 1), false, 1)),
              "sweep requires a 3D path with at least 2 points");
    // Closing a two-point path leads straight back along the same line, which is refused as
    // duplicate points.
    EXPECT_EQ(error_of(make_sweep(kSquare, two, true, 1)), "sweep path contains duplicate adjacent points");
}

TEST(ShapesLoft, TwoSquaresSkinnedFromTheLowest) {
    const std::vector<Point2> unit = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // The upper section is listed first, yet vertex 0 is expected at z = 0: sections are ordered
    // by height and not by their place in the list.
    const LoftSection sections[] = {{5, unit}, {0, unit}};
    const auto m = make_loft(sections, 3, 4); // raised to 8 samples
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->positions.size(), 16u);
    EXPECT_EQ(first_tags(*m), runs({{"loft", 8}, {"bottom", 1}, {"top", 1}}));
    EXPECT_EQ(m->positions[0][2], 0.0);
    EXPECT_EQ(m->positions[8][2], 5.0);
    // Two samples per side; the first is the one straight along +X from the centre.
    EXPECT_EQ(m->positions[0], (Vec3{1, 0.5, 0}));
    // A perimeter of 4 split into 8 samples gives steps of 0.5, so the sample after (1, 0.5) lands
    // exactly on the corner (1, 1).
    EXPECT_EQ(m->positions[1], (Vec3{1, 1, 0}));
    EXPECT_TRUE(constructor_faces(*m, 4));
    EXPECT_TRUE(test::closed_outward(*m));

    const std::vector<Point2> clockwise(unit.rbegin(), unit.rend());
    const LoftSection mixed[] = {{0, unit}, {5, clockwise}};
    // Equal positions mean the clockwise section was turned round before sampling; otherwise the
    // skin would join samples running in opposite directions.
    EXPECT_EQ(make_loft(mixed, 8, 4)->positions, m->positions);
    EXPECT_EQ(make_loft(sections, 1000, 4)->positions.size(), 2u * 128);
}

TEST(ShapesLoft, SquareToTriangleIsClosed) {
    const LoftSection sections[] = {{0, {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}},
                                    {2, {{0, -1}, {1, 1}, {-1, 1}}}};
    const auto m = make_loft(sections, 24, 1);
    ASSERT_TRUE(m) << m.error();
    // Both outlines are resampled to 24 points, so 4 corners can meet 3: one side face per sample,
    // plus two caps.
    EXPECT_EQ(m->faces.size(), 24u + 2);
    EXPECT_TRUE(test::closed_outward(*m));
}

TEST(ShapesLoft, ErrorsReportTheLowestBadSection) {
    const std::vector<Point2> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const LoftSection one[] = {{0, square}};
    // Two sections are bad for different reasons and are listed from the top down. Checking in
    // list order would meet the two-point profile first and give the other message.
    const LoftSection two_points[] = {{3, square}, {2, {{0, 0}, {1, 1}}}, {1, {{0, 0}, {0, 0}, {0, 0}}}};
    // Three coincident points pass the count check, so only the perimeter check can refuse them.
    const LoftSection flat[] = {{0, square}, {1, {{0, 0}, {0, 0}, {0, 0}}}};
    const LoftSection line[] = {{0, square}, {1, {{0, 0}, {1, 1}}}};
    EXPECT_EQ(error_of(make_loft(one, 8, 1)), "loft requires at least 2 (z, profile) sections");
    EXPECT_EQ(error_of(make_loft(line, 8, 1)), "loft profile requires at least 3 2D points");
    EXPECT_EQ(error_of(make_loft(flat, 8, 1)), "loft profile has zero perimeter");
    EXPECT_EQ(error_of(make_loft(two_points, 8, 1)),
              "loft profile has zero perimeter"); // z = 1 comes before z = 2
}

} // namespace
