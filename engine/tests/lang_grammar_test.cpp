// The grammar the command line prints (--gbnf), for grammar-constrained generation: llama.cpp
// parses it, the engine's scripts are sentences of it, and scripts sampled from it run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "grammar_check.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"
#include "testing_paths.hpp"

namespace {

namespace kit = zarn::testkit;
namespace fs = std::filesystem;
namespace test = plexa::test;
using testing::HasSubstr;

// A rule whose alternatives go on over lines that begin with "|": a line break ends a GBNF rule
// outside parentheses, so llama.cpp takes the "|" for the start of the next rule.
const char* const kContinuedRule = "root ::= \"a\"\r\n     | \"b\"\r\n";

kit::RunResult plexa_eval_file(const fs::path& file) {
    kit::RunOptions o;
    o.argv = {(kit::bin_dir() / "plexa").string(), "eval", "--no-strict", file.string()};
    o.timeout = std::chrono::seconds(30);
    return kit::run_program(o);
}

// Scripts with the statement forms and calls that the reference texts name.
const std::pair<const char*, const char*> kReferenceExamples[] = {
    {"statements", "# statements, locals, scalars and del\n"
                   "units(\"mm\")\n"
                   "w = 40; h = w / 2\n"
                   "_tool = cyl(4, 30, segs=24)\n"
                   "plate = box(w, h, 5) | cut(_tool, at=(10, 0, 0))\n"
                   "  | bevel(\"vertical\", 1.5, segs=2)\n"
                   "spare = sphere(3)\n"
                   "del(\"spare\")\n"},
    {"macros, comprehensions and math",
     "def post(r=2, hgt=10) = cyl(r, hgt, segs=16) | align_z0(0)\n"
     "posts = [post(1 + i * 0.5) | move(i * 8, 0, 0) for i in range(4)]\n"
     "angle = atan2(1, 2) * 180 / pi + sqrt(16) - abs(-2) + sin(0) + cos(0) + tan(0) + asin(0) + acos(1) + "
     "atan(0)\n"
     "base = box(40, 10, 2) | rot(0, 0, angle) | scale(1, 1, 1) | align(\"z\", \"min\", 0)\n"
     "pin = post() | on(base)\n"},
    {"primitives",
     "ring = torus(20, 4) | mat(\"steel\", color=(0.7, 0.7, 0.75), metallic=0.9, roughness=0.3)\n"
     "tubeish = pipe(10, 8, 30) | color(0.2, 0.4, 0.8)\n"
     "cup = cone(10, 14, 20, segs=32) | shell(1.5, open_top=true)\n"
     "lathe = revolve([(0, 0), (10, 0), (12, 5), (6, 20), (0, 20)], segs=32)\n"
     "wheel = gear(24, m=2, h=6, bore=5)\n"
     "screw = thread(4, 5, 1.5, 6)\n"
     "label = text3d('ZARN', height=8, depth=2)\n"},
    {"curves and profiles",
     "path = bezier([(0, 0, 0), (20, 0, 10), (40, 20, 10)], segs=24)\n"
     "rail = nurbs([(0, 0, 0), (10, 10, 0), (20, 0, 5), (30, 10, 5)], degree=3, segs=32)\n"
     "wire = tube(path, r=1.5)\n"
     "arch = arc_tube(center=(0, 0, 0), rx=20, rz=15, start=-90, end=90, r=2)\n"
     "frame = extrude2d([(0, 0), (30, 0), (30, 20), (0, 20)], 0, 4,\n"
     "                  holes=[[(5, 5), (10, 5), (10, 10), (5, 10)]])\n"
     "shoe = loft([(0, [(-5, -5), (5, -5), (5, 5), (-5, 5)]), (10, [(-3, -3), (3, -3), (3, 3), (-3, 3)])])\n"
     "band = sweep([(-1, -1), (1, -1), (1, 1), (-1, 1)], rail, scale_end=0.5, twist=30.0)\n"},
    {"operations",
     "bar = box(40, 4, 4) | deform(\"bend\", axis=\"x\", angle=45, subdivs=8)\n"
     "twisted = box(4, 4, 40) | deform(\"twist\", axis=\"z\", angle=90)\n"
     "tapered = box(10, 10, 30) | deform(\"taper\", axis=\"z\", factor=0.5)\n"
     "hollow = box(20, 20, 10) | solidify(1.0, offset=-1.0, open_top=false)\n"
     "blob = sphere(10) | subsurf(levels=1) | decimate(ratio=0.5) | smooth(angle=35, weighted=true)\n"
     "facet = box(5) | flat() | unwrap(angle=45, margin=0.01)\n"
     "half = sphere(8) | bisect(normal=(0, 0, 1), offset=0.0, clear_inner=false) | remesh(voxel_size=0.0)\n"
     "lid = box(30, 30, 4) | inset(\"top\", 2, depth=0.5) | extrude(\"top\", 1)\n"
     "spokes = cyl(1, 10, segs=8) | radial(6, r=10, axis=\"z\")\n"
     "row = box(2) | array(5, (4, 0, 0)) | mirror(\"x\")\n"
     "both = box(10) | add(sphere(6), at=(5, 0, 0)) | intersect(box(12))\n"
     "gap = clearance(both, row)\n"
     "area = section(both, 0)\n"},
    {"a comment at the end of the text, with no line break after it", "a = box(1) # done"},
};

TEST(PrintedGrammar, LlamaCppParsesIt) {
    kit::TempDir dir("plexa-grammar");
    const fs::path printed = dir.write("printed.gbnf", test::printed_grammar());
    const fs::path continued = dir.write("continued.gbnf", kContinuedRule);
    const kit::RunResult r = test::run_llama_cpp_grammar({printed.string(), continued.string()});
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(printed.string() + ": ok\n"));
    EXPECT_THAT(r.out,
                HasSubstr(continued.string() + ": refused: error parsing grammar: expecting name at |"));
}

TEST(PrintedGrammar, TheEnginesScriptsAreSentencesOfIt) {
    std::vector<std::pair<std::string, std::string>> scripts;
    for (const auto& e : fs::directory_iterator(kit::source_dir() / "engine/tests/data/templates"))
        if (e.path().extension() == ".pxp")
            scripts.emplace_back(e.path().filename().string(), kit::read_file(e.path()));
    ASSERT_EQ(scripts.size(), 14u);
    kit::TempDir dir("plexa-grammar");
    for (const auto& [name, script] : kReferenceExamples) {
        // Each is a script that runs: the grammar must describe the language, not just itself.
        const kit::RunResult ran = plexa_eval_file(dir.write("example.pp", script));
        EXPECT_TRUE(ran.ok()) << name << ": " << ran.err;
        scripts.emplace_back(name, script);
    }
    test::expect_sentences_of_printed_grammar(test::GrammarMatcher::Lark, scripts);
    test::expect_sentences_of_printed_grammar(test::GrammarMatcher::LlamaCpp, scripts);
}

// Neither matcher is a mere yes-sayer, and the Lark form's reader refuses what llama.cpp refuses.
TEST(PrintedGrammar, TheMatchersRejectWhatTheGrammarDoesNot) {
    kit::TempDir dir("plexa-grammar");
    const fs::path grammar = dir.write("pipe.gbnf", test::printed_grammar());
    const char* const non_sentences[] = {
        "a = box(1) |\n", "a = = 1\n",     "a = box(1\n",
        "a = box(1))\n",  "def f( = 1\n",  "a = [1 for i in range(3)\n",
        "a = 'open\n",    "a = 1 b = 2\n", "a = box(1) | frobnicate()\n",
    };
    std::vector<std::string> files;
    for (std::size_t i = 0; i < std::size(non_sentences); ++i)
        files.push_back(dir.write("bad-" + std::to_string(i) + ".pp", non_sentences[i]).string());
    for (const bool lark : {true, false}) {
        std::vector<std::string> args = {lark ? "match" : "--match", grammar.string()};
        args.insert(args.end(), files.begin(), files.end());
        const kit::RunResult r = lark ? test::run_gbnf_tool(args) : test::run_llama_cpp_grammar(args);
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        for (std::size_t i = 0; i < files.size(); ++i)
            EXPECT_THAT(r.out, HasSubstr(files[i] + ": rejected"))
                << (lark ? "Lark: " : "llama.cpp: ") << non_sentences[i];
    }

    const kit::RunResult refused =
        test::run_gbnf_tool({"match", dir.write("continued.gbnf", kContinuedRule).string(), files[0]});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_THAT(refused.out, HasSubstr("grammar refused: expecting name at line 2: '| \"b\""));
}

// What the header promises: a text the grammar generates has no syntax error. The samples are
// derived from the printed rules, llama.cpp's matcher confirms that each is a sentence of them,
// and they are built to run (the interpreter evaluates as it reads, so a failing value would
// hide the syntax after it): each must run to its end.
TEST(PrintedGrammar, SampledScriptsRunWithoutSyntaxErrors) {
    kit::TempDir dir("plexa-grammar");
    const fs::path grammar = dir.write("pipe.gbnf", test::printed_grammar());
    constexpr int kSamples = 80;
    const kit::RunResult sampled = test::run_gbnf_tool(
        {"sample", grammar.string(), (dir / "samples").string(), std::to_string(kSamples), "20261227"});
    ASSERT_TRUE(sampled.ok()) << sampled.out << sampled.err;
    std::vector<fs::path> files;
    std::vector<std::string> names;
    for (int k = 0; k < kSamples; ++k) {
        files.push_back(dir / "samples" / ("sample-" + std::to_string(k) + ".pp"));
        names.push_back(files.back().filename().string());
    }
    test::expect_sentences(test::GrammarMatcher::LlamaCpp, grammar, files, names);
    for (const fs::path& file : files) {
        const kit::RunResult r = plexa_eval_file(file);
        EXPECT_TRUE(r.ok()) << file.filename() << ": " << r.err << "\n" << kit::read_file(file);
    }
}

} // namespace
