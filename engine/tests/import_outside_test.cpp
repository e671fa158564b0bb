// Files that other programs wrote load as those programs read them: assimp (Debian's
// assimp-utils) and Blender (Debian's, from PATH) convert our GLB back to the same solid, and
// glTF Transform's files (npm) read as Blender reads them.
#include <gtest/gtest.h>

#include <sstream>

#include "core_meshes.hpp"
#include "export_test_util.hpp"
#include "plexa-core/export/export_texts.hpp"
#include "plexa-core/export/glb_writer.hpp"
#include "plexa-core/import/model_import.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "testing_paths.hpp"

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

// GLB files of glTF Transform (testing/npm/make-glb-cases.mjs: strips, fans, sparse and quantized
// positions, compression, a material without a mesh), all of which the validator passes: plexa
// reads the same solid as Blender does, and refuses by name what it does not decode.
TEST(ImportOutside, GltfTransformFilesReadAsBlenderReadsThem) {
    TempDir dir;
    const std::string script = (zarn::testkit::source_dir() / "testing/npm/make-glb-cases.mjs").string();
    const CommandResult made = run_command("node " + shell_quote(script) + " " + shell_quote(dir.path.string()));
    ASSERT_EQ(made.status, 0) << made.output;
    const std::vector<std::string> readable = {"strip.glb", "fan.glb", "sparse.glb", "quantized-int16.glb",
                                               "quantized-int8.glb"};
    const std::pair<std::string, std::string> refused[] = {
        {"draco.glb", "GLB requires extensions plexa does not decode: KHR_draco_mesh_compression"},
        {"meshopt.glb", "GLB requires extensions plexa does not decode: EXT_meshopt_compression"},
        {"textured-no-mesh.glb", "GLB holds no mesh"},
    };
    std::vector<std::filesystem::path> files;
    for (const std::string& name : readable) files.push_back(dir / name);
    for (const auto& r : refused) files.push_back(dir / r.first);
    const CommandResult valid = validate_gltf(files);
    ASSERT_EQ(valid.status, 0) << valid.output;

    // Blender's reading: the signed volume and face count of everything it imports.
    const std::filesystem::path volumes = dir / "volumes.py";
    std::ofstream(volumes) << export_text::blender_numpy_bool
                           << "import bpy, bmesh, sys\n"
                              "for path in sys.argv[sys.argv.index('--') + 1:]:\n"
                              "    bpy.ops.wm.read_factory_settings(use_empty=True)\n"
                              "    bpy.ops.import_scene.gltf(filepath=path)\n"
                              "    bm = bmesh.new()\n"
                              "    for ob in bpy.context.scene.objects:\n"
                              "        if ob.type == 'MESH':\n"
                              "            m = ob.data.copy()\n"
                              "            m.transform(ob.matrix_world)\n"
                              "            bm.from_mesh(m)\n"
                              "    print('VOLUME', path.rsplit('/', 1)[-1], repr(bm.calc_volume(signed=True)), len(bm.faces))\n";
    std::vector<std::string> args;
    for (const std::string& name : readable) args.push_back((dir / name).string());
    const CommandResult blender = run_blender_script(volumes.string(), "", args);
    ASSERT_EQ(blender.status, 0) << blender.output;
    for (const std::string& name : readable) {
        SCOPED_TRACE(name);
        const std::size_t at = blender.output.find("VOLUME " + name + " ");
        ASSERT_NE(at, std::string::npos) << blender.output;
        std::istringstream line(blender.output.substr(at + 8 + name.size()));
        double volume = 0;
        std::size_t faces = 0;
        line >> volume >> faces;
        const MeshStats got = mesh_stats(load(dir / name));
        EXPECT_TRUE(got.watertight);
        EXPECT_TRUE(got.consistent_winding);
        EXPECT_EQ(got.tris, faces);
        EXPECT_NEAR(got.volume, volume, 1e-6 * volume);
    }
    for (const auto& [name, text] : refused) {
        Scene s;
        auto r = load_asset(s, (dir / name).string(), std::nullopt);
        EXPECT_EQ(r ? std::string("a mesh") : r.error(), text) << name;
    }
}
