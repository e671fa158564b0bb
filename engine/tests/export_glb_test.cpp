/*
 * Checks the two GLB encoders, one for a single mesh and one for a list of placed parts, from the
 * exact bytes of one triangle up to acceptance by an outside validator. Most tests encode in
 * memory, split the container and search its JSON as text, so member order and the spelling of
 * numbers are fixed too. The encoders differ in both: the scene encoder sorts its keys and writes
 * floats as widened doubles. They also treat materials differently, since one lists them all and
 * the other pools those in use.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>

#include "core_meshes.hpp"
#include "export_test_util.hpp"
#include "plexa-core/export/glb_mesh.hpp"
#include "plexa-core/export/glb_writer.hpp"

using namespace plexa;
using namespace plexa::test;

namespace {

Mesh one_triangle() {
    Mesh m;
    // No materials, UVs or smoothing are set, so the normals and UVs in the output are those the
    // exporter derives.
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    push_face(m, {0, 1, 2}, 1);
    return m;
}

Material material(std::string name, float r, float g, float b) {
    Material m = default_material();
    m.name = std::move(name);
    m.color = {r, g, b, 1.0f};
    return m;
}

// A flat fan of `rim` triangles around the origin: rim + 1 distinct vertices after welding.
Mesh fan(std::size_t rim_points) {
    Mesh m;
    m.positions.push_back({0, 0, 0});
    for (std::size_t i = 0; i < rim_points; ++i) {
        // Dividing by rim_points + 1 leaves a gap, so the last rim point does not land on the
        // first and weld with it. The radius of 1000 keeps neighbours about 0.09 apart even with
        // 70000 points.
        const double a = 2 * std::numbers::pi * double(i) / double(rim_points + 1);
        m.positions.push_back({1000 * std::cos(a), 1000 * std::sin(a), 0});
    }
    // Point 0 is the centre, so the rim runs from 1 to rim_points: fan(4) has 5 vertices and 3
    // triangles.
    for (std::size_t i = 1; i < rim_points; ++i) push_face(m, {0, i, i + 1}, 1);
    return m;
}

std::vector<std::uint8_t> glb(const Mesh& m, Unit unit = Unit::m) {
    auto r = encode_glb(m, unit);
    // A failed encode is recorded without stopping the test, and the caller then gets an empty
    // vector.
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> scene_glb(const std::vector<ScenePartEntry>& entries, Unit unit = Unit::m) {
    auto r = encode_scene_glb(entries, unit);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r ? *r : std::vector<std::uint8_t>{};
}

// Every call makes a separate mesh object, so parts built here never count as shared. A test of
// sharing has to put one pointer into several entries.
ScenePartEntry part(std::string name, Mesh m) { return {std::move(name), std::make_shared<const Mesh>(std::move(m)), {0, 0, 0}}; }

std::size_t count(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

void append_f32(std::vector<std::uint8_t>& out, float f) {
    // Works on the bit pattern, low byte first, so negative zero keeps its sign bit in the
    // expected bytes.
    const auto u = std::bit_cast<std::uint32_t>(f);
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(u >> (8 * i)));
}

} // namespace

TEST(GlbWriter, OneTriangleIsByteExact) {
    // Positions take 36 bytes, normals 36, UVs 24 and indices 6; two pad bytes bring 102 up to
    // 104. The index view still states 6, its length without the padding.
    const std::string json =
        R"({"asset":{"version":"2.0","generator":"plexa-core 0.4","extras":{"plexa_yup":true}},"scene":0,)"
        R"("scenes":[{"nodes":[0]}],"nodes":[{"mesh":0,"name":"plexa_mesh"}],"meshes":[{"name":"plexa_mesh",)"
        R"("primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2},"indices":3,"mode":4}]}],)"
        R"("buffers":[{"byteLength":104}],"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36,"target":34962},)"
        R"({"buffer":0,"byteOffset":36,"byteLength":36,"target":34962},{"buffer":0,"byteOffset":72,"byteLength":24,)"
        R"("target":34962},{"buffer":0,"byteOffset":96,"byteLength":6,"target":34963}],"accessors":[{"bufferView":0,)"
        R"("componentType":5126,"count":3,"type":"VEC3","min":[0,0,-1],"max":[1,0,-0]},{"bufferView":1,)"
        R"("componentType":5126,"count":3,"type":"VEC3"},{"bufferView":2,"componentType":5126,"count":3,"type":"VEC2"},)"
        R"({"bufferView":3,"componentType":5123,"count":3,"type":"SCALAR"}]})";
    std::vector<std::uint8_t> bin;
    // Engine y becomes -z, so y = 0 gives -0 and the corner (0, 1, 0) gives (0, 0, -1). Comparing
    // bytes tells the two zeros apart, which comparing floats would not.
    for (float f : {0.f, 0.f, -0.f, 1.f, 0.f, -0.f, 0.f, 0.f, -1.f}) append_f32(bin, f);  // positions
    for (int i = 0; i < 3; ++i)
        for (float f : {0.f, 1.f, -0.f}) append_f32(bin, f);                              // normals
    for (float f : {0.f, 0.f, 1.f, 0.f, 0.f, 1.f}) append_f32(bin, f);                    // projected UVs
    for (std::uint8_t b : {0, 0, 1, 0, 2, 0, 0, 0}) bin.push_back(b);                     // u16 indices + pad
    ASSERT_EQ(bin.size(), 104u);

    // The JSON chunk is filled up with spaces, which a parser skips, and the binary chunk with
    // zero bytes.
    std::string padded = json;
    while (padded.size() % 4) padded += ' ';
    std::vector<std::uint8_t> expected;
    const auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) expected.push_back(std::uint8_t(v >> (8 * i))); };
    // 28 is the 12-byte file header plus two chunk headers of 8 bytes. The chunk lengths include
    // the padding.
    u32(0x46546C67); u32(2); u32(std::uint32_t(28 + padded.size() + 104)); u32(std::uint32_t(padded.size())); u32(0x4E4F534A);
    expected.insert(expected.end(), padded.begin(), padded.end());
    u32(104); u32(0x004E4942);
    expected.insert(expected.end(), bin.begin(), bin.end());

    EXPECT_EQ(glb(one_triangle()), expected);
}

TEST(GlbWriter, ContainerLengthsAndPadding) {
    for (const auto& bytes : {glb(unit_cube(10), Unit::mm), scene_glb({part("a", unit_cube())})}) {
        const GlbParts p = split_glb(bytes);
        EXPECT_EQ(p.total, bytes.size());
        EXPECT_EQ(p.json_len % 4, 0u);
        EXPECT_EQ(p.bin_len % 4, 0u);
        EXPECT_EQ(p.bin.size(), p.bin_len);
        // The closing brace singles out the buffer entry, because in a buffer view more members
        // follow byteLength.
        EXPECT_NE(p.json.find("\"byteLength\":" + std::to_string(p.bin_len) + "}"), std::string::npos);
        const std::size_t end = p.json.find_last_not_of(' ') + 1;
        EXPECT_EQ(p.json[end - 1], '}');
        EXPECT_LT(p.json.size() - end, 4u) << "padding only up to the next multiple of 4";
    }
}

TEST(GlbWriter, EmptyInputsFail) {
    Mesh no_faces;
    no_faces.positions = {{0, 0, 0}};
    Mesh degenerate;
    degenerate.positions = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}};  // two corners weld into one
    push_face(degenerate, {0, 1, 2}, 1);
    // The first mesh has no faces and the second loses its only triangle to welding. Both leave
    // nothing to write, so they must give the same error.
    for (const Mesh* m : {&no_faces, &degenerate}) {
        auto r = encode_glb(*m, Unit::m);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "cannot export empty mesh to GLB");
    }
    auto none = encode_scene_glb({}, Unit::m);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "cannot export empty scene to GLB");
    // A list without entries and a list whose meshes all turn out empty are told apart by their
    // messages.
    auto empty_parts = encode_scene_glb({part("a", no_faces), part("b", degenerate)}, Unit::m);
    ASSERT_FALSE(empty_parts.has_value());
    EXPECT_EQ(empty_parts.error(), "scene had no non-empty meshes to export");
}

TEST(GlbWriter, NumberFormsOfTheTwoEncoders) {
    Mesh tri = one_triangle();
    tri.materials = {material("paint", 0.8f, 0.78f, 1e-7f)};
    const std::string single = split_glb(glb(tri)).json;
    // The single-mesh encoder writes just the digits a 32-bit float needs, with no exponent and no
    // fraction on whole numbers. The scene encoder widens to double first, so 0.8 shows its
    // rounding as 0.800000011920929 and 1 becomes 1.0.
    EXPECT_NE(single.find(R"("baseColorFactor":[0.8,0.78,0.0000001,1])"), std::string::npos) << single;
    EXPECT_NE(single.find(R"("max":[1,0,-0])"), std::string::npos);
    const std::string scene = split_glb(scene_glb({part("p", tri)})).json;
    EXPECT_NE(scene.find(R"("baseColorFactor":[0.800000011920929,0.7799999713897705,1.0000000116860974e-7,1.0])"),
              std::string::npos) << scene;
    EXPECT_NE(scene.find(R"("max":[1.0,0.0,-0.0],"min":[0.0,0.0,-1.0])"), std::string::npos) << scene;

    // 5 um in a um scene: 0.000005 m as f32.
    Mesh small;
    small.positions = {{0, 0, 0}, {5, 0, 0}, {0, 0, 5}};
    push_face(small, {0, 1, 2}, 1);
    EXPECT_NE(split_glb(glb(small, Unit::um)).json.find("0.000005"), std::string::npos);
    EXPECT_NE(split_glb(scene_glb({part("s", small)}, Unit::um)).json.find("4.999999873689376e-6"), std::string::npos);
}

TEST(GlbWriter, IndexWidthThreshold) {
    struct Case { std::size_t vertices; const char* component; std::size_t index_bytes; };
    // With 65534 vertices the highest index is 65533 and two bytes are used. One vertex more makes
    // it 65534, which two bytes could still hold, yet the switch to four bytes must happen at this
    // count.
    for (const Case c : {Case{65534, "5123", 2}, Case{65535, "5125", 4}}) {
        SCOPED_TRACE(c.vertices);
        const Mesh m = fan(c.vertices - 1);
        const auto prims = prepare_glb_mesh(m, 1.0);
        ASSERT_EQ(prims.size(), 1u);
        // The threshold concerns vertices after welding, so this first makes sure that the fan
        // lost none.
        ASSERT_EQ(prims[0].positions.size(), c.vertices);
        const GlbParts p = split_glb(glb(m));
        const std::size_t indices = prims[0].indices.size();
        EXPECT_NE(p.json.find("\"componentType\":" + std::string(c.component) + ",\"count\":" + std::to_string(indices)),
                  std::string::npos);
        // For 65534 vertices there are 65532 triangles, 196596 indices and 393192 bytes.
        EXPECT_NE(p.json.find("\"byteLength\":" + std::to_string(indices * c.index_bytes) + ",\"target\":34963"),
                  std::string::npos);
    }
}

TEST(GlbWriter, MaterialsListedOrPooled) {
    Mesh none = unit_cube();
    const std::string plain = split_glb(glb(none)).json;
    // The closing quote in each search keeps the list's key and a primitive's reference apart.
    EXPECT_EQ(plain.find("\"materials\""), std::string::npos);
    EXPECT_EQ(plain.find("\"material\""), std::string::npos);

    // Two materials, only the second used; its name needs escaping.
    Mesh two = unit_cube();
    two.materials = {material("unused", 1, 0, 0), material("say \"hi\"\nback\\slash", 0, 1, 0)};
    for (Face& f : two.faces) f.material_index = 1;
    const std::string single = split_glb(glb(two)).json;
    EXPECT_EQ(count(single, "\"pbrMetallicRoughness\""), 2u) << "every material is listed";
    EXPECT_NE(single.find(R"("name":"say \"hi\"\nback\\slash")"), std::string::npos);
    // Because unused materials are listed too, a face's material_index serves unchanged as the
    // index in the file.
    EXPECT_NE(single.find(R"("indices":3,"material":1,"mode":4)"), std::string::npos);

    // The scene pool holds used materials only, shared across parts when equal; -0 differs.
    Mesh other = unit_cube(2);
    other.materials = {material("say \"hi\"\nback\\slash", 0, 1, 0)};
    // Negative zero equals zero in a float comparison, so a separate pool entry shows that colours
    // are matched more strictly than with ==.
    Mesh negzero = unit_cube(3);
    negzero.materials = {material("say \"hi\"\nback\\slash", -0.0f, 1, 0)};
    const std::string scene = split_glb(scene_glb({part("a", two), part("b", other), part("c", negzero)})).json;
    EXPECT_EQ(count(scene, "\"pbrMetallicRoughness\""), 2u) << scene;
    EXPECT_EQ(scene.find("unused"), std::string::npos);
    // Leaving out the unused material renumbers the rest: parts a and b both refer to 0 and part c
    // to 1.
    EXPECT_EQ(count(scene, "\"material\":0,"), 2u);
    EXPECT_EQ(count(scene, "\"material\":1,"), 1u);
}

TEST(GlbWriter, SceneSharesMeshesByIdentity) {
    const auto shared = std::make_shared<const Mesh>(unit_cube());
    Mesh empty;
    // a and b hold the same pointer, so they become two nodes on one mesh, named after the first
    // of them. c has equal content in another object and is written again. d has no triangles and
    // gets neither a mesh nor a node.
    const std::vector<ScenePartEntry> entries = {
        {"a", shared, {0, 0, 0}}, {"b", shared, {0, 0, 0}},
        part("c", unit_cube()),  // equal content, separate object
        part("d", empty)};
    const std::string json = split_glb(scene_glb(entries)).json;
    EXPECT_NE(json.find(R"("meshes":[{"name":"a","primitives")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"({"name":"c","primitives")"), std::string::npos);
    EXPECT_NE(json.find(R"("nodes":[{"mesh":0,"name":"a"},{"mesh":0,"name":"b"},{"mesh":1,"name":"c"}])"), std::string::npos);
    EXPECT_NE(json.find(R"("scenes":[{"nodes":[0,1,2]}])"), std::string::npos);
    EXPECT_EQ(json.find("translation"), std::string::npos);
    // One for each mesh written, so the geometry shared by a and b is stored once.
    EXPECT_EQ(count(json, "\"POSITION\""), 2u);
    // Members in ascending key order.
    EXPECT_EQ(json.rfind(R"({"accessors":[{"bufferView":0,"componentType":5126,"count":24,"max":)", 0), 0u);
    EXPECT_NE(json.find(R"("asset":{"extras":{"plexa_yup":true},"generator":"plexa-core 0.4","version":"2.0"})"), std::string::npos);
    // 24 vertices of three 4-byte floats make 288 bytes.
    EXPECT_NE(json.find(R"({"buffer":0,"byteLength":288,"byteOffset":0,"target":34962})"), std::string::npos);
    EXPECT_NE(json.find(R"({"attributes":{"NORMAL":1,"POSITION":0,"TEXCOORD_0":2},"indices":3,"mode":4})"), std::string::npos);
}

TEST(GlbWriter, SceneTranslationInGltfAxes) {
    std::vector<ScenePartEntry> entries = {part("a", unit_cube())};
    // In metres this is (1, 2, 3), and the change of axes makes it (1, 3, -2).
    entries[0].offset = {1000, 2000, 3000};
    const std::string mm = split_glb(scene_glb(entries, Unit::mm)).json;
    EXPECT_NE(mm.find(R"("translation":[1.0,3.0,-2.0])"), std::string::npos) << mm;
    // Half a nanometre counts as no offset, so the node is written without a translation.
    entries[0].offset = {0.0000000005, 0, 0};
    EXPECT_EQ(split_glb(scene_glb(entries)).json.find("translation"), std::string::npos);
}

TEST(GlbWriter, KhronosValidatorAcceptsEveryKind) {
    TempDir dir;
    std::vector<std::filesystem::path> files;
    const auto save = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
        // The paths are collected so that one validator run covers every file.
        files.push_back(dir / name);
        write_bytes(files.back(), bytes);
    };
    Mesh colored = unit_cube(10);
    colored.materials = {material("red", 1, 0, 0), material("blue", 0, 0, 1)};
    colored.faces[0].material_index = 1;
    colored.faces[3].material_index = 7;  // beyond the list: last material
    Mesh smooth = torus(24, 12);
    smooth.smooth_angle = 60;
    smooth.smooth_weighted = true;
    Mesh with_uvs = unit_cube();
    for (Face& f : with_uvs.faces) f.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    save("triangle.glb", glb(one_triangle()));
    save("cube_mm.glb", glb(colored, Unit::mm));
    save("torus_smooth.glb", glb(smooth, Unit::cm));
    save("uvs.glb", glb(with_uvs, Unit::in));
    // This mesh has 70001 vertices, so the validator also sees a file with four-byte indices.
    save("wide_indices.glb", glb(fan(70000)));
    const auto shared = std::make_shared<const Mesh>(colored);
    // a and b share a mesh and only b is moved, so a node with a translation and one without refer
    // to the same geometry.
    std::vector<ScenePartEntry> scene = {{"a", shared, {0, 0, 0}}, {"b", shared, {5, 0, 0}},
                                         part("c", smooth), part("d", with_uvs)};
    save("scene.glb", scene_glb(scene, Unit::mm));
    const CommandResult r = validate_gltf(files);
    EXPECT_EQ(r.status, 0) << r.output;
}
