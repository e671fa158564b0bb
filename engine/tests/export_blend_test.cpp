/*
 * Checks the bridge that saves a .blend file by running Blender on a temporary GLB: how settings
 * are read, how the Python expression is built, how the program is run and how its failures become
 * one-line errors. Most of the run tests install a fake program that logs its calls and can write
 * files, print, sleep or exit with a status; the test then looks at the result, the logged
 * arguments and the temp folder. Two tests run the real Blender, and several need python3. Some
 * tests change the current folder, PATH or BLENDER_BIN for the whole process, so they must not run
 * side by side on threads.
 */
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
#include "plexa-core/export/export_texts.hpp"
#include "plexa-core/export/glb_writer.hpp"
#include "plexa-core/scene.hpp"
#include "plexa-core/unicode.hpp"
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
    // Must stay the first member: members are initialised in order of declaration, and the two
    // paths below are built from it.
    TempDir dir;
    fs::path program = dir / "bin/blender";
    fs::path log = dir / "calls.jsonl";

    // Puts its own log path into the behaviour, so calls() reads what the installed program
    // writes. The settings returned allow 60 seconds; the time-out test overrides that.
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
    // The process id in the prefix keeps files of other test processes out of the result.
    const std::string prefix = "plexa_blend_bridge_" + std::to_string(::getpid()) + "_";
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().string());
    return out;
}

// The temporary GLB named in an expression built by blender_python_expression.
std::string temp_path_in(const std::string& expression) {
    // The capture ends at the first double quote, so this suits only paths without quotes or
    // escapes. When nothing matches, the result is an empty string.
    std::smatch m;
    std::regex_search(expression, m, std::regex(R"re(gltf\(filepath="([^"]+)"\))re"));
    return m[1];
}

// What Python makes of each literal: the UTF-8 bytes of the string in hex, one line each (or
// the error).
std::string python_values_hex(const std::vector<std::string>& literals, const TempDir& dir) {
    // Hex output keeps line breaks and control characters in a value from being confused with the
    // output's own line ends.
    const fs::path script = dir / "lit.py";
    std::ofstream out(script);
    for (const std::string& literal : literals) out << "print((" << literal << ").encode('utf-8').hex())\n";
    // Flushes the script to disk; Python might otherwise read an incomplete file.
    out.close();
    return run_command("python3 " + shell_quote(script.string())).output;
}

// Lower-case digits, as Python's bytes.hex() writes them. The loop variable is unsigned because a
// byte such as 0xC3 could be negative as a plain char and index outside the digits.
std::string hex_of(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A Python traceback of 44 lines, as Blender prints one when its glTF import raises.
std::string long_traceback() {
    // Each of the 21 "File" lines is over 100 characters long, so the text is well past the
    // 1000-byte bound that the tests check. The rising line numbers make these lines differ from
    // one another.
    std::string t = "Traceback (most recent call last):\n";
    for (int i = 0; i < 21; ++i)
        t += "  File \"/usr/share/blender/scripts/addons/io_scene_gltf2/blender/imp/gltf2_blender_node.py\", "
             "line " +
             std::to_string(30 + i) + ", in create_vnode\n    BlenderNode.create_vnode(gltf, child)\n";
    return t + "AttributeError: module 'numpy' has no attribute 'bool'.\n";
}

} // namespace

TEST(BlenderBridge, SettingsFromTheVariables) {
    // Unset or malformed values give 60, and valid ones are clamped to 5 to 600. A leading plus is
    // accepted, surrounding spaces are not. The largest 64-bit number still parses and is clamped
    // to 600, while one more overflows and counts as malformed.
    const std::pair<std::optional<std::string>, std::uint64_t> timeouts[] = {
        {std::nullopt, 60}, {"", 60}, {" 30", 60}, {"30 ", 60}, {"-5", 60}, {"+", 60}, {"abc", 60},
        {"18446744073709551616", 60}, {"+30", 30}, {"30", 30}, {"0", 5}, {"3", 5}, {"601", 600},
        {"100000", 600}, {"18446744073709551615", 600},
    };
    for (const auto& [value, secs] : timeouts) EXPECT_EQ(blender_timeout_secs(value), secs) << value.value_or("unset");

    // A blank value means the default, including one made of the three-byte ideographic space, and
    // so does one that is not valid UTF-8. Other values are kept as they are: the spaces around
    // the last path are not trimmed.
    const std::pair<std::optional<std::string>, std::string> programs[] = {
        {std::nullopt, "blender"}, {"", "blender"}, {"  \t", "blender"}, {"\xE3\x80\x80", "blender"},
        {"\xff/blender", "blender"}, {" /opt/b l/blender ", " /opt/b l/blender "},
    };
    for (const auto& [value, program] : programs) EXPECT_EQ(blender_program(value), program);
}

TEST(BlenderBridge, PathsReachPythonIntact) {
    // The backslashes are doubled twice in this text, once for Python and once for C++: one
    // backslash in the path is two in the expression and four here.
    EXPECT_EQ(blender_python_expression("/tmp/a.glb", "C:\\work\\a.blend"),
              std::string(export_text::blender_numpy_bool) +
                  "import bpy; bpy.ops.wm.read_factory_settings(use_empty=True); "
                  "bpy.ops.import_scene.gltf(filepath=\"/tmp/a.glb\"); "
                  "bpy.ops.wm.save_as_mainfile(filepath=\"C:\\\\work\\\\a.blend\")");
    TempDir dir;
    // Each pair is the path given and the string Python should end up with. They differ only in
    // the last one, where a byte that is not valid UTF-8 arrives as the replacement character.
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
        // A raw line break inside an ordinary Python string literal would be a syntax error.
        EXPECT_EQ(literals.back().find('\n'), std::string::npos);
        expected += hex_of(seen) + "\n";
    }
    EXPECT_EQ(python_values_hex(literals, dir), expected);
    // The whole expression is Python that parses.
    const fs::path expr = dir / "expr.py";
    // The unnamed stream is destroyed at the end of this statement, so the file is closed before
    // Python opens it.
    std::ofstream(expr) << blender_python_expression("/t/\"x\".glb", "/o/it's\\a\n.blend");
    const CommandResult parsed =
        run_command("python3 -c \"import ast,sys; ast.parse(open(sys.argv[1]).read())\" " + shell_quote(expr.string()));
    EXPECT_EQ(parsed.status, 0) << parsed.output;
}

// The alias numpy.bool appears only where numpy lacks it, as numpy 1.24 does.
TEST(BlenderBridge, NumpyBoolRestoredOnlyWhereMissing) {
    const struct {
        const char* name;
        const char* module; // the numpy.py that Python finds first
        const char* seen;
    } cases[] = {
        {"removed alias", "def __getattr__(name):\n    raise AttributeError(name)\n", "builtin bool"},
        {"numpy's own bool", "class bool_:\n    pass\nbool = bool_\n", "<class 'numpy.bool_'>"},
        {"no numpy", "raise ImportError('no numpy here')\n", "no numpy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // PYTHONPATH comes before the installed packages in Python's search, so this module is
        // imported even where a real numpy exists.
        std::ofstream(dir / "numpy.py") << c.module;
        // The script is the bridge's own snippet followed by a print. The print relies on the
        // snippet leaving the name numpy bound, with None when the import fails.
        std::ofstream(dir / "check.py")
            << export_text::blender_numpy_bool
            << "print('no numpy' if numpy is None else 'builtin bool' if numpy.bool is bool "
               "else numpy.bool)\n";
        const CommandResult r = run_command("PYTHONPATH=" + shell_quote(dir.path.string()) + " python3 " +
                                            shell_quote((dir / "check.py").string()));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, std::string(c.seen) + "\n");
    }
}

// Blender's output becomes one line of bounded length that keeps its end.
TEST(BlenderBridge, OutputDetailIsOneBoundedLine) {
    // Lines are trimmed, blank ones dropped and the rest joined with " | ". Besides the usual line
    // ends, the Unicode line separator, form feed and vertical tab also end a line.
    const std::pair<std::string, std::string> short_cases[] = {
        {"", ""},
        {" \n\t\r\n", ""},
        {"  boom\n at line 3 \n", "boom | at line 3"},
        {"a\r\nb\r\n\r\n   \nc", "a | b | c"},
        {"x\xE2\x80\xA8y\fz\vw", "x | y | z | w"},
        {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& [text, detail] : short_cases) EXPECT_EQ(blender_output_detail(text), detail) << text;

    // A long traceback: whole lines from its end, after "... | ".
    const std::string joined = blender_output_detail(long_traceback());
    EXPECT_LE(joined.size(), 1000u);
    // No line of the traceback is longer than about 120 characters, so a result under 800 would
    // mean that another line had still fitted.
    EXPECT_GT(joined.size(), 800u) << "as many lines as fit";
    EXPECT_EQ(joined.rfind("... | ", 0), 0u) << joined;
    EXPECT_TRUE(joined.ends_with(" | AttributeError: module 'numpy' has no attribute 'bool'.")) << joined;
    EXPECT_EQ(joined.find('\n'), std::string::npos);
    // Skips "... | ", which is six characters long.
    const std::string kept = joined.substr(6);
    EXPECT_TRUE(kept.starts_with("File \"") || kept.starts_with("BlenderNode."))
        << "a whole line first: " << kept;

    // One line longer than the bound by itself: its end, cut at the start of a character.
    std::string wide = "start ";
    // Two bytes for each of 800 characters, so with the words at both ends the line is 1610 bytes
    // long.
    for (int i = 0; i < 800; ++i) wide += "\xC3\xA9";
    wide += " end";
    const std::string cut = blender_output_detail("first line\n" + wide);
    EXPECT_LE(cut.size(), 1000u);
    // The bound may fall in the middle of a two-byte character, so a little less than 1000 is
    // allowed. With three bytes of dots, four of " end" and whole characters between them, the
    // length is odd: 7 + 2 * 496 = 999.
    EXPECT_GE(cut.size(), 998u);
    EXPECT_EQ(cut.rfind("...\xC3\xA9", 0), 0u);
    EXPECT_TRUE(cut.ends_with("\xC3\xA9 end"));
    EXPECT_TRUE(is_valid_utf8(cut));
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
        // The name of the temporary file is not known beforehand, so it is read out of the logged
        // expression. Rebuilding the expression from it and comparing the whole then checks
        // everything else.
        const std::string temp = temp_path_in(args[3]);
        EXPECT_EQ(args[3], blender_python_expression(temp, i == 0 ? first : second));
        EXPECT_EQ(fs::path(temp).parent_path(), fs::temp_directory_path());
    }
    // One process-wide counter: consecutive numbers after the same process id.
    const std::regex name(R"(plexa_blend_bridge_(\d+)_(\d+)\.glb)");
    std::smatch a, b;
    // Named strings are needed because a match holds iterators into the text it searched; a
    // temporary would be gone before a and b are read.
    const std::string ta = temp_path_in(calls[0].args()[3]), tb = temp_path_in(calls[1].args()[3]);
    ASSERT_TRUE(std::regex_search(ta, a, name) && std::regex_search(tb, b, name));
    EXPECT_EQ(a[1], std::to_string(::getpid()));
    EXPECT_EQ(a[1], b[1]);
    EXPECT_EQ(std::stoull(b[2]), std::stoull(a[2]) + 1);
    // Also holds after success: the bridge removes its GLB once the program has ended.
    EXPECT_TRUE(leftover_temp_files().empty());
}

TEST(BlenderBridge, RelativeOutputIsMadeAbsoluteWithItsFolder) {
    FakeBlender fake;
    TempDir work;
    const fs::path cwd = fs::current_path();
    fs::current_path(work.path);
    // The folders out and deeper do not exist yet, so the bridge has to create them before the
    // fake can write there.
    const std::string expected = (work.path / "out/deeper/model.blend").string();
    const BlenderSettings s = fake.install({.files = {{expected, "BLENDER"}}});
    auto r = export_blend_via_blender(cube_glb(), "out/deeper/model.blend", s);
    // Goes back before the first ASSERT, which would leave the test early and keep later tests in
    // a folder that is about to be removed.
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
        // An empty text means that the message ends right after the colon and space.
        std::string text;  // after "Blender .blend export failed (PROGRAM): "
    };
    const Case cases[] = {
        {"status 1: trimmed stderr",
         {.stdout_text = "noise", .stderr_text = "  boom\n at line 3 \n", .exit_code = 1},
         target,
         "boom | at line 3"},
        {"status 1: stdout when stderr is blank",
         {.stdout_text = "\tonly out\n", .stderr_text = " \n", .exit_code = 2},
         target,
         "only out"},
        {"status 1: nothing said", {.exit_code = 1}, target, ""},
        {"status 0 without a file",
         {.stdout_text = "Blender quit",
          .stderr_text = "Traceback (most recent call last):\r\n  File \"x.py\"\r\n"},
         target,
         target + " was not written: Traceback (most recent call last): | File \"x.py\""},
        {"status 0, an old file left as it was", {}, old_file, old_file + " was not written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(target);
        // Written afresh before each case, so in the last one the output file exists before the
        // program runs. The fake exits with 0 and does not touch it, and the export must still
        // fail: a file that is merely present is no proof of success.
        std::ofstream(old_file) << "old";
        FakeBlender fake;
        const BlenderSettings s = fake.install(c.fake);
        auto r = export_blend_via_blender(cube_glb(), c.path, s);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "Blender .blend export failed (" + s.program + "): " + c.text);
        // The temporary GLB has to be removed on failure too.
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
    // Copied because the setenv call below may invalidate the pointer that getenv returned. The
    // pointer is null when PATH is unset.
    const std::string saved_path = saved ? saved : "";
    ::setenv("PATH", dir.path.c_str(), 1);
    // PATH now holds only the temporary folder, which contains no blender, so one installed on the
    // machine cannot be found. The old value is put back before the ASSERT can leave the test.
    r = export_blend_via_blender(cube_glb(), target, {"blender", 60, {}});
    ::setenv("PATH", saved_path.c_str(), 1);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              "Blender executable not found for .blend export (tried: blender; install Blender or set "
              "BLENDER_BIN=/path/to/blender)");

    const fs::path plain = dir / "not-executable";
    std::ofstream(plain) << "#!/bin/sh\n";
    // The file exists but has no execute permission, which must be reported differently from a
    // missing program. The reason after the prefix comes from the system, so only the prefix is
    // compared.
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    r = export_blend_via_blender(cube_glb(), target, {plain.string(), 60, {}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind("failed to invoke Blender bridge (" + plain.string() + "): ", 0), 0u) << r.error();

    std::ofstream(dir / "file") << "x";
    // A folder cannot be created where a plain file has that name. The program is missing as well,
    // so getting the folder's error shows that the folder is dealt with first.
    r = export_blend_via_blender(cube_glb(), (dir / "file/m.blend").string(), {missing, 60, {}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rfind("create output dir " + (dir / "file").string() + ": ", 0), 0u) << r.error();
    EXPECT_TRUE(leftover_temp_files().empty());
}

TEST(BlenderBridge, TimeOutStopsTheChild) {
    FakeBlender fake;
    TempDir out;
    BlenderSettings s = fake.install({.sleep = std::chrono::milliseconds(20000)});
    // The value 2 is raised to the minimum of 5, which is the number the message must show. The
    // wait itself is cut to 300 ms by the separate timeout below, so the test need not take five
    // seconds.
    s.timeout_secs = blender_timeout_secs("2");
    s.timeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    auto r = export_blend_via_blender(cube_glb(), (out / "m.blend").string(), s);
    // Well under the fake's sleep of 20 seconds, so passing means that the bridge did not wait for
    // the program to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Blender .blend export timed out after 5s (" + s.program + ")");
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 1u);
    // Signal 0 sends nothing and only asks whether the process exists. A killed child that had not
    // been waited for would still be found.
    EXPECT_NE(::kill(calls[0].pid, 0), 0) << "the child is gone (killed and reaped)";
    EXPECT_TRUE(leftover_temp_files().empty());
}

TEST(BlenderBridge, DispatchUsesTheVariables) {
    FakeBlender fake;
    TempDir out;
    const std::string one = (out / "one.blend").string(), all = (out / "all.blend").string();
    // The returned settings are ignored on purpose here: the export must find the program through
    // BLENDER_BIN.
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
    // The fake writes "123456" to this path, hence six bytes.
    EXPECT_EQ(*whole, 6u) << "the size of the file Blender wrote";
    EXPECT_EQ(fake.calls().size(), 2u);
}

// A failing Blender's traceback reaches the user as one ERR line.
TEST(BlenderBridge, CommandLineReportsOneErrLine) {
    FakeBlender fake;
    // No exit code is given and no file is listed, so the program ends with status 0 without
    // output, and the message must say that the file was not written.
    fake.install({.stderr_text = long_traceback()});
    TempDir dir;
    // Changes a copy that is passed to the child, so nothing in this process has to be restored.
    auto env = kit::current_environment();
    env["BLENDER_BIN"] = fake.program.string();
    const auto run = kit::run_program(
        {.argv = {(kit::bin_dir() / "plexa").string(), "eval", "--out", (dir / "m.blend").string(), "-"},
         .env = env,
         .stdin_text = "a = box(1)\n"});
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.exit_code, 1);
    // The first line break is the last character, so the whole traceback was folded into one line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(run.err.rfind("ERR: export failed: ", 0), 0u) << run.err;
    // The expected end is built with the same function the bridge's messages are checked against
    // above, so this test covers the way through the command line rather than the shortening
    // itself.
    EXPECT_TRUE(run.err.ends_with(" was not written: " + blender_output_detail(long_traceback()) + "\n"))
        << run.err;
}

// The real Blender that install-deps installs, found on PATH as a user has it, turns our GLB
// into a .blend file that Blender itself opens again with the parts and their vertices.
TEST(BlenderBridge, RealBlenderWritesBlendFiles) {
    TempDir dir;
    const fs::path script = dir / "scene.pp";
    std::ofstream(script) << "units(\"mm\")\nbase = box(40, 20, 5)\npost = cyl(3, 30)\n";
    const std::string blend = (dir / "out/scene.blend").string();
    auto env = kit::current_environment();
    // Without the variable the program name falls back to "blender", which is then looked up on
    // PATH.
    env.erase("BLENDER_BIN");
    const auto run = kit::run_program(
        {.argv = {(kit::bin_dir() / "plexa").string(), "eval", "--scene", "--out", blend, script.string()},
         .env = env,
         .timeout = std::chrono::seconds(120)});
    ASSERT_TRUE(run.ok()) << run.error << run.err << run.out;
    ASSERT_TRUE(fs::exists(blend));

    const fs::path check = dir / "check.py";
    // Prints one line for each mesh object with its name, vertex count and face count. Sorting by
    // name keeps the output in a stable order.
    std::ofstream(check) << "import bpy\n"
                            "for o in sorted(bpy.data.objects, key=lambda o: o.name):\n"
                            "    if o.type == 'MESH':\n"
                            "        print('OBJ', o.name, len(o.data.vertices), len(o.data.polygons))\n";
    const CommandResult r = run_blender_script(check.string(), blend);
    ASSERT_EQ(r.status, 0) << r.output;
    // The GLB carries flat-shaded corners apart (one vertex per side); Blender keeps them so.
    EXPECT_NE(r.output.find("OBJ base 24 12"), std::string::npos) << r.output;
    // Only the presence of the second part is checked; its counts depend on how finely the
    // cylinder is divided.
    EXPECT_NE(r.output.find("OBJ post "), std::string::npos) << r.output;
}

// Blender runs with its own folder first and without virtual environments' bin folders, so
// that it takes its own Python whatever python3 the caller's PATH finds first.
TEST(BlenderBridge, SearchPathPutsBlenderFirstAndLeavesVirtualEnvironmentsOut) {
    TempDir dir;
    fs::create_directories(dir / "venv/bin");
    // A pyvenv.cfg beside the bin folder is what marks a Python virtual environment; the plain
    // folder has none and must stay on the path.
    std::ofstream(dir / "venv/pyvenv.cfg") << "home = /usr/bin\n";
    fs::create_directories(dir / "plain/bin");
    fs::create_directories(dir / "app");
    std::ofstream(dir / "app/blender") << "#!/bin/sh\n";
    fs::permissions(dir / "app/blender", fs::perms::owner_all);
    fs::create_directories(dir / "links");
    fs::create_symlink(dir / "app/blender", dir / "links/blender");
    // The app folder is made canonical because the temp folder itself may be reached through a
    // link, and the expected result holds the resolved path.
    const std::string venv = (dir / "venv/bin").string(), plain = (dir / "plain/bin").string(),
                      app = fs::canonical(dir / "app").string(), links = (dir / "links").string();
    // In the first case the link in links leads to app, so app comes first although PATH never
    // named it, and links keeps its place. In the second, app is already on PATH and moves to the
    // front instead of appearing twice. In the last there is no program folder to add.
    const struct {
        const char* name;
        std::string program, path, expected;
    } cases[] = {
        {"found on PATH behind a virtual environment", "blender", venv + ":" + plain + ":" + links + ":/usr/bin",
         app + ":" + plain + ":" + links + ":/usr/bin"},
        {"given with its folder, already on PATH", (dir / "app/blender").string(), "/usr/bin:" + app + ":" + venv,
         app + ":/usr/bin"},
        {"not found: only the virtual environment goes", "blender-missing", venv + ":/usr/bin", "/usr/bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(blender_search_path(c.program, c.path), c.expected);
    }
}

// The real Blender, started from a shell whose virtual environment is active (its bin first on
// PATH and no numpy in it), still writes the .blend file.
TEST(BlenderBridge, RealBlenderFromAVirtualEnvironment) {
    TempDir dir;
    const CommandResult venv = run_command("python3 -m venv --without-pip " + shell_quote((dir / "venv").string()));
    ASSERT_EQ(venv.status, 0) << venv.output;
    const fs::path script = dir / "cube.plx";
    std::ofstream(script) << "units(\"mm\")\nc = box(10)\n";
    const std::string blend = (dir / "x.blend").string();
    auto env = kit::current_environment();
    env.erase("BLENDER_BIN");
    // These two settings reproduce what activating the environment does in a shell, so its python3
    // is the first one on PATH.
    env["VIRTUAL_ENV"] = (dir / "venv").string();
    env["PATH"] = (dir / "venv/bin").string() + ":" + env["PATH"];
    const auto run = kit::run_program({.argv = {(kit::bin_dir() / "plexa").string(), "eval", script.string(), "--out", blend},
                                       .env = env,
                                       .timeout = std::chrono::seconds(120)});
    ASSERT_TRUE(run.ok()) << run.error << run.err << run.out;
    EXPECT_TRUE(fs::exists(blend));
}
