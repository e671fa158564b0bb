// The unwrap pipe operation: binding, the query line, errors, and the UVs in a GLB export.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "boolean_meshes.hpp"
#include "export_test_util.hpp"
#include "lang_fixtures.hpp"
#include "plexa-core/export/glb_mesh.hpp"
#include "plexa-core/export/glb_writer.hpp"
#include "plexa-core/uv/unwrap.hpp"
#include "plexa-lang/script_run.hpp"
#include "uv_meshes.hpp"

namespace plexa {
namespace {

using test::run_on;
using test::uvs_of;

// Supplies a cube, a 24 × 12 sphere and a part with one vertex but no faces, which gives the error
// cases a mesh that unwrap refuses.
Scene fixture() {
    Scene s;
    s.parts["cube"] = std::make_shared<const Mesh>(test::unit_cube());
    s.parts["ball"] = std::make_shared<const Mesh>(test::sphere(1, 24, 12));
    Mesh empty;
    empty.positions = {{0, 0, 0}};
    s.parts["empty"] = std::make_shared<const Mesh>(std::move(empty));
    return s;
}

// Each part must equal a direct unwrap_uv call on a copy of its source, so the test checks
// argument binding without storing expected UVs.
TEST(PipeUnwrap, BindsAngleAndMarginAndReportsAQueryLine) {
    Scene s = fixture();
    // The four statements cover the defaults, positional arguments, keywords in swapped order and
    // the call form with the mesh as first argument.
    ASSERT_EQ(run_on(s, "a = cube | unwrap()\nb = cube | uv(30, 0.02)\nc = ball | unwrap(margin=0.03, angle=60)\n"
                        "d = uv(ball, 179)"),
              "");
    struct Expect {
        const char* part;
        const char* source;
        double angle;
        float margin;
    } expects[] = {{"a", "cube", 45, 0.01f}, {"b", "cube", 30, 0.02f}, {"c", "ball", 60, 0.03f}, {"d", "ball", 179, 0.01f}};
    // Asserted rather than expected, because the loop indexes the queries by statement number.
    ASSERT_EQ(s.queries.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expects[i].part);
        // Copied because unwrap_uv writes into the mesh it is given, while the scene's parts are
        // const.
        Mesh m = *s.parts.at(expects[i].source);
        const auto stats = unwrap_uv(m, expects[i].angle, expects[i].margin);
        ASSERT_TRUE(stats);
        EXPECT_EQ(s.queries[i], format_unwrap_stats(*stats));
        const Mesh& got = *s.parts.at(expects[i].part);
        // Exact float equality works because both sides run the same computation; an angle or
        // margin bound differently would show up here.
        EXPECT_EQ(uvs_of(got), uvs_of(m));
        EXPECT_EQ(got.positions, s.parts.at(expects[i].source)->positions);
    }
    EXPECT_EQ(s.queries[0], "uv: charts=6 util=64.0% stretch=1.000 inv=0");
    // Both parts come from the ball, so equal UVs would mean that the angle and margin had no
    // effect.
    EXPECT_NE(uvs_of(*s.parts.at("c")), uvs_of(*s.parts.at("d")));
}

TEST(PipeUnwrap, Errors) {
    struct Case {
        const char* src;
        const char* text;
    } cases[] = {
        {"cube | unwrap(margin=\"x\")", "ERR line 1: | unwrap(): expected number"},
        {"cube | unwrap(\"wide\")", "ERR line 1: | unwrap(): expected number"},
        {"empty | unwrap()", "ERR line 1: | unwrap(): unwrap: empty mesh"},
        {"cube | uv(45, 0.01, 2)",
         "ERR line 1: | uv(): takes at most 2 positional argument(s), got 3; keywords: angle, margin"},
    };
    // A new scene for each case, so a query line left by one script can't be blamed on the next.
    for (const Case& c : cases) {
        Scene s = fixture();
        EXPECT_EQ(run_on(s, c.src), c.text) << c.src;
        EXPECT_TRUE(s.queries.empty()) << c.src;
    }
}

TEST(PipeUnwrap, ScriptReportPrintsTheLine) {
    Scene s = fixture();
    auto r = eval_script(s, Dialect::Pipe, "a = cube | unwrap()");
    ASSERT_TRUE(r) << r.error();
    EXPECT_NE(r->text.find("query: uv: charts=6 util=64.0% stretch=1.000 inv=0"), std::string::npos) << r->text;
}

TEST(PipeUnwrap, GlbCarriesTheUvsAndPassesTheValidator) {
    Scene s = fixture();
    ASSERT_EQ(run_on(s, "a = cube | unwrap()\nb = ball | unwrap(30)"), "");
    const Mesh& cube = *s.parts.at("a");
    // Collected in a set because the exporter may order and merge corners differently; only the
    // distinct UV values have to survive.
    std::set<Uv> face_uvs;
    for (const Face& f : cube.faces) face_uvs.insert(f.uvs.begin(), f.uvs.end());
    const auto prims = prepare_glb_mesh(cube, 1.0);
    ASSERT_EQ(prims.size(), 1u);
    const std::set<Uv> written(prims[0].uvs.begin(), prims[0].uvs.end());
    EXPECT_EQ(written, face_uvs);
    // The cube's 8 vertices each touch three charts, and 8 × 3 = 24.
    EXPECT_EQ(prims[0].uvs.size(), 24u) << "a seam vertex is written once per chart";

    // Declared outside the loop because the validator reads the files after all of them are
    // written.
    test::TempDir dir;
    std::vector<std::filesystem::path> files;
    for (const char* name : {"a", "b"}) {
        auto bytes = encode_glb(*s.parts.at(name), Unit::m);
        ASSERT_TRUE(bytes) << bytes.error();
        const std::string json = test::split_glb(*bytes).json;
        EXPECT_NE(json.find("\"TEXCOORD_0\""), std::string::npos);
        files.push_back(dir / (std::string(name) + ".glb"));
        test::write_bytes(files.back(), *bytes);
    }
    const test::CommandResult r = test::validate_gltf(files);
    EXPECT_EQ(r.status, 0) << r.output;
}

} // namespace
} // namespace plexa
