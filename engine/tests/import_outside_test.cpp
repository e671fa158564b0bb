// Files that other programs wrote from our own output load back to the same solid: assimp
// (Debian's assimp-utils) and Blender (Debian's, from PATH) convert our GLB.
#include <gtest/gtest.h>

#include "core_meshes.hpp"
#include "export_test_util.hpp"
#include "plexa-core/export/export_texts.hpp"
#include "plexa-core/export/glb_writer.hpp"
#include "plexa-core/import/model_import.hpp"
#include "plexa-core/mesh_stats.hpp"

using namespace plexa;
using namespace plexa::test;

namespace {

// Statistics that survive a change of axes: counts, topology, volume and area.
void expect_same_solid(const Mesh& got, const Mesh& want, const std::string& what) {
    SCOPED_TRACE(what);
    const MeshStats g = mesh_stats(got), w = mesh_stats(want);
    EXPECT_EQ(g.verts, w.verts);
    EXPECT_EQ(g.tris, w.tris);
    EXPECT_TRUE(g.watertight);
    EXPECT_EQ(g.genus, w.genus);
    EXPECT_EQ(g.components, w.components);
    EXPECT_GT(g.signed_volume, 0) << "outward after the final orientation";
    EXPECT_NEAR(g.volume, w.volume, 1e-4 * w.volume);
    EXPECT_NEAR(g.surface_area, w.surface_area, 1e-4 * w.surface_area);
}

Mesh load(const std::filesystem::path& path) {
    Scene s;
    auto r = load_asset(s, path.string(), std::nullopt);
    EXPECT_TRUE(r.has_value()) << path << ": " << r.error();
    return r.value_or(Mesh{});
}

} // namespace

TEST(ImportOutside, AssimpConversionsOfOurGlb) {
    TempDir dir;
    const Mesh ring = torus(24, 12);
    write_bytes(dir / "ring.glb", encode_glb(ring, Unit::m).value());
    const std::pair<const char*, const char*> outputs[] = {
        {"a.obj", "obj"}, {"a.stl", "stl"}, {"b.stl", "stlb"}, {"a.glb", "glb2"}};
    for (const auto& [name, format] : outputs) {
        const std::string cmd = "assimp export " + shell_quote((dir / "ring.glb").string()) + " " +
                                shell_quote((dir / name).string()) + " -f" + format;
        const CommandResult r = run_command(cmd);
        ASSERT_EQ(r.status, 0) << r.output;
        expect_same_solid(load(dir / name), ring, name);
    }
    // assimp's GLB names another generator, so it is read as Y-up and comes back in our axes.
    const Mesh back = load(dir / "a.glb");
    const MeshStats got = mesh_stats(back), want = mesh_stats(ring);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(got.bbox_min[k], want.bbox_min[k], 1e-5);
        EXPECT_NEAR(got.bbox_max[k], want.bbox_max[k], 1e-5);
    }
}

TEST(ImportOutside, BlenderConversionsOfOurGlb) {
    TempDir dir;
    const Mesh ring = torus(24, 12);
    write_bytes(dir / "ring.glb", encode_glb(ring, Unit::m).value());
    const std::filesystem::path script = dir / "convert.py";
    std::ofstream(script) << export_text::blender_numpy_bool << "import bpy\n"
                             "bpy.ops.wm.read_factory_settings(use_empty=True)\n"
                             "bpy.ops.import_scene.gltf(filepath=" << python_quote((dir / "ring.glb").string()) << ")\n"
                             "bpy.ops.export_scene.gltf(filepath=" << python_quote((dir / "b.glb").string())
                          << ", export_format='GLB')\n"
                             "bpy.ops.wm.obj_export(filepath=" << python_quote((dir / "b.obj").string()) << ")\n"
                             "bpy.ops.export_mesh.stl(filepath=" << python_quote((dir / "b.stl").string()) << ")\n";
    const CommandResult r = run_blender_script(script.string());
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* name : {"b.glb", "b.obj", "b.stl"}) expect_same_solid(load(dir / name), ring, name);
    const MeshStats got = mesh_stats(load(dir / "b.glb")), want = mesh_stats(ring);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got.bbox_max[k], want.bbox_max[k], 1e-5) << "Blender's GLB is Y-up";
}
