#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "core_meshes.hpp"
#include "export_test_util.hpp"
#include "fake_program.hpp"
#include "plexa-core/export/blender_bridge.hpp"
#include "plexa-core/export/export_dispatch.hpp"
#include "plexa-core/export/glb_writer.hpp"
#include "plexa-core/scene.hpp"
#include "run_program.hpp"
#include "testing_paths.hpp"

using namespace plexa;
using namespace plexa::test;
namespace kit = zarn::testkit;
namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> cube_glb() { return encode_glb(unit_cube(1), Unit::m).value(); }

// A fake Blender that records its calls; `writes` is the file it pretends to save.
struct FakeBlender {
    TempDir dir;
    fs::path program = dir / "bin/blender";
    fs::path log = dir / "calls.jsonl";

    BlenderSettings install(kit::FakeBehaviour b) {
        b.log = log;
        b.env["FAKE_STDIN"] = "ignore";
        kit::install_fake(program, b);
        return {program.string(), 60, {}};
    }
    std::vector<kit::FakeCall> calls() const { return kit::read_fake_log(log); }
};

// Temporary GLBs of this process still lying in the temp folder.
std::vector<std::string> leftover_temp_files() {
    std::vector<std::string> out;
    const std::string prefix = "plexa_blend_bridge_" + std::to_string(::getpid()) + "_";
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().string());
    return out;
}

// The temporary GLB named in an expression built by blender_python_expression.
std::string temp_path_in(const std::string& expression) {
    std::smatch m;
    std::regex_search(expression, m, std::regex(R"re(gltf\(filepath="([^"]+)"\))re"));
    return m[1];
}

// What Python makes of each literal: the UTF-8 bytes of the string in hex, one line each (or
// the error).
std::string python_values_hex(const std::vector<std::string>& literals, const TempDir& dir) {
    const fs::path script = dir / "lit.py";
    std::ofstream out(script);
    for (const std::string& literal : literals) out << "print((" << literal << ").encode('utf-8').hex())\n";
    out.close();
    return run_command("python3 " + shell_quote(script.string())).output;
}

std::string hex_of(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace

TEST(BlenderBridge, SettingsFromTheVariables) {
    const std::pair<std::optional<std::string>, std::uint64_t> timeouts[] = {
        {std::nullopt, 60}, {"", 60}, {" 30", 60}, {"30 ", 60}, {"-5", 60}, {"+", 60}, {"abc", 60},
        {"18446744073709551616", 60}, {"+30", 30}, {"30", 30}, {"0", 5}, {"3", 5}, {"601", 600},
        {"100000", 600}, {"18446744073709551615", 600},
    };
    for (const auto& [value, secs] : timeouts) EXPECT_EQ(blender_timeout_secs(value), secs) << value.value_or("unset");

    const std::pair<std::optional<std::string>, std::string> programs[] = {
        {std::nullopt, "blender"}, {"", "blender"}, {"  \t", "blender"}, {"\xE3\x80\x80", "blender"},
        {"\xff/blender", "blender"}, {" /opt/b l/blender ", " /opt/b l/blender "},
    };
    for (const auto& [value, program] : programs) EXPECT_EQ(blender_program(value), program);
}

TEST(BlenderBridge, PathsReachPythonIntact) {
    EXPECT_EQ(blender_python_expression("/tmp/a.glb", "C:\\work\\a.blend"),
              "import bpy; bpy.ops.wm.read_factory_settings(use_empty=True); "
              "bpy.ops.import_scene.gltf(filepath=\"/tmp/a.glb\"); "
              "bpy.ops.wm.save_as_mainfile(filepath=\"C:\\\\work\\\\a.blend\")");
    TempDir dir;
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\work\\a.blend", "C:\\work\\a.blend"},
        {"/tmp/it's \"quoted\"/x.blend", "/tmp/it's \"quoted\"/x.blend"},
        {"trailing\\", "trailing\\"},
        {"tab\tnew\nline\rcr\x01\x1f\x7f", "tab\tnew\nline\rcr\x01\x1f\x7f"},
        {"\xC2\x85 \xE2\x80\xA8 \xEF\xBB\xBF", "\xC2\x85 \xE2\x80\xA8 \xEF\xBB\xBF"},
        {"caf\xC3\xA9/\xE4\xB8\xAD\xE6\x96\x87/\xF0\x9F\x99\x82.blend", "caf\xC3\xA9/\xE4\xB8\xAD\xE6\x96\x87/\xF0\x9F\x99\x82.blend"},
        {"bad\xff.blend", "bad\xEF\xBF\xBD.blend"},
    };
    std::vector<std::string> literals;
    std::string expected;
    for (const auto& [path, seen] : cases) {
        literals.push_back(python_string_literal(path));
        EXPECT_EQ(literals.back().find('\n'), std::string::npos);
        expected += hex_of(seen) + "\n";
    }
    EXPECT_EQ(python_values_hex(literals, dir), expected);
    // The whole expression is Python that parses.
    const fs::path expr = dir / "expr.py";
    std::ofstream(expr) << blender_python_expression("/t/\"x\".glb", "/o/it's\\a\n.blend");
    const CommandResult parsed =
        run_command("python3 -c \"import ast,sys; ast.parse(open(sys.argv[1]).read())\" " + shell_quote(expr.string()));
    EXPECT_EQ(parsed.status, 0) << parsed.output;
}

TEST(BlenderBridge, RunsTheProgramWithFourArguments) {
    FakeBlender fake;
    TempDir out;
    const std::string first = (out / "a.blend").string(), second = (out / "b.blend").string();
    const BlenderSettings s = fake.install({.files = {{first, "BLENDER-a"}, {second, "BLENDER-b"}}});
    ASSERT_TRUE(export_blend_via_blender(cube_glb(), first, s).has_value());
    ASSERT_TRUE(export_blend_via_blender(cube_glb(), second, s).has_value());
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto args = calls[i].args();
        ASSERT_EQ(args.size(), 4u);
        EXPECT_EQ(args[0], "--background");
        EXPECT_EQ(args[1], "--factory-startup");
        EXPECT_EQ(args[2], "--python-expr");
        const std::string temp = temp_path_in(args[3]);
        EXPECT_EQ(args[3], blender_python_expression(temp, i == 0 ? first : second));
        EXPECT_EQ(fs::path(temp).parent_path(), fs::temp_directory_path());
    }
    // One process-wide counter: consecutive numbers after the same process id.
    const std::regex name(R"(plexa_blend_bridge_(\d+)_(\d+)\.glb)");
    std::smatch a, b;
    const std::string ta = temp_path_in(calls[0].args()[3]), tb = temp_path_in(calls[1].args()[3]);
    ASSERT_TRUE(std::regex_search(ta, a, name) && std::regex_search(tb, b, name));
    EXPECT_EQ(a[1], std::to_string(::getpid()));
    EXPECT_EQ(a[1], b[1]);
    EXPECT_EQ(std::stoull(b[2]), std::stoull(a[2]) + 1);
    EXPECT_TRUE(leftover_temp_files().empty());
}

TEST(BlenderBridge, RelativeOutputIsMadeAbsoluteWithItsFolder) {
    FakeBlender fake;
    TempDir work;
    const fs::path cwd = fs::current_path();
    fs::current_path(work.path);
    const std::string expected = (work.path / "out/deeper/model.blend").string();
    const BlenderSettings s = fake.install({.files = {{expected, "BLENDER"}}});
    auto r = export_blend_via_blender(cube_glb(), "out/deeper/model.blend", s);
    fs::current_path(cwd);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(fake.calls().at(0).args().at(3), blender_python_expression(temp_path_in(fake.calls()[0].args()[3]), expected));
}

TEST(BlenderBridge, Failures) {
    TempDir out;
    const std::string target = (out / "m.blend").string();
    const std::string old_file = (out / "old.blend").string();
    struct Case {
        const char* name;
        kit::FakeBehaviour fake;
        std::string path;
        std::string text;  // after "Blender .blend export failed (PROGRAM): "
    };
    const Case cases[] = {
        {"status 1: trimmed stderr", {.stdout_text = "noise", .stderr_text = "  boom\n at line 3 \n", .exit_code = 1},
         target, "boom\n at line 3"},
        {"status 1: stdout when stderr is blank", {.stdout_text = "\tonly out\n", .stderr_text = " \n", .exit_code = 2},
         target, "only out"},
        {"status 1: nothing said", {.exit_code = 1}, target, ""},
        {"status 0 without a file", {.stdout_text = "Blender quit", .stderr_text = "Traceback: no numpy.bool\n"},
         target, target + " was not written: Traceback: no numpy.bool"},
        {"status 0, an old file left as it was", {}, old_file, old_file + " was not written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(target);
        std::ofstream(old_file) << "old";
        FakeBlender fake;
        const BlenderSettings s = fake.install(c.fake);
        auto r = export_blend_via_blender(cube_glb(), c.path, s);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "Blender .blend export failed (" + s.program + "): " + c.text);
        EXPECT_TRUE(leftover_temp_files().empty());
    }
}

TEST(BlenderBridge, ProgramThatCannotStart) {
    TempDir dir;
    const std::string target = (dir / "m.blend").string();
    const std::string missing = (dir / "no/blender").string();
    auto r = export_blend_via_blender(cube_glb(), target, {missing, 60, {}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Blender executable not found for .blend export (tried: " + missing +
                             "; install Blender or set BLENDER_BIN=/path/to/blender)");

    // A bare name is looked up on PATH, and only that one program is tried.
    const char* saved = std::getenv("PATH");
    const std::string saved_path = saved ? saved : "";
    ::setenv("PATH", dir.path.c_str(), 1);
    r = export_blend_via_blender(cube_glb(), target, {"blender", 60, {}});
    ::setenv("PATH", saved_path.c_str(), 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              "Blender executable not found for .blend export (tried: blender; install Blender or set "
              "BLENDER_BIN=/path/to/blender)");

    const fs::path plain = dir / "not-executable";
    std::ofstream(plain) << "#!/bin/sh\n";
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    r = export_blend_via_blender(cube_glb(), target, {plain.string(), 60, {}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind("failed to invoke Blender bridge (" + plain.string() + "): ", 0), 0u) << r.error();

    std::ofstream(dir / "file") << "x";
    r = export_blend_via_blender(cube_glb(), (dir / "file/m.blend").string(), {missing, 60, {}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind("create output dir " + (dir / "file").string() + ": ", 0), 0u) << r.error();
    EXPECT_TRUE(leftover_temp_files().empty());
}

TEST(BlenderBridge, TimeOutStopsTheChild) {
    FakeBlender fake;
    TempDir out;
    BlenderSettings s = fake.install({.sleep = std::chrono::milliseconds(20000)});
    s.timeout_secs = blender_timeout_secs("2");
    s.timeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    auto r = export_blend_via_blender(cube_glb(), (out / "m.blend").string(), s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Blender .blend export timed out after 5s (" + s.program + ")");
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(::kill(calls[0].pid, 0), 0) << "the child is gone (killed and reaped)";
    EXPECT_TRUE(leftover_temp_files().empty());
}

TEST(BlenderBridge, DispatchUsesTheVariables) {
    FakeBlender fake;
    TempDir out;
    const std::string one = (out / "one.blend").string(), all = (out / "all.blend").string();
    fake.install({.files = {{one, "1234"}, {all, "123456"}}});
    ::setenv("BLENDER_BIN", fake.program.c_str(), 1);
    Scene scene;
    scene.parts["a"] = std::make_shared<const Mesh>(unit_cube(1));
    scene.parts["b"] = std::make_shared<const Mesh>(unit_cube(2));
    auto single = export_mesh_by_extension(scene, one);
    auto whole = export_scene(scene, all);
    ::unsetenv("BLENDER_BIN");
    ASSERT_TRUE(single.has_value()) << single.error().text();
    ASSERT_TRUE(whole.has_value()) << whole.error().text();
    EXPECT_EQ(*whole, 6u) << "the size of the file Blender wrote";
    EXPECT_EQ(fake.calls().size(), 2u);
}

// The real Blender (Debian's, through the numpy wrapper) turns our GLB into a .blend file that
// Blender itself opens again with the parts and their vertices.
TEST(BlenderBridge, RealBlenderWritesBlendFiles) {
    TempDir dir;
    const fs::path wrapper = write_blender_wrapper(dir / "blender");
    const fs::path script = dir / "scene.pp";
    std::ofstream(script) << "units(\"mm\")\nbase = box(40, 20, 5)\npost = cyl(3, 30)\n";
    const std::string blend = (dir / "out/scene.blend").string();
    auto env = kit::current_environment();
    env["BLENDER_BIN"] = wrapper.string();
    const auto run = kit::run_program({.argv = {(kit::bin_dir() / "plexa").string(), "eval", "--scene", "--out", blend,
                                                script.string()},
                                       .env = env,
                                       .timeout = std::chrono::seconds(120)});
    ASSERT_TRUE(run.ok()) << run.error << run.err << run.out;
    ASSERT_TRUE(fs::exists(blend));

    const fs::path check = dir / "check.py";
    std::ofstream(check) << "import bpy\n"
                            "for o in sorted(bpy.data.objects, key=lambda o: o.name):\n"
                            "    if o.type == 'MESH':\n"
                            "        print('OBJ', o.name, len(o.data.vertices), len(o.data.polygons))\n";
    const CommandResult r = run_blender_script(wrapper, check.string(), blend);
    ASSERT_EQ(r.status, 0) << r.output;
    // The GLB carries flat-shaded corners apart (one vertex per side); Blender keeps them so.
    EXPECT_NE(r.output.find("OBJ base 24 12"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("OBJ post "), std::string::npos) << r.output;
}
