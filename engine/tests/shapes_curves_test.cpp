/*
 * Checks the path samplers and the rail sweep directly at the C++ level, without the script
 * language. The samplers turn control points into a list of points, with segment counts, degree
 * and weights clamped instead of refused, while too few or too many control points are errors. The
 * rail sweep carries a profile along such a path, scaling and turning it on the way, and is
 * checked by vertex position, face tags and closure. Inputs are chosen so that the right answer
 * can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "plexa-core/curves/paths.hpp"
#include "plexa-core/curves/rail_sweep.hpp"
#include "shapes_fixtures.hpp"

using namespace plexa;
using test::constructor_faces;
using test::error_of;
using test::first_tags;
using test::runs;

namespace {

void expect_near(const Vec3& a, const Vec3& b, double tol = 1e-12) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

// Expects the points to divide the segment from a to b evenly, ends included. It needs at least
// two points, since it divides by the count minus one.
void expect_even_on_segment(const std::vector<Vec3>& pts, const Vec3& a, const Vec3& b) {
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(pts.size() - 1);
        expect_near(pts[i], a * (1 - t) + b * t);
    }
}

TEST(ShapesBezier, SamplesAreClampedAndEndOnTheControlPoints) {
    const Vec3 line[] = {{0, 0, 0}, {4, 2, 0}};
    // One segment is raised to 4, giving 5 points; 1000 is lowered to 128, giving 129.
    const auto few = bezier_path(line, 1);
    ASSERT_TRUE(few);
    EXPECT_EQ(few->size(), 5u);
    expect_even_on_segment(*few, line[0], line[1]);
    EXPECT_EQ(bezier_path(line, 1000)->size(), 129u);

    // The last point has a negative zero and a tiny value, which evaluating the polynomial could
    // easily lose. Since -0.0 == 0.0, the equality check alone would miss the sign, so signbit is
    // tested too.
    const Vec3 curve[] = {{0, 0, 0}, {1, 2, 0}, {3, -1, 0.5}, {-0.0, 1e-300, 7}};
    const auto c = bezier_path(curve, 24);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->front(), curve[0]);
    EXPECT_TRUE(std::signbit(c->back()[0])); // the very last point, −0 included
    EXPECT_EQ(c->back(), curve[3]);
    // Sample 12 of 24 is the middle, where the cubic weights are 1, 3, 3 and 1 over 8.
    expect_near((*c)[12], (curve[0] + curve[1] * 3 + curve[2] * 3 + curve[3]) / 8); // t = 1/2
}

TEST(ShapesBezier, ControlPointLimits) {
    EXPECT_EQ(error_of(bezier_path(std::vector<Vec3>(1), 8)), "bezier requires at least 2 control points");
    EXPECT_EQ(error_of(bezier_path(std::vector<Vec3>(65), 8)), "bezier exceeds 64 control points");
    // Exactly 64 points still pass, even though they coincide: the limit concerns their number,
    // not their shape.
    EXPECT_TRUE(bezier_path(std::vector<Vec3>(64), 8));
}

TEST(ShapesNurbs, DegreeIsLimitedByThePointCount) {
    const Vec3 line[] = {{0, 0, 0}, {3, 0, 3}};
    // Two points allow just a straight line, so both 0 and 3 end up as degree 1.
    for (std::size_t degree : {0, 3}) {
        const auto p = nurbs_path(line, std::nullopt, degree, 4);
        ASSERT_TRUE(p);
        expect_even_on_segment(*p, line[0], line[1]);
    }
    std::vector<Vec3> ten;
    for (int i = 0; i < 10; ++i) ten.push_back({double(i), double(i * i % 7), 0});
    // Ten points would allow degree 9, so the equality shows a separate cap at 5. The next line
    // shows that the cap is not already reached at 4.
    EXPECT_EQ(*nurbs_path(ten, std::nullopt, 9, 32), *nurbs_path(ten, std::nullopt, 5, 32));
    EXPECT_NE(*nurbs_path(ten, std::nullopt, 4, 32), *nurbs_path(ten, std::nullopt, 5, 32));
}

TEST(ShapesNurbs, WeightsPullAndEndsAreExact) {
    const Vec3 pts[] = {{0.1, 0, 0}, {1, 2, 0}, {2, 0, 0.3}};
    const double pull[] = {1, 50, 1};
    const double short_list[] = {1};
    const double clamped[] = {1, -5, 1};
    const double tiny[] = {1, 1e-6, 1};
    const auto plain = nurbs_path(pts, std::nullopt, 2, 8);
    const auto pulled = nurbs_path(pts, std::span<const double>(pull), 2, 8);
    ASSERT_TRUE(plain && pulled);
    // Sample 4 of 8 is the middle. With equal weights its y is 0.5 * 2 = 1; with a weight of 50 it
    // is 50 / 25.5, about 1.96, so the curve moves well towards the middle point.
    EXPECT_GT((*pulled)[4][1], (*plain)[4][1] + 0.5);
    EXPECT_EQ(*nurbs_path(pts, std::span<const double>(short_list), 2, 8), *plain); // missing weights are 1
    // A negative weight is raised to 1e-6, which keeps the divisor of the rational curve positive.
    EXPECT_EQ(*nurbs_path(pts, std::span<const double>(clamped), 2, 8),
              *nurbs_path(pts, std::span<const double>(tiny), 2, 8));
    EXPECT_EQ(plain->front(), pts[0]);
    EXPECT_EQ(plain->back(), pts[2]);
    EXPECT_EQ(pulled->back(), pts[2]);
}

TEST(ShapesNurbs, ControlPointLimits) {
    EXPECT_EQ(error_of(nurbs_path(std::vector<Vec3>(1), std::nullopt, 3, 8)),
              "nurbs requires at least 2 control points");
    EXPECT_EQ(error_of(nurbs_path(std::vector<Vec3>(129), std::nullopt, 3, 8)),
              "nurbs exceeds 128 control points");
}

// Counter-clockwise, side 2, centred on the path, so scaling and turning leave its centre in
// place.
const std::vector<Point2> kSquare = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};

TEST(ShapesRailSweep, TaperAlongZ) {
    const Vec3 path[] = {{0, 0, 0}, {0, 0, 4}};
    const auto m = rail_sweep(kSquare, path, 2, 0, false, 5);
    ASSERT_TRUE(m) << m.error();
    ASSERT_EQ(m->positions.size(), 8u);
    // Side faces come first, one per profile edge, followed by the two caps.
    EXPECT_EQ(first_tags(*m), runs({{"sweep", 4}, {"cap_start", 1}, {"cap_end", 1}}));
    EXPECT_TRUE(constructor_faces(*m, 5));
    EXPECT_TRUE(test::closed_outward(*m));
    // (x, y) sits at P + (−f·y, f·x, 0), f = 1 at the start and 2 at the end.
    for (std::size_t k = 0; k < 4; ++k) {
        const auto [x, y] = kSquare[k];
        expect_near(m->positions[k], {-y, x, 0});
        expect_near(m->positions[4 + k], {-2 * y, 2 * x, 4});
    }
}

TEST(ShapesRailSweep, TwistTurnsTheSectionsLinearly) {
    const Vec3 path[] = {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}};
    const auto m = rail_sweep(kSquare, path, 1, 90, false, 1);
    ASSERT_TRUE(m);
    auto angle_of = [&](std::size_t section) {
        // Vertices are stored section by section in groups of four. The chosen corner starts at 45
        // degrees and ends at 135, so atan2 doesn't wrap and the angles can be subtracted
        // directly.
        const Vec3& p = m->positions[section * 4 + 1]; // profile point (1, −1)
        return std::atan2(p[1], p[0]);
    };
    EXPECT_NEAR(angle_of(1) - angle_of(0), std::numbers::pi / 4, 1e-12);
    EXPECT_NEAR(angle_of(2) - angle_of(0), std::numbers::pi / 2, 1e-12);
    EXPECT_TRUE(test::closed_outward(*m));
}

TEST(ShapesRailSweep, ScaleIsClamped) {
    const Vec3 path[] = {{0, 0, 0}, {0, 0, 4}};
    // The end scale is held between 0.05 and 10. A scale of zero would otherwise collapse the last
    // section to a point.
    EXPECT_EQ(rail_sweep(kSquare, path, 0, 0, false, 1)->positions,
              rail_sweep(kSquare, path, 0.05, 0, false, 1)->positions);
    EXPECT_EQ(rail_sweep(kSquare, path, 50, 0, false, 1)->positions,
              rail_sweep(kSquare, path, 10, 0, false, 1)->positions);
}

TEST(ShapesRailSweep, ClosedPathAndErrors) {
    const Vec3 loop[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    const auto m = rail_sweep(kSquare, loop, 1, 10, true, 1);
    ASSERT_TRUE(m) << m.error();
    // A closed path joins its last point to the first: 4 spans of 4 faces, and no caps.
    EXPECT_EQ(first_tags(*m), runs({{"sweep", 16}}));

    const Vec3 repeat[] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 1}};
    const std::vector<Point2> two = {{0, 0}, {1, 0}};
    EXPECT_EQ(error_of(rail_sweep(two, loop, 1, 0, false, 1)), "sweep requires >= 3 profile points");
    EXPECT_EQ(error_of(rail_sweep(kSquare, std::span<const Vec3>(loop, 1), 1, 0, false, 1)),
              "sweep requires >= 2 path points");
    // These 257 points are also identical, so the message shows that the length is checked before
    // duplicates.
    EXPECT_EQ(error_of(rail_sweep(kSquare, std::vector<Vec3>(257), 1, 0, false, 1)),
              "sweep path exceeds 256 points");
    EXPECT_EQ(error_of(rail_sweep(kSquare, repeat, 1, 0, false, 1)),
              "sweep path contains duplicate adjacent points");
    // Two points on a closed path are refused as duplicates, although the same pair is distinct
    // when the path is open.
    EXPECT_EQ(error_of(rail_sweep(kSquare, std::span<const Vec3>(loop, 2), 1, 0, true, 1)),
              "sweep path contains duplicate adjacent points");
}

} // namespace
