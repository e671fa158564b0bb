/*
 * Checks 3MF export from the model XML through the ZIP package around it to other programs reading
 * the file. read_zip takes a package apart by itself, from the end record through the central
 * directory to each local header, so the layout test does not depend on the writer's own idea of
 * the format. The expected sizes and offsets follow from the ZIP record lengths and change with
 * any edit to the fixed XML parts. The last test needs the unzip command and the read-3mf program
 * in ZARN_TEST_BIN_DIR.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>

#include "core_meshes.hpp"
#include "export_test_util.hpp"
#include "plexa-core/export/threemf_writer.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/mesh_stats.hpp"

using namespace plexa;
using namespace plexa::test;

namespace {

// Puts the low byte first, whatever the byte order of the machine: the bytes 0x22 0x01 give
// 0x0122.
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// One entry as an ordinary ZIP reader sees it, from the central directory.
struct ZipEntry {
    std::string name;
    std::uint32_t offset, crc, size;
    std::string data;
    std::uint16_t method, time, date;
};

// Needs at least 22 bytes. The checks are EXPECT rather than ASSERT because ASSERT returns without
// a value, which a function with a result does not allow; after a wrong signature the parsing
// therefore goes on.
std::vector<ZipEntry> read_zip(const std::vector<std::uint8_t>& z) {
    std::vector<ZipEntry> out;
    // The end record is 22 bytes long when the archive has no comment, so it is looked for at
    // exactly that distance from the end.
    const std::uint8_t* end = &z[z.size() - 22];
    EXPECT_EQ(le32(end), 0x06054B50u);
    const std::uint16_t count = le16(end + 10);
    std::size_t at = le32(end + 16);
    EXPECT_EQ(at + le32(end + 12) + 22, z.size()) << "central directory ends right before the end record";
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint8_t* c = &z[at];
        EXPECT_EQ(le32(c), 0x02014B50u);
        ZipEntry e;
        e.method = le16(c + 10);
        e.time = le16(c + 12);
        e.date = le16(c + 14);
        e.crc = le32(c + 16);
        // This field is the uncompressed size. It can be used to cut the data out below only
        // because the entries are stored, where both sizes are equal.
        e.size = le32(c + 24);
        const std::uint16_t name_len = le16(c + 28);
        e.name.assign(reinterpret_cast<const char*>(c + 46), name_len);
        e.offset = le32(c + 42);
        const std::uint8_t* local = &z[e.offset];
        EXPECT_EQ(le32(local), 0x04034B50u);
        EXPECT_EQ(le32(local + 14), e.crc);
        EXPECT_EQ(le16(local + 10) | le16(local + 12), 0) << "local time and date zero";
        // The name and extra lengths are taken from the local header, as they may differ from
        // those in the central directory. For the first entry this gives 0 + 30 + 19 = 49.
        const std::size_t data_at = e.offset + 30 + le16(local + 26) + le16(local + 28);
        e.data.assign(reinterpret_cast<const char*>(&z[data_at]), e.size);
        out.push_back(e);
        // A directory record is 46 fixed bytes followed by the name, the extra field and the
        // comment.
        at += 46 + name_len + le16(c + 30) + le16(c + 32);
    }
    return out;
}

// The exit status is dropped, so a failure of the tool shows up as a report that does not match.
std::string read_3mf_tool(const std::string& path) {
    const std::string tool = std::string(ZARN_TEST_BIN_DIR) + "/read-3mf";
    return run_command(shell_quote(tool) + " " + shell_quote(path)).output;
}

} // namespace

TEST(ThreeMfWriter, TrianglePackageLayout) {
    auto pkg = encode_3mf(open_triangle(), Unit::mm);
    ASSERT_TRUE(pkg.has_value()) << pkg.error();
    const std::string model = encode_3mf_model(open_triangle(), Unit::mm);
    EXPECT_EQ(model,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><model unit=\"millimeter\" xml:lang=\"en-US\" "
              "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"><resources><object id=\"1\" "
              "type=\"model\"><mesh><vertices><vertex x=\"0.000000\" y=\"0.000000\" z=\"0.000000\"/><vertex "
              "x=\"1.000000\" y=\"0.000000\" z=\"0.000000\"/><vertex x=\"0.000000\" y=\"1.000000\" "
              "z=\"0.000000\"/></vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles></mesh>"
              "</object></resources><build><item objectid=\"1\"/></build></model>");
    // Everything but the model text: 711 bytes before it, three directory records of 46 bytes with
    // 46 bytes of names between them, and the end record of 22.
    EXPECT_EQ(pkg->size(), model.size() + 917);

    const auto entries = read_zip(*pkg);
    ASSERT_EQ(entries.size(), 3u);
    const char* names[] = {"[Content_Types].xml", "_rels/.rels", "3D/3dmodel.model"};
    // Each offset is the previous one plus a 30-byte header, the name and the data: 0 + 30 + 19 +
    // 317 = 366, then 366 + 30 + 11 + 258 = 665.
    const std::uint32_t offsets[] = {0, 366, 665};
    const std::size_t sizes[] = {317, 258, model.size()};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(entries[i].name, names[i]);
        EXPECT_EQ(entries[i].offset, offsets[i]);
        EXPECT_EQ(entries[i].data.size(), sizes[i]);
        EXPECT_EQ(entries[i].method, 0) << "stored";
        EXPECT_EQ(entries[i].time | entries[i].date, 0);
        // zlib computes the checksum afresh from the extracted bytes; read_zip has already
        // compared the two stored copies with each other.
        EXPECT_EQ(entries[i].crc, ::crc32(0, reinterpret_cast<const Bytef*>(entries[i].data.data()),
                                          uInt(entries[i].data.size())));
    }
    EXPECT_EQ(entries[2].data, model);
    // The model's header starts at 665 and takes 30 bytes plus 16 for the name. The XML
    // declaration is 38 characters long.
    EXPECT_EQ(std::string(pkg->begin() + 711, pkg->begin() + 711 + 38), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>")
        << "the model's data starts at 711";
    EXPECT_EQ(entries[0].data.find("<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"),
              38u);
    EXPECT_NE(entries[1].data.find("<Relationship Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
                                   "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/>"),
              std::string::npos);
}

TEST(ThreeMfWriter, UnitsAndCoordinates) {
    const std::pair<Unit, const char*> units[] = {{Unit::um, "micron"}, {Unit::mm, "millimeter"},
                                                  {Unit::cm, "centimeter"}, {Unit::m, "meter"},
                                                  {Unit::in, "inch"}, {Unit::ft, "foot"}};
    Mesh m = open_triangle();
    // The small negative y rounds to zero at six decimals but keeps its sign, hence "-0.000000"
    // below. The large z can be held exactly, so its digits are certain.
    m.positions[1] = {2.5, -0.0000004, 1234567.125};
    for (const auto& [unit, word] : units) {
        SCOPED_TRACE(word);
        const std::string doc = encode_3mf_model(m, unit);
        EXPECT_NE(doc.find(std::string("<model unit=\"") + word + "\" xml:lang"), std::string::npos);
        // The numbers are the scene's own: no scaling, six decimals, never an exponent.
        EXPECT_NE(doc.find("<vertex x=\"2.500000\" y=\"-0.000000\" z=\"1234567.125000\"/>"), std::string::npos) << doc;
    }
}

TEST(ThreeMfWriter, TrianglesFollowTheFaces) {
    Mesh m;
    m.positions = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {9, 9, 9}};  // the last one unused
    push_face(m, {0, 1, 2, 3}, 1);
    push_face(m, {3, 1}, 1);
    push_face(m, {}, 1);
    const std::string doc = encode_3mf_model(m, Unit::m);
    std::string expected;
    // Only face 0 contributes to the expected text. As the closing tag must follow directly, the
    // search also shows that the faces with two corners and with none add no triangle.
    for (const Triangle& t : triangulate_face(m, 0))
        expected += "<triangle v1=\"" + std::to_string(t[0]) + "\" v2=\"" + std::to_string(t[1]) + "\" v3=\"" +
                    std::to_string(t[2]) + "\"/>";
    EXPECT_NE(doc.find("<triangles>" + expected + "</triangles>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<vertex x=\"9.000000\" y=\"9.000000\" z=\"9.000000\"/></vertices>"), std::string::npos);

    // This mesh has vertices and a face, so it does not count as empty although nothing in it can
    // be triangulated.
    Mesh slivers;
    slivers.positions = {{0, 0, 0}, {1, 0, 0}};
    push_face(slivers, {0, 1}, 1);
    auto pkg = encode_3mf(slivers, Unit::m);
    ASSERT_TRUE(pkg.has_value()) << "faces without triangles are still a package";
    EXPECT_NE(encode_3mf_model(slivers, Unit::m).find("<triangles></triangles>"), std::string::npos);
}

TEST(ThreeMfWriter, EmptyMeshIsRefusedAndNothingWritten) {
    TempDir dir;
    for (const Mesh& m : empty_meshes()) {
        const std::string path = (dir / "x.3mf").string();
        auto r = write_3mf(m, path, Unit::mm);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "cannot export empty mesh to 3MF");
        // A refusal must not leave even an empty file behind.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(ThreeMfWriter, UnzipAndLib3mfReadThePackages) {
    TempDir dir;
    struct Case {
        const char* name;
        Mesh mesh;
        Unit unit;
        const char* unit_word;
    };
    const Case cases[] = {{"cube.3mf", unit_cube(10), Unit::mm, "millimeter"},
                          {"torus.3mf", torus(24, 12), Unit::in, "inch"},
                          {"micro.3mf", unit_cube(250), Unit::um, "micron"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        ASSERT_TRUE(write_3mf(c.mesh, path, c.unit).has_value());
        const CommandResult unzip = run_command("unzip -t " + shell_quote(path));
        EXPECT_EQ(unzip.status, 0) << unzip.output;
        EXPECT_NE(unzip.output.find("No errors detected"), std::string::npos) << unzip.output;

        std::size_t tris = 0;
        // The faces may have more than three corners, so the expected count is taken from their
        // triangulation.
        for (std::size_t f = 0; f < c.mesh.faces.size(); ++f) tris += triangulate_face(c.mesh, f).size();
        const std::string report = read_3mf_tool(path);
        const std::string head = std::string("unit=") + c.unit_word + " objects=1 vertices=" +
                                 std::to_string(c.mesh.positions.size()) + " triangles=" + std::to_string(tris) +
                                 " warnings=0 volume=";
        // Has to stop the test on a mismatch: the next line reads the number at head.size(), which
        // would lie beyond the end of a shorter report.
        ASSERT_EQ(report.substr(0, head.size()), head) << report;
        const double volume = std::strtod(report.c_str() + head.size(), nullptr);
        // The tolerance is relative, 0.1 for a volume of 1000, which leaves room for coordinates
        // written with six decimals.
        EXPECT_NEAR(volume, mesh_stats(c.mesh).volume, 1e-4 * mesh_stats(c.mesh).volume) << report;
    }
}
