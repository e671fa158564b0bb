// The built-in 3D templates: the table the server carries (the same scripts as the engine's test
// data), every script through the real engine into files that outside readers accept, the keyword
// match, and the status route.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>

#include "gltf_validator.hpp"
#include "plexa/engine_runs.hpp"
#include "plexa/templates.hpp"
#include "run_program.hpp"
#include "support/plexa_rig.hpp"
#include "support/run_async.hpp"
#include "support/test_server.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

TEST(PlexaTemplates, TableHoldsTheEngineTestScriptsInOrder) {
    // engine/tests/data/templates holds the same 14 scripts, copied from the table by its own
    // script; the two copies must not drift apart.
    std::vector<fs::path> files;
    // The range-for copies no path until a .pxp entry is found, so other files in the folder do
    // not count towards the size check below.
    for (const auto& e : fs::directory_iterator(testkit::source_dir() / "engine/tests/data/templates"))
        if (e.path().extension() == ".pxp") files.push_back(e.path());
    // Directory iteration has no defined order, so the paths are sorted first. The two-digit
    // number at the start of each name makes text order equal table order: "05-..." comes before
    // "10-...".
    std::sort(files.begin(), files.end());
    const auto table = plexa_templates();
    // Both sizes are asserted, not just expected, because the loop indexes files with the table's
    // index and would run past the end if the folder held fewer scripts.
    ASSERT_EQ(table.size(), 14u);
    ASSERT_EQ(files.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        // File numbers start at 1 while the index starts at 0, so the row at index 4 must come
        // from the file stem "05-smart-mug".
        EXPECT_EQ(files[i].stem().string(), fmt::format("{:02d}-{}", i + 1, table[i].id));
        EXPECT_EQ(table[i].script, testkit::read_file(files[i])) << table[i].id;
        EXPECT_TRUE(table[i].script.starts_with("units(\"mm\")\n")) << table[i].id;
        EXPECT_FALSE(table[i].script.ends_with("\n")) << table[i].id;
        EXPECT_FALSE(table[i].keywords.empty()) << table[i].id;
    }
    // This compares addresses, not contents: the lookup has to return a pointer into the table's
    // own storage. The next two lines fix that ids are matched with case and that an unknown or
    // empty id gives null.
    EXPECT_EQ(find_plexa_template("smart-mug"), &table[4]);
    EXPECT_EQ(find_plexa_template("Smart-Mug"), nullptr);
    EXPECT_EQ(find_plexa_template(""), nullptr);
}

// All scripts run at the same time, one thread per template, and each job writes into a directory
// named after its id, so equal file names such as m.glb do not collide.
TEST(PlexaTemplates, EveryTemplateRunsIntoFilesTheReadersAccept) {
    test::PlexaRig rig;
    const auto table = plexa_templates();
    std::vector<PlexaRunJob> jobs;
    for (const auto& t : table) {
        const fs::path dir = rig.root() / std::string(t.id);
        fs::create_directories(dir);
        jobs.push_back({test::real_plexa(), std::string(t.script), dir / "m.glb", dir / "m.stl",
                        dir / "m.png", dir / "m.svg"});
    }
    // The threads hold references into jobs, so jobs is filled completely before the first launch
    // and must not grow afterwards. Declaring runs after jobs matters too: if an assertion returns
    // early, the futures are destroyed first, and their destructors wait for the threads while the
    // jobs still exist.
    std::vector<std::future<PlexaRunResult>> runs;
    for (const auto& job : jobs)
        runs.push_back(
            std::async(std::launch::async, [&job] { return test::run_async(run_plexa_on_thread(job)); }));
    std::vector<fs::path> glbs, svgs;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const PlexaRunResult r = runs[i].get();
        // The streamed message is evaluated only when the assertion fails, so error() is read only
        // from a result that holds no value.
        ASSERT_TRUE(r.has_value()) << table[i].id << ": " << r.error();
        glbs.push_back(jobs[i].glb_path);
        svgs.push_back(jobs[i].svg_path);
        // Eight bytes are the full PNG signature. It shows that the file is a PNG at all, not that
        // the picture is right.
        EXPECT_EQ(testkit::read_file(jobs[i].png_path).substr(0, 8), "\x89PNG\r\n\x1a\n") << table[i].id;
        const auto stl = testkit::run_program({.argv = {"admesh", jobs[i].stl_path.string()}});
        EXPECT_TRUE(stl.ok()) << table[i].id << stl.out << stl.err;
        // A closed, consistently wound part: no open edges, nothing turned round.
        EXPECT_THAT(stl.out, testing::ContainsRegex("Total disconnected facets *: *0 "))
            << table[i].id << stl.out;
        EXPECT_THAT(stl.out, testing::ContainsRegex("Facets reversed *: *0\n")) << table[i].id << stl.out;
    }
    // The GLB and SVG paths were gathered in the loop so that each checker is started once for the
    // whole set instead of once per template.
    const auto validated = testkit::validate_gltf(glbs);
    EXPECT_TRUE(validated.ok()) << validated.out << validated.err << validated.error;
    EXPECT_THAT(validated.out, testing::Not(HasSubstr("errors=1")));
    std::vector<std::string> xmllint = {"xmllint", "--noout"};
    for (const auto& s : svgs) xmllint.push_back(s.string());
    const auto svg_check = testkit::run_program({.argv = xmllint});
    EXPECT_TRUE(svg_check.ok()) << svg_check.err;
    // Checked last, when every future has been collected, since a run still in progress could have
    // its working files present.
    EXPECT_TRUE(rig.leftovers().empty());
}

TEST(PlexaTemplates, KeywordMatchPicksTheMostKeywordsAndTheEarlierRowOnTies) {
    // Matching works on substrings, not whole words: "cabinet" contains "bin", which is why that
    // one word scores for two rows. The idea and the note are scored together, as in the first
    // case, where the match draws on both texts.
    const struct {
        std::string idea, note, expected;
    } cases[] = {
        {"a kiosk with a lamp", "soft light", "ergonomic-desk-lamp"}, // two keywords beat one
        {"kiosk", "mug", "smart-campus-kiosk"},                       // one each: the earlier row
        {"nothing to match", "", "smart-campus-kiosk"},               // none: row 1
        {"a cabinet", "", "community-micro-library"},                 // "cabinet" and "bin" tie
        {"A SMART MUG", "", "smart-mug"},                             // lower-cased first
        {"", "", "smart-campus-kiosk"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(match_plexa_template(c.idea, c.note).id, c.expected) << c.idea << " / " << c.note;
    // Chinese keywords count too: the lamp's own, taken from its row.
    const auto& lamp = plexa_templates()[1];
    // The two keywords are joined without a space, so the match cannot depend on word boundaries.
    EXPECT_EQ(match_plexa_template(std::string(lamp.keywords[2]) + std::string(lamp.keywords[6]), "").id,
              lamp.id);
    // Each keyword counts once however often it occurs.
    EXPECT_EQ(match_plexa_template("mug mug mug", "kiosk screen").id, "smart-campus-kiosk");
}

TEST(PlexaStatusRoute, ListsTheTemplatesWithOrWithoutAnEngine) {
    test::PlexaRig rig;
    // The engine is taken away before the server is built, so the server has none from its first
    // request on.
    rig.no_engine();
    test::TestServer server;
    auto r = server.get("/api/plexa/status");
    ASSERT_EQ(r.status, 200) << r.body;
    Json status = parse_json(r.body).value();
    EXPECT_EQ(status["ok"], false);
    EXPECT_EQ(status["binary"], "");
    ASSERT_EQ(status["templates"].size(), 14u);
    const auto table = plexa_templates();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Json& row = status["templates"][i];
        EXPECT_EQ(row["id"], table[i].id);
        EXPECT_EQ(row["name"], table[i].name);
        EXPECT_EQ(row["nameEn"], table[i].name_en);
        EXPECT_EQ(row["category"], table[i].category);
        EXPECT_EQ(row["description"], table[i].description);
        EXPECT_EQ(row["script"], table[i].script);
        // The sizes are asserted before the inner loop so that indexing the JSON array by the
        // table's keyword count stays in range.
        ASSERT_EQ(row["keywords"].size(), table[i].keywords.size());
        for (std::size_t k = 0; k < table[i].keywords.size(); ++k)
            EXPECT_EQ(row["keywords"][k], table[i].keywords[k]);
    }
}

// The engine here is the rig's fake, which reports a version and logs its calls; no real engine is
// started.
TEST(PlexaStatusRoute, TheRealEngineIsReadyAndCheckedOnce) {
    test::PlexaRig rig;
    // The 200 ms delay keeps the version check running long enough for the second request to
    // arrive meanwhile. Both requests then need the result of the same check.
    rig.install_fake({}, {.sleep = std::chrono::milliseconds(200)});
    test::TestServer server;
    auto first = std::async(std::launch::async, [&] { return server.get("/api/plexa/status"); });
    auto second = std::async(std::launch::async, [&] { return server.get("/api/plexa/status"); });
    const auto a = first.get(), b = second.get();
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body, b.body);
    Json status = parse_json(a.body).value();
    EXPECT_EQ(status["ok"], true);
    EXPECT_EQ(status["version"], "plexa 0.4.4");
    EXPECT_THAT(status["message"].get<std::string>(), HasSubstr("plexa 0.4.4"));
    const auto calls = testkit::read_fake_log(rig.log());
    // Two status requests may cause only one engine start. The assertion also guards calls[0] on
    // the next line.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args(), std::vector<std::string>{"--version"});
}

} // namespace
} // namespace zarn
