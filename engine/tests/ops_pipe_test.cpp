// The pipe operations of the part operations and booleans, run from scripts.
#include <gtest/gtest.h>

#include <memory>

#include "boolean_meshes.hpp"
#include "lang_fixtures.hpp"
#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {
namespace {

using test::box;
using test::run_on;

// A scene with a unit cube "cube" at the origin, a cutter "c" through its middle and a box "d".
Scene fixture() {
    Scene s;
    s.source_counter = 40;  // the first call of a script takes 41
    // The cube spans 0 to 1 on each axis rather than being centred, which the bounds and the
    // mirror and radial volumes below build on.
    s.parts["cube"] = std::make_shared<const Mesh>(test::unit_cube());
    // Longer than the cube at both ends, so a cut leaves a through-hole of 0.5 x 0.5 and no cutter
    // face lies in a cube face.
    s.parts["c"] = std::make_shared<const Mesh>(box({0.25, 0.25, -1}, {0.75, 0.75, 2}));
    // Overlaps the cube in the slab from x = 0.8 to 1 and reaches past it in y and z.
    s.parts["d"] = std::make_shared<const Mesh>(box({0.8, -1, -1}, {2, 2, 2}));
    return s;
}

// Throws when the part is not bound, so scripts are asserted to succeed first.
const Mesh& part(const Scene& s, const std::string& name) { return *s.parts.at(name); }
BoundingBox part_box(const Scene& s, const std::string& name) { return bounding_box(part(s, name).positions); }

TEST(PipeTransforms, MoveRotScaleAlign) {
    Scene s = fixture();
    // The offset may be a tuple or separate numbers; missing components are 0, as d2 shows in z.
    ASSERT_EQ(run_on(s, "a = cube | move()\nb = cube | move((1, 2, 3))\nc3 = cube | move(1, 2, 3)\nd2 = cube | move(1, 2)"), "");
    EXPECT_EQ(part(s, "a").positions, part(s, "cube").positions);
    EXPECT_EQ(part(s, "b").positions, part(s, "c3").positions);
    EXPECT_EQ(part_box(s, "d2").min, (Vec3{1, 2, 0}));

    ASSERT_EQ(run_on(s, "e = cube | scale(2, 3)\nf = cube | scale(1, -1, 1)\ng = cube | rot(0, 0, 90)"), "");
    // With two factors the missing third one repeats the second, so z grows by 3 and not by 1.
    EXPECT_EQ(part_box(s, "e").max, (Vec3{2, 3, 3}));
    // A single negative factor mirrors the cube and would make its signed volume negative; a
    // positive value shows that the faces were turned round as well.
    EXPECT_GT(mesh_signed_volume(part(s, "f")), 0);
    // A quarter turn about z takes (x, y) to (-y, x), so the cube ends up between x = -1 and 0.
    // The tolerance is there because the cosine of 90 degrees is not exactly 0 in floating point.
    EXPECT_NEAR(part_box(s, "g").min[0], -1, 1e-12);

    // Axis and mode ignore case, "top" works as a name for the maximum, and the target may be
    // given by position, as to or as val.
    ASSERT_EQ(run_on(s, "h = cube | move(0, 0, 5) | align_z0()\ni = cube | align(\"Z\", \"Top\", 10)\n"
                        "j = cube | align(axis=\"x\", mode=\"center\", to=4)\nk = cube | align(\"\", val=-1)"),
              "");
    EXPECT_EQ(part_box(s, "h").min[2], 0);
    EXPECT_EQ(part_box(s, "i").max[2], 10);
    // Centred on 4 with a width of 1, the cube starts at 3.5.
    EXPECT_EQ(part_box(s, "j").min[0], 3.5);
    EXPECT_EQ(part_box(s, "k").min[2], -1);  // an empty axis string means z

    ASSERT_EQ(run_on(s, "l = cube | on(d, base=c, gap=0.5)\nm = cube | on(base=c)"), "");
    // The base ends at z = 2 and the gap adds 0.5.
    EXPECT_EQ(part_box(s, "l").min[2], 2.5);  // the positional base wins
    // Without a gap the cube stands directly on the top of c at z = 2.
    EXPECT_EQ(part_box(s, "m").min[2], 2);
    EXPECT_EQ(part_box(s, "m").min[0], 0);
}

TEST(PipeTransforms, ErrorTexts) {
    // The literal 1e400 overflows to infinity, which is how these cases reach the finiteness
    // checks from script text. The scale(0) text shows one factor being applied to all three axes
    // before the check.
    struct Case {
        const char* src;
        const char* text;
    } cases[] = {
        {"cube | flat(1)", "ERR line 1: | flat(): takes at most 0 positional argument(s), got 1"},
        {"cube | scale(0)", "ERR line 1: | scale(): scale requires non-zero finite axes (sx=0, sy=0, sz=0)"},
        {"cube | scale()", "ERR line 1: | scale(): missing scale"},
        {"cube | rot((0, 0, 90))", "ERR line 1: | rot(): expected number"},
        {"cube | align()", "ERR line 1: | align(): missing axis"},
        {"cube | align(\"q\")", "ERR line 1: | align(): invalid align axis 'q' (use x, y, z)"},
        {"cube | align(\"x\", \"Up\")", "ERR line 1: | align(): invalid align mode 'Up' (use min, center, max)"},
        {"cube | on()", "ERR line 1: | on(): missing base part"},
        {"cube | color(1, 0.5)", "ERR line 1: | color(): missing b"},
        {"cube | color()", "ERR line 1: | color(): missing r"},
        {"cube | move(1e400, 0, 0)", "ERR line 1: | move(): offset must be finite"},
        {"cube | rot(0, 1e400)", "ERR line 1: | rot(): angles must be finite"},
        // Colours outside 0..1 would be written as invalid glTF base colours.
        {"cube | color(255, 128, 0)", "ERR line 1: | color(): color components must be finite and within 0..1 (got 255)"},
        {"cube | color((0.5, -0.25, 0))", "ERR line 1: | color(): color components must be finite and within 0..1 (got -0.25)"},
        {"cube | color(0, 1e400, 0)", "ERR line 1: | color(): color components must be finite and within 0..1 (got inf)"},
        {"cube | mat(color=(0.2, 1.4, 0.2))", "ERR line 1: | mat(): color components must be finite and within 0..1 (got 1.4)"},
    };
    for (const Case& c : cases) {
        // These are bare expressions without a target, and each runs in a scene of its own.
        Scene s = fixture();
        EXPECT_EQ(run_on(s, c.src), c.text) << c.src;
    }
}

TEST(PipeTransforms, MaterialsAndSmoothing) {
    Scene s = fixture();
    ASSERT_EQ(run_on(s, "a = cube | mat(color=(1, 0, 0))\nb = cube | mat(\"steel\", metallic=2)\n"
                        "c2 = cube | mat(\"glass\", faces=\"top\")\nd2 = cube | color(1, 0.5, 0)\n"
                        "e = cube | smooth(500)\nf = cube | smooth(-5, false) | flat()\ng = cube | smooth(-5)"),
              "");
    ASSERT_EQ(part(s, "a").materials.size(), 1u);
    // A material given without a name is called "mat".
    EXPECT_EQ(part(s, "a").materials[0].name, "mat");
    EXPECT_EQ(part(s, "a").materials[0].color[0], 1.0f);
    // The metallic value of 2 is clamped to 1, unlike colour components, which are refused when
    // out of range.
    EXPECT_EQ(part(s, "b").materials[0].metallic, 1.0f);
    const Mesh& glass = part(s, "c2");
    // With a face selector just the matching faces change; the others point to a material named
    // "default", so the mesh carries both in its table.
    for (const Face& f : glass.faces) EXPECT_EQ(glass.materials[f.material_index].name, face_has_tag(f, "top") ? "glass" : "default");
    // The name is built from the components with two decimals each.
    EXPECT_EQ(part(s, "d2").materials[0].name, "rgb_1.00_0.50_0.00");
    // Smoothing angles are clamped to 0..180: 500 becomes 180 here, and -5 becomes 0 in g.
    EXPECT_EQ(part(s, "e").smooth_angle, 180.0);
    // After flat() the angle is absent, which is a different state from the angle 0 that g holds.
    EXPECT_FALSE(part(s, "f").smooth_angle.has_value());
    EXPECT_FALSE(part(s, "f").smooth_weighted);
    EXPECT_EQ(part(s, "g").smooth_angle, 0.0);
    // The second argument of smooth() defaults to true.
    EXPECT_TRUE(part(s, "g").smooth_weighted);
}

TEST(PipeBooleans, OperandsPlacementsAndTexts) {
    Scene s = fixture();
    ASSERT_EQ(run_on(s, "a = cube | cut(c)\nb = cube | cut(other=c)\nc2 = cube | cut(c, other=d)\n"
                        "e = cube | cut(c, at=[])\nf = cube | cut(c, at=(0, 0, 0))\ng = cube | cut(c, at=(0.5, 0, 0))\n"
                        "h = cube | cut(c, at=[(0, 0, 0), (0.5, 0, 0)])\ni = cube | intersect(d)\nj = cube | add(d)"),
              "");
    // The hole takes 0.5 * 0.5 over the full height of 1.
    EXPECT_NEAR(mesh_signed_volume(part(s, "a")), 0.75, 1e-12);
    EXPECT_EQ(part(s, "a").positions, part(s, "b").positions);
    // When both are given, the positional operand is used: cutting with d would have left 0.8
    // instead of 0.75.
    EXPECT_EQ(part(s, "c2").positions, part(s, "a").positions);
    // An empty list means no placements, so nothing is cut; that differs from leaving at out,
    // which cuts once where the cutter stands.
    EXPECT_EQ(part(s, "e").positions, part(s, "cube").positions);
    // Placements are offsets from where the cutter already is, so a zero offset equals a plain
    // cut.
    EXPECT_EQ(part(s, "f").positions, part(s, "a").positions);
    // Shifted by 0.5 the cutter covers x from 0.75 to 1.25, and just 0.25 of that lies in the
    // cube: 1 - 0.125 = 0.875.
    EXPECT_NEAR(mesh_signed_volume(part(s, "g")), 1 - 0.25 * 0.5, 1e-12);  // the moved cutter leaves the cube
    // The two placements meet at x = 0.75 and together remove x from 0.25 to 1, leaving 0.625.
    EXPECT_NEAR(mesh_signed_volume(part(s, "h")), 1 - 0.5 * 0.75, 1e-12);
    EXPECT_NEAR(mesh_signed_volume(part(s, "i")), 0.2, 1e-12);
    // The cube adds the 0.8 that lies outside d, and d itself is 1.2 x 3 x 3, so the union holds
    // 11.6.
    EXPECT_NEAR(mesh_signed_volume(part(s, "j")), 0.8 + 1.2 * 3 * 3, 1e-9);
    // The pipe booleans pass no tool tag; the faces they build carry the call's source id.
    for (const Face& f : part(s, "a").faces) {
        EXPECT_EQ(f.tags.size(), 1u);
        EXPECT_EQ(f.source_id, 41);
    }

    std::string many = "cube | cut(c, at=[";
    // One placement more than the limit of 512; the first is written without a leading comma.
    for (int i = 0; i < 513; ++i) many += i ? ", (0, 0, 0)" : "(0, 0, 0)";
    many += "])";
    struct Case {
        // A std::string, since one of the sources is assembled at run time.
        std::string src;
        const char* text;
    } cases[] = {
        {"cube | add(5)", "ERR line 1: | add(): expected mesh"},
        {"cube | add([c, d])", "ERR line 1: | add(): expected mesh"},
        {"cube | cut()", "ERR line 1: | cut(): missing operand"},
        {many, "ERR line 1: | cut(): at=[...] count 513 exceeds limit (512)"},
        {"cube | cut(c, at=5)", "ERR line 1: | cut(): expected (x,y,z) or [(x,y,z), ...]"},
    };
    for (const Case& c : cases) {
        Scene t = fixture();
        // Cuts the failure message short, as the long source has thousands of characters.
        EXPECT_EQ(run_on(t, c.src), c.text) << c.src.substr(0, 40);
    }
}

TEST(PipePatterns, MirrorArraysAndBisect) {
    Scene s = fixture();
    ASSERT_EQ(run_on(s, "a = cube | mirror(\"X\")\nb = cube | mirror(\"x\", false)\nc2 = cube | mirror(\"\")\n"
                        "d2 = cube | array(3, (10, 0, 0))\n"
                        "f = cube | radial(4, true)\ng = cube | radial(6, 10)\nh = cube | radial(2, 10, false)\n"
                        "i = cube | radial(2, r=10, axis=\"x\")\nj = cube | move(0, 0, -0.5) | bisect()\nk = cube | bisect((0, 0, 1), 0.25, true)"),
              "");
    // The cube touches the plane x = 0, so original and mirror image join along that face to a
    // volume of 2.
    EXPECT_NEAR(mesh_signed_volume(part(s, "a")), 2, 1e-12);
    EXPECT_EQ(part_box(s, "b").min[0], -1);
    // With false just the mirror image is returned: six faces, spanning x from -1 to 0.
    EXPECT_EQ(part(s, "b").faces.size(), 6u);
    // An empty axis means x here, whereas align() reads it as z.
    EXPECT_EQ(part(s, "c2").positions, part(s, "a").positions);
    EXPECT_EQ(mesh_stats(part(s, "d2")).components, 3u);
    // The copies start at 0, 10 and 20, and the last one is 1 wide.
    EXPECT_EQ(part_box(s, "d2").max[0], 21);
    EXPECT_EQ(mesh_stats(part(s, "f")).components, 1u);
    // A boolean in second place is not read as a radius, so the four cubes turn about their shared
    // edge on the z axis, fill the four quadrants and merge into one component.
    EXPECT_NEAR(mesh_signed_volume(part(s, "f")), 4, 1e-12);
    // Six copies about the cube's edge meet along it, where the first attempt leaves an opening;
    // the perturbed retry's faces lie off the operands, so the union fails rather than return them.
    EXPECT_EQ(run_on(s, "f6 = cube | radial(6, true)"),
              "ERR line 1: | radial(): add: result has faces off both operands (boolean failed; rescale or split the "
              "operation)");
    // At radius 10 the copies stay clear of each other, so the union leaves six components.
    EXPECT_EQ(mesh_stats(part(s, "g")).components, 6u);
    // The first copy is moved out to x = 10..11, and half a turn takes the second to -11..-10.
    EXPECT_NEAR(part_box(s, "h").min[0], -11, 1e-12);
    EXPECT_NEAR(part_box(s, "i").max[1], 11, 1e-12);  // about x the radius goes along +y
    EXPECT_EQ(part_box(s, "j").max[2], 0);            // the default plane z = 0
    // The second argument shifts the plane along its normal, and true keeps the side the normal
    // points to; by default the side below is kept, as in j.
    EXPECT_EQ(part_box(s, "k").min[2], 0.25);

    struct Case {
        const char* src;
        const char* text;
    } cases[] = {
        {"cube | mirror(\"q\")", "ERR line 1: | mirror(): invalid mirror axis 'q' (use x, y, z)"},
        {"cube | mirror()", "ERR line 1: | mirror(): missing axis"},
        {"cube | array(3)", "ERR line 1: | array(): missing step (dx,dy,dz)"},
        {"cube | array(0, (1, 0, 0))", "ERR line 1: | array(): array count must be >= 1"},
        {"cube | radial()", "ERR line 1: | radial(): missing count"},
        {"cube | radial(2, axis=\"w\")", "ERR line 1: | radial(): invalid radial array axis 'w' (use x, y, or z)"},
        {"cube | bisect((0, 0, 0))", "ERR line 1: | bisect(): bisect plane normal cannot be zero"},
        // Without union the copies overlap as separate shells, which a strict commit refuses.
        {"e = cube | array(n=3, step=(0.5, 0, 0), union=false)",
         "ERR invariant violation on 'e': overlapping/self-intersecting multi-shell mesh (3 components overlap; use "
         "union=true or separate instances) (auto-rolled back)"},
    };
    for (const Case& c : cases) {
        Scene t = fixture();
        EXPECT_EQ(run_on(t, c.src), c.text) << c.src;
    }
}

TEST(PipePatterns, OverlappingCopiesWithoutUnionAreAppended) {
    Scene s = fixture();
    // Lets the commit accept the overlapping shells that the strict case above is refused for.
    s.strict = false;
    ASSERT_EQ(run_on(s, "e = cube | array(n=3, step=(0.5, 0, 0), union=false)"), "");
    // Three copies of six faces, untouched: neither merged nor split where they overlap by half.
    EXPECT_EQ(part(s, "e").faces.size(), 18u);
    EXPECT_EQ(mesh_stats(part(s, "e")).components, 3u);
}

TEST(PipePatterns, FaceBudgetComesFromTheScene) {
    Scene s = fixture();
    // Two cubes need 12 faces, so the limit of 10 set on the scene has to reach the array
    // operation for it to refuse.
    s.max_faces_per_part = 10;
    EXPECT_EQ(run_on(s, "cube | array(2, (5, 0, 0))"),
              "ERR line 1: | array(): array exceeded face limit (12 > 10); reduce count or simplify input");
}

} // namespace
} // namespace plexa
