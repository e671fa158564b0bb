// Shell: exact prism hollowing with its clearance texts, and the solidify path for other solids.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "boolean_meshes.hpp"
#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/curves/extrude2d.hpp"
#include "plexa-core/ops/shell.hpp"
#include "plexa-core/primitives/prism.hpp"
#include "plexa-core/primitives/solids.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/volume.hpp"
#include "shapes_fixtures.hpp"
#include "generated_ops.hpp"

namespace plexa {
namespace {

using Poly = std::vector<Point2>;
using test::error_of;
using test::tagged;

// The square is given by its centre and runs counter-clockwise, as an outline does; the tests pass
// true for holes, which run the other way round.
Poly square(double cx, double cy, double side, bool clockwise = false) {
    const double h = side / 2;
    Poly p{{cx - h, cy - h}, {cx + h, cy - h}, {cx + h, cy + h}, {cx - h, cy + h}};
    if (clockwise) std::reverse(p.begin(), p.end());
    return p;
}

Mesh plate_with_holes(std::vector<Poly> holes, double height = 3) {
    // The outline covers 0 to 10 on both axes. The result is dereferenced unchecked, so the holes
    // passed in must form a valid profile.
    return *make_extrude2d(square(5, 5, 10), holes, 0, height, 1);
}

TEST(Shell, HollowsBoxesExactly) {
    const Mesh box = make_box(10, 10, 10, 1);
    // The last argument is the source id that the new cavity faces carry.
    const auto closed = shell_solid(box, 1, false, 7);
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_TRUE(test::closed_outward(*closed));
    // The cavity is 10 - 2 * 1 = 8 along each axis: 1000 - 512 = 488.
    EXPECT_NEAR(mesh_signed_volume(*closed), 488, 1e-9);
    EXPECT_EQ(tagged(*closed, "bool:cavity"), 12u);  // the six inner walls as triangle pairs
    // The cavity touches the outer surface nowhere, so the closed shell has two components.
    EXPECT_EQ(mesh_stats(*closed).components, 2u);

    // Open: the inner solid passes through the top face, an 8 x 8 x 9 pocket.
    const auto open = shell_solid(box, 1, true, 7);
    ASSERT_TRUE(open) << open.error();
    EXPECT_TRUE(test::closed_outward(*open));
    // Just the floor takes thickness from the height, so the pocket is 9 deep: 1000 - 576 = 424.
    EXPECT_NEAR(mesh_signed_volume(*open), 1000 - 8 * 8 * 9, 1e-9);
    // The part beyond the top of the inner solid must not add to the result; the box still ends at
    // z = 5.
    EXPECT_EQ(bounding_box(open->positions).max[2], 5);
    for (const Face& f : open->faces)
        if (face_has_tag(f, "bool:cavity")) { EXPECT_EQ(f.source_id, 7); }

    // The thinnest wall the footprint test lets through leaves a 0.2 cavity.
    const auto thick = shell_solid(box, 4.9, false, 1);
    ASSERT_TRUE(thick) << thick.error();
    // Walls of 4.9 on both sides leave 10 - 9.8 = 0.2 along each axis.
    EXPECT_NEAR(mesh_signed_volume(*thick), 1000 - 0.2 * 0.2 * 0.2, 1e-9);
}

TEST(Shell, PrismsWithHolesAndNotches) {
    // A 2 x 2 hole grows to 4 x 4 and the outline shrinks to 8 x 8, one unit above the floor
    // and below the ceiling.
    const auto holed = shell_solid(plate_with_holes({square(5, 5, 2, true)}), 1, false, 1);
    ASSERT_TRUE(holed) << holed.error();
    EXPECT_TRUE(test::closed_outward(*holed));
    // The plate holds 96 * 3 = 288. The cavity has a ring-shaped section of 64 - 16 = 48 and a
    // height of 3 - 2 = 1, which leaves 240.
    EXPECT_NEAR(mesh_signed_volume(*holed), (100 - 4) * 3 - (64 - 16) * 1, 1e-9);

    // The horizontal leg is 2 wide: a wall of 0.99 leaves a channel of 0.02 in it, and a wall of 1
    // leaves none. The overall size of 10 x 10 x 5 would allow either, so the refusal comes from
    // the offset outline.
    const Poly ell{{0, 0}, {10, 0}, {10, 2}, {3, 2}, {3, 10}, {0, 10}};
    const Mesh ell_prism = *make_prism_2d(ell, 0, 5, 1);
    const auto fits = shell_solid(ell_prism, 0.99, false, 1);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_TRUE(test::closed_outward(*fits));
    EXPECT_EQ(error_of(shell_solid(ell_prism, 1, false, 1)), "shell thickness exceeds wall or notch width");
}

TEST(Shell, RefusalsInTheirOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const Mesh cube = make_box(10, 10, 10, 1);
    // The slab is wide but 2 high, so its height is the first limit it meets.
    const Mesh slab = make_box(10, 10, 2, 1);
    // A tongue of solid 0.6 wide between the two prongs of a U-shaped hole.
    const Poly u_hole{{3, 3}, {3, 7}, {4.7, 7}, {4.7, 4}, {5.3, 4}, {5.3, 7}, {7, 7}, {7, 3}};
    // Each case passes the checks whose texts come earlier and fails at its own. In the U-shaped
    // hole the tongue of 0.6 cannot lose 0.5 from both sides. The hole from x = 7 to 9 grows to 10
    // while the outline shrinks to 9. The two adjacent holes are 1 apart and would need 1.2; the
    // outline is still clear of them.
    const struct {
        const char* name;
        Mesh mesh;
        double t;
        bool open;
        const char* text;
    } cases[] = {
        {"zero", cube, 0, false, "shell thickness must be positive"},
        {"at the threshold", cube, 1e-9, false, "shell thickness must be positive"},
        {"NaN", cube, nan, false, "shell thickness must be positive"},
        {"infinite", cube, inf, false, "shell thickness must be positive"},
        {"negative", cube, -1, false, "shell thickness must be positive"},
        {"footprint", cube, 4.95, false, "shell thickness exceeds part dimensions"},
        {"empty mesh", Mesh{}, 1, false, "shell thickness exceeds part dimensions"},
        {"closed height", slab, 0.995, false, "shell thickness exceeds part height"},
        {"open height", slab, 1.98, true, "shell thickness exceeds part height"},
        {"hole offset", plate_with_holes({u_hole}), 0.5, false, "shell thickness exceeds hole offset clearance"},
        {"wall around a hole", plate_with_holes({square(8, 5, 2, true)}), 1, false,
         "shell thickness exceeds wall clearance around hole"},
        {"adjacent holes", plate_with_holes({square(3.5, 5, 2, true), square(6.5, 5, 2, true)}), 0.6, false,
         "shell thickness exceeds clearance between adjacent holes"},
    };
    // error_of() gives the text to compare, and the case name tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(error_of(shell_solid(c.mesh, c.t, c.open, 1)), c.text) << c.name;
    // The open height test lets a thickness below 0.99 of the height through.
    EXPECT_NE(error_of(shell_solid(slab, 1.97, true, 1)), "shell thickness exceeds part height");
}

TEST(Shell, OtherSolidsTakeTheSolidifyPath) {
    // A faceted sphere has no vertical sides between two flat caps, so it is not recognised as a
    // prism.
    const Mesh ball = test::sphere(5, 24, 12);
    const auto hollow = shell_solid(ball, 0.5, false, 3);
    ASSERT_TRUE(hollow) << hollow.error();
    EXPECT_TRUE(test::closed_outward(*hollow));
    // The tags show which path ran: solidify marks the inner faces "cavity", the prism path marks
    // them "bool:cavity".
    EXPECT_GT(tagged(*hollow, "cavity"), 0u);
    EXPECT_EQ(tagged(*hollow, "bool:cavity"), 0u);
    EXPECT_LT(mesh_signed_volume(*hollow), mesh_signed_volume(ball));
    // A cone: no prism texts even for a thickness no prism wall would take.
    const auto cone = shell_solid(make_cylinder(5, 0, 10, 24, 1), 2, false, 1);
    // The top radius of 0 makes this a cone. The check just excludes the prism text and does not
    // require the shell to succeed.
    EXPECT_NE(error_of(cone), "shell thickness exceeds wall or notch width");
}

// Lofts take the solidify path; what they write must bound a solid inside the part. The open ones
// have notch walls that lean over the part as the section shrinks; the closed ones have straight
// corners whose offsets are off the line by rounding.
TEST(Shell, LoftShellsStayInsideAndWriteNoSliver) {
    // Each script lofts between two sections, the upper one being the lower one scaled down: to
    // about 0.90 for the comb, 0.73 for the U, 0.86 for the blob and 0.75 for the L. The walls
    // therefore lean inwards. The coordinates matter to the fourth decimal, because some points
    // sit on or slightly off the line between their neighbours, so rounding them changes the case.
    const struct {
        const char* name;
        const char* script;
    } cases[] = {
        {"comb, open",
         "s = loft([(0, [(-18.7952,-2.9006),(18.7952,-2.9006),(18.7952,12.1355),(15.6436,12.1355),(15.5861,7.0975),"
         "(15.6436,2.9006),(11.9074,2.9006),(11.9074,12.1355),(10.4483,12.1355),(8.7559,12.1355),(8.7559,2.9006),"
         "(7.1892,2.8775),(5.0196,2.9006),(5.0196,12.1355),(1.8681,12.1355),(1.8681,2.9006),(-1.8681,2.9006),"
         "(-1.8681,8.2007),(-1.8681,12.1355),(-5.0196,12.1355),(-5.0098,12.1291),(-5.0196,2.9006),(-8.7559,2.9006),"
         "(-8.7559,12.1355),(-11.9074,12.1355),(-11.9074,2.9006),(-12.7999,2.9006),(-15.6436,2.9006),"
         "(-15.6436,9.9095),(-15.6436,12.1355),(-18.7952,12.1355)]), (7.8838, [(-16.8531,-2.6009),"
         "(16.8531,-2.6009),(16.8531,10.8816),(14.0272,10.8816),(13.9756,6.3641),(14.0272,2.6009),(10.6770,2.6009),"
         "(10.6770,10.8816),(9.3687,10.8816),(7.8512,10.8816),(7.8512,2.6009),(6.4464,2.5802),(4.5009,2.6009),"
         "(4.5009,10.8816),(1.6751,10.8816),(1.6751,2.6009),(-1.6751,2.6009),(-1.6751,7.3533),(-1.6751,10.8816),"
         "(-4.5009,10.8816),(-4.4922,10.8758),(-4.5009,2.6009),(-7.8512,2.6009),(-7.8512,10.8816),"
         "(-10.6770,10.8816),(-10.6770,2.6009),(-11.4773,2.6009),(-14.0272,2.6009),(-14.0272,8.8856),"
         "(-14.0272,10.8816),(-16.8531,10.8816)])])\nc = s | shell(0.6)\n"},
        {"U, open",
         "s = loft([(0, [(-5.0333,-5.0333),(16.9365,-5.0333),(16.9365,16.9365),(6.8699,16.9365),(6.8699,5.0333),"
         "(5.0333,5.0333),(5.0333,16.9365),(1.1066,16.9365),(-5.0333,16.9365)]), (3.6881, [(-3.6858,-3.6858),"
         "(12.4023,-3.6858),(12.4023,12.4023),(5.0307,12.4023),(5.0307,3.6858),(3.6858,3.6858),(3.6858,12.4023),"
         "(0.8103,12.4023),(-3.6858,12.4023)])])\nc = s | shell(0.6)\n"},
        {"blob, closed",
         "s = loft([(0, [(16.0634,3.1588),(13.9725,6.4702),(8.6068,11.3862),(7.2298,11.4115),(5.1759,9.8715),"
         "(-0.6365,15.4281),(-10.2130,2.7929),(-8.2396,-1.6392),(-7.6642,-13.3434),(-4.3223,-11.5919)]), (8.1465, "
         "[(13.7660,2.7070),(11.9741,5.5448),(7.3758,9.7577),(6.1958,9.7794),(4.4356,8.4597),(-0.5455,13.2216),"
         "(-8.7523,2.3935),(-7.0612,-1.4048),(-6.5681,-11.4350),(-3.7041,-9.9340)])])\nc = s | shell(1, false)\n"},
        {"L, closed",
         "s = loft([(0, [(-4.1348,-4.1348),(23.1354,-4.1348),(23.1354,4.1348),(11.7706,4.1790),(4.1348,4.1348),"
         "(4.1348,23.1354),(-2.0193,23.1354),(-4.1348,23.1354)]), (4.5180, [(-3.0921,-3.0921),(17.3013,-3.0921),"
         "(17.3013,3.0921),(8.8024,3.1252),(3.0921,3.0921),(3.0921,17.3013),(-1.5101,17.3013),(-3.0921,17.3013)])])"
         "\nc = s | shell(0.6, false)\n"},
    };
    for (const auto& c : cases) {
        // Adds the case name to failures reported inside the helper too.
        SCOPED_TRACE(c.name);
        // The units line goes in front of each script, so the coordinates and wall thicknesses are
        // read as millimetres.
        const test::GeneratedCase g{c.name, std::string("units(\"mm\")\n") + c.script, "shell"};
        const test::GeneratedOutcome r = test::run_generated_case(g);
        // The detail text of the outcome is printed when the case ends in another state than
        // Passed.
        EXPECT_EQ(r.kind, test::GeneratedOutcome::Passed) << r.detail;
    }
}

} // namespace
} // namespace plexa
