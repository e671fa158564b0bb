// Engine runs: the two `plexa eval` processes on one temporary script, their arguments, the error
// texts of every way they fail, the output checks, the run limit, and the script file removed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "plexa/engine_runs.hpp"
#include "plexa/plexa_texts.hpp"
#include "support/plexa_rig.hpp"
#include "support/run_async.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testkit::FakeBehaviour;

// The parts lie apart along x so that an exported mesh shows which of them it holds: small is 2
// wide around x = 20 and spans 19 to 21, well away from big.
constexpr std::string_view kTwoParts = "units(\"mm\")\n"
                                       "big = box(10, 10, 10)\n"
                                       "small = box(2, 2, 2, at=(20, 0, 0))";

// The engine path is read from the environment at the moment of the call, so a test that wants the
// fake engine must install it before building the job.
PlexaRunJob job_in(const fs::path& dir, std::string script) {
    return PlexaRunJob{std::getenv("ZARN_PLEXA_BIN"),
                       std::move(script),
                       dir / "m.glb",
                       dir / "m.stl",
                       dir / "m.png",
                       dir / "m.svg"};
}

// The bytes are copied with memcpy because an offset into a string need not be aligned for a
// 32-bit read. There is no bounds check: the caller must know that at + 4 lies within the bytes.
std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

float le_float(const std::string& bytes, std::size_t at) {
    float v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

TEST(PlexaRuns, RealEngineWritesSceneFilesAndTheLastPartAsStl) {
    test::PlexaRig rig;
    const PlexaRunJob job = job_in(rig.root(), std::string(kTwoParts));
    ASSERT_TRUE(test::run_async(run_plexa_on_thread(job)).has_value());
    for (const auto& file : {job.glb_path, job.png_path, job.svg_path, job.stl_path})
        EXPECT_GT(fs::file_size(file), 0u) << file;
    // The STL run writes only the script's last part: one box of 12 triangles around x = 20.
    const std::string stl = testkit::read_file(job.stl_path);
    // A binary STL has an 80-byte header, a 4-byte triangle count and 50 bytes per triangle, so 12
    // triangles take 84 + 600 = 684 bytes. This has to be an ASSERT, because the reads below rely
    // on the size.
    ASSERT_EQ(stl.size(), 84u + 12u * 50u);
    EXPECT_EQ(le32(stl, 80), 12u);
    for (std::size_t t = 0; t < 12; ++t)
        for (std::size_t corner = 0; corner < 3; ++corner) {
            // A triangle record starts with a 12-byte normal, followed by three corners of three
            // floats, x first. For t = 1 and corner = 2 the offset is 84 + 50 + 12 + 24 = 170.
            const float x = le_float(stl, 84 + t * 50 + 12 + corner * 12);
            EXPECT_GE(x, 19.0f);
            EXPECT_LE(x, 21.0f);
        }
    // The first byte of a PNG signature is 0x89, so the letters start at index 1.
    EXPECT_EQ(testkit::read_file(job.png_path).substr(1, 3), "PNG");
    EXPECT_TRUE(rig.leftovers().empty());
}

TEST(PlexaRuns, BothRunsGetTheirArgumentsWithoutAShell) {
    test::PlexaRig rig;
    const fs::path engine = rig.install_fake();
    // The space in the folder name would split the output paths into several words if a shell took
    // part in starting the engine.
    const PlexaRunJob job = job_in(rig.root() / "out dir", std::string(kTwoParts));
    fs::create_directories(rig.root() / "out dir");
    ASSERT_TRUE(run_plexa_script_blocking(job).has_value());
    auto calls = testkit::read_fake_log(rig.log());
    ASSERT_EQ(calls.size(), 2u);
    // The order in which the two runs reach the log is not fixed. The scene run has 14 arguments
    // and the STL run 5, so the longer list is put first before the exact comparisons.
    if (calls[0].args().size() < calls[1].args().size()) std::swap(calls[0], calls[1]);
    // Both runs take the script as their last argument. Comparing this one path with both lists
    // shows that they share a single temporary file.
    const std::string script = calls[0].args().back();
    EXPECT_THAT(fs::path(script).filename().string(),
                testing::MatchesRegex("zarn_plexa_[0-9a-f]{32}\\.plexa"));
    EXPECT_EQ(fs::path(script).parent_path(), rig.temp_dir());
    EXPECT_EQ(calls[0].argv[0], engine.string());
    EXPECT_EQ(calls[0].args(),
              (std::vector<std::string>{"eval", "--no-strict", "--scene", "--out", job.glb_path.string(),
                                        "--render", job.png_path.string(), "--size", "640", "--view", "quad",
                                        "--draw", job.svg_path.string(), script}));
    EXPECT_EQ(calls[1].args(),
              (std::vector<std::string>{"eval", "--no-strict", "--out", job.stl_path.string(), script}));
    EXPECT_EQ(calls[0].stdin_text, "");
    // The temporary script is already deleted here, so its text is checked through the copies the
    // rig kept, one for each run.
    ASSERT_EQ(rig.kept_scripts().size(), 2u);
    EXPECT_EQ(rig.kept_scripts()[0], kTwoParts);
    EXPECT_TRUE(rig.leftovers().empty());
}

// Each case: what the fake does in both runs, and the result.
struct FailureCase {
    const char* name;
    FakeBehaviour fake;
    std::string expected; // "" for success
};

TEST(PlexaRuns, FailuresGiveTheRunsTexts) {
    test::PlexaRig rig;
    const fs::path out = rig.root();
    const std::string glb = (out / "m.glb").string(), png = (out / "m.png").string(),
                      stl = (out / "m.stl").string();
    // The byte 0xFF cannot occur in UTF-8, so the error text must carry U+FFFD (EF BF BD) in its
    // place.
    const std::string invalid_utf8 = "bad \xff byte";
    // Both runs get the same fake behaviour, so in the exit-code cases both fail. Expecting
    // kScriptFailed and not kStlFailed pins down that the GLB run's error takes precedence.
    const std::vector<FailureCase> cases = {
        {"stderr wins, the GLB run's text",
         {.stdout_text = "out", .stderr_text = "  ERR: line 2: boom\n", .exit_code = 1},
         fill_template(plexa_text::kScriptFailed, {"1", "ERR: line 2: boom"})},
        {"stdout when stderr is empty",
         {.stdout_text = "\nonly on stdout \n", .exit_code = 1},
         fill_template(plexa_text::kScriptFailed, {"1", "only on stdout"})},
        {"usage error code",
         {.stderr_text = "usage", .exit_code = 2},
         fill_template(plexa_text::kScriptFailed, {"2", "usage"})},
        {"invalid UTF-8 replaced",
         {.stderr_text = invalid_utf8, .exit_code = 1},
         fill_template(plexa_text::kScriptFailed, {"1", "bad \xEF\xBF\xBD byte"})},
        {"no STL although both exited 0",
         {.exit_code = 0, .files = {{glb, "g"}, {png, "p"}}},
         std::string(plexa_text::kOutputsMissing)},
        {"no PNG",
         {.exit_code = 0, .files = {{glb, "g"}, {stl, "s"}}},
         std::string(plexa_text::kOutputsMissing)},
        {"no SVG is fine", {.exit_code = 0, .files = {{glb, "g"}, {png, "p"}, {stl, "s"}}}, ""},
    };
    for (const auto& c : cases) {
        // Files from the previous case would satisfy the output check. The "no STL" case writes
        // m.png, for example, and with that left in place the "no PNG" case would wrongly succeed.
        for (const char* f : {"m.glb", "m.png", "m.stl", "m.svg"}) fs::remove(out / f);
        rig.install_fake({{"FAKE_PLEXA_REAL", ""}}, c.fake);
        const PlexaRunResult r = run_plexa_script_blocking(job_in(out, "x = box(1, 1, 1)"));
        if (c.expected.empty()) {
            EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error();
        } else {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error(), c.expected) << c.name;
        }
        EXPECT_TRUE(rig.leftovers().empty()) << c.name;
    }
}

// The two steps are called directly with a script the test wrote itself, because the combined run
// reports one error and would hide the STL run's own text.
TEST(PlexaRuns, EachRunsOwnTexts) {
    test::PlexaRig rig;
    const fs::path script = rig.root() / "s.plexa";
    testkit::write_file(script, "x = 1");
    rig.install_fake({{"FAKE_PLEXA_REAL", ""}}, {.stdout_text = "said on stdout", .exit_code = 1});
    const fs::path engine = std::getenv("ZARN_PLEXA_BIN");
    // The STL run shows standard error only, so its detail may be empty.
    auto stl = run_plexa_stl_export(engine, rig.root() / "m.stl", script);
    ASSERT_FALSE(stl.has_value());
    EXPECT_EQ(stl.error(), fill_template(plexa_text::kStlFailed, {"1", ""}));
    auto glb =
        run_plexa_eval(engine, rig.root() / "m.glb", rig.root() / "m.png", rig.root() / "m.svg", script);
    ASSERT_FALSE(glb.has_value());
    // The fake is the same as for the STL run above, but with standard error empty this run falls
    // back to standard output for its detail.
    EXPECT_EQ(glb.error(), fill_template(plexa_text::kScriptFailed, {"1", "said on stdout"}));

    const fs::path missing = rig.root() / "no-such-engine";
    auto not_started =
        run_plexa_eval(missing, rig.root() / "m.glb", rig.root() / "m.png", rig.root() / "m.svg", script);
    ASSERT_FALSE(not_started.has_value());
    // Filling the template with an empty detail leaves its fixed wording as a prefix. That works
    // only while the detail slot stands at the end of the template.
    EXPECT_THAT(not_started.error(), testing::StartsWith(fill_template(plexa_text::kCliStartFailed, {""})));
    EXPECT_THAT(not_started.error(), HasSubstr("No such file"));
    auto stl_not_started = run_plexa_stl_export(missing, rig.root() / "m.stl", script);
    ASSERT_FALSE(stl_not_started.has_value());
    EXPECT_THAT(stl_not_started.error(),
                testing::StartsWith(fill_template(plexa_text::kStlStartFailed, {""})));
}

TEST(PlexaRuns, ScriptWithoutPartsFailsAtTheExportWithTheEnginesMessage) {
    test::PlexaRig rig;
    // The script does build a box, but under a name with a leading underscore, and the engine then
    // reports the scene as empty.
    const PlexaRunResult r =
        run_plexa_script_blocking(job_in(rig.root(), "units(\"mm\")\n_x = box(1, 1, 1)"));
    ASSERT_FALSE(r.has_value());
    // The GLB run's text (the scene export), which the route answers with 400.
    EXPECT_EQ(r.error(), fill_template(plexa_text::kScriptFailed, {"1", ""}) + "ERR: scene export failed: " +
                             "operation failed: cannot export empty scene to GLB");
    EXPECT_THAT(r.error(), HasSubstr(plexa_text::kSyntaxErrorMark));
    EXPECT_TRUE(rig.leftovers().empty());
}

TEST(PlexaRuns, AHangingRunIsEndedAtTheLimit) {
    test::PlexaRig rig;
    set_plexa_timings({.run_limit = std::chrono::milliseconds(300)});
    rig.install_fake({{"FAKE_PLEXA_REAL", ""}}, {.sleep = std::chrono::seconds(20)});
    const auto t0 = std::chrono::steady_clock::now();
    const PlexaRunResult r = run_plexa_script_blocking(job_in(rig.root(), "x = box(1, 1, 1)"));
    // The bound lies between the 0.3 s limit and the fake's 20 s sleep, with room for a slow
    // machine, so it holds only if the hanging run is ended early.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), testing::StartsWith(fill_template(plexa_text::kCliStartFailed, {""})));
    EXPECT_THAT(r.error(), HasSubstr("0.3 s"));
    // Script failures carry this mark and a timeout must not, so that a caller looking for it does
    // not blame the script for a run that took too long.
    EXPECT_THAT(r.error(), testing::Not(HasSubstr(plexa_text::kSyntaxErrorMark)));
    EXPECT_TRUE(rig.leftovers().empty());
}

TEST(PlexaRuns, RunsAtTheSameTimeUseTheirOwnScriptFiles) {
    test::PlexaRig rig;
    // The short sleep keeps the runs alive long enough for the two jobs to overlap.
    rig.install_fake({{"FAKE_PLEXA_REAL", ""}}, {.sleep = std::chrono::milliseconds(100)});
    std::vector<std::thread> threads;
    // The loop counter is captured by value, since it changes while the threads run. The rig is
    // shared by reference and must outlive them.
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&, i] {
            (void)run_plexa_script_blocking(
                job_in(rig.root(), "x = box(" + std::to_string(i + 1) + ", 1, 1)"));
        });
    for (auto& t : threads) t.join();
    auto calls = testkit::read_fake_log(rig.log());
    // Two jobs with two engine runs each make 4 calls, but only 2 distinct script paths: the runs
    // of one job share a file and the jobs do not.
    ASSERT_EQ(calls.size(), 4u);
    std::set<std::string> scripts;
    for (const auto& c : calls) scripts.insert(c.args().back());
    EXPECT_EQ(scripts.size(), 2u);
    EXPECT_TRUE(rig.leftovers().empty());
}

} // namespace
} // namespace zarn
