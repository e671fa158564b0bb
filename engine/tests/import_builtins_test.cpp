/*
 * Runs the scene language's load and import on models held in memory and compares printed results,
 * error texts and bounding boxes. scene_with_assets builds the scene, eval_on turns one expression
 * into text, and run_on runs a script whose parts the tests then measure in Scene::parts. A scene
 * is kept across the calls of a test, so part `a` and the source counter carry over from one check
 * to the next. The last test instead runs the plexa program on files in a temporary directory.
 */
#include <gtest/gtest.h>

#include "export_test_util.hpp"
#include "import_fixtures.hpp"
#include "lang_fixtures.hpp"
#include "plexa-core/export/glb_writer.hpp"
#include "plexa-core/import/model_import.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "run_program.hpp"
#include "testing_paths.hpp"

using namespace plexa;
using namespace plexa::test;

namespace {

// Flat in z = 0 with legs of 2: the z extent is 0 as stored and 2 once y is turned up, which is
// how the yup checks tell the two readings apart.
const char* kTriangleStl = "solid\nvertex 0 0 0\nvertex 2 0 0\nvertex 0 2 0\n";

// A scene whose assets hold a triangle (STL), a Y-up glTF triangle standing up, and a cube.
Scene scene_with_assets() {
    Scene s;
    // A name that is not among the assets then gives the sandbox error instead of a look at the
    // disk; the 'a.obj' and 'x.ply' cases rely on it.
    s.allow_fs_import = false;
    s.strict = false;  // the triangle is an open surface
    s.assets["tri.stl"] = bytes_of(kTriangleStl);
    // The corner (0, 3, 0) tells the axes: z extent 3 when y is up, 0 when the file is kept as
    // stored.
    s.assets["up.glb"] = make_glb(
        R"({"asset":{"generator":"other"},"accessors":[{"bufferView":0,"count":3}],"bufferViews":[{}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}]})",
        f32s({0, 0, 0, 1, 0, 0, 0, 3, 0}));
    s.assets["cube"] = encode_glb(unit_cube(1), Unit::m).value();
    s.assets["tri.obj"] = bytes_of("v 0 0 0\nv 2 0 0\nv 0 2 0\nf 1 2 3\n");
    return s;
}

// Returns the error text when the script fails, so a failed import shows up as a mismatch in the
// caller's comparison and `a` is not looked up.
std::string z_extent(Scene& s, std::string_view expr) {
    const std::string r = run_on(s, "a = " + std::string(expr));
    if (!r.empty()) return r;
    return format_plain(bounding_box(s.parts.at("a")->positions).extent()[2]);
}

} // namespace

TEST(ImportBuiltins, ArgumentsAndAliases) {
    Scene s = scene_with_assets();
    EXPECT_EQ(eval_on(s, "load('tri.stl')"), "mesh(F=1)");
    EXPECT_EQ(eval_on(s, "import(path='tri.stl')"), "mesh(F=1)");
    EXPECT_EQ(eval_on(s, "load(file='tri.stl')"), "mesh(F=1)");
    EXPECT_EQ(eval_on(s, "load('nothing', path='tri.stl')"), "mesh(F=1)") << "the keyword comes first";
    EXPECT_EQ(eval_on(s, "load(file='nothing', path='tri.stl')"), "mesh(F=1)");
    EXPECT_EQ(eval_on(s, "load('cube')"), "mesh(F=12)");

    // yup: keyword or second position; absent leaves the file's own rule (Y-up for others).
    EXPECT_EQ(z_extent(s, "load('up.glb')"), "3");
    EXPECT_EQ(z_extent(s, "load('up.glb', false)"), "0");
    EXPECT_EQ(z_extent(s, "load('up.glb', yup=false)"), "0");
    EXPECT_EQ(z_extent(s, "import('up.glb', true)"), "3");
    // OBJ and STL stay as stored unless a Y-up file is named as one.
    for (const char* file : {"tri.stl", "tri.obj"}) {
        SCOPED_TRACE(file);
        const std::string f = file;
        EXPECT_EQ(z_extent(s, "load('" + f + "')"), "0");
        EXPECT_EQ(z_extent(s, "load('" + f + "', yup=false)"), "0");
        EXPECT_EQ(z_extent(s, "load('" + f + "', yup=true)"), "2");
        EXPECT_EQ(z_extent(s, "import('" + f + "', true)"), "2");
        // Part `a` is still the one from the import above; its stored z of 0 turns into a y of -0,
        // whose sign format_plain prints.
        EXPECT_EQ(format_plain(bounding_box(s.parts.at("a")->positions).min[1]), "-0") << "y up became z, z became -y";
    }

    const std::pair<const char*, const char*> errors[] = {
        {"load()", "ERR line 1: load(): missing path/asset string"},
        {"import(yup=true)", "ERR line 1: import(): missing path/asset string"},
        {"load(3)", "ERR line 1: load(): expected string"},
        {"load('tri.stl', 'yes')", "ERR line 1: load(): expected bool"},
        {"load('a.obj')",
         "ERR line 1: load(): filesystem import disabled in sandboxed mode; upload 'a.obj' in request assets"},
        {"load('x.ply')",
         "ERR line 1: load(): filesystem import disabled in sandboxed mode; upload 'x.ply' in request assets"},
        {"load('tri.stl', unit='mm')", "ERR line 1: load(): unknown keyword"},
    };
    for (const auto& [expr, text] : errors) {
        const std::string got = eval_on(s, expr);
        // Compares as many characters as the expected text has, so a message may go on after it,
        // while a shorter one fails.
        EXPECT_EQ(got.substr(0, std::string(text).size()), text) << expr;
    }
}

// A GLB holds metres; the import gives the scene's unit, whatever unit the file was written from.
TEST(ImportBuiltins, GlbMetresBecomeTheSceneUnit) {
    struct Case {
        Unit written;
        const char* scene_unit;
        double width;
    };
    // The box is 20 wide in the written unit: 20 mm is stored as 0.02 and reads as 0.02 in m and 2
    // in cm; 20 um reads as 0.02 in mm.
    const Case cases[] = {{Unit::mm, "mm", 20}, {Unit::mm, "m", 0.02}, {Unit::mm, "cm", 2},
                          {Unit::in, "in", 20}, {Unit::m, "m", 20},    {Unit::um, "mm", 0.02}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(unit_display(c.written)) + " read in " + c.scene_unit);
        Scene s;
        s.assets["box.glb"] = encode_glb(unit_cube(20), c.written).value();
        ASSERT_EQ(run_on(s, std::string("units(\"") + c.scene_unit + "\")\na = load('box.glb')"), "");
        const auto size = bounding_box(s.parts.at("a")->positions).extent();
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(size[k], c.width, 1e-6 * c.width) << "as near as the file's floats";
    }
}

TEST(ImportBuiltins, PlacementAndSourceIds) {
    Scene s = scene_with_assets();
    ASSERT_EQ(run_on(s, "a = load('cube', z0=5)\nb = load('tri.stl', at=(10, 0, 0), rot=(0, 0, 90))"), "");
    const BoundingBox a = bounding_box(s.parts.at("a")->positions);
    EXPECT_NEAR(a.min[2], 5, 1e-12);
    const BoundingBox b = bounding_box(s.parts.at("b")->positions);
    // (2, 0, 0) and (0, 2, 0) turn to (0, 2, 0) and (-2, 0, 0), then x grows by 10, so x runs from
    // 8 to 10. Moving first would give a least x of -2.
    EXPECT_NEAR(b.min[0], 8, 1e-12) << "rotated by 90 degrees, then moved";
    EXPECT_NEAR(b.max[1], 2, 1e-12);
    EXPECT_EQ(s.source_counter, 2) << "each load takes a new id";
    for (const Face& f : s.parts.at("b")->faces) {
        EXPECT_EQ(f.source_id, 0) << "imported faces keep their own";
        EXPECT_EQ(f.tags[0], "imported");
    }
    // Copies placed apart are appended.
    ASSERT_EQ(run_on(s, "c = load('cube', at=[(0, 0, 0), (5, 0, 0)])"), "");
    EXPECT_EQ(s.parts.at("c")->faces.size(), 24u);
}

TEST(ImportBuiltins, CommandLineReadsFilesAndWritesEveryFormat) {
    TempDir dir;
    std::ofstream(dir / "tri.stl") << kTriangleStl;
    std::ofstream(dir / "s.pp") << "units(\"mm\")\nbase = load('" << (dir / "tri.stl").string()
                                << "')\nbody = box(4) | move(0, 0, 10)\n";
    for (const char* out : {"m.3mf", "m.step", "m.stl", "m.obj", "m.glb"}) {
        const auto r = zarn::testkit::run_program(
            {.argv = {(zarn::testkit::bin_dir() / "plexa").string(), "eval", "--no-strict", "--out",
                      (dir / out).string(), (dir / "s.pp").string()},
             .timeout = std::chrono::seconds(60)});
        ASSERT_TRUE(r.ok()) << out << ": " << r.err << r.out;
        EXPECT_TRUE(std::filesystem::exists(dir / out)) << out;
    }
    Scene fs_scene;
    auto back = load_asset(fs_scene, (dir / "m.obj").string(), std::nullopt);
    ASSERT_TRUE(back.has_value()) << back.error();
    // The box has six quads, which OBJ can hold as they are; with the triangle of `base` there
    // would be 7.
    EXPECT_EQ(back->faces.size(), 6u) << "the last part (body) only";
}
