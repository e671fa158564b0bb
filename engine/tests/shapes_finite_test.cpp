// Non-finite sizes, heights and factors are refused with the constructor's own style of text
// rather than built into NaN geometry.
#include <gtest/gtest.h>

#include <limits>

#include "plexa-core/curves/extrude2d.hpp"
#include "plexa-core/curves/rail_sweep.hpp"
#include "plexa-core/deform/deformers.hpp"
#include "plexa-core/deform/solidify.hpp"
#include "plexa-core/primitives/loft.hpp"
#include "plexa-core/primitives/solids.hpp"
#include "shapes_fixtures.hpp"

using namespace plexa;
using test::error_of;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(ShapesFinite, NonFiniteNumbersAreRefused) {
    const std::vector<Point2> sq = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const Vec3 path[] = {{0, 0, 0}, {0, 0, 1}};
    // The first section is sound and only the second has a NaN height, so the loft has to check
    // past its first section to refuse this input.
    const LoftSection sections[] = {{0, sq}, {kNaN, sq}};
    const Mesh cube = make_box(1, 1, 1, 1);
    EXPECT_EQ(error_of(make_extrude2d(sq, {}, 0, kNaN, 1)),
              "extrude2d heights must be finite (got z0=0, z1=NaN)");
    EXPECT_EQ(error_of(make_loft(sections, 8, 1)), "loft section height must be finite (got NaN)");
    EXPECT_EQ(error_of(rail_sweep(sq, path, kNaN, 0, false, 1)),
              "sweep scale_end and twist must be finite (got scale_end=NaN, twist=0)");
    // Scale 1 is acceptable and the twist alone is infinite, yet the text prints both values, just
    // as it does above where only the scale is bad.
    EXPECT_EQ(error_of(rail_sweep(sq, path, 1, kInf, false, 1)),
              "sweep scale_end and twist must be finite (got scale_end=1, twist=inf)");
    EXPECT_EQ(error_of(solidify(cube, 0.1, kNaN, false, 1)), "solidify offset must be finite (got NaN)");
    // An infinite thickness gets the text used for a zero one, while the NaN offset above has its
    // own text with the value printed back.
    EXPECT_EQ(error_of(solidify(cube, kInf, 0, false, 1)), "solidify thickness must be non-zero");
    EXPECT_EQ(error_of(deform_axis(cube, "bend", U'z', kInf, 0, 0, 1)),
              "deform: angle must be finite (got inf)");
    // The bend above fails on its angle, and the taper fails on its factor with a finite angle of
    // 0, so each number is refused by name.
    EXPECT_EQ(error_of(deform_axis(cube, "taper", U'z', 0, kNaN, 0, 1)),
              "deform: factor must be finite (got NaN)");
    EXPECT_TRUE(deform_axis(cube, "taper", U'z', kNaN, 0.5, 0, 1)); // the taper never reads the angle
}

} // namespace
