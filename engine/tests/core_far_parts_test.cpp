// Parts far from the origin measure what the same parts measure at the origin: the sums of
// products of positions (volumes, section areas, the orientation of imports) are taken about a
// point of the part's own box, so a kilometre of offset costs no digits of the volume.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "boolean_meshes.hpp"
#include "lang_fixtures.hpp"
#include "plexa-core/import/model_import.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {
namespace {

// The script with every "D" replaced by the offset text.
std::string placed(std::string script, const std::string& offset) {
    for (auto at = script.find('D'); at != std::string::npos; at = script.find('D', at + offset.size()))
        script.replace(at, 1, offset);
    return script;
}

struct Measures {
    std::string ran, section;
    double volume = 0.0, signed_volume = 0.0;
};

Measures measure(const std::string& script, const std::string& section) {
    Scene scene;
    Measures m;
    m.ran = test::run_on(scene, script);
    if (!m.ran.empty()) return m;
    const Mesh& a = *scene.parts.at("a");
    m.volume = mesh_stats(a).volume;
    m.signed_volume = mesh_signed_volume(a);
    m.section = test::eval_on(scene, section);
    return m;
}

TEST(FarParts, CommitAndMeasureAsAtTheOrigin) {
    struct Case {
        const char* name;
        const char* script;
        const char* offset;
    } cases[] = {
        {"64-gon cylinder", "a = cyl(0.25, 1, segs=64, at=(D, D, D))\n", "1e4"},
        {"64-gon cylinder", "a = cyl(0.25, 1, segs=64, at=(D, D, D))\n", "1e6"},
        {"box with a bore", "a = box(1, 1, 1, at=(D, D, D)) | cut(cyl(0.1, 2, at=(D, D, D)))\n", "3e5"},
        {"mm plate with a post and a hole, 1 km away",
         "units(\"mm\")\n"
         "a = box(60, 20, 4, at=(D, D, D)) | add(cyl(4, 20, segs=32, at=(D - 15, D, D + 8))) | "
         "cut(cyl(3, 10, segs=32, at=(D + 20, D, D)))\n",
         "1e6"},
        // The voxel remesh restores the volume it measured on its input.
        {"remeshed sphere", "a = sphere(1, segs=16, at=(D, D, D)) | remesh(size=0.2)\n", "1e6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + c.offset);
        const Measures here = measure(placed(c.script, "0"), "section(a, 0.1)");
        const Measures far = measure(placed(c.script, c.offset), placed("section(a, D + 0.1)", c.offset));
        EXPECT_EQ(here.ran, "");
        EXPECT_EQ(far.ran, "");
        if (!here.ran.empty() || !far.ran.empty()) continue;
        EXPECT_GT(far.signed_volume, 0.0);
        EXPECT_NEAR(far.volume, here.volume, 1e-8 * here.volume);
        EXPECT_EQ(far.signed_volume, far.volume);
        EXPECT_NEAR(std::stod(far.section), std::stod(here.section), 1e-7 * std::stod(here.section));
    }
    // The cylinder's own numbers: the n-gon prism's volume, 1 km away as at the origin.
    const double ngon = 0.5 * 64 * 0.25 * 0.25 * std::sin(2 * 3.14159265358979323846 / 64);
    EXPECT_NEAR(measure("a = cyl(0.25, 1, segs=64, at=(1e6, 1e6, 1e6))\n", "0").volume, ngon, 1e-9);
}

// An imported closed mesh far from the origin keeps its outward faces.
TEST(FarParts, ImportKeepsTheOrientation) {
    const Mesh a = test::cylinder(0.25, 1e6 - 0.5, 1e6 + 0.5, 64, 1e6, 1e6);
    std::string obj;
    char line[128];
    for (const Vec3& p : a.positions) {
        std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\n", p[0], p[1], p[2]);
        obj += line;
    }
    for (const Face& f : a.faces) {
        obj += "f";
        for (std::size_t v : f.vertex_indices) obj += " " + std::to_string(v + 1);
        obj += "\n";
    }
    const std::vector<std::uint8_t> bytes(obj.begin(), obj.end());
    const auto imported = parse_model_bytes(bytes, "obj", std::nullopt);
    ASSERT_TRUE(imported.has_value()) << imported.error();
    ASSERT_EQ(imported->faces.size(), a.faces.size());
    for (std::size_t f = 0; f < a.faces.size(); ++f) {
        const auto& vi = imported->faces[f].vertex_indices;
        ASSERT_EQ(vi.size(), a.faces[f].vertex_indices.size());
        for (std::size_t k = 0; k < vi.size(); ++k)
            EXPECT_EQ(imported->positions[vi[k]], a.positions[a.faces[f].vertex_indices[k]]) << f;
    }
}

} // namespace
} // namespace plexa
