/*
 * Drives the shape built-ins through the script language, the way a user would, and checks what
 * comes out. A test either runs a whole script and examines the part it leaves in the Scene, or
 * evaluates one expression and compares the returned text, which is a value, a mesh summary or an
 * "ERR" message. Expected geometry comes from calling the C++ constructors directly with the
 * arguments the script should have resolved to, so these tests cover argument names, defaults,
 * clamping and error wording. The Scene carries parts, variables, warnings, the source counter and
 * undo history between calls, so tests that depend on a clean state create their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "lang_fixtures.hpp"
#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/curves/rail_sweep.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/primitives/solids.hpp"
#include "plexa-core/primitives/thread_gear.hpp"
#include "plexa-core/primitives/tube.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/units.hpp"
#include "plexa-core/volume.hpp"
#include "shapes_fixtures.hpp"

using namespace plexa;
using test::eval_on;
using test::run_on;

namespace {

// Runs the script and returns the part it committed under `name` (empty when missing).
Mesh part_after(std::string_view script, const char* name = "a", Scene* into = nullptr) {
    // The local scene serves callers that don't need to look at it afterwards. It is destroyed on
    // return, so the mesh has to leave by value.
    Scene local;
    Scene& scene = into ? *into : local;
    const std::string r = run_on(scene, script);
    // A successful run returns an empty string. EXPECT is used because gtest's ASSERT macros can't
    // appear in a function that returns a value; after a failure the lookup still runs and may
    // give an empty mesh.
    EXPECT_EQ(r, "") << script;
    auto p = get_part(scene, name);
    return p ? **p : Mesh{};
}

// Measures the axis-aligned box of the vertices, so a round shape reaches its full diameter only
// where it has vertices on that axis.
Vec3 size_of(const Mesh& m) {
    return bounding_box(m.positions).extent();
}

// Compares with an absolute tolerance per component. The tight default suits coordinates of
// ordinary size that went through a few operations.
void expect_near(const Vec3& a, const Vec3& b, double tol = 1e-12) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

// Script failures come back as text with this prefix, so an expected error can be compared as a
// plain string.
std::string err(std::string_view text) {
    return "ERR " + std::string(text);
}

TEST(ShapesBuiltins, BoxSizesDefaultsAndAliases) {
    // The rows fix which source wins for a side. A missing side copies the one before it, so
    // box(2, 3) is 2 x 3 x 3. A keyword beats the positional value, so x=2 replaces 5 and the
    // other two sides follow it. Where both spellings are given, sx beats x.
    struct Case {
        const char* script;
        Vec3 size;
    } cases[] = {
        {"a = box(2)", {2, 2, 2}},
        {"a = box(2, 3)", {2, 3, 3}},
        {"a = box(5, x=2)", {2, 2, 2}},
        {"a = box(sx=1, x=2)", {1, 1, 1}},
        {"a = box(1, depth=2, h=3)", {1, 2, 3}},
    };
    for (const Case& c : cases) expect_near(size_of(part_after(c.script)), c.size);
    Scene s;
    // A single zero side is enough to reject the box, and the message repeats the three resolved
    // sizes so the user can see which one is at fault.
    EXPECT_EQ(eval_on(s, "box(0.5, 0, 1)"),
              err(fill_message("{}: box requires positive dimensions (sx={}, sy={}, sz={})",
                               {"line 1: box()", "0.5", "0", "1"})));
    EXPECT_EQ(eval_on(s, "box()"),
              err(fill_message("{}: missing argument '{}' (pos {})", {"line 1: box()", "sx", "0"})));
    EXPECT_EQ(eval_on(s, "box('a')"), err(fill_message("{}: expected number", {"line 1: box()"})));
}

TEST(ShapesBuiltins, ConsecutiveCallsTakeConsecutiveSourceIds) {
    Scene s;
    // The counter holds the last id handed out: starting from 40, the first call gets 41 and the
    // second 42. Each mesh must carry the id of its own call, since faces are traced back to their
    // origin by it.
    s.source_counter = 40;
    ASSERT_EQ(run_on(s, "a = box(1)\nb = sphere(1)"), "");
    EXPECT_EQ((*get_part(s, "a"))->faces[0].source_id, 41);
    EXPECT_EQ((*get_part(s, "b"))->faces[0].source_id, 42);
}

TEST(ShapesBuiltins, CylinderAxisOption) {
    struct Case {
        const char* script;
        // A zero here means "don't check this axis", not an expected size of zero; the loop below
        // skips it. The rows with an unknown letter or a number as the axis therefore check just
        // that the height stays along z.
        Vec3 size;
    } cases[] = {
        {"a = cyl(1, 4, axis='Y')", {2, 4, 2}},   {"a = cyl(1, 4, 4, 'x')", {4, 2, 2}},
        {"a = cyl(1, 2, axis='q')", {0, 0, 2}},   {"a = cyl(1, 2, axis=5)", {0, 0, 2}},
        {"a = pipe(2, 1, 4, 8, 'X')", {4, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const Vec3 size = size_of(part_after(c.script));
        // The tolerance is looser than for boxes because the coordinates pass through sine, cosine
        // and a change of axis.
        for (int k = 0; k < 3; ++k)
            if (c.size[k] != 0) {
                EXPECT_NEAR(size[k], c.size[k], 1e-9) << k;
            }
    }
    Scene s;
    EXPECT_EQ(eval_on(s, "cyl(0, 2)"),
              err(fill_message("{}: cyl requires positive radius and height (r={}, h={})",
                               {"line 1: cyl()", "0", "2"})));
    // prism shares the checks of cyl: the prefix shows the name the user typed, while the body of
    // the message still says cyl.
    EXPECT_EQ(eval_on(s, "prism(1, -2)"),
              err(fill_message("{}: cyl requires positive radius and height (r={}, h={})",
                               {"line 1: prism()", "1", "-2"})));
}

TEST(ShapesBuiltins, ConeNeedsOnePositiveRadius) {
    Scene s;
    // One radius may be zero. The pointed end then has no cap, which leaves 32 sides and one cap,
    // 33 faces.
    EXPECT_EQ(eval_on(s, "cone(0, 1, 2)"), "mesh(F=33)");
    EXPECT_EQ(eval_on(s, "cone(0, 0, 2)"),
              err(fill_message(
                  "{}: cone requires positive height and at least one positive radius (r0={}, r1={}, h={})",
                  {"line 1: cone()", "0", "0", "2"})));
    // A negative radius is refused even though the other one is positive, so "at least one
    // positive" doesn't excuse the second value.
    EXPECT_EQ(eval_on(s, "frustum(-1, 1, 2)"),
              err(fill_message(
                  "{}: cone requires positive height and at least one positive radius (r0={}, r1={}, h={})",
                  {"line 1: frustum()", "-1", "1", "2"})));
}

TEST(ShapesBuiltins, SegmentCountsWarnAndClamp) {
    struct Case {
        const char* expr;
        const char* faces;
        // The whole warning list is compared, so an empty list also proves that a value exactly on
        // the limit, such as 128 for cyl, passes silently.
        std::vector<std::string> warnings;
    } cases[] = {
        {"cyl(1, 2, 200)",
         "mesh(F=130)",
         {fill_message("{}: {}={} clamped to {} (supported range {}..={})",
                       {"cyl", "segs", "200", "128", "3", "128"})}},
        {"cyl(1, 2, 128)", "mesh(F=130)", {}},
        {"sphere(1, 200)",
         "mesh(F=4608)",
         {fill_message("{}: {}={} clamped to {} (supported range {}..={})",
                       {"sphere", "segs", "200", "96", "4", "96"})}},
        {"torus(2, 0.5, 2)",
         "mesh(F=72)",
         {fill_message("{}: {}={} clamped to {} (supported range {}..={})",
                       {"torus", "segs", "2", "6", "6", "96"})}},
        {"tube([(0,0,0), (0,0,1)], 0.1, 65)",
         "mesh(F=66)",
         {fill_message("{}: {}={} clamped to {} (supported range {}..={})",
                       {"tube", "segs", "65", "64", "6", "64"})}},
        {"helix(1, segs=8)",
         "mesh(F=386)",
         {fill_message("{}: {}={} clamped to {} (supported range {}..={})",
                       {"thread", "segs", "8", "12", "12", "96"})}},
    };
    // The face count shows that the clamped value really reached the constructor: 128 sides plus 2
    // caps is 130, a sphere of 96 x 48 is 4608, and a tube of 64 sides plus 2 caps is 66. In the
    // last row the call is written helix but the warning says thread.
    for (const Case& c : cases) {
        // Warnings pile up in the scene, so a shared one would carry the messages of earlier rows
        // into the comparison.
        Scene s;
        EXPECT_EQ(eval_on(s, c.expr), c.faces) << c.expr;
        EXPECT_EQ(s.warnings, c.warnings) << c.expr;
    }
    Scene s;
    // Clamping applies to whole numbers. A fraction is an error, not something to round, and it is
    // reported with the line and the name of the call.
    EXPECT_EQ(
        eval_on(s, "sphere(1, 2.5)"),
        err(fill_message("{}: count arguments (segs, levels, n, degree) must be whole numbers >= 0 (got {})",
                         {"line 1: sphere()", "2.5"})));
}

TEST(ShapesBuiltins, DefaultsReachTheConstructors) {
    // The positions are compared exactly, so the defaults must resolve to the very same doubles.
    // The last argument is source id 1 because this is the first call in a new scene.
    EXPECT_EQ(part_after("a = thread(2)").positions, make_thread(2, 2.3, 0.6, 4, 28, 1)->positions);
    const Mesh arc = part_after("a = arc_tube(at=(1, 2, 3), rx=5)");
    // The second radius follows rx. Here at is the centre handed to the constructor; if the
    // general placement step moved the part as well, the positions would be off by (1, 2, 3).
    EXPECT_EQ(arc.positions, make_arc_tube({1, 2, 3}, 5, 5, -90, 90, 0.08, 16, 1)->positions);
    Scene s;
    EXPECT_EQ(eval_on(s, "gear(20)"),
              "mesh(F=" + std::to_string(make_gear(20, 1, 1, 20, 0, 1)->faces.size()) + ")");
    EXPECT_EQ(eval_on(s, "text('A')"), "mesh(F=72)");
    EXPECT_EQ(
        eval_on(s, "gear(3.5)"),
        err(fill_message("{}: count arguments (segs, levels, n, degree) must be whole numbers >= 0 (got {})",
                         {"line 1: gear()", "3.5"})));
}

TEST(ShapesBuiltins, SweepChoosesThePlainOrTheRailSweep) {
    const std::vector<Point2> sq = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const Vec3 path[] = {{0, 0, 0}, {0, 1, 3}, {2, 2, 5}};
    // Each script starts with the same profile and path held in variables, which also shows that
    // lists can be passed by name.
    const char* head = "p = [(0,0), (1,0), (1,1), (0,1)]\nq = [(0,0,0), (0,1,3), (2,2,5)]\n";
    // A twist this close to zero counts as none and takes the plain sweep, whereas 0.01 below is
    // enough for the rail sweep. A taper other than 1 selects the rail sweep without any twist.
    EXPECT_EQ(part_after(std::string(head) + "a = sweep(p, q, twist=0.0000005)").positions,
              make_sweep(sq, path, false, 1)->positions);
    EXPECT_EQ(part_after(std::string(head) + "a = sweep(p, q, twist=0.01)").positions,
              rail_sweep(sq, path, 1, 0.01, false, 1)->positions);
    EXPECT_EQ(part_after(std::string(head) + "a = sweep(profile=p, path=q, taper=2)").positions,
              rail_sweep(sq, path, 2, 0, false, 1)->positions);
    Scene s;
    // The profile is looked at before the path, so a call with neither complains about the
    // profile.
    EXPECT_EQ(eval_on(s, "sweep()"), err(fill_message("{}: missing 2D profile", {"line 1: sweep()"})));
    EXPECT_EQ(eval_on(s, "sweep([(0,0), (1,0), (1,1)])"),
              err(fill_message("{}: missing 3D path", {"line 1: sweep()"})));
    EXPECT_EQ(eval_on(s, "sweep([(0,0), (1,0), (1,1)], [(0,0,0), (0,0,1)], twist='a')"),
              err(fill_message("{}: expected number", {"line 1: sweep()"})));
}

TEST(ShapesBuiltins, ProfileArgumentsAndTheirErrors) {
    Scene s;
    const char* sq = "[(0,0), (1,0), (1,1), (0,1)]";
    struct Case {
        // Strings are built here because many rows splice in the same square. Some rows come in
        // pairs that look alike but differ: holes=[] gives 8 faces where leaving holes out gives
        // 6, so an empty list isn't treated as missing; holes=3 fails on the list itself,
        // holes=[3] on its element. In the loft row, (1) is just a number in parentheses and not a
        // section. The pipe row wraps the constructor's own message in the call's prefix.
        std::string expr, result;
    } cases[] = {
        {std::string("extrude2d(") + sq + ")", "mesh(F=6)"},
        {std::string("extrude2d(") + sq + ", holes=[])", "mesh(F=8)"},
        {std::string("extrude2d(") + sq + ", holes=3)",
         err(fill_message("{}: holes must be list of 2D polygons", {"line 1: extrude2d()"}))},
        {std::string("extrude2d(") + sq + ", holes=[3])",
         err(fill_message("{}: expected list of (a, b) pairs", {"line 1: extrude2d()"}))},
        {"extrude2d()", err(fill_message("{}: missing points", {"line 1: extrude2d()"}))},
        {"revolve()", err(fill_message("{}: missing profile list", {"line 1: revolve()"}))},
        {"revolve(pts=[(1, 0), (1, 2)])", "mesh(F=96)"},
        {"tube()", err(fill_message("{}: missing points", {"line 1: tube()"}))},
        {std::string("loft([(0, ") + sq + "), (1)])",
         err(fill_message("{}: each loft section must be (z, [(x,y), ...])", {"line 1: loft()"}))},
        {std::string("loft([(0, ") + sq + "), ('z', " + sq + ")])",
         err(fill_message("{}: expected number", {"line 1: loft()"}))},
        {"loft(5)", err(fill_message("{}: sections must be a list", {"line 1: loft()"}))},
        {"loft()", err(fill_message("{}: missing sections [(z, [(x,y),...]), ...]", {"line 1: loft()"}))},
        {"text()", err(fill_message("{}: missing text string", {"line 1: text()"}))},
        {"text3d(3)", err(fill_message("{}: expected string", {"line 1: text3d()"}))},
        {"pipe(1, 2, 3)",
         err(fill_message("{}: {}", {"line 1: pipe()",
                                     fill_message("pipe requires 0 < r_in ({}) < r_out ({})", {"2", "1"})}))},
        {"tube((0,0,0), closed='x')", err(fill_message("{}: expected bool", {"line 1: tube()"}))},
    };
    for (const Case& c : cases) EXPECT_EQ(eval_on(s, c.expr), c.result) << c.expr;
}

TEST(ShapesBuiltins, PlacementRotatesMovesAndCopies) {
    // Rotation is in degrees about the origin, so a quarter turn around z swaps the x and y sizes.
    const Mesh turned = part_after("a = box(2, 1, 1, rot=(0, 0, 90))");
    expect_near(size_of(turned), {1, 2, 1});
    const Mesh moved = part_after("a = box(1, at=(5, 0, 0))");
    expect_near(bounding_box(moved.positions).min, {4.5, -0.5, -0.5});
    // center is another name for at, and a list holding one point acts like the bare point. An
    // empty list, next, leaves the part where it is.
    expect_near(bounding_box(part_after("a = box(1, center=[(5, 0, 0)])").positions).min, {4.5, -0.5, -0.5});
    EXPECT_EQ(part_after("a = box(1, at=[])").positions, part_after("a = box(1)").positions);

    // Copies that don't touch stay separate shells within one part: 2 boxes of 6 faces.
    const Mesh apart = part_after("a = box(1, at=[(0,0,0), (3,0,0)])");
    EXPECT_EQ(apart.faces.size(), 12u);
    EXPECT_EQ(mesh_stats(apart).components, 2u);
    // Overlapping copies are united. Unit boxes half a unit apart cover 1.5 x 1 x 1, so the volume
    // is 1.5; merely appending them would give two components.
    const Mesh joined = part_after("a = box(1, at=[(0,0,0), (0.5,0,0)])");
    const MeshStats js = mesh_stats(joined);
    EXPECT_EQ(js.components, 1u);
    EXPECT_TRUE(js.watertight);
    EXPECT_NEAR(js.volume, 1.5, 1e-9);

    // Overlapping copies beyond one run of the batched union: the same solid as uniting them one
    // at a time with the result (up to the repairs of their meetings on shared ring planes, which
    // another order makes a little differently), one shell, every face from this call.
    std::string chain = "a = sphere(1, 16, at=[";
    // The reference sphere spells out what sphere(1, 16) resolves to, including the 12 that the
    // script leaves to the default.
    Mesh one = make_sphere(1, 16, 12, 1), together;
    for (int i = 0; i < 20; ++i) {
        // Centres half a unit apart make each sphere overlap its neighbours, and the sine keeps
        // them off a single straight line.
        const Vec3 p{0.5 * i, 0.3 * std::sin(i / 3.0), 0};
        chain += (i ? ", (" : "(") + format_plain(p[0]) + ", " + format_plain(p[1]) + ", 0)";
        Mesh copy = one;
        for (Vec3& q : copy.positions) q = q + p;
        // The first copy starts the chain and later ones are united with the running result. The
        // result is dereferenced directly, so a failed union is not reported as a readable test
        // failure.
        together = i == 0 ? copy : *boolean_mesh(together, copy, BooleanOp::Union, std::nullopt, 1);
    }
    Scene placed;
    const Mesh united = part_after(chain + "])", "a", &placed);
    const MeshStats us = mesh_stats(united);
    EXPECT_EQ(us.components, 1u);
    EXPECT_TRUE(us.watertight && us.consistent_winding);
    // The tolerance is relative because the two orders of uniting agree in volume but not vertex
    // by vertex.
    EXPECT_NEAR(us.volume, mesh_signed_volume(together), 1e-6 * us.volume);
    for (const Face& f : united.faces) EXPECT_EQ(f.source_id, united.faces.front().source_id);

    Scene s;
    std::string many = "box(1, at=[";
    // Builds 513 copies, one more than the limit of 512.
    for (int i = 0; i < 513; ++i) many += (i ? ", (" : "(") + std::to_string(i) + ", 0, 0)";
    EXPECT_EQ(eval_on(s, many + "])"),
              err(fill_message("{}: at=[...] count {} exceeds limit ({})", {"line 1: box()", "513", "512"})));
    // rot takes exactly one triple while at takes a triple or a list of them, hence the two
    // different messages for the same wrong value 5.
    EXPECT_EQ(eval_on(s, "box(1, rot=5)"),
              err(fill_message("{}: expected 3-tuple (x, y, z)", {"line 1: box()"})));
    EXPECT_EQ(eval_on(s, "box(1, at=5)"),
              err(fill_message("{}: expected (x,y,z) or [(x,y,z), ...]", {"line 1: box()"})));
    EXPECT_EQ(eval_on(s, "box(1, z0='a')"), err(fill_message("{}: expected number", {"line 1: box()"})));
}

TEST(ShapesBuiltins, BottomHeight) {
    // These heights are compared exactly, with no tolerance. The second line also fixes the order:
    // the part is rotated first and then set down, since otherwise the tilt would change its
    // lowest point.
    EXPECT_EQ(bounding_box(part_after("a = box(1, z0=0)").positions).min[2], 0.0);
    EXPECT_EQ(bounding_box(part_after("a = sphere(1, rot=(30, 0, 0), z0=-2)").positions).min[2], -2.0);
    // extrude2d's z0 is its own bottom and is not shifted again.
    const Mesh e = part_after("a = extrude2d([(0,0), (1,0), (1,1)], z0=2)");
    // The other height keeps its value of 1, so z0=2 gives a solid from 1 to 2. A second shift to
    // z0 would put the lowest point at 2.
    const BoundingBox box = bounding_box(e.positions);
    EXPECT_EQ(box.min[2], 1.0);
    EXPECT_EQ(box.max[2], 2.0);
    for (const Face& f : e.faces)
        if (f.tags[0] == "bottom") {
            // The tag follows the argument, not the position in space: with z0 above the other
            // height, the face tagged bottom is the upper one.
            EXPECT_EQ(e.positions[f.vertex_indices[0]][2], 2.0);
        }
}

TEST(ShapesBuiltins, UnitsCheckpointsAndUndo) {
    Scene s;
    // Unit names ignore case. unit is an alias of units, and name is accepted as the keyword.
    EXPECT_EQ(eval_on(s, "units('MM')"), "true");
    EXPECT_EQ(s.unit, Unit::mm);
    EXPECT_EQ(eval_on(s, "unit(name='cm')"), "true");
    EXPECT_EQ(s.unit, Unit::cm);
    EXPECT_EQ(eval_on(s, "units(3)"), err(fill_message("{}: expected string", {"line 1: units()"})));
    EXPECT_EQ(eval_on(s, "units()"),
              err(fill_message("{}: missing unit name (m, cm, mm, um, in, ft)", {"line 1: units()"})));
    EXPECT_EQ(eval_on(s, "units('yard')"), err("line 1: units(): " + parse_unit("yard").error()));
    // The unit changes above succeeded, yet there is nothing to undo, so they don't leave an undo
    // step here.
    EXPECT_EQ(eval_on(s, "undo()"), err("line 1: undo(): " + SceneError::nothing_to_undo().text()));
    EXPECT_EQ(eval_on(s, "checkpoint()"), err(fill_message("{}: missing tag", {"line 1: checkpoint()"})));
    EXPECT_EQ(eval_on(s, "rollback('nope')"),
              err("line 1: rollback(): " + SceneError::unknown_checkpoint("nope").text()));
}

TEST(ShapesBuiltins, RollbackAndUndoResetTheVariables) {
    Scene s;
    // The rollback must clear b from the variables as well as from the parts. Otherwise the later
    // x = b would still find a mesh whose part is gone.
    ASSERT_EQ(run_on(s, "a = box(1)\ncheckpoint('c')\nb = sphere(1)\nk = [1, 2]\nrollback('c')"), "");
    EXPECT_EQ(test::part_list(s), "a");
    EXPECT_EQ(eval_on(s, "a"), "mesh(F=6)");
    EXPECT_EQ(run_on(s, "x = b").substr(0, 4), "ERR ");
    // Undo also takes back a rollback: one step brings b back, and a stays, so the step is smaller
    // than the whole script. The failed run in between doesn't use one up.
    ASSERT_EQ(run_on(s, "undo()"), "");
    EXPECT_EQ(test::part_list(s), "a b");

    Scene w;
    // The rollback acts at once inside a running script: w returns from 4 to 3 before the next
    // line reads it, so v is 3.
    ASSERT_EQ(run_on(w, "w = 3\ncheckpoint(tag='c')\nw = 4\nrollback(name='c')\nv = w"), "");
    EXPECT_EQ(test::scalar_list(w), "v=3 w=3");
}

TEST(ShapesBuiltins, DeleteRemovesThePartAndItsVariable) {
    for (const char* call : {"del('a')", "del(name='a')", "remove(tag='a')"}) {
        Scene s;
        ASSERT_EQ(run_on(s, std::string("a = box(1)\nb = box(2)\n") + call), "") << call;
        EXPECT_EQ(test::part_list(s), "b");
    }
    Scene s;
    ASSERT_EQ(run_on(s, "a = box(1)"), "");
    // The error names the parts that do exist, here a, to help with misspellings.
    EXPECT_EQ(eval_on(s, "del('zz')"), err("line 1: del(): " + SceneError::unknown_part("zz", "a").text()));
    EXPECT_EQ(eval_on(s, "del()"), err(fill_message("{}: missing part name", {"line 1: del()"})));
}

TEST(ShapesBuiltins, PathSamplers) {
    Scene s;
    // A request for 2 segments is raised to 4, which gives 5 points because both ends are
    // included.
    EXPECT_EQ(eval_on(s, "bezier([(0,0,0), (4,0,0)], 2)"),
              "[[0, 0, 0], [1, 0, 0], [2, 0, 0], [3, 0, 0], [4, 0, 0]]");
    EXPECT_EQ(s.warnings,
              (std::vector<std::string>{fill_message("{}: {}={} clamped to {} (supported range {}..={})",
                                                     {"bezier", "segs", "2", "4", "4", "128"})}));
    EXPECT_EQ(eval_on(s, "nurbs(pts=[(0,0,0), (4,0,0)], segs=4)"),
              "[[0, 0, 0], [1, 0, 0], [2, 0, 0], [3, 0, 0], [4, 0, 0]]");
    const std::string dense = eval_on(s, "bspline([(0,0,0), (1,1,0), (2,0,0)], 2, 200)");
    // Counting opening brackets counts points: one for the outer list and one for each of the 129
    // points of 128 segments. The warning says nurbs although the call was bspline.
    EXPECT_EQ(std::count(dense.begin(), dense.end(), '['), 1 + 129);
    EXPECT_EQ(s.warnings.back(), fill_message("{}: {}={} clamped to {} (supported range {}..={})",
                                              {"nurbs", "segs", "200", "128", "4", "128"}));
    EXPECT_EQ(eval_on(s, "nurbs([(0,0,0), (1,1,0)], weights=1)"),
              err(fill_message("{}: weights must be list of numbers", {"line 1: nurbs()"})));
    EXPECT_EQ(eval_on(s, "bezier()"), err(fill_message("{}: missing control points", {"line 1: bezier()"})));
    EXPECT_EQ(eval_on(s, "bezier([(0,0,0)])"),
              err("line 1: bezier(): " + std::string("bezier requires at least 2 control points")));
    // A sampled path can be passed straight to tube. The count is 288 side faces plus two caps.
    EXPECT_EQ(eval_on(s, "tube(bezier([(0,0,0), (0,0,4), (4,0,4)]), 0.2)"), "mesh(F=290)");
}

TEST(ShapesBuiltins, MathFunctions) {
    Scene s;
    struct Case {
        const char* expr;
        std::string result;
    } cases[] = {
        {"abs(-2)", "2"},
        {"atan2(1, 0) * 2", "3.141592653589793"},
        {"rad(180)", "3.141592653589793"},
        {"deg(3.141592653589793)", format_plain(std::numbers::pi * 57.29577951308232)},
        {"sqrt(x=16)", "4"},
        {"sqrt(-1)", err(fill_message("{}: non-finite numeric result ({})", {"sqrt", "NaN"}))},
        {"acos(1.5)", err(fill_message("{}: non-finite numeric result ({})", {"acos", "NaN"}))},
        {"tan(1, 2)", "ERR line 1: tan(): takes at most 1 positional argument(s), got 2; keywords: x"},
        {"atan2(1)", err(fill_message("{}: missing argument '{}' (pos {})", {"line 1: atan2()", "x", "1"}))},
    };
    // Results that are not finite turn into errors instead of spreading through the script. Those
    // messages carry the bare function name, without the line prefix seen on argument errors.
    for (const Case& c : cases) EXPECT_EQ(eval_on(s, c.expr), c.result) << c.expr;
}

} // namespace
