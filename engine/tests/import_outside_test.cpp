// Files that other programs wrote load as those programs read them: assimp (Debian's
// assimp-utils) and Blender (Debian's, from PATH) convert our GLB back to the same solid, and
// glTF Transform's files (npm) read as Blender reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "core_meshes.hpp"
#include "export_test_util.hpp"
#include "import_fixtures.hpp"
#include "plexa-core/export/export_texts.hpp"
#include "plexa-core/export/glb_writer.hpp"
#include "plexa-core/import/model_import.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/boolean/shell_overlap.hpp"
#include "plexa-core/volume.hpp"
#include "run_program.hpp"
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

// Each shell's signed volume, smallest first.
std::vector<double> sorted_shell_volumes(const Mesh& m) {
    std::vector<double> out = shell_volumes(m);
    std::sort(out.begin(), out.end());
    return out;
}

// Blender's files of separate objects, one of them inside out, and of a hollow whose cavity was
// modelled facing outward: every format comes back with each shell facing outward, the cavity
// inward. Its export of an empty and a camera holds no mesh.
TEST(ImportOutside, BlenderShellsComeBackOneByOne) {
    TempDir dir;
    const std::filesystem::path script = dir / "scenes.py";
    std::ofstream(script) << "import bpy, bmesh\n"
                             "out = " << python_quote(dir.path.string()) << "\n"
                             "def cube(size, at, flip):\n"
                             "    bpy.ops.mesh.primitive_cube_add(size=size, location=at)\n"
                             "    if flip:\n"
                             "        bm = bmesh.new()\n"
                             "        bm.from_mesh(bpy.context.active_object.data)\n"
                             "        bmesh.ops.reverse_faces(bm, faces=bm.faces)\n"
                             "        bm.to_mesh(bpy.context.active_object.data)\n"
                             "def export(stem):\n"
                             "    bpy.ops.export_scene.gltf(filepath=out + '/' + stem + '.glb', export_format='GLB')\n"
                             "    bpy.ops.wm.obj_export(filepath=out + '/' + stem + '.obj')\n"
                             "    bpy.ops.export_mesh.stl(filepath=out + '/' + stem + '.stl')\n"
                             "bpy.ops.wm.read_factory_settings(use_empty=True)\n"
                             "cube(1, (0, 0, 0), False)\n"
                             "cube(2, (5, 0, 0), True)\n"
                             "export('apart')\n"
                             "bpy.ops.wm.read_factory_settings(use_empty=True)\n"
                             "cube(2, (0, 0, 0), False)\n"
                             "cube(1, (0, 0, 0), False)\n"
                             "export('hollow')\n"
                             "bpy.ops.wm.read_factory_settings(use_empty=True)\n"
                             "bpy.ops.object.empty_add()\n"
                             "bpy.ops.object.camera_add()\n"
                             "bpy.ops.export_scene.gltf(filepath=out + '/nothing.glb', export_format='GLB')\n";
    const CommandResult r = run_blender_script(script.string());
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* ext : {".glb", ".obj", ".stl"}) {
        SCOPED_TRACE(ext);
        const std::vector<double> apart = sorted_shell_volumes(load(dir / (std::string("apart") + ext)));
        ASSERT_EQ(apart.size(), 2u);
        EXPECT_NEAR(apart[0], 1, 1e-5);
        EXPECT_NEAR(apart[1], 8, 1e-5);
        const Mesh hollow = load(dir / (std::string("hollow") + ext));
        const std::vector<double> shells = sorted_shell_volumes(hollow);
        ASSERT_EQ(shells.size(), 2u);
        EXPECT_NEAR(shells[0], -1, 1e-5);
        EXPECT_NEAR(shells[1], 8, 1e-5);
        EXPECT_NEAR(mesh_stats(hollow).signed_volume, 7, 1e-5);
    }
    Scene s;
    auto nothing = load_asset(s, (dir / "nothing.glb").string(), std::nullopt);
    EXPECT_EQ(nothing ? std::string("a mesh") : nothing.error(), "GLB holds no mesh");
}

// assimp's OBJ of a glTF scene whose nodes mirror a cube (what it writes leaves the mirrored
// copies inside out): every copy comes back outward, the scene's volume whole.
TEST(ImportOutside, AssimpObjOfMirroredNodes) {
    TempDir dir;
    Bytes bin;
    for (int k = 0; k < 8; ++k) bin = bin + f32s({float(k & 1), float((k >> 1) & 1), float((k >> 2) & 1)});
    bin = bin + u16s({0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5});
    // Volumes 1, 1, 2 and 1: mirrored in x, in y with twice the height, and in all three axes.
    const std::string doc =
        R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0,1,2,3]}],)"
        R"("nodes":[{"mesh":0},{"mesh":0,"translation":[4,0,0],"scale":[-1,1,1]},)"
        R"({"mesh":0,"translation":[0,4,0],"scale":[1,-1,2]},{"mesh":0,"translation":[0,0,6],"scale":[-1,-1,-1]}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
        R"("accessors":[{"bufferView":0,"componentType":5126,"count":8,"type":"VEC3","min":[0,0,0],"max":[1,1,1]},)"
        R"({"bufferView":1,"componentType":5123,"count":36,"type":"SCALAR"}],)"
        R"("bufferViews":[{"buffer":0,"byteLength":96},{"buffer":0,"byteOffset":96,"byteLength":72}],)"
        R"("buffers":[{"byteLength":168}]})";
    write_bytes(dir / "mirrored.glb", make_glb(doc, bin));
    const CommandResult r = run_command("assimp export " + shell_quote((dir / "mirrored.glb").string()) + " " +
                                        shell_quote((dir / "mirrored.obj").string()) + " -fobj");
    ASSERT_EQ(r.status, 0) << r.output;
    const Mesh back = load(dir / "mirrored.obj");
    const std::vector<double> shells = sorted_shell_volumes(back);
    ASSERT_EQ(shells.size(), 4u);
    for (double v : shells) EXPECT_GT(v, 0);
    EXPECT_NEAR(mesh_stats(back).signed_volume, 5, 1e-5);
}

// GLB files of glTF Transform (testing/npm/make-glb-cases.mjs: strips, fans, sparse and quantized
// positions, compression, a material without a mesh, instancing), all of which the validator
// passes: plexa reads the same solid as Blender does, and refuses by name what it does not decode.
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
    files.push_back(dir / "instanced.glb");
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

    // Instancing (Debian's Blender does not read it): the four boxes the script placed, volume 30.
    const MeshStats instanced = mesh_stats(load(dir / "instanced.glb"));
    EXPECT_EQ(instanced.tris, 48u);
    EXPECT_EQ(instanced.components, 4u);
    EXPECT_TRUE(instanced.watertight);
    EXPECT_NEAR(instanced.volume, 30, 1e-5);
}

// Blender's 32-gon cylinder (its caps fanned by a diagonal through the centre, the corners rounded
// to floats) minus a coaxial 32-gon hole: the hole's corners lie on the diagonals, so the points
// where the hole's edges meet the caps and where the diagonals meet the hole's sides are one point
// apart from rounding. Written as floats and joined by position, as every STL reader does, the
// result is one closed solid: no repeated corner, every edge between exactly two facets.
TEST(ImportOutside, BlenderCylinderWithACoaxialHoleIsClosedInFloats) {
    TempDir dir;
    const std::filesystem::path script = dir / "cylinder.py";
    std::ofstream(script) << "import bpy\n"
                             "bpy.ops.wm.read_factory_settings(use_empty=True)\n"
                             "bpy.ops.mesh.primitive_cylinder_add(vertices=32, radius=10, depth=20)\n"
                             "bpy.ops.export_mesh.stl(filepath=" << python_quote((dir / "cylinder.stl").string()) << ")\n";
    const CommandResult made = run_blender_script(script.string());
    ASSERT_EQ(made.status, 0) << made.output;
    std::ofstream(dir / "hole.pp") << "units(\"mm\")\nc = load(" << python_quote((dir / "cylinder.stl").string())
                                   << ")\nr = c | cut(cyl(3, 30, segs=32))\n";
    const auto r = zarn::testkit::run_program(
        {.argv = {(zarn::testkit::bin_dir() / "plexa").string(), "eval", "--strict", "--out",
                  (dir / "r.stl").string(), (dir / "hole.pp").string()},
         .timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(r.ok()) << r.err << r.out;

    const std::vector<std::uint8_t> stl = read_bytes(dir / "r.stl");
    ASSERT_GE(stl.size(), 84u);
    const std::uint32_t facets = le32(&stl[80]);
    ASSERT_EQ(stl.size(), 84u + 50u * facets);
    std::map<std::array<float, 3>, std::uint32_t> index;
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> edge_faces;
    std::size_t repeated = 0;
    for (std::uint32_t f = 0; f < facets; ++f) {
        std::array<std::uint32_t, 3> v{};
        for (int k = 0; k < 3; ++k) {
            std::array<float, 3> p;
            std::memcpy(p.data(), &stl[84 + 50 * f + 12 + 12 * k], 12);
            v[k] = index.emplace(p, static_cast<std::uint32_t>(index.size())).first->second;
        }
        if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) ++repeated;
        for (int k = 0; k < 3; ++k) ++edge_faces[std::minmax(v[k], v[(k + 1) % 3])];
    }
    // Every vertex of the result keeps a position of its own, at least the weld distance (1e-6 of
    // the 30 mm the boolean is measured in) from every other.
    const std::size_t at = r.out.find("- r: V=");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(index.size(), std::strtoul(r.out.c_str() + at + 7, nullptr, 10)) << r.out;
    std::vector<std::array<float, 3>> points;
    for (const auto& [p, i] : index) points.push_back(p);
    double closest = 1e9;
    for (std::size_t i = 0; i < points.size(); ++i)
        for (std::size_t j = i + 1; j < points.size(); ++j) {
            double d2 = 0;
            for (int k = 0; k < 3; ++k) d2 += (double(points[i][k]) - points[j][k]) * (double(points[i][k]) - points[j][k]);
            closest = std::min(closest, std::sqrt(d2));
        }
    EXPECT_GT(closest, 3e-5);
    EXPECT_EQ(repeated, 0u);
    std::size_t not_two = 0;
    for (const auto& [e, n] : edge_faces) not_two += n != 2;
    EXPECT_EQ(not_two, 0u);

    const CommandResult admesh = run_command("admesh " + shell_quote((dir / "r.stl").string()));
    EXPECT_EQ(admesh.status, 0) << admesh.output;
    const auto count = [&](const std::string& label) {
        const std::size_t at = admesh.output.find(label);
        if (at == std::string::npos) return -1L;
        const std::size_t colon = admesh.output.find(':', at);
        return colon == std::string::npos ? -1L : std::strtol(admesh.output.c_str() + colon + 1, nullptr, 10);
    };
    EXPECT_EQ(count("Number of parts"), 1) << admesh.output;
    for (const char* clean : {"Degenerate facets", "Edges fixed", "Facets removed", "Facets added"})
        EXPECT_EQ(count(clean), 0) << clean << "\n" << admesh.output;

    // OpenCASCADE's check of the STEP file, which joins the vertices by position as well.
    const auto step = zarn::testkit::run_program(
        {.argv = {(zarn::testkit::bin_dir() / "plexa").string(), "eval", "--strict", "--out",
                  (dir / "r.step").string(), (dir / "hole.pp").string()},
         .timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(step.ok()) << step.err << step.out;
    const CommandResult occt =
        run_command(shell_quote(std::string(ZARN_TEST_BIN_DIR) + "/read-step") + " " + shell_quote((dir / "r.step").string()));
    EXPECT_NE(occt.output.find("solids=1 "), std::string::npos) << occt.output;
    EXPECT_NE(occt.output.find("valid=1"), std::string::npos) << occt.output;
}
