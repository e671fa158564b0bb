/*
 * Fixes the output of the OBJ and STL writers and of the export that picks a writer from the
 * path's extension. Small meshes are compared with exact text or with fields at known byte
 * offsets; larger ones are written out, read back and measured. The dispatch tests put named
 * meshes into a scene first, so they also cover which parts are exported and which error is
 * reported first. Tests that write files do so in a temporary folder of their own and share no
 * state. The assimp and admesh programs must be installed, since a failed run fails the test.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>

#include "core_meshes.hpp"
#include "export_test_util.hpp"
#include "plexa-core/export/export_dispatch.hpp"
#include "plexa-core/export/obj_stl_writer.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/import/model_import.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/scene.hpp"
#include "testing_paths.hpp"

using namespace plexa;
using namespace plexa::test;

namespace {

// Reads four bytes as a little-endian float, so at + 4 must not pass the end of b.
float f32_at(const std::vector<std::uint8_t>& b, std::size_t at) { return std::bit_cast<float>(le32(&b[at])); }

// Each mesh is copied into an object of its own, so no two parts share one here, and a repeated
// name replaces the earlier part. Leaving out the last argument leaves last_part unset, which
// makes the single-mesh export merge every part.
Scene scene_of(std::initializer_list<std::pair<const char*, Mesh>> parts, std::optional<std::string> last = {}) {
    Scene s;
    for (const auto& [name, mesh] : parts) s.parts[name] = std::make_shared<const Mesh>(mesh);
    s.last_part = std::move(last);
    return s;
}

// The first number after "label ... :" in admesh's report, -1 when absent.
long admesh_count(const std::string& report, const std::string& label) {
    // strtol skips the blanks after the colon and stops at the first non-digit, so further columns
    // are ignored. The checks never expect -1, so a label missing from the report fails the test
    // instead of passing as zero.
    const std::size_t at = report.find(label);
    if (at == std::string::npos) return -1;
    const std::size_t colon = report.find(':', at);
    return colon == std::string::npos ? -1 : std::strtol(report.c_str() + colon + 1, nullptr, 10);
}

} // namespace

TEST(ObjWriter, Golden) {
    Mesh m;
    // These cover the edges of the number format: negative zero keeps its sign, 0.0000004 rounds
    // to 0.000000 at six decimals, and NaN and the infinities are written as words.
    m.positions = {{0.1, -0.25, -0.0}, {1, 2, 3}, {10, 0, 0.0000004}, {NAN, INFINITY, -INFINITY}};
    push_face(m, {0, 1, 2, 3}, 1);
    // Faces with two corners or none are still written, the latter as a bare f. OBJ counts from 1,
    // so {2, 1} becomes 3 2.
    push_face(m, {2, 1}, 1);
    push_face(m, {}, 1);
    EXPECT_EQ(encode_obj(m),
              "# Exported by plexa-core 0.4\n"
              "v 0.100000 -0.250000 -0.000000\n"
              "v 1.000000 2.000000 3.000000\n"
              "v 10.000000 0.000000 0.000000\n"
              "v NaN inf -inf\n"
              "f 1 2 3 4\n"
              "f 3 2\n"
              "f\n");
    // An empty mesh still gets the header line, 28 characters and a newline.
    EXPECT_EQ(encode_obj(Mesh{}).size(), 29u);
}

// A face bent out of its plane by more than 1e-6 of its size goes out as the triangles the
// engine measures; planar polygons, and faces bent by less, stay one polygon.
TEST(ObjWriter, BentFacesAsTheMeasuredTriangles) {
    const auto face_lines = [](double lift, double size) {
        Mesh m;
        m.positions = {{0, 0, 0}, {size, 0, 0}, {size, size, lift}, {0, size, 0},
                       {-size, 0, 0}, {-size, size, 0}, {-2 * size, size / 2, 0}};
        push_face(m, {0, 1, 2, 3}, 1);     // lifted at one corner: two others lie lift / 2 off its plane
        push_face(m, {4, 0, 3, 5, 6}, 1);  // a planar pentagon
        const std::string obj = encode_obj(m);
        // Drops the header and vertex lines. The match begins at the newline before the first
        // face, hence the + 1.
        return obj.substr(obj.find("\nf ") + 1);
    };
    EXPECT_EQ(face_lines(0, 10), "f 1 2 3 4\nf 5 1 4 6 7\n");
    // At size 10 the limit is 1e-5. A lift of 1.8e-5 puts two corners 9e-6 off the plane, so the
    // quad stays whole; 2.2e-5 puts them 1.1e-5 off, so it splits. The lift lengthens the diagonal
    // from corner 1 to 3, so the cut runs from 2 to 4.
    EXPECT_EQ(face_lines(1.8e-5, 10), "f 1 2 3 4\nf 5 1 4 6 7\n") << "within 1e-6 of 10";
    EXPECT_EQ(face_lines(2.2e-5, 10), "f 2 3 4\nf 2 4 1\nf 5 1 4 6 7\n") << "the shorter diagonal, as measured";
    // At size 0.01 the limit shrinks to 1e-8, so an offset of 1.1e-8 splits the quad although it
    // is far smaller than the one kept whole above.
    EXPECT_EQ(face_lines(2.2e-8, 0.01), "f 2 3 4\nf 2 4 1\nf 5 1 4 6 7\n") << "the tolerance follows the size";
}

// The tray of subdivided quads: read back by the engine and by assimp, the OBJ holds the
// engine's volume (a reader's own split of the bent quads gave 0.7 % less).
TEST(ObjWriter, OutsideReadersGetTheEnginesVolume) {
    TempDir dir;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command below reads it.
    std::ofstream(dir / "tray.pc") << "new t box 80 50 15 z0 0\nins t top 5 -10\nsubdiv t 1\n";
    const CommandResult made =
        run_command((zarn::testkit::bin_dir() / "plexa").string() + " eval --dialect compact --json --out " +
                    shell_quote((dir / "tray.obj").string()) + " " + shell_quote((dir / "tray.pc").string()));
    ASSERT_EQ(made.status, 0) << made.output;
    const std::size_t at = made.output.find("\"volume\":");
    ASSERT_NE(at, std::string::npos) << made.output;
    // The nine characters skipped are the quoted key and its colon.
    const double volume = std::strtod(made.output.c_str() + at + 9, nullptr);
    // The fixed figure anchors the engine's own result; without it, the readers below could agree
    // with a volume that had drifted.
    EXPECT_NEAR(volume, 13652.98, 0.01);

    // assimp triangulates the polygons itself while converting to binary STL, so the volume of
    // that STL shows how an outside reader understood the OBJ.
    const CommandResult converted = run_command("assimp export " + shell_quote((dir / "tray.obj").string()) + " " +
                                                shell_quote((dir / "assimp.stl").string()) + " -fstlb");
    ASSERT_EQ(converted.status, 0) << converted.output;
    Scene s;
    for (const char* name : {"tray.obj", "assimp.stl"}) {
        auto back = load_asset(s, (dir / name).string(), std::nullopt);
        ASSERT_TRUE(back.has_value()) << name << ": " << back.error();
        const MeshStats got = mesh_stats(*back);
        EXPECT_TRUE(got.watertight) << name;
        // The tolerance is about 0.014 here, while a loss of 0.7 % would be about 96, so a
        // different split of the bent quads fails.
        EXPECT_NEAR(got.volume, volume, 1e-6 * volume) << name;
    }
}

TEST(StlWriter, Golden) {
    Mesh quad;
    // The last corner is lifted, so the two triangles lie in different planes; both records must
    // still carry the one normal of the face.
    quad.positions = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0.1}};
    push_face(quad, {0, 1, 2, 3}, 1);
    push_face(quad, {0, 1}, 1);  // no triangles
    const auto b = encode_binary_stl(quad);
    // 80 header bytes, a 4-byte count and 50 bytes per triangle make 184, with nothing added for
    // the two-corner face.
    ASSERT_EQ(b.size(), 84u + 2 * 50);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 25), "plexa-core 0.4 binary STL");
    EXPECT_TRUE(std::all_of(b.begin() + 25, b.begin() + 80, [](std::uint8_t c) { return c == 0; }));
    EXPECT_EQ(le32(&b[80]), 2u);
    const Vec3 n = face_normal(quad, 0);
    for (std::size_t r = 0; r < 2; ++r) {
        // A record is a 12-byte normal, three corners of 12 bytes and two attribute bytes, which
        // must be zero.
        const std::size_t at = 84 + 50 * r;
        for (int a = 0; a < 3; ++a) EXPECT_EQ(f32_at(b, at + 4 * a), float(n[a])) << "same flat normal";
        EXPECT_EQ(b[at + 48], 0);
        EXPECT_EQ(b[at + 49], 0);
    }
    // The quad splits on its shorter diagonal: (0, 1, 2) then (0, 2, 3) here; 0.1 as f32.
    EXPECT_EQ(f32_at(b, 84 + 12 + 12), 2.0f);
    // The squared diagonals are 5 and 5.01, so the cut runs from corner 0 to 2. The second record
    // starts at 134; its normal and two corners take 36 bytes, and 8 more lead to the z of its
    // third corner.
    EXPECT_EQ(f32_at(b, 134 + 36 + 8), 0.1f);

    // STL accepts an empty mesh and writes a zero count, whereas the 3MF and STEP writers report
    // an error.
    const auto empty = encode_binary_stl(Mesh{});
    EXPECT_EQ(empty.size(), 84u);
    EXPECT_EQ(le32(&empty[80]), 0u);
}

TEST(StlWriter, AdmeshReadsTheFiles) {
    TempDir dir;
    const std::pair<const char*, Mesh> meshes[] = {{"cube.stl", unit_cube(10)}, {"torus.stl", torus()}};
    for (const auto& [name, mesh] : meshes) {
        const std::string path = (dir / name).string();
        ASSERT_TRUE(write_binary_stl(mesh, path).has_value());
        const CommandResult r = run_command("admesh " + shell_quote(path));
        EXPECT_EQ(r.status, 0) << r.output;
        // Assumes that every face is a quad and gives two triangles: the cube's 6 faces make 12
        // facets. A mesh with other polygons would need another count.
        EXPECT_EQ(admesh_count(r.output, "Number of facets"), long(2 * mesh.faces.size())) << r.output;
        // Zeros here mean that admesh matched every edge with a neighbour and had nothing to turn
        // round or recompute, so winding and stored normals agree.
        for (const char* clean : {"Total disconnected facets", "Degenerate facets", "Facets reversed",
                                  "Backwards edges", "Normals fixed"})
            EXPECT_EQ(admesh_count(r.output, clean), 0) << clean << "\n" << r.output;
    }
}

TEST(ExportDispatch, Extensions) {
    struct Case { const char* path; const char* ext; };
    // Only the last dot of the file name counts. A dot in a folder name, a leading dot or a
    // trailing dot gives no extension, while .hidden.Obj gives obj. Results are in lower case, and
    // the byte outside ASCII gives an empty string.
    for (const Case c : {Case{"Model.GLB", "glb"}, {"dir/model.glb", "glb"}, {"model.STP", "stp"},
                         {"archive.tar.glb", "glb"}, {".glb", ""}, {"model", ""}, {"model.", ""},
                         {"..", ""}, {"/", ""}, {"", ""}, {"a.b/model", ""}, {"out/.hidden.Obj", "obj"},
                         {"x.\xff", ""}})
        EXPECT_EQ(export_extension(c.path), c.ext) << c.path;
}

TEST(ExportDispatch, WritesTheTargetInItsFormat) {
    TempDir dir;
    const Scene s = scene_of({{"a", unit_cube(1)}, {"b", unit_cube(10)}}, "b");
    for (const char* name : {"Model.GLB", "m.obj", "m.stl", "m.3mf", "m.step", "Model.STP"}) {
        const std::string path = (dir / name).string();
        auto r = export_mesh_by_extension(s, path);
        ASSERT_TRUE(r.has_value()) << name << ": " << r.error().text();
        EXPECT_EQ(r->verts, 8u) << "b alone, not the merged scene";
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    EXPECT_NE(read_text(dir / "m.obj").find("v 10.000000 10.000000 10.000000\n"), std::string::npos);
    // Bytes 8 to 11 of a GLB hold its total length, so a truncated file fails here.
    EXPECT_EQ(read_bytes(dir / "Model.GLB").size(), le32(&read_bytes(dir / "Model.GLB")[8]));
    // The two files must have the same text, so nothing in a STEP file may depend on its path.
    EXPECT_EQ(read_text(dir / "Model.STP"), read_text(dir / "m.step"));
    EXPECT_NE(read_text(dir / "m.step").find("#34=CARTESIAN_POINT('',(10.00000000,10.00000000,10.00000000));"),
              std::string::npos);
    // 3MF is a ZIP package, and those begin with the letter P.
    EXPECT_EQ(read_bytes(dir / "m.3mf")[0], 'P');

    // Without a last part every part is merged.
    const Scene merged = scene_of({{"a", unit_cube(1)}, {"b", unit_cube(10)}});
    auto r = export_mesh_by_extension(merged, (dir / "all.obj").string());
    ASSERT_TRUE(r.has_value());
    // 8 + 8: both cubes have a corner at the origin, yet merging keeps both copies.
    EXPECT_EQ(r->verts, 16u);
}

TEST(ExportDispatch, Errors) {
    TempDir dir;
    const Scene empty;
    const Scene one = scene_of({{"a", unit_cube()}}, "a");
    // This scene does have a part, so it passes the check for a scene without parts and fails only
    // in the writer that the extension picks.
    const Scene hollow = scene_of({{"a", Mesh{}}}, "a");
    const std::string missing = (dir / "no/such/m.glb").string();
    struct Case {
        const char* name;
        const Scene* scene;
        std::string path;
        bool scene_export;
        std::string text;
    };
    // The rows also fix the order of the checks: when a scene has no parts and the extension is
    // unsuitable as well, the empty scene is what gets reported, in both kinds of export.
    const Case cases[] = {
        {"no parts before the extension", &empty, "m.txt", false, "scene has no parts to export"},
        {"unsupported", &one, "m.txt", false,
         "operation failed: unsupported export extension '.txt' (supported: .glb, .obj, .stl, .3mf, .step, .blend)"},
        {"no extension", &one, "model", false,
         "operation failed: unsupported export extension '.' (supported: .glb, .obj, .stl, .3mf, .step, .blend)"},
        {"upper case shown lower", &one, "M.PLY", false,
         "operation failed: unsupported export extension '.ply' (supported: .glb, .obj, .stl, .3mf, .step, .blend)"},
        {"missing folder", &one, missing, false,
         "operation failed: create " + missing + ": No such file or directory"},
        {"missing folder, stl", &one, (dir / "no/m.stl").string(), false,
         "operation failed: create " + (dir / "no/m.stl").string() + ": No such file or directory"},
        {"3mf writer's own error", &hollow, "m.3mf", false, "operation failed: cannot export empty mesh to 3MF"},
        {"step writer's own error", &hollow, "m.stp", false, "operation failed: cannot export empty mesh to STEP"},
        {"missing folder, step", &one, (dir / "no/m.step").string(), false,
         "operation failed: create " + (dir / "no/m.step").string() + ": No such file or directory"},
        {"scene: empty before the extension", &empty, "m.obj", true, "operation failed: cannot export empty scene to GLB"},
        {"scene: not glb", &one, "m.OBJ", true, "operation failed: multi-node scene export requires .glb or .blend (got '.obj')"},
        {"scene: missing folder", &one, missing, true, "operation failed: No such file or directory"},
    };
    // error() is read without a check first, so each row must describe an export that fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.scene_export ? export_scene(*c.scene, c.path).error().text()
                                                : export_mesh_by_extension(*c.scene, c.path).error().text();
        EXPECT_EQ(text, c.text);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << "no file left behind";
}

TEST(ExportDispatch, SceneExportReturnsTheByteCount) {
    TempDir dir;
    // The parts are added as b, a but must come out as nodes a, b. The last part does not narrow a
    // scene export as it does the single-mesh one.
    const Scene s = scene_of({{"b", unit_cube(2)}, {"a", unit_cube(1)}}, "a");
    const std::string path = (dir / "scene.glb").string();
    auto r = export_scene(s, path);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    const auto bytes = read_bytes(path);
    EXPECT_EQ(*r, bytes.size());
    const std::string json = split_glb(bytes).json;
    EXPECT_NE(json.find(R"("nodes":[{"mesh":0,"name":"a"},{"mesh":1,"name":"b"}])"), std::string::npos) << json;
}
