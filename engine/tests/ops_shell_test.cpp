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

namespace plexa {
namespace {

using Poly = std::vector<Point2>;
using test::error_of;
using test::tagged;

Poly square(double cx, double cy, double side, bool clockwise = false) {
    const double h = side / 2;
    Poly p{{cx - h, cy - h}, {cx + h, cy - h}, {cx + h, cy + h}, {cx - h, cy + h}};
    if (clockwise) std::reverse(p.begin(), p.end());
    return p;
}

Mesh plate_with_holes(std::vector<Poly> holes, double height = 3) {
    return *make_extrude2d(square(5, 5, 10), holes, 0, height, 1);
}

TEST(Shell, HollowsBoxesExactly) {
    const Mesh box = make_box(10, 10, 10, 1);
    const auto closed = shell_solid(box, 1, false, 7);
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_TRUE(test::closed_outward(*closed));
    EXPECT_NEAR(mesh_signed_volume(*closed), 488, 1e-9);
    EXPECT_EQ(tagged(*closed, "bool:cavity"), 12u);  // the six inner walls as triangle pairs
    EXPECT_EQ(mesh_stats(*closed).components, 2u);

    // Open: the inner solid passes through the top face, an 8 x 8 x 9 pocket.
    const auto open = shell_solid(box, 1, true, 7);
    ASSERT_TRUE(open) << open.error();
    EXPECT_TRUE(test::closed_outward(*open));
    EXPECT_NEAR(mesh_signed_volume(*open), 1000 - 8 * 8 * 9, 1e-9);
    EXPECT_EQ(bounding_box(open->positions).max[2], 5);
    for (const Face& f : open->faces)
        if (face_has_tag(f, "bool:cavity")) { EXPECT_EQ(f.source_id, 7); }

    // The thinnest wall the footprint test lets through leaves a 0.2 cavity.
    const auto thick = shell_solid(box, 4.9, false, 1);
    ASSERT_TRUE(thick) << thick.error();
    EXPECT_NEAR(mesh_signed_volume(*thick), 1000 - 0.2 * 0.2 * 0.2, 1e-9);
}

TEST(Shell, PrismsWithHolesAndNotches) {
    // A 2 x 2 hole grows to 4 x 4 and the outline shrinks to 8 x 8, one unit above the floor
    // and below the ceiling.
    const auto holed = shell_solid(plate_with_holes({square(5, 5, 2, true)}), 1, false, 1);
    ASSERT_TRUE(holed) << holed.error();
    EXPECT_TRUE(test::closed_outward(*holed));
    EXPECT_NEAR(mesh_signed_volume(*holed), (100 - 4) * 3 - (64 - 16) * 1, 1e-9);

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
    const Mesh slab = make_box(10, 10, 2, 1);
    // A tongue of solid 0.6 wide between the two prongs of a U-shaped hole.
    const Poly u_hole{{3, 3}, {3, 7}, {4.7, 7}, {4.7, 4}, {5.3, 4}, {5.3, 7}, {7, 7}, {7, 3}};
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
    for (const auto& c : cases) EXPECT_EQ(error_of(shell_solid(c.mesh, c.t, c.open, 1)), c.text) << c.name;
    // The open height test lets a thickness below 0.99 of the height through.
    EXPECT_NE(error_of(shell_solid(slab, 1.97, true, 1)), "shell thickness exceeds part height");
}

TEST(Shell, OtherSolidsTakeTheSolidifyPath) {
    const Mesh ball = test::sphere(5, 24, 12);
    const auto hollow = shell_solid(ball, 0.5, false, 3);
    ASSERT_TRUE(hollow) << hollow.error();
    EXPECT_TRUE(test::closed_outward(*hollow));
    EXPECT_GT(tagged(*hollow, "cavity"), 0u);
    EXPECT_EQ(tagged(*hollow, "bool:cavity"), 0u);
    EXPECT_LT(mesh_signed_volume(*hollow), mesh_signed_volume(ball));
    // A cone: no prism texts even for a thickness no prism wall would take.
    const auto cone = shell_solid(make_cylinder(5, 0, 10, 24, 1), 2, false, 1);
    EXPECT_NE(error_of(cone), "shell thickness exceeds wall or notch width");
}

} // namespace
} // namespace plexa
