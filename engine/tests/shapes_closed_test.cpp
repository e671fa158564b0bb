// Every constructor that makes a closed solid, at its limits: watertight, consistently wound and
// of positive volume.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "plexa-core/curves/extrude2d.hpp"
#include "plexa-core/curves/rail_sweep.hpp"
#include "plexa-core/deform/deformers.hpp"
#include "plexa-core/deform/solidify.hpp"
#include "plexa-core/primitives/loft.hpp"
#include "plexa-core/primitives/prism.hpp"
#include "plexa-core/primitives/revolve.hpp"
#include "plexa-core/primitives/solids.hpp"
#include "plexa-core/primitives/text3d.hpp"
#include "plexa-core/primitives/thread_gear.hpp"
#include "plexa-core/primitives/tube.hpp"
#include "shapes_fixtures.hpp"

using namespace plexa;

namespace {

using Build = std::function<plexa::expected<Mesh, std::string>()>;

// Wraps a constructor that can't fail in the signature shared by the table, with source id 1. The
// arguments are captured by value because the returned function runs long after this call has
// ended.
Build always(Mesh (*make)(double, double, double, std::size_t, std::int32_t), double a, double b, double c,
             std::size_t n) {
    return [=] { return plexa::expected<Mesh, std::string>(make(a, b, c, n, 1)); };
}

// Samples n points with both ends included, so n must be at least 2 or the division below is by
// zero. The rise is per radian, not per turn: 3 turns with a rise of 1 climb 6 pi, about 18.8. One
// turn with no rise ends back on the first point to within rounding, and the closed tube is built
// from exactly that path.
std::vector<Vec3> helix(std::size_t n, double turns, double radius, double rise) {
    std::vector<Vec3> p;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = turns * 2 * M_PI * double(i) / double(n - 1);
        p.push_back({radius * std::cos(t), radius * std::sin(t), rise * t});
    }
    return p;
}

// Counter-clockwise, starting on the positive x axis; the first point is not repeated at the end.
std::vector<Point2> polygon(std::size_t n, double r) {
    std::vector<Point2> p;
    for (std::size_t k = 0; k < n; ++k)
        p.push_back({r * std::cos(2 * M_PI * k / n), r * std::sin(2 * M_PI * k / n)});
    return p;
}

// Lays 2 x 2 squares in rows of eight, 4 apart, which leaves gaps of 2. They run clockwise,
// against the outline. For 32 holes the centres go from (-14, -6) to (14, 6), which stays inside
// the outline used below; a fifth row would reach y = 11 and cross its top edge at 10.
std::vector<Polygon2> hole_grid(std::size_t count) {
    std::vector<Polygon2> holes;
    for (std::size_t i = 0; i < count; ++i) {
        const double cx = -14 + 4.0 * double(i % 8), cy = -6 + 4.0 * double(i / 8);
        holes.push_back({{cx - 1, cy - 1}, {cx - 1, cy + 1}, {cx + 1, cy + 1}, {cx + 1, cy - 1}});
    }
    return holes;
}

TEST(ShapesClosed, EveryClosedConstructorAtItsLimits) {
    const std::vector<Point2> outline = {{-16, -8}, {16, -8}, {16, 10}, {-16, 10}};
    // The star is concave, with inner corners at 0.5, so its caps can't be filled by a simple fan
    // from an arbitrary corner.
    const std::vector<Point2> star = {{2, 0},  {0.5, 0.5},   {0, 2},  {-0.5, 0.5},
                                      {-2, 0}, {-0.5, -0.5}, {0, -2}, {0.5, -0.5}};
    // Each case delays its build until the loop runs it. Some capture outline and star by
    // reference, so the table must not outlive this function.
    struct Case {
        const char* name;
        Build build;
    } cases[] = {
        {"box", [] { return plexa::expected<Mesh, std::string>(make_box(1, 2, 3, 1)); }},
        {"cylinder 3", always(make_cylinder, 1, 1, 2, 3)},
        {"cylinder 128", always(make_cylinder, 1, 1, 2, 128)},
        {"frustum", always(make_cylinder, 2, 0.5, 1, 32)},
        {"cone", always(make_cylinder, 0, 1, 1, 128)},
        {"sphere 4 x 12", [] { return plexa::expected<Mesh, std::string>(make_sphere(1, 4, 12, 1)); }},
        {"sphere 96 x 48", [] { return plexa::expected<Mesh, std::string>(make_sphere(1, 96, 48, 1)); }},
        {"torus 6 x 12", [] { return plexa::expected<Mesh, std::string>(make_torus(2, 0.5, 6, 12, 1)); }},
        {"torus 96 x 48", [] { return plexa::expected<Mesh, std::string>(make_torus(2, 0.5, 96, 48, 1)); }},
        {"pipe 6", [] { return make_pipe(2, 1, 1, 6, 1); }},
        {"pipe 128", [] { return make_pipe(2, 1.9, 1, 128, 1); }},
        {"revolve vase",
         [] {
             // The profile starts and ends at x = 0, on the axis. That closes the vase at both
             // ends.
             const Point2 p[] = {{0, 0}, {1, 0}, {1.5, 1}, {0.5, 2}, {0.8, 3}, {0, 3}};
             return make_revolve(p, 128, 1);
         }},
        {"tube 256 points, 64 sides", [] { return make_tube(helix(256, 3, 5, 1), 0.5, 64, false, 1); }},
        {"tube closed", [] { return make_tube(helix(64, 1, 5, 0), 0.5, 6, true, 1); }},
        {"arc tube",
         [] {
             return make_arc_tube({0, 0, 0}, 5, 2, -90, 90, 0.3, 128, 1);
         }},
        {"sweep", [&] { return make_sweep(star, helix(40, 1, 10, 1), false, 1); }},
        {"loft 8",
         [&] {
             // The sections have 5, 3 and 40 points, so the loft has to join rings whose corners
             // don't match one to one.
             const LoftSection s[] = {{0, polygon(5, 2)}, {1, polygon(3, 1)}, {2, polygon(40, 1.5)}};
             return make_loft(s, 8, 1);
         }},
        {"loft 128",
         [&] {
             const LoftSection s[] = {{0, polygon(5, 2)}, {3, star}};
             return make_loft(s, 128, 1);
         }},
        {"thread 12", [] { return make_thread(1, 1.2, 0.3, 0.3, 12, 1); }},
        {"thread 96, 128 steps", [] { return make_thread(1, 1.2, 0.3, 20, 96, 1); }},
        {"gear 4", [] { return make_gear(4, 2, 1, 20, 0, 1); }},
        {"gear 200 bored", [] { return make_gear(200, 1, 1, 20, 50, 1); }},
        {"text 64 characters",
         [] { return make_text3d(std::string(32, 'W') + std::string(32, '8'), 1, 0.2, 1); }},
        {"prism star", [&] { return make_prism_2d(star, 0, 1, 1); }},
        {"extrude 32 holes",
         [&] {
             // The holes are a local of the lambda and live until the constructor returns.
             const std::vector<Polygon2> holes = hole_grid(32);
             return make_extrude2d(outline, holes, 0, 1, 1);
         }},
        {"rail sweep taper and twist",
         [&] { return rail_sweep(star, helix(100, 1, 10, 1), 0.05, 720, false, 1); }},
        {"solidify open box", [] { return solidify(make_box(2, 2, 2, 1), 0.2, -1, true, 1); }},
        {"bend", [] { return deform_axis(make_box(10, 1, 1, 1), "bend", U'x', 270, 0, 0, 1); }},
    };
    // A build that fails stops the whole test, because there is no mesh to look at and
    // dereferencing it would be invalid. A mesh that is merely not closed is recorded and the
    // remaining cases still run. The trace puts the case name into either kind of message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = c.build();
        ASSERT_TRUE(m) << m.error();
        EXPECT_TRUE(test::closed_outward(*m));
    }
}

} // namespace
