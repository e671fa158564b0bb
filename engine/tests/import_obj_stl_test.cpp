/*
 * Checks how OBJ and STL bytes become meshes, and how a scene picks a reader by extension for an
 * asset or a file on disk. The helpers obj and stl parse the same input in one piece and in
 * several, so cases that go through them also check that splitting changes nothing. Meshes are
 * compared as printed face and position lists, in which vertices are numbered from 0 by first use,
 * and failures by their exact message. Later tests cover shell orientation, size and face budgets,
 * a write-and-read round trip, and UTF-8 checking of a long text.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core_meshes.hpp"
#include "export_test_util.hpp"
#include "import_fixtures.hpp"
#include "plexa-core/export/glb_writer.hpp"
#include "plexa-core/export/obj_stl_writer.hpp"
#include "plexa-core/import/model_import.hpp"
#include "plexa-core/import/obj_reader.hpp"
#include "plexa-core/import/stl_reader.hpp"
#include "plexa-core/import/text_scan.hpp"
#include "plexa-core/unicode.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/boolean/shell_overlap.hpp"
#include "plexa-core/volume.hpp"

using namespace plexa;
using namespace plexa::test;

namespace {

// Folds success and failure into one string, so that a single comparison catches a split that
// changes the numbering, the positions or the error.
std::string outcome(const plexa::expected<Mesh, std::string>& r) {
    return r ? "faces " + face_list(*r) + " positions " + position_list(*r) : r.error();
}

// The reading in one piece, checked against readings in several pieces (large files are read
// in parallel pieces): same mesh or same error, whatever the split.
plexa::expected<Mesh, std::string> obj(std::string_view text) {
    auto whole = read_obj(bytes_of(text), 1);
    // A non-fatal expectation: a split that disagrees is reported with its number of pieces, and
    // the caller still gets the one-piece reading to check.
    for (std::size_t parts : {2, 3, 7}) EXPECT_EQ(outcome(read_obj(bytes_of(text), parts)), outcome(whole)) << parts;
    return whole;
}

// Serves binary and ASCII input alike, since read_stl tells them apart from the bytes.
plexa::expected<Mesh, std::string> stl(const Bytes& b) {
    auto whole = read_stl(b, 1);
    for (std::size_t parts : {2, 3, 7}) EXPECT_EQ(outcome(read_stl(b, parts)), outcome(whole)) << parts;
    return whole;
}

// An unexpected success comes back as text with its faces, so a case that wants an error fails by
// showing the mesh it got instead.
std::string obj_error(std::string_view text) {
    auto r = obj(text);
    return r ? "no error: " + face_list(*r) : r.error();
}

std::string stl_error(const Bytes& b) {
    auto r = stl(b);
    return r ? "no error: " + face_list(*r) : r.error();
}

// Corners of a tetrahedron of volume 1/6, numbered 1 to 4 as OBJ counts. Tests append their own f
// lines to choose the winding.
const char* kTetra = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n";

// Layout: 80 header bytes, a 4-byte count, then 50 bytes per triangle (12 normal, 36 corners, 2
// attribute). The count is written as declared, not taken from the list, and extra zero bytes may
// follow, so a test can make count and size disagree. Three triangles with no extra give 84 + 3 *
// 50 = 234 bytes.
Bytes binary_stl(const std::vector<std::array<Vec3, 3>>& triangles, std::size_t declared, std::size_t extra = 0) {
    Bytes b(80, 0);
    put_le(b, declared, 4);
    for (const auto& t : triangles) {
        // The same +z normal goes into each triangle, whichever way it faces, so an expected
        // orientation can come only from the order of the corners.
        b = b + f32s({0, 0, 1});
        for (const Vec3& p : t) b = b + f32s({float(p[0]), float(p[1]), float(p[2])});
        put_le(b, 0, 2);
    }
    b.insert(b.end(), extra, 0);
    return b;
}

} // namespace

TEST(ModelImport, ExtensionOfKeysAndPaths) {
    // The extension follows the last dot of the last path component and keeps its case. A dot that
    // starts the component does not count, yet "..glb" has one because its second dot follows a
    // character. "x." gives an empty extension, which is not the same as none, and an extension
    // that is not UTF-8 gives none.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"part.stl", "stl"}, {"dir/Part.STL", "STL"}, {"dir\\win\\a.obj", "obj"}, {"a.tar.glb", "glb"},
        {"part", std::nullopt}, {".glb", std::nullopt}, {"dir/.glb", std::nullopt}, {"..", std::nullopt},
        {"a.b/part", std::nullopt}, {"a.b\\part", std::nullopt}, {"x.", ""}, {"..glb", "glb"},
        {"m.\xff", std::nullopt}, {"models/part.obj/", "obj"},
    };
    for (const auto& [path, ext] : cases) EXPECT_EQ(import_extension(path), ext) << path;
}

TEST(ModelImport, SourcesAndReaderChoice) {
    TempDir dir;
    const std::string tet = std::string(kTetra) + "f 1 3 2\nf 1 2 4\nf 2 3 4\nf 1 4 3\n";
    // Each stream is a temporary that closes at the end of its statement, so the file is complete
    // before anything loads it.
    std::ofstream(dir / "tet.obj") << tet;
    std::ofstream(dir / "TET.STL") << "solid\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n";
    std::ofstream(dir / "noext") << tet;
    const std::string tet_path = (dir / "tet.obj").string();

    Scene s;
    s.assets["part"] = encode_glb(unit_cube(1), Unit::m).value();           // no extension: GLB
    s.assets[".glb"] = s.assets["part"];                                     // only a leading dot: GLB
    // The bytes are STL text under an .obj key. Read from disk this name would give 4 faces, and
    // read as STL 1; the error expected below shows that neither happens.
    s.assets[tet_path] = bytes_of("solid x\nvertex 0 0 0\nvertex 2 0 0\nvertex 0 2 0\n");  // shadows the file
    s.assets["odd.ply"] = bytes_of("ply");
    // Captures the scene by reference, so clearing allow_fs_import further down affects the later
    // calls.
    const auto faces = [&](std::string_view key) {
        auto r = load_asset(s, key, std::nullopt);
        return r ? std::to_string(r->faces.size()) : r.error();
    };
    // The cube's six quads are stored in the GLB as 12 triangles.
    EXPECT_EQ(faces("part"), "12");
    EXPECT_EQ(faces(".glb"), "12");
    EXPECT_EQ(faces(tet_path), "OBJ contained no valid faces") << "the asset wins, read with the key's extension";
    EXPECT_EQ(faces("odd.ply"), "unsupported import extension '.ply' (supported: .glb, .obj, .stl)");
    EXPECT_EQ(faces((dir / "TET.STL").string()), "1");
    // A file without an extension is refused, unlike the asset "part" above, which falls back to
    // GLB.
    EXPECT_EQ(faces((dir / "noext").string()), "unsupported import extension '.' (supported: .glb, .obj, .stl)");
    const std::string missing = (dir / "missing.obj").string();
    EXPECT_EQ(faces(missing), "read " + missing + ": No such file or directory");
    EXPECT_EQ(faces(dir.path.string() + "/x.glb\0.stl"), "read " + dir.path.string() + "/x.glb: No such file or directory");

    s.allow_fs_import = false;
    EXPECT_EQ(faces("part"), "12") << "assets stay readable in the sandbox";
    EXPECT_EQ(faces((dir / "TET.STL").string()),
              "filesystem import disabled in sandboxed mode; upload '" + (dir / "TET.STL").string() +
                  "' in request assets");

    // Here the extension is passed directly, not cut from a path. Leading dots and case do not
    // matter: "..OBJ" selects the OBJ reader, and "Ply" is reported as '.ply' even though there
    // are no bytes to read.
    EXPECT_EQ(parse_model_bytes(bytes_of(tet), "..OBJ", std::nullopt)->faces.size(), 4u);
    EXPECT_EQ(parse_model_bytes({}, "Ply", std::nullopt).error(),
              "unsupported import extension '.ply' (supported: .glb, .obj, .stl)");
}

TEST(ModelImport, ImportedFacesAndOrientation) {
    // An inward-wound closed tetrahedron comes back reversed; the mesh is otherwise plain.
    auto closed = obj(std::string(kTetra) + "f 1 2 3\nf 1 4 2\nf 2 4 3\nf 1 3 4\n");
    ASSERT_TRUE(closed.has_value()) << closed.error();
    // The input faces number their corners 0 1 2, 0 3 1, 1 3 2 and 0 2 3. Each list is reversed in
    // place, so 0 1 2 becomes 2 1 0, while the order of faces and the vertex numbers stay.
    EXPECT_EQ(face_list(*closed), "2 1 0 | 1 3 0 | 2 3 1 | 3 2 0");
    EXPECT_GT(mesh_stats(*closed).signed_volume, 0);
    std::uint64_t id = 1;
    for (const Face& f : closed->faces) {
        EXPECT_EQ(f.tags.size(), 1u);
        EXPECT_EQ(f.tags[0], "imported");
        EXPECT_TRUE(f.uvs.empty());
        EXPECT_EQ(f.source_id, 0);
        EXPECT_EQ(f.material_index, 0);
        EXPECT_EQ(f.face_id, id++);
    }
    // Ids 1 to 4 are taken by the faces, so the next free one is 5.
    EXPECT_EQ(closed->next_face_id, 5u);
    EXPECT_TRUE(closed->materials.empty());
    EXPECT_FALSE(closed->smooth_angle.has_value());

    // An open mesh keeps its winding, however it turns.
    auto open = obj(std::string(kTetra) + "f 1 2 3\nf 1 4 2\nf 2 4 3\n");
    ASSERT_TRUE(open.has_value());
    EXPECT_EQ(face_list(*open), "0 1 2 | 0 3 1 | 1 3 2");
}

namespace {

// OBJ lines of an axis box from `lo` with edge `size`, its vertices numbered after `first` earlier
// ones; outward, or inward when `inward`. Quads, so that the faces are polygons.
std::string obj_box(Vec3 lo, double size, std::size_t first, bool inward) {
    std::string s;
    // Bits 0, 1 and 2 of k choose the far side in x, y and z: corner 5 is far in x and z and near
    // in y.
    for (int k = 0; k < 8; ++k)
        s += "v " + format_plain(lo[0] + (k & 1 ? size : 0)) + " " + format_plain(lo[1] + (k & 2 ? size : 0)) + " " +
             format_plain(lo[2] + (k & 4 ? size : 0)) + "\n";
    // Corners run counter-clockwise seen from outside. The first quad, 0 2 3 1, is the bottom and
    // its normal points to -z.
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        s += "f";
        // OBJ counts from 1, so with first = 8 corner 0 is written as 9. Reading q from its end
        // turns 0 2 3 1 into 1 3 2 0, which flips the face.
        for (int j = 0; j < 4; ++j) s += " " + std::to_string(first + 1 + q[inward ? 3 - j : j]);
        s += "\n";
    }
    return s;
}


} // namespace

// Each closed shell faces outward by itself, except one inside another, which faces inward; a
// solid inside a cavity faces outward again. Shells that only cross, or only touch, are not nested.
TEST(ModelImport, EachShellOrientedByItself) {
    struct Box {
        Vec3 lo;
        double size;
        bool inward;
    };
    struct Case {
        const char* name;
        std::vector<Box> boxes;
        std::vector<double> volumes;  // each shell's, as imported
    };
    // The sign of a volume is the shell's orientation and its size the cube of the edge. Expected
    // signs follow from nesting depth, not from the winding given: edges 5, 3 and 1 inside one
    // another, all written inward, give 125, -27 and 1. Volumes stand in the order in which the
    // boxes are listed, so a cavity listed first gives -1, 27.
    const Case cases[] = {
        {"a box and, apart, a larger inward one", {{{0, 0, 0}, 1, false}, {{4, 0, 0}, 2, true}}, {1, 8}},
        {"both inward", {{{0, 0, 0}, 1, true}, {{4, 0, 0}, 2, true}}, {1, 8}},
        {"a hollow as it should be", {{{0, 0, 0}, 3, false}, {{1, 1, 1}, 1, true}}, {27, -1}},
        {"a hollow all inside out", {{{0, 0, 0}, 3, true}, {{1, 1, 1}, 1, false}}, {27, -1}},
        {"a hollow whose cavity faces outward", {{{0, 0, 0}, 3, false}, {{1, 1, 1}, 1, false}}, {27, -1}},
        {"a cavity listed before its solid", {{{1, 1, 1}, 1, false}, {{0, 0, 0}, 3, false}}, {-1, 27}},
        {"a solid in a cavity in a solid", {{{0, 0, 0}, 5, true}, {{1, 1, 1}, 3, true}, {{2, 2, 2}, 1, true}}, {125, -27, 1}},
        {"two boxes that cross", {{{0, 0, 0}, 2, false}, {{1, 1, 1}, 2, true}}, {8, 8}},
        {"an inward box touching a box at one corner", {{{0, 0, 0}, 1, false}, {{1, 1, 1}, 2, true}}, {1, 8}},
        {"an inward box on the face of a box", {{{0, 0, 0}, 2, true}, {{0.5, 0.5, 2}, 1, false}}, {8, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        // Each box adds 8 vertices, so box k is numbered after 8 * k earlier ones.
        for (std::size_t k = 0; k < c.boxes.size(); ++k) text += obj_box(c.boxes[k].lo, c.boxes[k].size, 8 * k, c.boxes[k].inward);
        auto m = obj(text);
        ASSERT_TRUE(m.has_value()) << m.error();
        const std::vector<double> got = shell_volumes(*m);
        // Stops before the loop could index past the shorter list. It also checks that boxes
        // sharing a corner position still count as two shells.
        ASSERT_EQ(got.size(), c.volumes.size());
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], c.volumes[k], 1e-9) << "shell " << k;
    }

    // An open shell keeps its winding beside a closed one that is turned.
    auto m = obj(obj_box({0, 0, 0}, 1, 0, true) + "v 5 0 0\nv 6 0 0\nv 5 1 0\nf 9 11 10\n");
    ASSERT_TRUE(m.has_value());
    EXPECT_NEAR(shell_volumes(*m)[0], 1, 1e-9);
    // The box takes vertices 0 to 7, so the triangle's corners enter as 8, 9 and 10 in the order
    // written. Had it been turned with the box, its list would read 10 9 8.
    EXPECT_EQ(face_list(*m).substr(face_list(*m).rfind('|')), "| 8 9 10");

    // The binary STL reader orients the same way: two tetrahedra apart, the second inward.
    const Vec3 o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, d{5, 0, 0};
    auto two = stl(binary_stl({{o, y, x}, {o, x, z}, {o, z, y}, {x, y, z},
                               {o + d, x + d, y + d}, {o + d, z + d, x + d}, {o + d, y + d, z + d}, {x + d, z + d, y + d}},
                              8));
    ASSERT_TRUE(two.has_value()) << two.error();
    // Both volumes are positive 1/6, so the second tetrahedron was reversed and the first was left
    // alone.
    for (double v : shell_volumes(*two)) EXPECT_NEAR(v, 1.0 / 6, 1e-12);
}

TEST(ObjReader, Faces) {
    struct Case {
        const char* name;
        std::string text;
        std::string faces;
        // When empty, the loop below compares only the faces.
        std::string positions;
    };
    // With these four vertices, index -1 means vertex 4 and -3 means vertex 2.
    const std::string quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
    // Positions enter as a face is read, even if the face is then dropped: "f 2 1 2" has too few
    // corners left, but it has already made vertex 2 number 0 and vertex 1 number 1, so "f 1 2 3"
    // prints as 1 0 2. On the weld grid 0.000004 is 0.4 steps and falls onto 0, while 0.000025 is
    // 2.5 steps and goes to 3 together with 0.00003. The first position to reach a grid point is
    // the one kept, and faces that become equal by welding both stay.
    const Case cases[] = {
        {"quad stays one face", quad + "f 1 2 3 4\n", "0 1 2 3", "(0 0 0)(1 0 0)(1 1 0)(0 1 0)"},
        {"negative indices", quad + "f -1 -2 -3\n", "0 1 2", "(0 1 0)(1 1 0)(1 0 0)"},
        {"texture and normal parts", quad + "f 1/1/1 2//2 3/3\n", "0 1 2", ""},
        {"a word without a vertex is skipped", quad + "f /1 1 2 3\n", "0 1 2", ""},
        {"repeated first corner", quad + "f 1 1 2 3\n", "0 1 2", ""},
        {"closing repeat", quad + "f 1 2 3 1\n", "0 1 2", ""},
        {"too few left", quad + "f 2 1 2\nf 1 2 3\n", "1 0 2", "(1 0 0)(0 0 0)(1 1 0)"},
        {"positions enter in face order", quad + "f 4 2 3\n", "0 1 2", "(0 1 0)(1 0 0)(1 1 0)"},
        {"weld on the 0.00001 grid", "v 0 0 0\nv 0.000004 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 2 3 4\n", "0 1 2",
         "(0 0 0)(1 0 0)(0 1 0)"},
        {"halves round away from zero", "v 0.000025 0 0\nv 0.00003 0 0\nv 0 1 0\nv -0.000025 0 0\nv -0.00003 0 0\n"
                                        "f 1 3 4\nf 2 3 5\n", "0 1 2 | 0 1 2", "(0.000025 0 0)(0 1 0)(-0.000025 0 0)"},
        {"other statements are ignored", "V 9 9 9\nvt 1 2\nvn 0 0 1\no x\ng y\ns 1\nusemtl m\nl 1 2\n" + quad +
                                             "  \t# comment\n\nf 1 2 3\n", "0 1 2", ""},
        {"CRLF lines and blanks", "v 0 0 0\r\nv 1 0 0\r\n\tv\t0\u00a01 0\r\nf 1 2 3\r\n", "0 1 2", ""},
        {"a bare CR keeps one line", "v 0 0 0\rv 5 5 5\rv 6 6 6\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "0 1 2",
         "(0 0 0)(1 0 0)(0 1 0)"},
        {"Unicode blanks separate words", "v\u30000 0 0\nv 1\u20030 0\nv 0 1 0\nf 1\u00a02 3\n", "0 1 2", ""},
        {"floats with + and exponents", "v +1e0 .5 5.\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "0 1 2", "(1 0.5 5)(1 0 0)(0 1 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = obj(c.text);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(face_list(*r), c.faces);
        if (!c.positions.empty()) {
            EXPECT_EQ(position_list(*r), c.positions);
        }
    }
}

TEST(ObjReader, Errors) {
    const std::string quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
    // A face sees only the vertices above it, so in the first case index 1 fails although one
    // vertex follows. A # inside an f line is read as an index, not as a comment. The smallest
    // 64-bit integer still parses and fails by range; a longer number fails in parsing. The UTF-8
    // offset counts from the start of the text: 8 bytes of first line plus "v " make 10.
    const std::pair<std::string, std::string> cases[] = {
        {"f 1 2 3\nv 0 0 0\n", "OBJ vertex index 1 out of range"},
        {quad + "f 1 2 5\n", "OBJ vertex index 5 out of range"},
        {quad + "f -5 1 2\n", "OBJ negative vertex index -5 out of range"},
        {quad + "f 0 1 2\n", "OBJ vertex index 0 is invalid"},
        {quad + "f 1 2 3 # note\n", "OBJ face index '#': invalid digit found in string"},
        {quad + "f 1 2 x/1\n", "OBJ face index 'x': invalid digit found in string"},
        {quad + "f 1 2 +\n", "OBJ face index '+': invalid digit found in string"},
        {quad + "f 1 2 99999999999999999999\n", "OBJ face index '99999999999999999999': number too large to fit in target type"},
        {quad + "f 1 2 -99999999999999999999\n", "OBJ face index '-99999999999999999999': number too small to fit in target type"},
        {quad + "f 1 2 -9223372036854775808\n", "OBJ negative vertex index -9223372036854775808 out of range"},
        {"v 1 2\n", "OBJ v missing z"},
        {"v\n", "OBJ v missing x"},
        {"v 1\n", "OBJ v missing y"},
        {"v 1 0x10 0\n", "OBJ v y: invalid float literal"},
        {"v a 0 0\n", "OBJ v x: invalid float literal"},
        {"v 0 0 1,5\n", "OBJ v z: invalid float literal"},
        {"v inf 0 0\n", "OBJ contains non-finite vertex coordinate"},
        {"v 0 NaN 0\n", "OBJ contains non-finite vertex coordinate"},
        {"v 0 0 1e999\n", "OBJ contains non-finite vertex coordinate"},
        {quad, "OBJ contained no valid faces"},
        {quad + "f 1 2\nf 3 3 3\n", "OBJ contained no valid faces"},
        {"", "OBJ contained no valid faces"},
        {"v 0 0 0\nv \xff 0 0\n", "OBJ invalid UTF-8: invalid UTF-8 sequence at byte 10"},
    };
    for (const auto& [text, error] : cases) EXPECT_EQ(obj_error(text), error) << text;
}

TEST(ObjReader, Budgets) {
    // 200,000 faces are fine; the next "f" line fails before it is looked at.
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    text.reserve(3'000'000);
    for (int i = 0; i < 200000; ++i) text += "f 1 2 3\n";
    auto full = obj(text);
    ASSERT_TRUE(full.has_value()) << full.error();
    // Identical faces are not merged; each counts towards the budget.
    EXPECT_EQ(full->faces.size(), 200000u);
    EXPECT_EQ(obj_error(text + "f 1 2\n"), "OBJ exceeds max face budget (200000)");
    // The budget test of a line comes before its indices; a vertex line has none.
    EXPECT_EQ(obj_error(text + "f 1 2 99\n"), "OBJ exceeds max face budget (200000)");
    // Vertex lines are still parsed once the budget is full, so their own errors come through.
    EXPECT_EQ(obj_error(text + "v 1\n"), "OBJ v missing y");
    EXPECT_EQ(obj_error(text + "f 3 2 1\nv 1\n"), "OBJ exceeds max face budget (200000)");
    // "f 1 1 1" is dropped silently, but the indices of a face are checked before its repeated
    // corners are removed, so the 9 is still an error.
    EXPECT_EQ(obj_error("v 0 0 0\nf 1 1 1\nf 1 9 1\n"), "OBJ vertex index 9 out of range");

    // Exactly 32 MiB is read; one byte more is refused by its size.
    std::string big = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    // The padding is blanks on a last line of its own, which adds size but no statement.
    big.resize(33554432, ' ');
    EXPECT_TRUE(obj(big).has_value());
    big += ' ';
    EXPECT_EQ(obj_error(big), "OBJ exceeds max size (33554432 bytes)");
}

TEST(StlReader, BinaryOrAscii) {
    const std::vector<std::array<Vec3, 3>> tris = {{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
                                                   {{{0, 0, 0}, {0, 0, 0}, {0, 1, 0}}},  // degenerate: skipped
                                                   {{{1, 0, 0}, {1, 1, 0}, {0, 1, 0}}}};
    auto bin = read_stl(binary_stl(tris, 3));
    ASSERT_TRUE(bin.has_value()) << bin.error();
    // Equal corners of different triangles share a vertex: the third triangle reuses 1 and 2 and
    // adds only (1 1 0) as 3.
    EXPECT_EQ(face_list(*bin), "0 1 2 | 1 3 2");
    EXPECT_EQ(position_list(*bin), "(0 0 0)(1 0 0)(0 1 0)(1 1 0)");

    // The reader needs just the vertex lines, three to a triangle; the loose lines in the cases
    // below give the same faces without any facet or loop.
    const std::string ascii = "solid t\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n"
                              "   vertex 0 1 0\n  endloop\n endfacet\nendsolid\n";
    struct Case {
        const char* name;
        Bytes bytes;
        std::string result;
    };
    // Input whose count is zero or does not fit its size is tried as text. The binary samples then
    // fail as UTF-8, because the float 1.0 is stored as 00 00 80 3f and 80 cannot start a
    // character, whereas 84 letters decode and merely hold no vertices. A seventh vertex is left
    // over and ignored. "vertexx" matches as "vertex" followed by the word "x", hence the error
    // about the x coordinate.
    const Case cases[] = {
        {"no triangles declared", binary_stl(tris, 0), "STL is neither valid binary nor UTF-8 ASCII"},
        {"trailing byte", binary_stl(tris, 3, 1), "STL is neither valid binary nor UTF-8 ASCII"},
        {"count too large", binary_stl(tris, 200001), "STL is neither valid binary nor UTF-8 ASCII"},
        {"not binary but UTF-8 without vertices", Bytes(84, 'a'), "STL contained no valid triangles"},
        {"ASCII", bytes_of(ascii), "0 1 2"},
        {"loose vertex lines", bytes_of("vertex 0 0 0\nvertex 1 0 0\n\tvertex\u00a00 1 0\n"), "0 1 2"},
        {"seven vertices make two triangles",
         bytes_of("vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 1 0 0\nvertex 1 1 0\nvertex 0 1 0\nvertex 5 5 5\n"),
         "0 1 2 | 1 3 2"},
        {"extra words and a glued word", bytes_of("vertex 0 0 0 junk\nvertexx 1 0 0\n"), "STL x: invalid float literal"},
        {"short vertex line", bytes_of("vertex 1 2\n"), "ASCII STL vertex z"},
        {"bad number", bytes_of("vertex 1 two 3\n"), "STL y: invalid float literal"},
        {"infinite ASCII", bytes_of("vertex 1 2 -inf\n"), "ASCII STL contains non-finite vertex"},
        {"degenerate only", bytes_of("vertex 0 0 0\nvertex 0 0 0\nvertex 1 1 1\n"), "STL contained no valid triangles"},
        {"binary degenerate only", binary_stl({tris[1]}, 1), "binary STL contained no valid triangles"},
        {"binary NaN", binary_stl({{{{0, 0, 0}, {NAN, 0, 0}, {0, 1, 0}}}}, 1), "STL contains non-finite vertex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = stl(c.bytes);
        EXPECT_EQ(r ? face_list(*r) : r.error(), c.result);
    }
}

TEST(StlReader, Budgets) {
    std::string ascii;
    // A triangle takes three lines of 13 bytes, 39 in all, so 40 each leaves room for the whole
    // text.
    ascii.reserve(200001 * 40);
    for (int i = 0; i < 200000; ++i) ascii += "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n";
    auto full = stl(bytes_of(ascii));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->faces.size(), 200000u);
    // The extra triangle is degenerate and would be skipped, yet it fails: the budget is tested
    // first.
    EXPECT_EQ(stl_error(bytes_of(ascii + "vertex 0 0 0\nvertex 0 0 0\nvertex 0 0 0\n")), "STL exceeds max face budget (200000)");
    // A bad line after a completed triangle reports the budget; one inside the triangle itself.
    EXPECT_EQ(stl_error(bytes_of(ascii + "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 1\n")),
              "STL exceeds max face budget (200000)");
    EXPECT_EQ(stl_error(bytes_of(ascii + "vertex 0 0 0\nvertex 1 0 0\nvertex 1\n")), "ASCII STL vertex y");
    // One byte over the limit. Blanks alone would otherwise be reported as having no valid
    // triangles, so the size is tested before the content.
    EXPECT_EQ(stl_error(Bytes(33554433, ' ')), "STL exceeds max size (33554432 bytes)");
    // A valid binary file of 200,448 triangles (the engine's own writer) exceeds the budget; it
    // is no text that failed to decode.
    EXPECT_EQ(stl_error(encode_binary_stl(torus(464, 216))), "STL exceeds max face budget (200000)");
}

TEST(ModelImport, OwnFilesReadBackToTheSameStatistics) {
    TempDir dir;
    // One solid without a hole and one with, so that the genus comparison covers both 0 and 1.
    const Mesh meshes[] = {unit_cube(3), torus(24, 12)};
    for (const Mesh& m : meshes) {
        const MeshStats want = mesh_stats(m);
        ASSERT_TRUE(write_obj(m, (dir / "m.obj").string()).has_value());
        ASSERT_TRUE(write_binary_stl(m, (dir / "m.stl").string()).has_value());
        write_bytes(dir / "m.glb", encode_glb(m, Unit::m).value());
        // The scene has no assets, so each path is read from disk.
        Scene s;
        for (const char* name : {"m.obj", "m.stl", "m.glb"}) {
            SCOPED_TRACE(name);
            auto r = load_asset(s, (dir / name).string(), std::nullopt);
            ASSERT_TRUE(r.has_value()) << r.error();
            const MeshStats got = mesh_stats(*r);
            EXPECT_EQ(got.verts, want.verts);
            // OBJ keeps polygons, so its face count matches the original; STL and GLB hold
            // triangles, so theirs matches the triangle count.
            EXPECT_EQ(got.faces, std::string(name) == "m.obj" ? want.faces : want.tris);
            EXPECT_EQ(got.tris, want.tris);
            EXPECT_EQ(got.watertight, want.watertight);
            EXPECT_EQ(got.genus, want.genus);
            EXPECT_EQ(got.components, want.components);
            // Relative tolerances, since coordinates lose precision on their way through the
            // files; they need volume and area to be positive, as they are for both meshes.
            EXPECT_NEAR(got.volume, want.volume, 1e-5 * want.volume);
            EXPECT_NEAR(got.surface_area, want.surface_area, 1e-5 * want.surface_area);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(got.bbox_min[k], want.bbox_min[k], 1e-6);
        }
    }
}

TEST(TextScan, Utf8FaultsInLongTexts) {
    // A 12 MiB text is checked in parts: faults just before, at and after the places where the
    // parts meet, sequences across them and faults in two parts all come out as from a plain scan
    // from the start.
    std::string base;
    // 23 bytes holding sequences of two, three and four bytes, so places in the text can fall
    // inside a character as well as between two.
    const std::string pattern = "vertex 1 2 3 \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\n";  // é € 😀
    while (base.size() < (12u << 20)) base += pattern;
    // The reference: one pass from the start. A length of 0 marks a fault and must return at once,
    // since adding it would leave i where it is for ever.
    const auto plain_scan = [](std::string_view t) -> std::optional<std::string> {
        for (std::size_t i = 0; i < t.size();) {
            const std::size_t len = static_cast<unsigned char>(t[i]) < 0x80 ? 1 : utf8_sequence_length(t, i);
            if (!len) return "invalid UTF-8 sequence at byte " + std::to_string(i);
            i += len;
        }
        return std::nullopt;
    };
    const std::size_t third = base.size() / 3;
    std::vector<std::pair<std::string, std::string>> cases = {{"valid", base}};
    for (std::size_t at : {std::size_t(0), third - 1, third, third + 1, third + 2, 2 * third, 2 * third + 3, base.size() - 1}) {
        std::string stray = base, cut = base;
        // Overwriting keeps the length, so the offsets stay valid. A stray byte need not be a
        // fault: at 2 * third it replaces the second byte of é and the pair is still valid. That
        // is why the expected result comes from plain_scan and not from the name of the case.
        stray[at] = '\x80';  // a continuation byte with no lead
        cut[at] = '\xf0';    // a four-byte lead over what follows
        cases.push_back({"stray at " + std::to_string(at), stray});
        cases.push_back({"lead at " + std::to_string(at), cut});
    }
    std::string two = base;
    // Two faults in different thirds; the one in the earlier third must be reported, whichever is
    // found first.
    two[2 * third + 5] = '\xff';
    two[third + 7] = '\xfe';
    cases.push_back({"faults in two parts", two});
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(describe_invalid_utf8(text), plain_scan(text));
    }
    const auto first_fault = describe_invalid_utf8(two);
    ASSERT_TRUE(first_fault.has_value());
    // A bound and not an equality: the byte at third + 7 is the second of é, so the fault is
    // reported at that character's first byte, third + 6.
    EXPECT_LE(std::stoul(first_fault->substr(std::string_view("invalid UTF-8 sequence at byte ").size())), third + 7)
        << "the earlier part's fault comes first";
}
