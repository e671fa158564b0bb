// The modifier and deform operations of scripts (binding, defaults, texts, the bevel's warning)
// and the compact-dialect glue around the same operations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "lang_fixtures.hpp"
#include "plexa-core/deform/deformers.hpp"
#include "plexa-core/deform/solidify.hpp"
#include "plexa-core/ops/bevel.hpp"
#include "plexa-core/ops/extrude.hpp"
#include "plexa-core/ops/inset.hpp"
#include "plexa-core/ops/shell.hpp"
#include "plexa-core/primitives/solids.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/volume.hpp"
#include "shapes_fixtures.hpp"

namespace plexa {
namespace {

using test::run_on;
using test::tagged;

// "m" is a 4 x 4 x 4 box centred at the origin; the first call of a script takes source id 41.
Scene fixture() {
    Scene s;
    s.source_counter = 40;
    // Parts are held as shared pointers to const meshes, so a mesh is not edited through the
    // scene; a changed part shows up as a different pointer, which the last check of the compact
    // test relies on.
    s.parts["m"] = std::make_shared<const Mesh>(make_box(4, 4, 4, 1));
    return s;
}

// Throws std::out_of_range when the name is unbound, so the tests assert that the script succeeded
// before they look a part up. The reference lives as long as a handle to that mesh does; rebinding
// the name may end it.
const Mesh& part(const Scene& s, const std::string& name) { return *s.parts.at(name); }

// The scripts share one scene, so later ones see the parts of earlier ones, and source ids run on
// from call to call.
TEST(ModifierOps, BindingAndDefaults) {
    Scene s = fixture();
    // The selector may be a string or a bare word, and the part may come through the pipe or as
    // the first argument; both spellings must give identical positions.
    ASSERT_EQ(run_on(s, "a = m | bevel(\"vertical\", 0.2)\nb = bevel(m, vertical, 0.2)"), "");
    EXPECT_EQ(part(s, "a").faces.size(), 10u);  // one segment: 8 sides and the caps
    EXPECT_EQ(part(s, "a").positions, part(s, "b").positions);
    EXPECT_EQ(part(s, "a").faces[0].source_id, 41);
    // Checked before the next script, because that one adds a warning to the same scene.
    EXPECT_TRUE(s.warnings.empty());

    // Here the width is given as r and the segment count as segments, while the warning reports
    // the count as segs.
    ASSERT_EQ(run_on(s, "c = m | bevel(edges=\"sharp\", r=0.1, segments=3)"), "");
    // The fallback chamfers all 12 edges of the box: 6 shrunken faces, 12 edge faces and 8 corner
    // faces make 26.
    EXPECT_EQ(part(s, "c").faces.size(), 26u);
    EXPECT_THAT(s.warnings, testing::ElementsAre(
                                "bevel: segs=3 is only supported on prism/rim edges; fell back to 1-segment chamfer"));

    ASSERT_EQ(run_on(s, "d = m | inset(\"top\", 0.1)\ne = m | inset(faces=\"top\", amt=0.1, depth=-0.5)"), "");
    // The 5 untouched faces, the shrunken top and the 4 border quads around it make 10.
    EXPECT_EQ(part(s, "d").faces.size(), 10u);
    // Without a depth the inset stays in the plane of the top face, which is at z = 2.
    EXPECT_EQ(bounding_box(part(s, "d").positions).max[2], 2);
    // The inner square is 4 - 2 * 0.1 = 3.8 wide and sunk by 0.5. A frustum holds h / 3 * (A + B +
    // sqrt(A * B)), here about 7.607, which leaves about 56.393 of the 64.
    EXPECT_NEAR(mesh_signed_volume(part(s, "e")), 64 - 0.5 / 3 * (16 + 3.8 * 3.8 + 4 * 3.8), 1e-9);  // a sunk frustum

    ASSERT_EQ(run_on(s, "f = m | extrude(\"top\", 5)\ng = m | extrude(faces=\"top\", d=5)\nh = m | extrude(\"top\", dist=-1)"), "");
    EXPECT_EQ(part(s, "f").positions, part(s, "g").positions);
    // The top starts at z = 2 and moves out by 5.
    EXPECT_EQ(bounding_box(part(s, "f").positions).max[2], 7);
    // Each of the four edges of the top sweeps out one wall.
    EXPECT_EQ(tagged(part(s, "f"), "wall"), 4u);
    // A negative distance pushes the face inwards: the 4 x 4 top sinks by 1, which removes 16 of
    // the 64.
    EXPECT_NEAR(mesh_signed_volume(part(s, "h")), 48, 1e-9);

    ASSERT_EQ(run_on(s, "i = m | shell(0.2)\nj = m | shell(0.2, false)\nk = m | shell(wall=0.2)\nl = m | solidify(0.2)"), "");
    // The pocket is 4 - 2 * 0.2 = 3.6 wide, but 3.8 deep because just the floor takes thickness
    // from the height. Leaving the second argument out therefore means an open top.
    EXPECT_NEAR(mesh_signed_volume(part(s, "i")), 64 - 3.6 * 3.6 * 3.8, 1e-9);  // open at the top
    EXPECT_NEAR(mesh_signed_volume(part(s, "j")), 64 - 3.6 * 3.6 * 3.6, 1e-9);
    EXPECT_EQ(part(s, "k").positions, part(s, "i").positions);
    // The outer surface and the cavity share no vertices, so they count as two components; the
    // cavity has one face for each of the six box faces.
    EXPECT_EQ(mesh_stats(part(s, "l")).components, 2u);  // solidify keeps the top closed
    EXPECT_EQ(tagged(part(s, "l"), "cavity"), 6u);
}

TEST(ModifierOps, ErrorTexts) {
    const struct {
        const char* src;
        const char* text;
    } cases[] = {
        {"a = m | bevel()", "ERR line 1: | bevel(): missing edges selector"},
        {"a = m | bevel(\"vertical\")", "ERR line 1: | bevel(): missing width"},
        {"a = m | bevel(5, 0.2)", "ERR line 1: | bevel(): expected string"},
        {"a = m | bevel(\"nonsense\", 0.2)",
         "ERR line 1: | bevel(): unknown edge selector 'nonsense' (valid: all, vertical, horizontal, top_rim, "
         "bottom_rim, outer_rim, sharp, sharp:<deg>, boundary)"},
        {"a = m | bevel(\"nonsense\")",  // the selector is parsed before the width is looked for
         "ERR line 1: | bevel(): unknown edge selector 'nonsense' (valid: all, vertical, horizontal, top_rim, "
         "bottom_rim, outer_rim, sharp, sharp:<deg>, boundary)"},
        {"a = m | bevel(\"all\", 0.1, 1.5)",
         "ERR line 1: | bevel(): count arguments (segs, levels, n, degree) must be whole numbers >= 0 (got 1.5)"},
        {"a = m | bevel(\"boundary\", 0.1)", "ERR line 1: | bevel(): bevel: edge selector matched 0 edges"},
        {"a = m | bevel(\"all\", 1e400)", "ERR line 1: | bevel(): bevel: width must be finite (got inf)"},
        {"a = m | inset()", "ERR line 1: | inset(): missing faces selector"},
        {"a = m | inset(\"top\")", "ERR line 1: | inset(): missing amount"},
        {"a = m | inset(\"top\", 2)",
         "ERR line 1: | inset(): inset: amount 2 does not fit face 0 (a uniform border on it must be narrower than "
         "2.000000)"},
        {"a = m | inset(\"top\", 0.1, \"x\")", "ERR line 1: | inset(): expected number"},
        {"a = m | extrude(\"top\")", "ERR line 1: | extrude(): missing dist"},
        {"a = m | extrude(\"all\", 1)", "ERR line 1: | extrude(): extrude: selected faces have zero average normal"},
        {"a = m | extrude(\"z>\", 1)", "ERR line 1: | extrude(): cannot parse float from empty string"},
        {"a = m | shell()", "ERR line 1: | shell(): missing thickness"},
        {"a = m | shell(0)", "ERR line 1: | shell(): shell thickness must be positive"},
        {"a = m | shell(1.99)", "ERR line 1: | shell(): shell thickness exceeds part dimensions"},
        {"a = m | shell(0.2, \"yes\")", "ERR line 1: | shell(): expected bool"},
        {"a = m | solidify()", "ERR line 1: | solidify(): missing thickness"},
        {"a = m | solidify(0)", "ERR line 1: | solidify(): solidify thickness must be non-zero"},
    };
    for (const auto& c : cases) {
        // A fresh scene for each case keeps the source ids and parts of one case out of the next.
        Scene s = fixture();
        EXPECT_EQ(run_on(s, c.src), c.text) << c.src;
        // A failed statement must not leave its target bound, not even to an unfinished mesh.
        EXPECT_FALSE(s.parts.count("a")) << c.src;
    }
}

// Each script result is compared with a direct call of the deformer, which pins down how arguments
// and defaults are passed on. The last argument of those calls is the source id, so it climbs from
// 41 to 49 with the script calls; adding a call in between shifts the later ones.
TEST(DeformOps, FormsAndTexts) {
    Scene s = fixture();
    // Stays valid throughout the test because none of the scripts rebinds "m".
    const Mesh& m = part(s, "m");
    ASSERT_EQ(run_on(s, "a = m | deform(\"bend\", \"z\", 90)"), "");
    // The values the script leaves out show in the direct call: 0.5 for the amount that taper uses
    // and 0 subdivisions.
    EXPECT_EQ(part(s, "a").positions, deform_axis(m, "bend", U'z', 90, 0.5, 0, 41)->positions);
    ASSERT_EQ(run_on(s, "b = m | deform(mode=\"twist\", axis=\"y\", angle=30, subdivs=4)"), "");
    EXPECT_EQ(part(s, "b").positions, deform_axis(m, "twist", U'y', 30, 0.5, 4, 42)->positions);
    // The third positional argument depends on the mode: for a taper 0.3 lands in the amount and
    // the angle keeps its default of 45, whereas for a bend the same place sets the angle.
    ASSERT_EQ(run_on(s, "c = m | deform(\"taper\", \"z\", 0.3)\nd = m | deform(\"taper\")"), "");
    EXPECT_EQ(part(s, "c").positions, deform_axis(m, "taper", U'z', 45, 0.3, 0, 43)->positions);
    EXPECT_EQ(part(s, "d").positions, deform_axis(m, "taper", U'z', 45, 0.5, 0, 44)->positions);
    // The mode ignores case. A number in the place of the axis is not taken for the angle: f still
    // bends about the default z by the default 45.
    ASSERT_EQ(run_on(s, "e = m | deform(\"BEND\", \"z\", 90)\nf = m | deform(\"bend\", 5)"), "");
    EXPECT_EQ(part(s, "e").positions, part(s, "a").positions);
    EXPECT_EQ(part(s, "f").positions, deform_axis(m, "bend", U'z', 45, 0.5, 0, 46)->positions);

    const std::vector<Vec3> path{{0, 0, 0}, {0, 5, 10}};
    // For a curve the second positional argument is the path and the axis moves to third place;
    // without an axis it is z.
    ASSERT_EQ(run_on(s, "g = m | deform(\"Curve\", path=[(0,0,0), (0,5,10)])\nh = m | deform(\"curve\", [(0,0,0), (0,5,10)], \"x\")"), "");
    EXPECT_EQ(part(s, "g").positions, deform_curve(m, path, U'z', 47)->positions);
    EXPECT_EQ(part(s, "h").positions, deform_curve(m, path, U'x', 48)->positions);

    std::array<Vec3, 8> corners;
    // Bit 0 of the index selects x, bit 1 y and bit 2 z. Index 5 is binary 101 and gives (3, 0,
    // 1), the sixth corner in the script below; a different order would twist the lattice.
    for (int i = 0; i < 8; ++i) corners[i] = {double(i & 1) * 3, double((i >> 1) & 1) * 2, double(i >> 2)};
    ASSERT_EQ(run_on(s, "k = m | deform(\"lattice\", corners=[(0,0,0), (3,0,0), (0,2,0), (3,2,0), (0,0,1), (3,0,1), (0,2,1), (3,2,1)])"), "");
    EXPECT_EQ(part(s, "k").positions, deform_lattice(m, corners, 49)->positions);

    // A lone point is read as a list of one, so corners=(0,0,0) gives the same count error as a
    // list with a single entry.
    const struct {
        const char* src;
        const char* text;
    } cases[] = {
        {"a = m | deform()", "ERR line 1: | deform(): missing deform mode (bend|twist|taper|curve|lattice)"},
        {"a = m | deform(3)", "ERR line 1: | deform(): expected string"},
        {"a = m | deform(\"wave\")",
         "ERR line 1: | deform(): deform: unknown mode 'wave' (expected bend|twist|taper|curve|lattice)"},
        {"a = m | deform(\"curve\")", "ERR line 1: | deform(): deform('curve') missing path=[(x,y,z),...]"},
        {"a = m | deform(\"curve\", 5)", "ERR line 1: | deform(): expected (x,y,z) or [(x,y,z), ...]"},
        {"a = m | deform(\"lattice\")", "ERR line 1: | deform(): deform('lattice') missing 8 corner points"},
        {"a = m | deform(\"lattice\", corners=[(0,0,0)])",
         "ERR line 1: | deform(): deform('lattice') requires exactly 8 corner points, got 1"},
        {"a = m | deform(\"lattice\", corners=(0,0,0))",
         "ERR line 1: | deform(): deform('lattice') requires exactly 8 corner points, got 1"},
        {"a = m | deform(\"bend\", \"z\", \"x\")", "ERR line 1: | deform(): expected number"},
    };
    for (const auto& c : cases) {
        Scene t = fixture();
        EXPECT_EQ(run_on(t, c.src), c.text) << c.src;
    }
}

TEST(ModifierOps, ConcavePartsPassTheStrictChecks) {
    // Chamfers and creased subdivisions of parts whose faces have reflex corners, alone and in chains.
    Scene s = fixture();
    // Each assignment is committed to the scene, so the empty result means that all these parts,
    // intermediate ones included, were accepted.
    ASSERT_EQ(run_on(s,
                     "units(\"mm\")\n"
                     "l = extrude2d([(0,0),(40,0),(40,10),(10,10),(10,40),(0,40)], 0, 20)\n"
                     "u = extrude2d([(0,0),(30,0),(30,30),(20,30),(20,10),(10,10),(10,30),(0,30)], 0, 20)\n"
                     "a = l | bevel(sharp, 1)\n"
                     "b = u | bevel(all, 1)\n"
                     "c = l | bevel(sharp, 1) | mirror(x)\n"
                     "d = l | bevel(vertical, 1) | bevel(sharp, 0.5)\n"
                     "e = l | subsurf(levels=2, crease=true)\n"
                     "f = u | subsurf(levels=1, crease=true)\n"
                     "g = box(40, 40, 20, at=(20, 20, 10)) | cut(box(40, 40, 30, at=(30, 30, 10)))\n"
                     "h = g | subsurf(levels=2, crease=true)"),
              "");
    // The L has 6 profile corners at two heights, so 12 vertices, and each gets one corner face,
    // the reflex ones included.
    EXPECT_EQ(tagged(part(s, "a"), "bevel_corner"), 12u);
    // The L covers 40 * 10 + 10 * 30 = 700 and is 20 high. With creased edges the subdivision
    // splits the flat faces without rounding them, so the volume stays 14000.
    EXPECT_NEAR(mesh_signed_volume(part(s, "e")), 14000, 1e-6);
    // The cutter removes a 30 x 30 corner over the full height: 32000 - 18000 = 14000, the same L
    // reached through a boolean.
    EXPECT_NEAR(mesh_signed_volume(part(s, "h")), 14000, 1e-6);
}

TEST(CompactGlue, LooksUpDrawsAnIdAndStoresBack) {
    Scene s = fixture();
    s.source_counter = 7;
    // The selectors are dereferenced without a test, so the literals here have to parse.
    const auto bevelled = compact_bevel(s, "m", *parse_edge_selector("all"), 0.2, 3);
    ASSERT_TRUE(bevelled) << bevelled.error().text();
    EXPECT_EQ(bevelled->faces, 26u);
    // The counter stood at 7 and the bevel drew the next id.
    EXPECT_EQ(part(s, "m").faces[0].source_id, 8);
    EXPECT_TRUE(s.warnings.empty());  // the compact command drops the note

    ASSERT_TRUE(compact_inset(s, "m", *parse_face_selector("tag:top"), 0.5, 0));
    // Depends on the step before: the inset tags the face it leaves in the middle as "inner", and
    // extruding it by 1 lifts the top from 2 to 3.
    ASSERT_TRUE(compact_extrude(s, "m", *parse_face_selector("tag:inner"), 1));
    EXPECT_NEAR(bounding_box(part(s, "m").positions).max[2], 3, 1e-12);
    ASSERT_TRUE(compact_shell(s, "m", 0.3, true));
    // Four successful commands drew the ids 8 to 11.
    EXPECT_EQ(s.source_counter, 11);

    // Failures: the unknown part passes through without drawing an id; an operation's text is
    // wrapped, the id stays drawn and the stored part is unchanged.
    const MeshHandle before = s.parts.at("m");
    const auto unknown = compact_shell(s, "nope", 1, false);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "unknown part 'nope' (existing parts: m)");
    EXPECT_EQ(s.source_counter, 11);
    const auto failed = compact_inset(s, "m", *parse_face_selector("tag:none"), 0.5, 0);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "operation failed: inset: face selector matched 0 faces");
    EXPECT_EQ(compact_extrude(s, "m", *parse_face_selector("tag:none"), 1).error().text(),
              "operation failed: extrude: face selector matched 0 faces");
    // A closed mesh has no boundary edges, so this selector parses but matches nothing.
    EXPECT_EQ(compact_bevel(s, "m", *parse_edge_selector("boundary"), 1, 1).error().text(),
              "operation failed: bevel: edge selector matched 0 edges");
    EXPECT_EQ(compact_shell(s, "m", 0, false).error().text(), "operation failed: shell thickness must be positive");
    // The four failed operations on "m" each used up an id, 12 to 15; the lookup of "nope" did
    // not.
    EXPECT_EQ(s.source_counter, 15);
    // Compares pointers: the stored mesh is the same object, not just an equal one.
    EXPECT_EQ(s.parts.at("m"), before);
}

} // namespace
} // namespace plexa
