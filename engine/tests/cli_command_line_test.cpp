// The plexa program: subcommands, options, reference texts, ERR lines and exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "run_program.hpp"
#include "temp_dir.hpp"
#include "testing_paths.hpp"

namespace {

using testing::HasSubstr;
using testing::MatchesRegex;
using zarn::testkit::RunResult;

// Starts the built program as a child process: argv[0] is the binary in the build's bin directory
// and the given arguments follow it in order. Without stdin text the child is handed an empty
// string, so a command that reads its script from stdin gets an empty script.
RunResult plexa(std::vector<std::string> args, std::string stdin_text = "") {
    zarn::testkit::RunOptions o;
    o.argv = {(zarn::testkit::bin_dir() / "plexa").string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.stdin_text = std::move(stdin_text);
    o.timeout = std::chrono::seconds(20);
    return zarn::testkit::run_program(o);
}

// The extracted copy of a reference text, kept beside the code.
std::string text_file(const std::string& name) {
    // The wanted texts come from the source tree while the program comes from the build tree, so
    // editing a text without rebuilding the program makes the two differ here.
    return zarn::testkit::read_file(zarn::testkit::source_dir() / "engine/plexa-lang/texts" / name);
}

// The file holds "{}" where the version goes. Those 2 characters become the 5 of "0.4.4", so the
// 912 bytes checked below stand for a file of 909. If the marker is absent, find gives npos and
// replace throws std::out_of_range. The version must change here together with the version rows in
// the table below.
std::string usage() {
    std::string u = text_file("usage.txt");
    u.replace(u.find("{}"), 2, "0.4.4");
    return u;
}

// What one run must give. expect_run compares all three members exactly, so it suits only output
// without an elapsed time; reports that carry one are matched by pattern in the tests.
struct Outcome {
    int code;
    std::string out;
    std::string err;
};

// ASSERT_TRUE leaves only this helper, not the calling test, so a table loop goes on to its next
// row even when the program could not be started. The three EXPECTs each report on their own.
void expect_run(const std::vector<std::string>& args, const Outcome& want, const std::string& in = "") {
    const RunResult r = plexa(args, in);
    ASSERT_TRUE(r.started) << r.error;
    std::string joined;
    // Brackets keep empty and blank arguments visible in a failure message: eval, --size and an
    // empty string print as [eval][--size][].
    for (const auto& a : args) joined += "[" + a + "]";
    EXPECT_EQ(r.exit_code, want.code) << joined;
    EXPECT_EQ(r.out, want.out) << joined;
    EXPECT_EQ(r.err, want.err) << joined;
}

TEST(PlexaCli, ReferenceTextsByteForByte) {
    ASSERT_EQ(usage().size(), 912u);
    // The grammar keeps each rule on its own line (GBNF ends a rule at a line break outside
    // parentheses): two comment lines, then blank lines and "name ::= ..." lines, all CR LF.
    const std::string gbnf = text_file("pipe_gbnf.txt");
    ASSERT_EQ(gbnf.size(), 2090u);
    // at is the start of the current line and n its index. Each step moves at past the CR LF just
    // found, so when no further CR LF exists, at stands right behind the last one.
    std::size_t rules = 0, at = 0;
    for (std::size_t n = 0, end; (end = gbnf.find("\r\n", at)) != std::string::npos; at = end + 2, ++n) {
        const std::string line = gbnf.substr(at, end - at);
        // The split is on CR LF only, so a line feed left inside a line is one that lacks its
        // carriage return.
        EXPECT_EQ(line.find('\n'), std::string::npos);
        if (n < 2) {
            EXPECT_EQ(line.rfind("# ", 0), 0u) << line;
        } else if (!line.empty()) {
            // MatchesRegex must match the whole line, so a rule continued on an indented second
            // line fails here instead of being counted.
            EXPECT_THAT(line, MatchesRegex("[a-z-]+ +::= .*")) << line;
            ++rules;
        }
    }
    EXPECT_EQ(at, gbnf.size()) << "a CR LF after the last line";
    EXPECT_EQ(rules, 25u);
    // Usage is printed as it is, while each spec text gets one line feed more than its file has.
    // The rows also fix which argument wins: a topic beats --gbnf, --gbnf beats --dialect, and the
    // later of two topics is used. Topic names are trimmed and matched in any case, so " Scene "
    // finds scene, and "normals" is a second name for uv. After -V the remaining arguments are not
    // judged, not even an unknown flag.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{}, usage()},
        {{"help"}, usage()},
        {{"--help", "x"}, usage()},
        {{"-h"}, usage()},
        {{"version"}, "plexa 0.4.4\n"},
        {{"--version"}, "plexa 0.4.4\n"},
        {{"-V", "--bogus", "more"}, "plexa 0.4.4\n"},
        {{"spec"}, text_file("pipe_reference.txt") + "\n"},
        {{"spec", "-d", "compact"}, text_file("dsl_reference.txt") + "\n"},
        {{"spec", "--dialect", "DSL"}, text_file("dsl_reference.txt") + "\n"},
        {{"spec", "--gbnf"}, text_file("pipe_gbnf.txt") + "\n"},
        {{"spec", "--gbnf", "--dialect", "compact"}, text_file("pipe_gbnf.txt") + "\n"},
        {{"spec", "--gbnf", "scene"}, text_file("topic_scene.txt") + "\n"},
        {{"spec", " Scene "}, text_file("topic_scene.txt") + "\n"},
        {{"spec", "--topic", "remesh"}, text_file("topic_remesh.txt") + "\n"},
        {{"spec", "-t", "uv"}, text_file("topic_uv.txt") + "\n"},
        {{"spec", "normals"}, text_file("topic_uv.txt") + "\n"},
        {{"spec", "CURVES"}, text_file("topic_curves.txt") + "\n"},
        {{"spec", "deform"}, text_file("topic_deform.txt") + "\n"},
        {{"spec", "--topic", "uv", "--topic", "deform"}, text_file("topic_deform.txt") + "\n"},
    };
    for (const auto& c : cases) expect_run(c.args, {0, c.out, ""});
    // The grammar file ends in its own CR LF and the program adds a line feed, hence the three
    // closing characters. The tab is written as a backslash and a t in the grammar, not as a tab
    // character.
    EXPECT_THAT(plexa({"spec", "--gbnf"}).out, testing::EndsWith("ws         ::= [ \\t]*\r\n\n"));
}

TEST(PlexaCli, SpecUsageErrors) {
    // Messages name the long option even when the short one was typed, and they quote the topic in
    // lower case: "UVS" is reported as 'uvs'. A lone "-" is an unknown flag here, whereas eval
    // takes it as the script on stdin.
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"spec", "uvs"}, "ERR: unknown spec topic 'uvs' (valid: deform, curves, uv, remesh, scene)\n"},
        {{"spec", "UVS"}, "ERR: unknown spec topic 'uvs' (valid: deform, curves, uv, remesh, scene)\n"},
        {{"spec", "scene", "extra"}, "ERR: unexpected argument 'extra' for `plexa spec`. Run `plexa --help`.\n"},
        {{"spec", "--topic", "uv", "extra"}, "ERR: unexpected argument 'extra' for `plexa spec`. Run `plexa --help`.\n"},
        {{"spec", "-"}, "ERR: unknown flag '-' for `plexa spec`. Run `plexa --help`.\n"},
        {{"spec", "--json"}, "ERR: unknown flag '--json' for `plexa spec`. Run `plexa --help`.\n"},
        {{"spec", "--topic"}, "ERR: --topic requires value (deform|curves|uv|remesh|scene)\n"},
        {{"spec", "-d"}, "ERR: --dialect requires value (pipe|compact)\n"},
        {{"spec", "-d", "lua"}, "ERR: unknown dialect 'lua' (use 'pipe' or 'compact')\n"},
    };
    // Exit code 2 marks a command line that was refused; a script that cannot be read or fails
    // gives 1. Nothing may reach stdout in these cases.
    for (const auto& c : cases) expect_run(c.args, {2, "", c.err});
}

TEST(PlexaCli, RunUsageErrors) {
    // Subcommand names are case-sensitive and dialect names are not trimmed, unlike spec topics.
    // The long --size value is 2^64, one more than an unsigned 64-bit integer can hold, and it
    // gets the same message as text that is no number. In the row with "-" and a file name, the
    // "-" already counts as the one script.
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"Eval"}, "ERR: unknown subcommand 'Eval'. Run `plexa --help`.\n"},
        {{"eval", "--help"}, "ERR: unknown flag '--help'. Run `plexa --help`.\n"},
        {{"eval", "-d"}, "ERR: --dialect requires value (pipe|compact)\n"},
        {{"eval", "-u"}, "ERR: --unit requires value (m|cm|mm|um|in|ft)\n"},
        {{"eval", "-o"}, "ERR: --out requires path\n"},
        {{"eval", "--render"}, "ERR: --render requires PNG path\n"},
        {{"eval", "--draw"}, "ERR: --draw requires SVG path\n"},
        {{"eval", "--size"}, "ERR: --size requires pixel integer\n"},
        {{"eval", "--view"}, "ERR: --view requires value (quad|front|back|right|left|top|iso)\n"},
        {{"eval", "--size", "12px"}, "ERR: invalid --size '12px': expected positive integer\n"},
        {{"eval", "--size", "-5"}, "ERR: invalid --size '-5': expected positive integer\n"},
        {{"eval", "--size", ""}, "ERR: invalid --size '': expected positive integer\n"},
        {{"eval", "--size", "+"}, "ERR: invalid --size '+': expected positive integer\n"},
        {{"eval", "--size", "18446744073709551616"},
         "ERR: invalid --size '18446744073709551616': expected positive integer\n"},
        {{"eval", "--dialect", " pipe"}, "ERR: unknown dialect ' pipe' (use 'pipe' or 'compact')\n"},
        {{"eval", "--unit", "yard"}, "ERR: unknown unit 'yard' (valid: m, cm, mm, um, in, ft)\n"},
        {{"eval", "-", "extra.plexa"}, "ERR: unexpected extra input file 'extra.plexa' (only one script file is accepted)\n"},
        // The first bad argument ends the walk.
        {{"eval", "--bogus", "--size", "x"}, "ERR: unknown flag '--bogus'. Run `plexa --help`.\n"},
        // render and draw need their output before the script is read (the file does not exist).
        {{"render", "/nonexistent/script.plexa"}, "ERR: `plexa render` requires `--out preview.png`\n"},
        {{"draw", "--render", "x.png", "/nonexistent/script.plexa"}, "ERR: `plexa draw` requires `--out blueprint.svg`\n"},
    };
    // Code 2 also proves the order in the last two rows: had the missing script been opened first,
    // the run would have ended with code 1 and a "cannot read" message.
    for (const auto& c : cases) expect_run(c.args, {2, "", c.err});
}

TEST(PlexaCli, ScriptErrorsAsTextAndJson) {
    // With --json a script error moves to stdout as an object and stderr stays empty; without it,
    // the same message goes to stderr behind "ERR: ". The exit code is 1 both ways.
    expect_run({"eval", "--json"}, {1, "{\"error\":\"line 1: unexpected character '$'\",\"ok\":false}\n", ""}, "$");
    expect_run({"eval"}, {1, "", "ERR: line 1: unexpected character '$'\n"}, "$");
    expect_run({"eval", "-", "--json"}, {1, "{\"error\":\"line 3: unknown identifier 'q'\",\"ok\":false}\n", ""},
               "a = 1\n\nb = \"x\" q");
    // A value option takes the next argument even when it starts with "-".
    expect_run({"eval", "--view", "--json"}, {1, "", "ERR: line 1: unexpected character '$'\n"}, "$");
}

TEST(PlexaCli, CompactDialect) {
    // The script uses CR LF line ends and a comment line, and both must be accepted. A box of size
    // 1 centred at z = 5 spans 4.5 to 5.5, as the bbox below shows, and V=8 shows that the numbers
    // after the comma add no second box.
    RunResult r = plexa({"eval", "-d", "compact"}, "new a box 1 1 1 @ 0 0 5, 3 0 0\r\n# done\r\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The elapsed time differs from run to run, so the report is matched as a pattern and cannot
    // go through expect_run.
    EXPECT_THAT(r.out, MatchesRegex("OK \\[[0-9.]+ms\\] parts=1\n- a: V=8 F=6 WT=ok NM=0 B=0 g=0 vol=1.000 "
                                    "bbox=\\[-0.50,-0.50,4.50\\]\\.\\.\\[0.50,0.50,5.50\\] size=.*"));
    // "DSL" is accepted as a name of the compact dialect, but the axis inside the script is
    // case-sensitive: x would do, X is refused.
    expect_run({"eval", "--dialect", "DSL"}, {1, "", "ERR: line 2: mir: invalid axis 'X' (usage: mir ID x|y|z)\n"},
               "box a 1 1 1\nmir a X\n");
    expect_run({"eval", "-d", "b", "--json"},
               {1, "{\"error\":\"line 1: unknown part 'ghost' (existing parts: none)\",\"ok\":false}\n", ""},
               "mov ghost 1 2 3");
}

TEST(PlexaCli, ReadFailures) {
    zarn::testkit::TempDir dir("plexa-cli");
    // The byte 0xFF occurs in no valid UTF-8 text, so reading fails before the script is parsed.
    const auto bad = dir.write("bad.plexa", "a = '\xff'");
    const auto missing = (dir / "missing.plexa").string();
    expect_run({"eval", missing}, {1, "", "ERR: cannot read '" + missing + "': No such file or directory\n"});
    // Unlike a script error, a read failure stays plain text on stderr even under --json, so a
    // caller that expects an object must also check the exit code and stderr.
    expect_run({"eval", "--json", bad.string()},
               {1, "", "ERR: cannot read '" + bad.string() + "': stream did not contain valid UTF-8\n"});
    expect_run({"eval", "--json"}, {1, "", "ERR: stdin read failed: stream did not contain valid UTF-8\n"}, "a = '\xff'");
    expect_run({"eval", dir.path().string()}, {1, "", "ERR: cannot read '" + dir.path().string() + "': Is a directory\n"});
}

TEST(PlexaCli, SuccessfulRuns) {
    zarn::testkit::TempDir dir("plexa-cli");
    const auto script = dir.write("s.plexa", "h = 2\n# comment\n");
    RunResult r = plexa({"eval", script.string()});
    EXPECT_EQ(r.exit_code, 0);
    // Assignments and comments alone make no part, and a script without parts still succeeds.
    EXPECT_THAT(r.out, MatchesRegex("OK \\[[0-9]+\\.[0-9][0-9]ms\\] parts=0\n"));
    EXPECT_EQ(r.err, "");

    // The unit is matched in any case and reported in lower case. The suffix appears here, while
    // the run above, without --unit, has none.
    r = plexa({"eval", "--unit", "MM", "-"}, "");
    EXPECT_THAT(r.out, MatchesRegex("OK \\[[0-9.]+ms\\] parts=0 unit=mm\n"));

    r = plexa({"eval", "--json", "--no-strict"}, "x = [i for i in range(3)]");
    EXPECT_EQ(r.exit_code, 0);
    // The elapsed time is a JSON number and may carry an exponent, so the pattern allows "e" and
    // "-". The text member repeats the plain report without its line feed.
    EXPECT_THAT(r.out, MatchesRegex("\\{\"ok\":true,\"elapsed_ms\":[0-9.e-]+,\"parts\":\\{\\},\"diff\":\"\",\"warnings\":\\[\\],"
                                    "\"text\":\"OK \\[[0-9.]+ms\\] parts=0\"\\}\n"));
    // --size 0 is accepted while reading the arguments.
    EXPECT_EQ(plexa({"eval", "--size", "0", "--size", "+12"}, "").exit_code, 0);
}

TEST(PlexaCli, OutputFailuresComeAfterTheRunAndSkipTheReport) {
    zarn::testkit::TempDir dir("plexa-cli");
    const std::string glb = (dir / "m.glb").string();
    // An empty script runs without error, so the failure comes from the export alone. Empty stdout
    // shows that the OK report is held back until the outputs are written.
    expect_run({"eval", "--out", glb}, {1, "", "ERR: export failed: scene has no parts to export\n"}, "");
    expect_run({"eval", "--json", "--out", glb}, {1, "", "ERR: export failed: scene has no parts to export\n"}, "");
    // With --scene the export reports through another message with its own prefix, so the two
    // wordings must be kept apart.
    expect_run({"eval", "--scene", "-o", glb}, {1, "", "ERR: scene export failed: operation failed: cannot export empty scene to GLB\n"}, "");
    expect_run({"render", "--out", (dir / "p.png").string()}, {1, "", "ERR: render failed: scene has no parts to export\n"}, "");
    // The script failed: no output is attempted, the script's error is reported.
    expect_run({"eval", "--out", glb}, {1, "", "ERR: line 1: unexpected character '$'\n"}, "$");
    // All the export runs above share this path, so the check also shows that none of the failed
    // exports left a file behind.
    EXPECT_FALSE(std::filesystem::exists(glb));
}

TEST(PlexaCli, StrictnessDecidesTheExitCode) {
    // Two copies of a box of size 1 set 0.5 apart share half their width, and union=false leaves
    // them as two separate shells in one part.
    const std::string overlapping = "a = box(1) | array(2, (0.5, 0, 0), union=false)";
    RunResult r = plexa({"eval", "--no-strict"}, overlapping);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_THAT(r.out, HasSubstr("\nWARN: part 'a' has overlapping/self-intersecting shells (2 components; use union=true)\n"));
    // The object says ok is false while the exit code is 0: under --no-strict the warning shows in
    // the report but does not fail the run.
    r = plexa({"eval", "--no-strict", "--json"}, overlapping);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_THAT(r.out, testing::StartsWith("{\"ok\":false,"));
    // Strict (the default): the commit itself refuses the part, so the run fails.
    expect_run({"eval"},
               {1, "",
                "ERR: invariant violation on 'a': overlapping/self-intersecting multi-shell mesh (2 components overlap; "
                "use union=true or separate instances) (auto-rolled back)\n"},
               overlapping);
}

TEST(PlexaCli, OutputsInOrderWithTheFirstFailureLast) {
    zarn::testkit::TempDir dir("plexa-cli");
    const std::string glb = (dir / "m.glb").string(), png = (dir / "p.png").string(), svg = (dir / "b.svg").string();
    const std::string script = "a = box(1)\nb = sphere(0.5) | move(2, 0, 0)";
    // The server's form: every part as a node, the 2x2 preview at 640 px, the blueprint of all parts.
    RunResult r = plexa({"eval", "--no-strict", "--scene", "--out", glb, "--render", png, "--size", "640", "--view",
                         "quad", "--draw", svg, "-"},
                        script);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, testing::StartsWith("OK ["));
    for (const auto& f : {glb, png, svg}) EXPECT_TRUE(std::filesystem::exists(f)) << f;
    // A PNG starts with an 8-byte signature, then the header chunk's length and type at 4 bytes
    // each, so the width lies at bytes 16 to 19, high byte first: 0x0280 is 640. The size check
    // keeps substr from throwing on a short file. The expected string is given its length because
    // its leading zero bytes would otherwise end it at once.
    const std::string png_bytes = zarn::testkit::read_file(png);
    ASSERT_GE(png_bytes.size(), 24u);
    EXPECT_EQ(png_bytes.substr(16, 4), std::string("\0\0\x02\x80", 4));  // width 640

    // A bad view is only found by the preview: the model file is written, the blueprint and the
    // report are not.
    std::filesystem::remove(glb);
    // The first run left these files, so without the removal the checks below could not tell which
    // run wrote them. The preview file may stay, since its existence is not checked again.
    std::filesystem::remove(svg);
    expect_run({"eval", "--out", glb, "--view", "side", "--render", png, "--draw", svg},
               {1, "", "ERR: render failed: operation failed: unknown render view 'side' (expected quad|front|back|right|left|top|iso)\n"},
               script);
    EXPECT_TRUE(std::filesystem::exists(glb));
    EXPECT_FALSE(std::filesystem::exists(svg));

    // For --out a "-" does not mean stdout; it is taken as a path without a usable extension.
    expect_run({"eval", "--out", "-"},
               {1, "", "ERR: export failed: operation failed: unsupported export extension '.' (supported: .glb, .obj, "
                       ".stl, .3mf, .step, .blend)\n"},
               script);

    // render and draw run the script like eval and print the report; --render also sets the preview.
    const std::string small = (dir / "s.png").string();
    r = plexa({"render", "--render", small, "--size", "0"}, script);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, testing::StartsWith("OK ["));
    EXPECT_EQ(zarn::testkit::read_file(small).substr(16, 4), std::string("\0\0\0\x80", 4));  // clamped to 128
    // The blueprint was removed and not written by the failed run, so reading it back proves that
    // draw wrote it.
    r = plexa({"draw", "-o", svg}, script);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(zarn::testkit::read_file(svg), HasSubstr("<svg"));
    // Under render, --out names the preview, never a model file.
    r = plexa({"render", "--out", (dir / "model.glb").string()}, script);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The first byte of a PNG is 0x89 and the letters follow it, so the comparison starts at byte
    // 1. The .glb extension does not change the format.
    EXPECT_EQ(zarn::testkit::read_file(dir / "model.glb").substr(1, 3), "PNG");
}

} // namespace
