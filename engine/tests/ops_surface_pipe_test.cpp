// The surface operations (subsurf, decimate, remesh) and the query builtins (clearance,
// section) run from scripts.
#include <gtest/gtest.h>

#include <memory>

#include "boolean_meshes.hpp"
#include "lang_fixtures.hpp"
#include "plexa-core/ops/subdivide.hpp"
#include "shapes_fixtures.hpp"

namespace plexa {
namespace {

using test::run_on;

// Runs short scripts against a small scene and checks what they leave behind: the new parts, the
// query log, the source counter or the error text. Each scene built here holds "cube" spanning
// -0.5 to 0.5, "far" starting at x = 2, a triangulated "ball" and "empty", which has a vertex but
// no faces. Assignments in a script land in s.parts, where part() reads them back, and queries
// append a line to s.queries. Expected values come from direct calls to the mesh operations or
// from counts worked out by hand, so the counter must start at a known value for source ids to be
// predictable.
Scene fixture() {
    Scene s;
    s.source_counter = 40;  // the first call of a script takes 41
    s.parts["cube"] = std::make_shared<const Mesh>(test::unit_cube(1.0, {-0.5, -0.5, -0.5}));
    s.parts["far"] = std::make_shared<const Mesh>(test::box({2, -0.5, -0.5}, {3, 0.5, 0.5}));
    s.parts["ball"] = std::make_shared<const Mesh>(test::sphere(1, 40, 20));
    Mesh empty;
    empty.positions = {{0, 0, 0}};
    s.parts["empty"] = std::make_shared<const Mesh>(std::move(empty));
    return s;
}

// A name the script never assigned makes at() throw, which fails the test. The reference points
// into a mesh the scene owns, so use it before the entry is replaced.
const Mesh& part(const Scene& s, const std::string& name) { return *s.parts.at(name); }

TEST(PipeSubsurf, LevelsAndCrease) {
    Scene s = fixture();
    // Fatal on failure, because the checks below read all the parts from a to g.
    ASSERT_EQ(run_on(s, "a = cube | subsurf()\nb = cube | subdiv(2, true)\nc = cube | subsurf(crease=30)\n"
                        "d = cube | subsurf(crease=0)\ne = cube | subsurf(level=2, crease=false)\nf = cube | subsurf(9)\n"
                        "g = cube | subsurf(n=0)"),
              "");
    const Mesh& cube = part(s, "cube");
    // The direct calls pass source id 0, so only positions are compared; the id is checked
    // separately.
    EXPECT_EQ(part(s, "a").positions, subdivide_surface(cube, 1, false, 0, 0).positions);
    EXPECT_EQ(part(s, "a").faces[0].source_id, 41);
    // A crease of true stands for 55 degrees.
    EXPECT_EQ(part(s, "b").positions, subdivide_surface(cube, 2, true, 55, 0).positions);
    EXPECT_EQ(part(s, "c").positions, subdivide_surface(cube, 1, true, 30, 0).positions);
    // A crease angle of 0 means smooth, as when no crease is given.
    EXPECT_EQ(part(s, "d").positions, part(s, "a").positions);
    EXPECT_EQ(part(s, "e").positions, subdivide_surface(cube, 2, false, 0, 0).positions);
    // Levels are capped at 4: the first makes 6 * 4 = 24 quads and three more give 24 * 64 = 1536.
    EXPECT_EQ(part(s, "f").faces.size(), 1536u);
    EXPECT_EQ(part(s, "g").positions, cube.positions);
}

TEST(PipeSubsurf, FaceGuard) {
    Scene s = fixture();
    Mesh grid;  // 15000 quads, 60000 corners
    for (int j = 0; j <= 100; ++j)
        for (int i = 0; i <= 150; ++i) grid.positions.push_back({double(i), double(j), 0});
    for (int j = 0; j < 100; ++j)
        for (int i = 0; i < 150; ++i) {
            // Rows hold 151 vertices, one more than their quads. For i = 0, j = 1, v is 151 and
            // the corners are 151, 152, 303, 302, counter-clockwise seen from +z.
            const std::size_t v = static_cast<std::size_t>(j * 151 + i);
            push_face(grid, {v, v + 1, v + 152, v + 151}, 1);
        }
    s.parts["big"] = std::make_shared<const Mesh>(std::move(grid));
    EXPECT_EQ(run_on(s, "a = cube | subsurf(4)"), "");
    // The first level makes one quad per corner, 60000, and the second four times that, 240000.
    EXPECT_EQ(run_on(s, "big | subsurf(2)"),
              "ERR line 1: | subsurf(): subsurf(2) would produce ~240000 faces, exceeding max_faces_per_part (200000)");
    // The estimate uses the capped level, 60000 * 4^3 = 3840000, while the message quotes the 7
    // that was asked for.
    EXPECT_EQ(run_on(s, "big | subsurf(7)"),
              "ERR line 1: | subsurf(): subsurf(7) would produce ~3840000 faces, exceeding max_faces_per_part (200000)");
    // Zero levels add no faces, so the guard lets the big part through.
    EXPECT_EQ(run_on(s, "big | subsurf(0)"), "");
    s.max_faces_per_part = 0;  // no guard
    EXPECT_EQ(run_on(s, "big | subsurf(1)"), "");
}

TEST(PipeSubsurf, SmoothBooleanCapsKeepTheirFoldRepair) {
    // A blob with a round hole: its caps are flat faces of many triangles, with no sharp edge or
    // reflex corner anywhere in smooth mode, and yet their quads fold at level 3 until the caps
    // are joined; skipping the fold work for want of a sharp edge got it refused.
    Scene s = fixture();
    EXPECT_EQ(run_on(s, "units(\"mm\")\n"
                        "s = extrude2d([(9.8890,1.6280),(16.6864,7.6687),(10.7521,10.2894),(7.6730,9.6880),"
                        "(6.0019,8.7248),(5.8551,9.8047),(6.5924,14.2849),(-2.0980,8.4077),(-4.4388,5.3642),"
                        "(-12.5243,13.9284),(-7.8361,5.9373),(-7.4046,1.0663),(-15.1893,1.4830),(-15.6439,-7.3354),"
                        "(-4.0069,-6.1630),(-2.8678,-6.5421),(-3.1387,-7.9061),(-3.4460,-15.5675),(-1.0511,-15.7486),"
                        "(3.3098,-14.6354),(4.0192,-6.4629),(12.5569,-7.6791),(12.6206,-5.1587),(12.6434,-5.1486),"
                        "(17.4548,-3.6142)], 0, 5.8602) | cut(cyl(2.7850, 7.8602, segs=24, z0=-1))\n"
                        "c = s | subsurf(3)"),
              "");
}

TEST(PipeSurface, ErrorTexts) {
    // The prefix carries the name the script used, so lod() is reported as lod() although the
    // inner text says decimate. The literal 1e400 overflows to infinity, which is how the
    // non-finite cases are reached.
    struct Case {
        const char* src;
        const char* text;
    } cases[] = {
        {"cube | subsurf(crease=\"sharp\")",
         "ERR line 1: | subsurf(): invalid crease value (expected bool or finite angle in degrees)"},
        {"cube | subsurf(1, 1e400)", "ERR line 1: | subsurf(): invalid crease value (expected bool or finite angle in degrees)"},
        {"cube | subsurf(1, cube)", "ERR line 1: | subsurf(): invalid crease value (expected bool or finite angle in degrees)"},
        {"cube | subsurf(1.5)",
         "ERR line 1: | subsurf(): count arguments (segs, levels, n, degree) must be whole numbers >= 0 (got 1.5)"},
        {"cube | decimate(0.25, 500)", "ERR line 1: | decimate(): takes at most 1 positional argument(s), got 2; keywords: ratio, faces, target_faces"},
        {"empty | lod()", "ERR line 1: | lod(): decimate: empty mesh"},
        {"cube | decimate(\"half\")", "ERR line 1: | decimate(): expected number"},
        {"empty | remesh()", "ERR line 1: | remesh(): remesh: empty mesh"},
        {"cube | remesh(size=1e400)", "ERR line 1: | remesh(): remesh: voxel_size must be finite (got inf)"},
    };
    // A fresh scene for each case keeps one script from affecting the next.
    for (const Case& c : cases) {
        Scene s = fixture();
        EXPECT_EQ(run_on(s, c.src), c.text) << c.src;
    }
}

TEST(PipeDecimate, RatioAndTarget) {
    Scene s = fixture();  // the ball has 1520 triangles
    ASSERT_EQ(run_on(s, "a = ball | decimate(0.25)\nb = ball | lod(faces=500.9)\nc = ball | decimate(target_faces=-3)\n"
                        "d = ball | decimate()\ne = ball | decimate(ratio=1)"),
              "");
    EXPECT_LE(part(s, "a").faces.size(), 380u);
    // 0.25 * 1520 = 380; one collapse can remove two triangles, so the result may land one below.
    EXPECT_GE(part(s, "a").faces.size(), 379u);
    // The fractional target 500.9 counts as 500.
    EXPECT_LE(part(s, "b").faces.size(), 500u);
    EXPECT_GE(part(s, "b").faces.size(), 499u);
    // A negative target is accepted and reduces the ball to very few faces.
    EXPECT_LT(part(s, "c").faces.size(), 40u);
    // With no arguments at most half of the 1520 triangles remain.
    EXPECT_LE(part(s, "d").faces.size(), 760u);
    EXPECT_EQ(part(s, "e").faces.size(), part(s, "ball").faces.size());
    EXPECT_EQ(part(s, "a").faces[0].source_id, 41);
    for (const char* name : {"a", "b", "c", "d"}) EXPECT_TRUE(test::closed_outward(part(s, name))) << name;
}

TEST(PipeRemesh, VoxelSizes) {
    Scene s = fixture();
    ASSERT_EQ(run_on(s, "a = cube | remesh()\nb = cube | remesh(size=0.5)\nc = cube | remesh(voxel_size=0.1)"), "");
    // The default voxel is the diagonal over 28, about 1.732 / 28 = 0.062 here, finer than 0.1 and
    // so giving more faces.
    EXPECT_GT(part(s, "a").faces.size(), part(s, "c").faces.size());
    EXPECT_GT(part(s, "c").faces.size(), part(s, "b").faces.size());
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_TRUE(test::closed_outward(part(s, name))) << name;
        EXPECT_TRUE(face_has_tag(part(s, name).faces[0], "remesh"));
    }
}

TEST(QueryBuiltins, ClearanceAndSection) {
    Scene s = fixture();
    // The cube ends at x = 0.5 and far begins at 2, with their y and z ranges equal, so the gap is
    // 1.5.
    EXPECT_EQ(test::eval_on(s, "clearance(cube, far)"), "1.5");
    EXPECT_EQ(test::eval_on(s, "clearance(b=far, a=cube)"), "1.5");
    EXPECT_EQ(test::eval_on(s, "clearance(cube, cube)"), "0");
    EXPECT_EQ(test::eval_on(s, "section(cube, 0.25)"), "1");
    // The value is the number of loops in the cut; z = 7 lies above the cube's top at 0.5, so
    // there are none.
    EXPECT_EQ(test::eval_on(s, "section(p=cube, z=7)"), "0");
    EXPECT_EQ(test::eval_on(s, "section(part=cube)"), "1");
    // Fatal on failure, because the entries are indexed below. Each of the six calls logs one
    // line.
    ASSERT_EQ(s.queries.size(), 6u);
    EXPECT_EQ(s.queries[0],
              "clearance(a, b): CLEAR min_dist=1.5000 closest_a=[0.500,0.500,-0.500] closest_b=[2.000,0.500,-0.500]");
    // A negative gap is an overlap: the cube against itself gives -0.5 - 0.5 = -1 on each axis.
    EXPECT_EQ(s.queries[2], "clearance(a, b): INTERSECTING (min_dist=0.0000, aabb_gap=[-1.000,-1.000,-1.000])");
    EXPECT_EQ(s.queries[3], "section(part, z=0.250): loops=1 area=1.0000 perim=4.0000 "
                            "xy=[-0.500,-0.500]..[0.500,0.500] size=[1.000,1.000]");
    EXPECT_EQ(s.source_counter, 40);  // queries take no source id

    struct Case {
        const char* src;
        const char* text;
    } cases[] = {
        {"clearance()", "ERR line 1: clearance(): missing part a"},
        {"clearance(cube)", "ERR line 1: clearance(): missing part b"},
        {"clearance(1, cube)", "ERR line 1: clearance(): expected mesh"},
        {"section()", "ERR line 1: section(): missing part"},
        {"section(2)", "ERR line 1: section(): expected mesh"},
        {"section(cube, \"top\")", "ERR line 1: section(): expected number"},
    };
    // Errors come back as the result string, so the same comparison serves for values and
    // failures.
    for (const Case& c : cases) EXPECT_EQ(test::eval_on(s, c.src), c.text) << c.src;
}

} // namespace
} // namespace plexa
