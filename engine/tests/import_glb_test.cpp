/*
 * Feeds read_glb with GLB files put together byte by byte and compares what comes back, as text,
 * with the expected faces, positions or error message. Most tests are tables: a case gives a JSON
 * document and binary bytes, make_glb wraps them into a container, and outcome reduces the result
 * to one string. Because a case expects one exact message, the tables also fix the order in which
 * the reader makes its checks. The documents mostly set plexa_yup to false, so that positions are
 * compared as stored, without a turn of the axes. The last test also writes its files to disk and
 * has a glTF validator pass them before they are read.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base64.hpp"
#include "core_meshes.hpp"
#include "export_test_util.hpp"
#include "import_fixtures.hpp"
#include "plexa-core/export/glb_writer.hpp"
#include "plexa-core/import/glb_reader.hpp"
#include "plexa-core/mesh_stats.hpp"

using namespace plexa;
using namespace plexa::test;

namespace {

// Wraps and reads in one step. With the defaults the binary chunk is the 36 bytes of one triangle,
// so a case that changes nothing but the JSON still has valid data behind it, and the file's own
// rule decides the axes.
plexa::expected<Mesh, std::string> glb(std::string_view json, const Bytes& bin = triangle_positions(),
                                       GlbLayout layout = {}, std::optional<bool> yup = std::nullopt) {
    return read_glb(make_glb(json, bin, layout), yup);
}

// Gives success and failure the same type, so one table column can hold either. The "faces "
// prefix keeps a face list from being taken for an error, and a mesh where an error was expected
// prints its faces in the failure.
std::string outcome(const plexa::expected<Mesh, std::string>& r) {
    return r ? "faces " + face_list(*r) : r.error();
}

// A translated node holding mesh 0.
std::string node_at(double x) {
    // The offset along x marks which node a triangle came from: in the node tests the first
    // position printed is (10 0 0) or (20 0 0), which shows the order of the visits.
    std::string s = R"({"mesh":0,"translation":[)";
    s += format_plain(x);
    s += ",0,0]}";
    return s;
}

// A square's four corners (kSquare) and a primitive of `mode` over them (indices as u16 when given).
std::string square_doc(int mode, std::size_t index_count = 0, std::string_view more = "") {
    // View 0 covers the 48 bytes of four float corners and view 1 starts right behind them, so the
    // caller appends the indices to kSquare. With an index_count of 0 both the index accessor and
    // the "indices" member are left out, and the corners are taken in stored order.
    std::string s = R"({"asset":{"extras":{"plexa_yup":false}},"accessors":[{"bufferView":0,"count":4})";
    if (index_count) s += R"(,{"bufferView":1,"count":)" + std::to_string(index_count) + "}";
    s += R"(],"bufferViews":[{"byteLength":48},{"byteOffset":48}],"meshes":[{"primitives":[{"attributes":{"POSITION":0},)";
    if (index_count) s += R"("indices":1,)";
    s += R"("mode":)" + std::to_string(mode) + "}]}]" + std::string(more) + "}";
    return s;
}

// Counter-clockwise seen from +z: 0 (0,0), 1 (1,0), 2 (1,1), 3 (0,1). This runs around the square,
// so a fan covers it; the same order read as a strip gives two overlapping triangles, which is
// enough to check corner order.
const Bytes kSquare = f32s({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});

// The corners of a box 0..1 in x and y, 0..`top` in z; corner k has bit 0 for x, 1 for y, 2 for z.
Bytes box_corners(float top) {
    Bytes out;
    // Corner 6, for example, is binary 110 and lands at (0, 1, top). Corners 4 to 7 are therefore
    // the top ones, which kBoxIndices and the sparse block of the last test count on.
    for (int k = 0; k < 8; ++k) out = out + f32s({float(k & 1), float((k >> 1) & 1), k & 4 ? top : 0.0f});
    return out;
}

// Its outward triangles.
const Bytes kBoxIndices = u16s({0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5});

} // namespace

// Writes a triangle with the engine's own writer and reads it back under the three settings of
// yup. The writer stores (x, y, z) as (x, z, -y), and the reader's turn (x, y, z) to (x, -z, y)
// undoes that.
TEST(GlbReader, OwnFilesComeBackInEngineAxes) {
    Mesh m;
    // The coordinates differ in size and sign, so a swapped axis or a lost minus shows up in the
    // text. All of them, 9.5 included, are exact as floats, which lets the test compare strings
    // without a tolerance.
    m.positions = {{1, 2, 3}, {4, -5, 6}, {-7, 8, 9.5}};
    push_face(m, {0, 1, 2}, 1);
    const Bytes file = encode_glb(m, Unit::m).value();
    auto back = read_glb(file, std::nullopt);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(position_list(*back), "(1 2 3)(4 -5 6)(-7 8 9.5)");
    EXPECT_EQ(face_list(*back), "0 1 2");

    auto kept = read_glb(file, false);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(position_list(*kept), "(1 3 -2)(4 6 5)(-7 9.5 -8)") << "glTF's own axes: up is the engine's y";
    // Asking for Y-up outright agrees with what the file's own marks lead to.
    EXPECT_EQ(position_list(*read_glb(file, true)), position_list(*back));
}

// Checks how the reader picks the axes when the caller passes no yup. A true or false in
// extras.plexa_yup decides first; without one the generator text does, and a file of unknown
// origin is taken as Y-up.
TEST(GlbReader, AxesWithoutAnExplicitFlag) {
    const std::string tail = R"("accessors":[{"bufferView":0,"count":3}],"bufferViews":[{"byteLength":36}],)"
                             R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}]})";
    const Bytes up = f32s({0, 0, 0, 1, 0, 0, 0, 5, 0});  // (0, 5, 0) is 5 up in glTF
    // Unturned, the marker corner prints as (0 5 0); turned, it becomes (0 -0 5), the -0 being the
    // negated z of 0. The generators 0.4 and 0.2.9 keep their axes while 0.3 is turned. In the
    // last row plexa_yup is the number 1, not a boolean, so it is passed over and the generator
    // decides.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"asset":{"generator":"plexa-core 0.4"},)", "(0 0 0)(1 0 0)(0 5 0)"},
        {R"({"asset":{"generator":"plexa-core 0.2.9 old"},)", "(0 0 0)(1 0 0)(0 5 0)"},
        {R"({"asset":{"generator":"plexa-core 0.3"},)", "(0 -0 0)(1 -0 0)(0 -0 5)"},
        {R"({"asset":{"generator":"Blender"},)", "(0 -0 0)(1 -0 0)(0 -0 5)"},
        {R"({"asset":{},)", "(0 -0 0)(1 -0 0)(0 -0 5)"},
        {R"({"asset":{"generator":"plexa-core 0.4","extras":{"plexa_yup":true}},)", "(0 -0 0)(1 -0 0)(0 -0 5)"},
        {R"({"asset":{"generator":"x","extras":{"plexa_yup":false}},)", "(0 0 0)(1 0 0)(0 5 0)"},
        {R"({"asset":{"generator":"plexa-core 0.4","extras":{"plexa_yup":1}},)", "(0 0 0)(1 0 0)(0 5 0)"},
    };
    for (const auto& [head, positions] : cases) {
        auto r = glb(head + tail, up);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(position_list(*r), positions) << head;
    }
}

// Covers the container around the JSON: chunk order, unknown chunks, padding, missing chunks and
// cut files. The first table varies the layout of a good file, the second cuts or patches its
// bytes, and the third leaves the binary chunk out.
TEST(GlbReader, Container) {
    std::string doc = triangle_doc();
    // Without this a document whose length is already a multiple of four would get no padding, and
    // the case with zero bytes as padding would read as a plain good file.
    if (doc.size() % 4 == 0) doc += ' ';  // so that the chunk needs padding
    struct Case {
        const char* name;
        GlbLayout layout;
        std::string result;
    };
    // Chunk headers take 8 bytes. Seven stray bytes cannot hold one and are ignored; eight are
    // read as a header whose length is 0xABABABAB, far past the end of the file.
    const Case cases[] = {
        {"plain", {}, "faces 0 1 2"},
        {"BIN before JSON", {.bin_first = true}, "faces 0 1 2"},
        {"an unknown chunk between", {.extra_chunk = true}, "faces 0 1 2"},
        {"seven stray bytes at the end", {.stray = 7}, "faces 0 1 2"},
        {"eight stray bytes are a chunk header", {.stray = 8}, "GLB chunk length out of bounds"},
        {"JSON padded with zero bytes", {.json_pad = '\0'}, ""},
        {"no JSON chunk", {.json = false}, "GLB missing JSON chunk"},
        {"no BIN chunk", {.bin = false}, "GLB missing BIN chunk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = outcome(glb(doc, triangle_positions(), c.layout));
        // An empty result stands for any parse error: the prefix is checked and the parser's own
        // wording after it is left open.
        if (c.result.empty())
            EXPECT_EQ(got.rfind("GLB JSON parse: ", 0), 0u) << got;
        else
            EXPECT_EQ(got, c.result);
    }

    Bytes file = make_glb(doc, triangle_positions());
    // 19 bytes is one short of the 12-byte file header plus one 8-byte chunk header. 33554433 is
    // one byte over the limit, and since these bytes are all zero the size must be checked before
    // the magic. Dropping the last byte leaves the BIN chunk claiming more than is there. The last
    // entry ends exactly behind the padded JSON chunk, 20 bytes of headers plus the document
    // rounded up to four. The total length in the file header is not adjusted in these cuts, and
    // the errors expected are about the chunks.
    const std::pair<std::string, Bytes> raw[] = {
        {"GLB too short", Bytes(file.begin(), file.begin() + 19)},
        {"GLB exceeds max size (33554432 bytes)", Bytes(33554433, 0)},
        {"GLB invalid magic header (expected 'glTF')", bytes_of("glTX") + Bytes(file.begin() + 4, file.end())},
        {"unsupported GLB version 1 (expected 2)",
         Bytes(file.begin(), file.begin() + 4) + u32s({1}) + Bytes(file.begin() + 8, file.end())},
        {"GLB chunk length out of bounds", Bytes(file.begin(), file.end() - 1)},
        {"GLB missing BIN chunk", Bytes(file.begin(), file.begin() + 20 + 4 * ((doc.size() + 3) / 4))},
    };
    for (const auto& [error, bytes] : raw) EXPECT_EQ(outcome(read_glb(bytes, std::nullopt)), error);

    // Without a binary chunk, a file that holds no mesh says so (Blender's export of an empty and
    // a camera); one whose meshes would need the chunk, or whose JSON is broken, lacks the chunk.
    const std::string asset = R"({"asset":{"version":"2.0"})";
    // One entry in "meshes", even an empty one, is enough to make the missing chunk the error. The
    // lone brace would be a parse error if the chunk were there, as DocumentErrors shows for the
    // same text.
    const std::pair<std::string, std::string> unbinned[] = {
        {asset + R"(,"meshes":[]})", "GLB holds no mesh"},
        {asset + R"(,"nodes":[{"name":"Camera"},{"name":"Empty"}],"scenes":[{"nodes":[0,1]}]})", "GLB holds no mesh"},
        {asset + R"(,"meshes":[{}]})", "GLB missing BIN chunk"},
        {"{", "GLB missing BIN chunk"},
    };
    for (const auto& [json, error] : unbinned) EXPECT_EQ(outcome(glb(json, {}, {.bin = false})), error) << json;

    // An empty binary chunk still counts as present.
    EXPECT_EQ(outcome(glb(doc, {})), "GLB POSITION buffer slice out of bounds");
}

// Fixes the order of the checks on the top-level members: no mesh at all, then accessors, then
// bufferViews, then the type of "meshes", and last whether anything gave a triangle. Each row
// satisfies the checks before the one it names.
TEST(GlbReader, DocumentErrors) {
    const std::string asset = R"({"asset":{"extras":{"plexa_yup":false}})";
    // "meshes" as an object is not the same as an empty list: it gets past the first check and is
    // then reported as missing. An empty accessors list is enough to pass its check, while an
    // object in its place is not. The last row ends in blanks, a tab and line ends, which the
    // parser must accept after the document.
    const std::pair<std::string, std::string> cases[] = {
        // No mesh at all comes first: such a file holds only materials, textures or nodes.
        {asset + "}", "GLB holds no mesh"},
        {asset + R"(,"materials":[{}],"meshes":[]})", "GLB holds no mesh"},
        {"[1, 2]", "GLB holds no mesh"},
        {asset + R"(,"meshes":[{}]})", "GLB missing accessors"},
        {asset + R"(,"meshes":[{}],"accessors":{}})", "GLB missing accessors"},
        {asset + R"(,"meshes":[{}],"accessors":[]})", "GLB missing bufferViews"},
        {asset + R"(,"accessors":[],"bufferViews":[],"meshes":{}})", "GLB missing meshes"},
        {asset + R"(,"accessors":[],"bufferViews":[],"meshes":[{}]})", "GLB contained no triangle meshes"},
        {asset + R"(,"accessors":[],"bufferViews":[],"meshes":[{}]} )" "\t\r\n", "GLB contained no triangle meshes"},
    };
    for (const auto& [json, error] : cases) EXPECT_EQ(outcome(glb(json)), error) << json;
    // Each text breaks one rule of JSON: nothing at all, an open object, text after the end, a
    // leading zero, an unknown escape, a trailing comma, single quotes, half of a surrogate pair,
    // a number too large for a double, and a cut-off literal.
    for (const char* bad : {"", "{", R"({"a":1}x)", R"({"a":01})", R"({"a":"\x"})", R"({"a":[1,]})", "{'a':1}",
                            R"({"a":"\ud800"})", R"({"a":1e999})", "nul"}) {
        const std::string got = outcome(glb(bad));
        EXPECT_EQ(got.rfind("GLB JSON parse: ", 0), 0u) << bad << " -> " << got;
    }
    // The brackets are balanced, so the depth alone is at fault. The limit keeps a small file from
    // using up the stack of a recursive parser. Comparing rfind(text, 0) with 0 asks whether the
    // message starts with the text.
    std::string deep(200, '[');
    EXPECT_EQ(outcome(glb(deep + std::string(200, ']'))).rfind("GLB JSON parse: recursion limit exceeded", 0), 0u);
}

// Walks through the ways an accessor can point outside its data, first for POSITION and then for
// the indices, and ends with the size budgets and a NaN. The default chunk of 36 bytes, three
// corners of 12, sets the limits that the rows step over.
TEST(GlbReader, AccessorErrors) {
    // The offset of view 1 is 2^64 - 1, the largest 64-bit value. An accessor's byteOffset of 1 on
    // top of it wraps to 0, which would look like a good place to read; the reader has to notice
    // the overflow in the addition itself.
    const std::string views = R"("bufferViews":[{"byteLength":36},{"byteOffset":18446744073709551615}])";
    // Both arguments go in as raw JSON, so a case can leave members out or give them the wrong
    // type. The two views are the same for every case.
    const auto doc = [&](std::string_view accessors, std::string_view primitive) {
        return std::string(R"({"asset":{"extras":{"plexa_yup":false}},"accessors":)") + std::string(accessors) +
               "," + views + R"(,"meshes":[{"primitives":[)" + std::string(primitive) + "]}]}";
    };
    const std::string pos = R"({"attributes":{"POSITION":0}})";
    // Keeps accessor 0 as the good positions, so that whatever fails is accessor 1, the indices.
    const auto indexed = [](std::string_view index_accessor) {
        return std::string(R"([{"bufferView":0,"count":3},)") + std::string(index_accessor) + "]";
    };
    const std::string with_indices = R"({"attributes":{"POSITION":0},"indices":1})";
    // Rows near the limit miss it by little: 4 corners need 48 bytes, an offset of 1 needs 37, and
    // 19 u16 indices need 38, against 36. The count 6148914691236517206 times 12 is 2^66 + 8,
    // which wraps to 8 in 64 bits and would fit, so the product has to be checked for overflow. A
    // bufferView written as 0.0 does not count as an index. In the last row the indices are read
    // from the second corner's floats, and the bits of 1.0 make a number far above 3.
    const std::pair<std::string, std::string> cases[] = {
        {doc("[]", pos), "GLB POSITION accessor OOB"},
        {doc(R"([{"count":3}])", pos), "GLB POSITION missing bufferView"},
        {doc(R"([{"bufferView":0.0,"count":3}])", pos), "GLB POSITION missing bufferView"},
        {doc(R"([{"bufferView":2,"count":3}])", pos), "GLB POSITION bufferView OOB"},
        {doc(R"([{"bufferView":1,"count":3,"byteOffset":1}])", pos), "GLB POSITION offset overflow"},
        {doc(R"([{"bufferView":0,"count":0}])", pos), "GLB POSITION buffer slice out of bounds"},
        {doc(R"([{"bufferView":0}])", pos), "GLB POSITION buffer slice out of bounds"},
        {doc(R"([{"bufferView":0,"count":4}])", pos), "GLB POSITION buffer slice out of bounds"},
        {doc(R"([{"bufferView":0,"count":3,"byteOffset":1}])", pos), "GLB POSITION buffer slice out of bounds"},
        {doc(R"([{"bufferView":0,"count":6148914691236517206}])", pos), "GLB POSITION buffer slice out of bounds"},
        {doc(indexed(R"({"bufferView":0,"count":3,"componentType":5126})"), with_indices),
         "GLB unsupported index componentType 5126"},
        {doc(R"([{"bufferView":0,"count":3}])", with_indices), "GLB indices accessor OOB"},
        {doc(indexed(R"({"count":3})"), with_indices), "GLB indices missing bufferView"},
        {doc(indexed(R"({"bufferView":5,"count":3})"), with_indices), "GLB indices bufferView OOB"},
        {doc(indexed(R"({"bufferView":1,"count":3,"byteOffset":1})"), with_indices), "GLB indices offset overflow"},
        {doc(indexed(R"({"bufferView":0,"count":19})"), with_indices), "GLB indices buffer out of bounds"},
        {doc(indexed(R"({"bufferView":0,"byteOffset":12,"count":3,"componentType":5125})"), with_indices),
         "GLB index exceeds POSITION count"},
    };
    for (const auto& [json, error] : cases) EXPECT_EQ(outcome(glb(json)), error) << json;

    // Budgets: counts whose data fits, and an index accessor longer than three faces' worth.
    const Bytes many(600001 * 12, 0);
    // The chunk holds all 600001 corners, so the bounds check passes and the budget has to answer.
    // FaceBudget reads 600000 corners, which puts the limit exactly there.
    EXPECT_EQ(outcome(glb(doc(R"([{"bufferView":0,"count":600001}])", pos), many)),
              "GLB POSITION vertex count (600001) exceeds budget");
    // 600004 indices of two bytes make 200001 whole triangles, one over the limit. All of them are
    // zero and would leave no face, so the count is judged by the length of the accessor and not
    // by the faces that remain.
    const Bytes zeros(600004 * 2 + 36, 0);
    EXPECT_EQ(outcome(glb(doc(indexed(R"({"bufferView":0,"count":600004})"), with_indices), zeros)),
              "GLB exceeds max face budget (200000)");

    // f32s copies the bits of each float, so the NaN reaches the reader unchanged.
    const Bytes nan_positions = f32s({0, 0, 0, NAN, 0, 0, 0, 1, 0});
    EXPECT_EQ(outcome(glb(doc(R"([{"bufferView":0,"count":3}])", pos), nan_positions)), "GLB contains non-finite vertex");
}

// Covers how a primitive becomes triangles: its mode, the index types, the stride, repeated
// corners, and the corner order of strips and fans. Faces are compared by vertex number, so both
// the triangles and their winding are checked.
TEST(GlbReader, Primitives) {
    // `bytes` is the length of the index data only; the 48 bytes before it are the four corners of
    // kSquare, which the cases put in front.
    const auto indexed_doc = [](std::string_view index_accessor, std::size_t bytes) {
        return std::string(R"({"asset":{"extras":{"plexa_yup":false}},"accessors":[{"bufferView":0,"count":4},)") +
               std::string(index_accessor) +
               R"(],"bufferViews":[{"byteLength":48},{"byteOffset":48,"byteLength":)" + std::to_string(bytes) +
               R"(}],"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}]})";
    };
    struct Case {
        const char* name;
        std::string json;
        Bytes bin;
        std::string result;
    };
    // Leftover indices are dropped: seven make two triangles. A strip's triangle i is i, i+1, i+2
    // for even i and i, i+2, i+1 for odd i, so that all face the same way; the square gives 0 1 2
    // and 1 3 2. A fan's triangle i is i+1, i+2, 0, giving 1 2 0 and 2 3 0, and a mirroring node
    // swaps the last two corners: 1 0 2 and 2 0 3. With a stride of 16 the last corner may end
    // after its 12 bytes, hence 44 bytes and not 48.
    const Case cases[] = {
        {"mode 1 (lines) is skipped", triangle_doc("", R"({"attributes":{"POSITION":0},"mode":1})"),
         triangle_positions(), "GLB contained no triangle meshes"},
        {"mode 4 and an odd mode are triangles", triangle_doc("", R"({"attributes":{"POSITION":0},"mode":4},)"
                                                                  R"({"attributes":{"POSITION":0},"mode":"x"})"),
         triangle_positions(), "faces 0 1 2 | 0 1 2"},
        {"no attributes", triangle_doc("", R"({"indices":0})"), triangle_positions(), "GLB contained no triangle meshes"},
        {"u16 indices by default", indexed_doc(R"({"bufferView":1,"count":6})", 12),
         kSquare + u16s({0, 1, 2, 0, 2, 3}), "faces 0 1 2 | 0 2 3"},
        {"u8 indices", indexed_doc(R"({"bufferView":1,"count":3,"componentType":5121})", 3),
         kSquare + Bytes{2, 3, 0}, "faces 2 3 0"},
        {"u32 indices with an offset", indexed_doc(R"({"bufferView":1,"byteOffset":4,"count":3,"componentType":5125})", 16),
         kSquare + u32s({9, 1, 2, 3}), "faces 1 2 3"},
        {"seven indices make two triangles", indexed_doc(R"({"bufferView":1,"count":7})", 14),
         kSquare + u16s({0, 1, 2, 0, 2, 3, 1}), "faces 0 1 2 | 0 2 3"},
        {"a repeated corner is skipped", indexed_doc(R"({"bufferView":1,"count":6})", 12),
         kSquare + u16s({0, 1, 1, 0, 2, 3}), "faces 0 2 3"},
        {"a stride of 16 reads the first 12 bytes of each",
         R"({"asset":{"extras":{"plexa_yup":false}},"accessors":[{"bufferView":0,"count":3}],)"
         R"("bufferViews":[{"byteStride":16}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}]})",
         f32s({0, 0, 0, 99, 1, 0, 0, 99, 0, 1, 0}), "faces 0 1 2"},
        {"a stride below 12 is refused",
         R"({"asset":{"extras":{"plexa_yup":false}},"accessors":[{"bufferView":0,"count":3}],)"
         R"("bufferViews":[{"byteStride":8}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}]})",
         triangle_positions(), "GLB POSITION buffer slice out of bounds"},
        {"a mesh without primitives is skipped", triangle_doc(R"(,"nodes":[{"mesh":1},{"mesh":0}])")
                                                     .replace(triangle_doc().find("\"meshes\":[") + 10, 0, "{},"),
         triangle_positions(), "faces 0 1 2"},
        // Strips and fans in glTF's corner orders; points and lines make no faces.
        {"a strip turns every second triangle", square_doc(5), kSquare, "faces 0 1 2 | 1 3 2"},
        {"an indexed strip", square_doc(5, 5), kSquare + u16s({0, 1, 3, 2, 0}), "faces 0 1 3 | 1 2 3 | 3 2 0"},
        {"a fan closes on its first corner", square_doc(6), kSquare, "faces 1 2 0 | 2 3 0"},
        {"an indexed fan", square_doc(6, 4), kSquare + u16s({3, 0, 1, 2}), "faces 0 1 3 | 1 2 3"},
        {"a strip's repeated corners make no face", square_doc(5, 6), kSquare + u16s({0, 1, 2, 2, 2, 3}),
         "faces 0 1 2"},
        {"a mirrored fan keeps its triangles outward", square_doc(6, 0, R"(,"nodes":[{"mesh":0,"scale":[-1,1,1]}])"),
         kSquare, "faces 1 0 2 | 2 0 3"},
        {"two corners make no triangle", square_doc(6, 2), kSquare + u16s({0, 1}), "GLB contained no triangle meshes"},
        {"points are skipped", square_doc(0), kSquare, "GLB contained no triangle meshes"},
        {"line strips are skipped", square_doc(3), kSquare, "GLB contained no triangle meshes"},
        {"modes past fans are skipped", square_doc(7), kSquare, "GLB contained no triangle meshes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(glb(c.json, c.bin)), c.result);
    }
    // Index 8 is the case with a stride of 16. The table compares faces, which a wrong stride
    // would not change, so the positions are read here as well: none of the 99s used as filler may
    // appear. A case added before it in the table shifts this index.
    auto strided = glb(cases[8].json, cases[8].bin);
    ASSERT_TRUE(strided.has_value());
    EXPECT_EQ(position_list(*strided), "(0 0 0)(1 0 0)(0 1 0)");
}

// Covers which nodes are visited, in what order, and how their transforms apply. The mesh is the
// same triangle throughout, so the number of faces is the number of instances and the first
// position tells which came first.
TEST(GlbReader, NodeTree) {
    struct Case {
        // first_position is compared with the start of the position list, and an empty one skips
        // that check.
        const char* name;
        std::string more;
        std::string result;
        std::string first_position = "";
    };
    const std::string node0 = node_at(10), node1 = node_at(20);
    // Roots named by a scene are taken in the order listed, while roots found by having no parent
    // go from the highest index down, and children likewise from the last to the first. So the
    // same two nodes start at x = 10 in one row and at x = 20 in others. A matrix of 16 numbers
    // takes the place of the node's translation, with its own in elements 12 to 14; one of 15
    // numbers is ignored and the translation of 3 applies.
    const Case cases[] = {
        {"no nodes: every mesh once", "", "faces 0 1 2"},
        {"a mesh index written as a fraction makes no instance", R"(,"nodes":[{"mesh":0.0}])", "faces 0 1 2"},
        {"a DAG imports the shared child twice",
         R"(,"nodes":[{"children":[2],"translation":[10,0,0]},{"children":[2],"translation":[20,0,0]},{"mesh":0}])",
         "faces 0 1 2 | 3 4 5", "(20 0 0)"},
        {"derived roots go from the highest index",
         ",\"nodes\":[" + node0 + "," + node1 + "]", "faces 0 1 2 | 3 4 5", "(20 0 0)"},
        {"scene roots in their listed order",
         ",\"scenes\":[{\"nodes\":[0,1]}],\"nodes\":[" + node0 + "," + node1 + "]", "faces 0 1 2 | 3 4 5", "(10 0 0)"},
        {"a scene index out of range takes the first scene",
         ",\"scene\":5,\"scenes\":[{\"nodes\":[1]},{\"nodes\":[0]}],\"nodes\":[" + node0 + "," + node1 + "]",
         "faces 0 1 2", "(20 0 0)"},
        {"the chosen scene", ",\"scene\":1,\"scenes\":[{\"nodes\":[1]},{\"nodes\":[0]}],\"nodes\":[" + node0 + "," +
                                 node1 + "]", "faces 0 1 2", "(10 0 0)"},
        {"a scene without valid roots falls back",
         ",\"scenes\":[{\"nodes\":[7,\"x\"]}],\"nodes\":[" + node0 + "," + node1 + "]", "faces 0 1 2 | 3 4 5", "(20 0 0)"},
        {"the last child is visited first",
         ",\"nodes\":[{\"children\":[1,2]}," + node0 + "," + node1 + "]", "faces 0 1 2 | 3 4 5", "(20 0 0)"},
        {"children beyond the nodes are dropped", R"(,"nodes":[{"mesh":0,"children":[9,-1,"a"]}])", "faces 0 1 2"},
        {"a mesh index beyond the meshes counts as an instance and is skipped",
         R"(,"nodes":[{"mesh":3}])", "GLB contained no triangle meshes"},
        {"same matrix twice: welded onto the same vertices", R"(,"nodes":[{"mesh":0},{"mesh":0}])", "faces 0 1 2 | 0 1 2"},
        {"mirrored: second and third corners swap", R"(,"nodes":[{"mesh":0,"scale":[-1,1,1]}])", "faces 0 2 1",
         "(0 0 0)(-1 0 0)"},
        {"a 15-element matrix is ignored",
         R"(,"nodes":[{"mesh":0,"matrix":[1,0,0,0,0,1,0,0,0,0,1,0,5,5,5],"translation":[3,0,0]}])", "faces 0 1 2",
         "(3 0 0)"},
        {"a matrix by columns",
         R"(,"nodes":[{"mesh":0,"matrix":[2,0,0,0, 0,1,0,0, 0,0,1,0, 7,8,9,1],"translation":[3,0,0]}])", "faces 0 1 2",
         "(7 8 9)"},
        {"rotation: a quarter turn about z",
         R"(,"nodes":[{"mesh":0,"rotation":[0,0,0.7071067811865476,0.7071067811865476]}])", "faces 0 1 2"},
        {"a zero quaternion is the identity", R"(,"nodes":[{"mesh":0,"rotation":[0,0,0,0],"translation":[1,2,3]}])",
         "faces 0 1 2", "(1 2 3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = glb(triangle_doc(c.more));
        EXPECT_EQ(outcome(r), c.result);
        if (r && !c.first_position.empty()) {
            EXPECT_EQ(position_list(*r).substr(0, c.first_position.size()), c.first_position);
        }
    }
    // Index 15 is the quarter turn, which takes (1, 0, 0) to (0, 1, 0). The sine and cosine are
    // rounded, so the corner is compared within 1e-12 and the table row leaves its position out.
    // The index has to follow the table when cases are added or moved before it.
    auto turned = glb(triangle_doc(cases[15].more));
    ASSERT_TRUE(turned.has_value());
    EXPECT_NEAR(turned->positions[1][0], 0, 1e-12);
    EXPECT_NEAR(turned->positions[1][1], 1, 1e-12);
}

// Makes sure that cyclic or strongly shared node graphs end: a limit on depth, one on visited
// nodes, and one on mesh instances, each reached by a document that stays clear of the other two
// or runs into them later.
TEST(GlbReader, TraversalBudgets) {
    // A root that lists itself once is visited at depths 0 to 64.
    auto once = glb(triangle_doc(R"(,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0,"children":[0]}])"));
    // The scene has to name node 0, since a node that is its own child is no derived root. Passing
    // the depth limit is no error: the visits stop there and the faces found so far are kept.
    ASSERT_TRUE(once.has_value()) << once.error();
    EXPECT_EQ(once->faces.size(), 65u);
    // No node moves the triangle, so the corners of all 65 copies weld onto the same three
    // vertices.
    EXPECT_EQ(once->positions.size(), 3u);

    // With itself as child twice, the node would be visited 2^65 - 1 times down to depth 64, so
    // the depth limit alone would not end the walk in any useful time; the count of visits does.
    EXPECT_EQ(outcome(glb(triangle_doc(R"(,"scenes":[{"nodes":[0]}],"nodes":[{"children":[0,0]}])"))),
              "GLB node hierarchy exceeds max traversal budget (16384; possible cycle or DAG blowup)");
    // Nodes that are all children of each other have no derived root: every mesh once.
    EXPECT_EQ(outcome(glb(triangle_doc(R"(,"nodes":[{"mesh":0,"children":[1]},{"mesh":0,"children":[0]}])"))),
              "faces 0 1 2");

    // One parent with 4097 children that each draw the mesh, one more than allowed. This is well
    // below the 16384 visits of the traversal budget, so the instance budget is the one that
    // answers.
    std::string many = R"(,"nodes":[{"children":[)";
    for (int i = 1; i <= 4097; ++i) {
        if (i > 1) many += ',';
        many += std::to_string(i);
    }
    many += "]}";
    // These nodes take the indices 1 to 4097, the ones listed as children above.
    for (int i = 1; i <= 4097; ++i) many += R"(,{"mesh":0})";
    many += "]";
    EXPECT_EQ(outcome(glb(triangle_doc(many))), "GLB exceeds max mesh instance budget (4096)");
}

// Checks how the file's materials are renumbered and which values replace missing or odd ones,
// then the budget on the total amount read.
TEST(GlbReader, MaterialsAndWorkBudget) {
    // Entries 0 and 1 are equal in content, entry 2 is a number instead of an object, and entry 3
    // has a colour with a string, a value above 1 and no alpha.
    const std::string materials =
        R"(,"materials":[{"name":"red","pbrMetallicRoughness":{"baseColorFactor":[1,0,0,0.5],"metallicFactor":0.3,)"
        R"("roughnessFactor":0.9}},{"name":"red","pbrMetallicRoughness":{"baseColorFactor":[1,0,0,0.5],)"
        R"("metallicFactor":0.3,"roughnessFactor":0.9}},7,{"pbrMetallicRoughness":{"baseColorFactor":["a",2,0.2]}}])";
    // The primitives use materials 1, 0, 1, 5, 2, 3 in this order, and 5 is past the end of the
    // list.
    const std::string prims = R"({"attributes":{"POSITION":0},"material":1},{"attributes":{"POSITION":0},"material":0},)"
                              R"({"attributes":{"POSITION":0},"material":1},{"attributes":{"POSITION":0},"material":5},)"
                              R"({"attributes":{"POSITION":0},"material":2},{"attributes":{"POSITION":0},"material":3})";
    auto r = glb(triangle_doc(materials, prims));
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->materials.size(), 4u) << "equal content stays two materials; index 5 adds none";
    std::string indices;
    // Materials are numbered in the order of their first use: 1 becomes 0, 0 becomes 1, 2 and 3
    // keep their numbers, and the missing 5 falls to 0, giving 0 1 0 0 2 3. One digit per face is
    // enough with four materials.
    for (const Face& f : r->faces) indices += std::to_string(f.material_index);
    EXPECT_EQ(indices, "010023");
    const Material& red = r->materials[0];
    EXPECT_EQ(red.name, "red");
    EXPECT_EQ(red.color, (std::array<float, 4>{1, 0, 0, 0.5f}));
    EXPECT_EQ(red.metallic, 0.3f);
    EXPECT_EQ(red.roughness, 0.9f);
    // The entry that is a number still takes a place in the list, filled with the reader's
    // defaults.
    const Material& plain = r->materials[2];
    EXPECT_EQ(plain.name, "imported_mat");
    EXPECT_EQ(plain.color, (std::array<float, 4>{0.72f, 0.75f, 0.80f, 1.0f}));
    EXPECT_EQ(plain.metallic, 0.1f);
    EXPECT_EQ(plain.roughness, 0.5f);
    // The string in the red channel gives 0.7, which is not the 0.72 of a material without any
    // colour, and the missing alpha gives 1.
    EXPECT_EQ(r->materials[3].color, (std::array<float, 4>{0.7f, 1.0f, 0.2f, 1.0f})) << "2 is clamped to 1";

    // One 600,000-vertex accessor shared by nine primitives is more reading than any real file
    // needs: the whole-file budget stops it before it is read (the primitives name no corner, so
    // the face budget does not).
    std::string nine;
    for (int i = 0; i < 9; ++i) {
        if (i) nine += ',';
        nine += R"({"attributes":{"POSITION":0},"indices":1,"mode":4})";
    }
    // Eight readings of the 600000 corners come to 4800000, the whole budget; the ninth goes over
    // it. Each accessor is within its own limit, so the sum over all primitives has to be kept.
    const std::string doc = R"({"asset":{"extras":{"plexa_yup":false}},"accessors":[{"bufferView":0,"count":600000},)"
                            R"({"bufferView":0,"count":0,"componentType":5125}],)"
                            R"("bufferViews":[{}],"meshes":[{"primitives":[)" + nine + "]}]}";
    Bytes flat(600000 * 12, 0);
    EXPECT_EQ(outcome(glb(doc, flat)), "GLB exceeds max read budget (4800000 accessor elements and primitives)");
}

TEST(GlbReader, FaceBudget) {
    // 600,000 distinct corners make exactly 200,000 faces; a second primitive adds none.
    const std::size_t n = 600000;
    Bytes bin;
    bin.reserve(n * 12);
    // Moving `bin` into operator+, which takes its left side by value, lets each step append
    // within the reserved memory instead of copying megabytes 600000 times. Whole numbers of this
    // size are exact as floats, so x alone keeps the corners distinct and nothing is welded.
    for (std::size_t i = 0; i < n; ++i) bin = std::move(bin) + f32s({float(i), float(i % 3), 0});
    // Left open after the first primitive, so that one line below can close it and the next can
    // add a second primitive first.
    const std::string head = R"({"asset":{"extras":{"plexa_yup":false}},"accessors":[{"bufferView":0,"count":600000}],)"
                             R"("bufferViews":[{}],"meshes":[{"primitives":[{"attributes":{"POSITION":0}})";
    auto full = glb(head + "]}]}", bin);
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->faces.size(), 200000u);
    // The second primitive names the same 600000 corners again, so by count it would bring the
    // total to 400000 faces.
    EXPECT_EQ(outcome(glb(head + R"(,{"attributes":{"POSITION":0}}]}]})", bin)), "GLB exceeds max face budget (200000)");
}

TEST(GlbReader, FaceBudgetFromTheCountsBeforeAnyWeld) {
    // 200,001 triangles named by the index count over three positions, one of them NaN: the counts
    // refuse the file before a position is read.
    const std::string doc = R"({"asset":{"extras":{"plexa_yup":false}},"accessors":[{"bufferView":0,"count":3},)"
                            R"({"bufferView":1,"count":600003,"componentType":5121}],)"
                            R"("bufferViews":[{"byteLength":36},{"byteOffset":36}],)"
                            R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}]})";
    // The NaN is in the third corner, while the index bytes are all zero and name the first one.
    // It is found even so, which shows that the positions are checked whether a face uses them or
    // not.
    const Bytes positions = f32s({0, 0, 0, 1, 0, 0, 0, std::nanf(""), 0});
    EXPECT_EQ(outcome(glb(doc, positions + Bytes(600003, 0))), "GLB exceeds max face budget (200000)");
    // The same counts over 200,000 triangles read, and the NaN is found.
    std::string fits = doc;
    // 600000 indices make exactly 200000 triangles, the most allowed. The number occurs once in
    // the document, so this changes the index count and nothing else.
    fits.replace(fits.find("600003"), 6, "600000");
    EXPECT_EQ(outcome(glb(fits, positions + Bytes(600000, 0))), "GLB contains non-finite vertex");
}

// What `gltf-transform instance` writes: one node drawing its mesh once per element of the
// extension's accessors, each instance's transform taken in the node's own space.
TEST(GlbReader, GpuInstancing) {
    // Builds one node whose instances come from the accessors named in `ext`. View 1 starts at
    // byte 36, behind the triangle, so each case supplies its instance data alone and numbers its
    // accessors from 1.
    const auto doc = [](std::string_view ext, std::string_view accessors, std::string_view node_more = "") {
        return R"({"asset":{"extras":{"plexa_yup":false}},"extensionsUsed":["EXT_mesh_gpu_instancing"],)"
               R"("accessors":[{"bufferView":0,"count":3})" + std::string(accessors) +
               R"(],"bufferViews":[{"byteLength":36},{"byteOffset":36}],)"
               R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],)"
               R"("nodes":[{"mesh":0)" + std::string(node_more) +
               R"(,"extensions":{"EXT_mesh_gpu_instancing":{"attributes":)" + std::string(ext) + "}}}]}";
    };
    const std::string two_vec3 = R"(,{"bufferView":1,"count":2,"type":"VEC3","componentType":5126})";
    const std::string one_vec3_at_0 = R"(,{"bufferView":1,"count":1,"type":"VEC3"})";
    // Byte 12 is right behind the single scale, so scale and rotation lie one after the other in
    // the same view.
    const std::string one_vec4_at_12 = R"(,{"bufferView":1,"byteOffset":12,"count":1,"type":"VEC4"})";
    struct Case {
        const char* name;
        std::string json;
        Bytes data;
        std::string result;  // faces and positions, or the error
    };
    // An instance is scaled, turned, then moved, and the node's transform comes after that. In the
    // second case (1, 0, 0) becomes (2, 0, 0) and the half turn takes it to (-2, 0, 0); the
    // quaternion (0, 0, 3, 0) has to be normalized first. In the third the corner (0, 1, 0) moves
    // to (1, 1, 0) and the node doubles it to (2, 2, 0); in the other order it would end at (1, 2,
    // 0).
    const Case cases[] = {
        {"two translations", doc(R"({"TRANSLATION":1})", two_vec3), f32s({0, 0, 0, 5, 0, 0}),
         "0 1 2 | 3 4 5 (0 0 0)(1 0 0)(0 1 0)(5 0 0)(6 0 0)(5 1 0)"},
        {"a half turn about z (normalized), then twice the size",
         doc(R"({"SCALE":1,"ROTATION":2})", one_vec3_at_0 + one_vec4_at_12), f32s({2, 2, 2, 0, 0, 3, 0}),
         "0 1 2 (0 0 0)(-2 0 0)(0 -2 0)"},
        {"the node's scale after the instance's move", doc(R"({"TRANSLATION":1})", one_vec3_at_0, R"(,"scale":[2,2,2])"),
         f32s({1, 0, 0}), "0 1 2 (2 0 0)(4 0 0)(2 2 0)"},
        {"a mirroring instance keeps the winding", doc(R"({"SCALE":1})", one_vec3_at_0), f32s({-1, 1, 1}),
         "0 2 1 (0 0 0)(-1 0 0)(0 1 0)"},
        {"an accessor past the list", doc(R"({"TRANSLATION":5})", one_vec3_at_0), f32s({1, 0, 0}),
         "GLB EXT_mesh_gpu_instancing TRANSLATION: accessor OOB"},
        {"a VEC2 translation", doc(R"({"TRANSLATION":1})", R"(,{"bufferView":1,"count":1,"type":"VEC2"})"),
         f32s({1, 0, 0}), "GLB EXT_mesh_gpu_instancing TRANSLATION: type VEC2, not VEC3"},
        {"counts that differ", doc(R"({"TRANSLATION":1,"SCALE":2})", two_vec3 + one_vec3_at_0), f32s({0, 0, 0, 5, 0, 0}),
         "GLB EXT_mesh_gpu_instancing SCALE: count differs from the other attributes"},
        {"no transform attribute", doc(R"({"_ID":1})", one_vec3_at_0), f32s({1, 0, 0}),
         "GLB EXT_mesh_gpu_instancing attributes: none of TRANSLATION, ROTATION, SCALE"},
        {"integer rotations of 32 bits",
         doc(R"({"ROTATION":1})", R"(,{"bufferView":1,"count":1,"type":"VEC4","componentType":5125})"), u32s({0, 0, 0, 1}),
         "GLB EXT_mesh_gpu_instancing ROTATION: unsupported componentType 5125"},
        {"data past the chunk", doc(R"({"TRANSLATION":1})", two_vec3), f32s({0, 0, 0}),
         "GLB EXT_mesh_gpu_instancing TRANSLATION: buffer out of bounds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = glb(c.json, triangle_positions() + c.data);
        EXPECT_EQ(r ? face_list(*r) + " " + position_list(*r) : r.error(), c.result);
    }
    // Required by the file, it is read all the same.
    std::string required = doc(R"({"TRANSLATION":1})", two_vec3);
    // Position 1 is just behind the opening brace of the document. The extension has to be on the
    // reader's list of known ones, or the file would be refused as in RefusesWhatItWouldMisread.
    required.insert(1, R"("extensionsRequired":["EXT_mesh_gpu_instancing"],)");
    EXPECT_EQ(outcome(glb(required, triangle_positions() + f32s({0, 0, 0, 5, 0, 0}))), "faces 0 1 2 | 3 4 5");
}

// A sparse accessor is a base, either a view or all zeros, with some elements replaced. The cases
// check the replacement for positions and for indices, and the bounds of both the list of indices
// and the list of values.
TEST(GlbReader, SparseAccessors) {
    const std::string head = R"({"asset":{"extras":{"plexa_yup":false}},"bufferViews":[{"byteLength":48},{"byteOffset":48}],)"
                             R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"accessors":[)";
    // Sparse blocks over the square: element 1 (and 3) moved to x = 5 (and 7).
    const auto sparse = [](std::string_view indices, std::string_view values, std::size_t count = 1) {
        // `indices` and `values` are the raw members of the two inner objects, so a case can move
        // them past the chunk or leave the view out.
        return R"("sparse":{"count":)" + std::to_string(count) + R"(,"indices":{)" + std::string(indices) +
               R"(},"values":{)" + std::string(values) + "}}";
    };
    const std::string u8_at_48 = R"("bufferView":1,"componentType":5121)";
    const std::string values_at_52 = R"("bufferView":1,"byteOffset":4)";
    // The index 1 is padded to four bytes, so the new position starts at byte 52 of the chunk,
    // where values_at_52 points. Two u16 indices fill the same four bytes.
    const Bytes one = Bytes{1, 0, 0, 0} + f32s({5, 0, 0});
    struct Case {
        const char* name;
        std::string accessor;
        Bytes bin;
        std::string positions_or_error;
    };
    // kSquare and `one` make 64 bytes. Indices at 48 + 16 start right at the end, and values at 48
    // + 8 need 12 bytes and would end at 68. Index 4 is the first one past a count of 4. In the
    // case without a view, elements 0 and 3 are both (0, 0, 0) and weld into one, which is why
    // three positions are listed.
    const Case cases[] = {
        {"a sparse block replaces elements of the view", R"({"bufferView":0,"count":4,)" +
             sparse(u8_at_48, values_at_52) + "}", kSquare + one, "(0 0 0)(5 0 0)(1 1 0)(0 1 0)"},
        {"without a view the others are zero", R"({"count":4,)" +
             sparse(R"("bufferView":1,"componentType":5123)", values_at_52, 2) + "}",
         kSquare + u16s({1, 2}) + f32s({5, 0, 0, 0, 7, 0}), "(0 0 0)(5 0 0)(0 7 0)"},
        {"u16 indices, two elements", R"({"bufferView":0,"count":4,)" +
             sparse(R"("bufferView":1,"componentType":5123)", values_at_52, 2) + "}",
         kSquare + u16s({1, 3}) + f32s({5, 0, 0, 7, 0, 0}), "(0 0 0)(5 0 0)(1 1 0)(7 0 0)"},
        {"indices past the chunk", R"({"bufferView":0,"count":4,)" +
             sparse(R"("bufferView":1,"byteOffset":16,"componentType":5121)", values_at_52) + "}",
         kSquare + one, "GLB POSITION sparse indices out of bounds"},
        {"no view for the indices", R"({"bufferView":0,"count":4,)" + sparse(R"("componentType":5121)", values_at_52) + "}",
         kSquare + one, "GLB POSITION sparse indices out of bounds"},
        {"values past the chunk", R"({"bufferView":0,"count":4,)" +
             sparse(u8_at_48, R"("bufferView":1,"byteOffset":8)") + "}", kSquare + one,
         "GLB POSITION sparse values out of bounds"},
        {"an index type of floats", R"({"bufferView":0,"count":4,)" +
             sparse(R"("bufferView":1,"componentType":5126)", values_at_52) + "}", kSquare + one,
         "GLB POSITION sparse unsupported index componentType 5126"},
        {"an index past the count", R"({"bufferView":0,"count":4,)" + sparse(u8_at_48, values_at_52) + "}",
         kSquare + Bytes{4, 0, 0, 0} + f32s({5, 0, 0}), "GLB POSITION sparse index exceeds accessor count"},
        {"neither a view nor a sparse block", R"({"count":4})", kSquare, "GLB POSITION missing bufferView"},
    };
    const std::string fan = R"(,"mode":6)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string doc = head + c.accessor + "]}";
        // 13 is the length of the text searched for, so the mode goes in behind the closing brace
        // of the attributes.
        doc.insert(doc.find(R"("POSITION":0})") + 13, fan);  // a fan: every element is a corner
        auto r = glb(doc, c.bin);
        const std::string got = r ? position_list(*r) : r.error();
        EXPECT_EQ(got.substr(0, c.positions_or_error.size()), c.positions_or_error);
    }

    // Sparse indices: the corners of the second triangle replaced.
    const std::string indexed = R"({"asset":{"extras":{"plexa_yup":false}},"accessors":[{"bufferView":0,"count":4},)"
                                R"({"bufferView":1,"count":6,"sparse":{"count":1,"indices":{"bufferView":2,)"
                                R"("componentType":5121},"values":{"bufferView":2,"byteOffset":2}}}],)"
                                R"("bufferViews":[{"byteLength":48},{"byteOffset":48,"byteLength":12},{"byteOffset":60}],)"
                                R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}]})";
    // As stored, the second triangle is 0 0 3 and would be skipped for its repeated corner. The
    // sparse block puts 2 at element 4 and turns it into 0 2 3. The index byte 4 has one byte of
    // padding, so that the value starts at offset 2 of its view.
    EXPECT_EQ(outcome(glb(indexed, kSquare + u16s({0, 1, 2, 0, 0, 3}) + Bytes{4, 0} + u16s({2}))), "faces 0 1 2 | 0 2 3");
}

// Covers files that are valid glTF but hold data the reader cannot reach or decode: these must end
// in an error that says why, while harmless variants next to them are still read. Quantized
// positions follow, since they are one of the required extensions it does decode.
TEST(GlbReader, RefusesWhatItWouldMisread) {
    struct Case {
        const char* name;
        std::string json;
        std::string result;
    };
    // Replaces the first match in the triangle document. The text must occur in it: a failed
    // search gives npos, and replace then throws.
    const auto with = [](std::string_view replace, std::string_view by) {
        std::string doc = triangle_doc();
        doc.replace(doc.find(replace), replace.size(), by);
        return doc;
    };
    // The message names only the extensions that are not supported, in the file's order:
    // quantization is left out of it and the number 7 in the list is skipped. The line feed in a
    // name is printed as a blank, so a file cannot break the message into several lines. An
    // extension under extensionsUsed alone does not stop the import.
    const Case cases[] = {
        {"positions in a second buffer", with(R"("buffer":0)", R"("buffer":1)"),
         "GLB POSITION data is in buffer 1, not in the BIN chunk (buffers with a uri are not read)"},
        {"buffer 0 with a uri", triangle_doc(R"(,"buffers":[{"byteLength":36,"uri":"x.bin"}])"),
         "GLB POSITION data is in buffer 0, not in the BIN chunk (buffers with a uri are not read)"},
        {"buffer 0 without one is the BIN chunk", triangle_doc(R"(,"buffers":[{"byteLength":36}])"), "faces 0 1 2"},
        {"indices in a second buffer",
         R"({"asset":{"extras":{"plexa_yup":false}},"accessors":[{"bufferView":0,"count":3},{"bufferView":1,"count":3}],)"
         R"("bufferViews":[{"buffer":0,"byteLength":36},{"buffer":2}],)"
         R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}]})",
         "GLB indices data is in buffer 2, not in the BIN chunk (buffers with a uri are not read)"},
        {"required extensions it does not decode",
         triangle_doc(R"(,"extensionsRequired":["KHR_mesh_quantization","KHR_draco_mesh_compression",7,)"
                      R"("EXT_meshopt_compression"])"),
         "GLB requires extensions plexa does not decode: KHR_draco_mesh_compression, EXT_meshopt_compression"},
        {"a name is printed on one line", triangle_doc(R"(,"extensionsRequired":["A\nB"])"),
         "GLB requires extensions plexa does not decode: A B"},
        {"quantization alone is decoded", triangle_doc(R"(,"extensionsRequired":["KHR_mesh_quantization"])"),
         "faces 0 1 2"},
        {"used but not required", triangle_doc(R"(,"extensionsUsed":["KHR_draco_mesh_compression"])"), "faces 0 1 2"},
        {"u32 positions", with(R"("count":3})", R"("count":3,"componentType":5125})"),
         "GLB unsupported POSITION componentType 5125 (float, or the byte and short types of KHR_mesh_quantization)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(glb(c.json)), c.result) << c.json;
    }

    // Quantized positions, each read with its normalization: a fan of four corners, the last the
    // one that tells (the others are 0 0 0, 1 0 0 and 0 1 0), each corner padded to 4 or 8 bytes.
    const Bytes u8_1 = {1, 0, 0, 0, 0, 1, 0, 0}, u8_n = {255, 0, 0, 0, 0, 255, 0, 0}, s8_n = {127, 0, 0, 0, 0, 127, 0, 0};
    // The largest value of each type stands for 1 when normalized: 65535 for u16 and 32767 for
    // s16, as 255 and 127 do for the byte types. Each corner has a fourth, unused component as
    // padding.
    const Bytes u16_n = u16s({65535, 0, 0, 0, 0, 65535, 0, 0}), s16_n = u16s({32767, 0, 0, 0, 0, 32767, 0, 0});
    struct Quantized {
        int type;
        bool normalized;
        Bytes corners;  // all four
        std::string last;
    };
    // 51 / 255 and 13107 / 65535 are both 0.2. For the signed types 0x81 is -127, which gives -1,
    // and 0x80 is -128, which would give less than -1 and is clamped. Without normalization the
    // numbers are taken as they are, so 0xFFFF as s16 is -1 and 300 stays 300.
    const Quantized quantized[] = {
        {5121, false, Bytes(4, 0) + u8_1 + Bytes{2, 3, 4, 0}, "(2 3 4)"},
        {5121, true, Bytes(4, 0) + u8_n + Bytes{255, 51, 0, 0}, "(1 0.2 0)"},
        {5120, true, Bytes(4, 0) + s8_n + Bytes{0x81, 0x80, 127, 0}, "(-1 -1 1)"},
        {5123, true, Bytes(8, 0) + u16_n + u16s({65535, 0, 13107, 0}), "(1 0 0.2)"},
        {5122, true, Bytes(8, 0) + s16_n + u16s({0x8001, 0x8000, 32767, 0}), "(-1 -1 1)"},
        {5122, false, Bytes(8, 0) + u16s({1, 0, 0, 0, 0, 1, 0, 0}) + u16s({0xFFFF, 300, 0, 0}), "(-1 300 0)"},
    };
    for (const Quantized& q : quantized) {
        SCOPED_TRACE(q.type);
        // The stride is the size of all four corners divided by four: 4 for the byte types, 8 for
        // the short ones. Three components alone would be 3 or 6 bytes, so the reader has to use
        // the stride to skip the padding.
        const std::string doc = R"({"asset":{"extras":{"plexa_yup":false}},"accessors":[{"bufferView":0,"count":4,)"
                                R"("componentType":)" + std::to_string(q.type) +
                                (q.normalized ? R"(,"normalized":true)" : "") + R"(}],"bufferViews":[{"byteStride":)" +
                                std::to_string(q.corners.size() / 4) +
                                R"(}],"meshes":[{"primitives":[{"attributes":{"POSITION":0},"mode":6}]}]})";
        auto r = glb(doc, q.corners);
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(position_list(*r), "(0 0 0)(1 0 0)(0 1 0)" + q.last);
    }
}

// Two files the validator passes that were once read as other solids: a cube squashed to half
// height whose sparse block puts the top back (volume 1, not 0.5), and a cube whose positions are
// in a second buffer given by a uri while the BIN chunk holds its colours (not a cube of the
// colours, volume 0.125).
TEST(GlbReader, ValidFilesOnceMisread) {
    const std::string scene = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)";
    // 96 bytes of corners with the top at 0.5, 72 of indices, 4 of sparse indices and 48 of new
    // positions: 220 in all, with the views starting at 0, 96, 168 and 172. The corners 4 to 7 are
    // the top, and their new positions follow in the same order at z = 1.
    const Bytes sparse_bin = box_corners(0.5f) + kBoxIndices + Bytes{4, 5, 6, 7} + f32s({0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1});
    const std::string sparse_json =
        scene + R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],"buffers":[{"byteLength":220}],)"
                R"("bufferViews":[{"buffer":0,"byteLength":96,"target":34962},)"
                R"({"buffer":0,"byteOffset":96,"byteLength":72,"target":34963},{"buffer":0,"byteOffset":168,"byteLength":4},)"
                R"({"buffer":0,"byteOffset":172,"byteLength":48}],)"
                R"("accessors":[{"bufferView":0,"componentType":5126,"count":8,"type":"VEC3","min":[0,0,0],"max":[1,1,1],)"
                R"("sparse":{"count":4,"indices":{"bufferView":2,"componentType":5121},"values":{"bufferView":3}}},)"
                R"({"bufferView":1,"componentType":5123,"count":36,"type":"SCALAR"}]})";
    Bytes colours;
    // The colours are themselves the corners of a cube of side 0.5, in the same order as the
    // positions. Read by mistake as positions, they would give a closed solid that no other check
    // would notice.
    for (int k = 0; k < 8; ++k) colours = colours + f32s({0.5f * (k & 1), 0.5f * ((k >> 1) & 1), 0.5f * ((k >> 2) & 1)});
    const Bytes positions = box_corners(1);
    const std::string uri = "data:application/octet-stream;base64," +
                            zarn::testkit::base64_encode({reinterpret_cast<const char*>(positions.data()), positions.size()});
    // Buffer 0 is the BIN chunk with 96 bytes of colours and 72 of indices; the positions are in
    // buffer 1, inside the uri. The indices can thus be read and the positions cannot.
    const std::string second_json =
        scene + R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"COLOR_0":2},"indices":1}]}],)"
                R"("buffers":[{"byteLength":168},{"byteLength":96,"uri":")" + uri + R"("}],)"
                R"("bufferViews":[{"buffer":1,"byteLength":96,"target":34962},)"
                R"({"buffer":0,"byteOffset":96,"byteLength":72,"target":34963},{"buffer":0,"byteLength":96,"target":34962}],)"
                R"("accessors":[{"bufferView":0,"componentType":5126,"count":8,"type":"VEC3","min":[0,0,0],"max":[1,1,1]},)"
                R"({"bufferView":1,"componentType":5123,"count":36,"type":"SCALAR"},)"
                R"({"bufferView":2,"componentType":5126,"count":8,"type":"VEC3"}]})";
    TempDir dir;
    write_bytes(dir / "sparse.glb", make_glb(sparse_json, sparse_bin));
    write_bytes(dir / "second-buffer.glb", make_glb(second_json, colours + kBoxIndices));
    // The validator runs first: if a change to the documents made them invalid, the results below
    // would say nothing about valid files.
    const CommandResult valid = validate_gltf({dir / "sparse.glb", dir / "second-buffer.glb"});
    ASSERT_EQ(valid.status, 0) << valid.output;

    auto cube = read_glb(read_bytes(dir / "sparse.glb"), std::nullopt);
    ASSERT_TRUE(cube.has_value()) << cube.error();
    // Without the sparse block the cube would also be watertight, so the volume is what tells. The
    // document has no generator or plexa_yup, so the axes are turned, which does not change the
    // volume.
    const MeshStats stats = mesh_stats(*cube);
    EXPECT_TRUE(stats.watertight);
    EXPECT_NEAR(stats.volume, 1.0, 1e-12);
    EXPECT_EQ(outcome(read_glb(read_bytes(dir / "second-buffer.glb"), std::nullopt)),
              "GLB POSITION data is in buffer 1, not in the BIN chunk (buffers with a uri are not read)");
}
