// The update check against a stand-in file server and code host: which source settles the answer,
// the manifest's members and their wrong types, the filled-in installer name and mirror, the note
// lines of both sources.
#include <gtest/gtest.h>

#include <optional>

#include "support/test_server.hpp"
#include "support/update_rig.hpp"
#include "update/update_check.hpp"
#include "update/update_status.hpp"

namespace zarn {
namespace {

using test::kReleasePath;
using test::UpdateRig;
using testkit::StubReply;

TEST(UpdateCheck, NoteLines) {
    // Manifest notes are trimmed and emptied of blank lines, but bullets and headings get no
    // treatment here, unlike in the release notes below.
    EXPECT_EQ(manifest_note_lines("a\r\n\r\n  b  \r\nc"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(manifest_note_lines("\n \n"), std::vector<std::string>{});
    // Headings, links and lines left empty are skipped; only the first five count.
    EXPECT_EQ(release_note_lines("# Heading\n- Faster start\n- http-link\n* item\n--\n- a\n- b\n- c\n- d\n"),
              (std::vector<std::string>{"Faster start", "* item", "a", "b", "c"}));
    // One bullet marker is taken off, not every one, so "- - nested" keeps its second dash.
    // Indentation does not hide a heading, and a bare address is dropped just like one behind a
    // bullet.
    EXPECT_EQ(release_note_lines("- - nested\r\n  ## heading\n -  x \nhttps://link"),
              (std::vector<std::string>{"- nested", "x"}));
    // The whole run of lower-case "v" goes after trimming; a capital "V" stays, which later shows
    // up in the installer name "ZARN-Setup-V2.3.0-x64.run".
    EXPECT_EQ(strip_version_prefix("  vv2.3.0 "), "2.3.0");
    EXPECT_EQ(strip_version_prefix("V2.3.0"), "V2.3.0");
}

// One pair of answers from the two sources and the update information expected from it. The
// members are filled by position in the table, so a new member has to go to the end or every row
// must change.
struct CheckCase {
    const char* name;
    std::optional<StubReply> manifest; // nothing: the connection is closed at once
    std::optional<StubReply> release;
    // Expected, with "{mirror}" standing for the file server's "/zarn/" base.
    const char* latest;
    // Measured against the running version 2.2.79, so 2.2.80 and 2.3.0 count as updates while
    // 2.2.79 does not.
    bool has_update;
    std::vector<std::string> notes;
    const char* filename;
    const char* download_url;
    const char* source;
    // Expected whenever the manifest names no page of its own; a page of blanks counts as none.
    const char* page = "https://www.zarn-korv.com/zh/zarn/";
};

// Puts the stub server's address into an expected URL. The table is built before any rig exists,
// so it cannot hold that address itself. Text without the key, such as an empty or foreign
// address, comes back unchanged.
std::string expand(std::string text, const UpdateRig& rig) {
    const std::string key = "{mirror}";
    if (auto at = text.find(key); at != std::string::npos)
        text.replace(at, key.size(), rig.files.url("/zarn/"));
    return text;
}

// Goes through the order of the sources: a manifest that parses as JSON settles the answer, even
// if it is null or has members of the wrong type, and only otherwise is the code host asked.
TEST(UpdateCheck, SourcesAndManifestMembers) {
    const StubReply none = StubReply::status_only(404);
    // Newer than the 2.2.79 that several manifests name or fall back to. Those rows expect no
    // update, which proves that a usable manifest is not overruled by a newer release.
    const StubReply release_2280 = StubReply::json(
        R"({"tag_name":" v2.2.80 ","body":"# Notes\n- Faster start\n- http-link\n* item\n--\n- a\n- b\n- c\n- d","assets":[{"x":1}]})");
    // Notes given as an array keep their strings as they are, the empty one included, and lose
    // other types: ["Fix A","",3] becomes "Fix A" and "". Notes given as one text are split and
    // cleaned by manifest_note_lines instead.
    const std::vector<CheckCase> cases = {
        {"array notes, no member of ours",
         StubReply::json(
             R"({"version":" v2.3.0","notes":["Fix A","",3],"windows":{"url":"https://x/w.exe"}})"),
         release_2280,
         "2.3.0",
         true,
         {"Fix A", ""},
         "ZARN-Setup-2.3.0-x64.run",
         "{mirror}ZARN-Setup-2.3.0-x64.run",
         "oss"},
        {"notes as one text",
         StubReply::json(R"({"version":"2.3.0","notes":"a\r\n\r\n  b  \r\n"})"),
         none,
         "2.3.0",
         true,
         {"a", "b"},
         "ZARN-Setup-2.3.0-x64.run",
         "{mirror}ZARN-Setup-2.3.0-x64.run",
         "oss"},
        {"release download replaced by the mirror of the given name",
         StubReply::json(
             R"({"version":"2.3.0","linux":{"url":" https://github.com/zarn-korv/zarn/releases/download/v2.3.0/other.run","filename":" custom.run "}})"),
         none,
         "2.3.0",
         true,
         {},
         "custom.run",
         "{mirror}custom.run",
         "oss"},
        {"another host passes through, trimmed",
         StubReply::json(
             R"({"version":"2.3.0","linux":{"url":"  https://cdn.example/z.run  "},"downloadPageUrl":" https://example/page "})"),
         none,
         "2.3.0",
         true,
         {},
         "ZARN-Setup-2.3.0-x64.run",
         "https://cdn.example/z.run",
         "oss",
         "https://example/page"},
        {"upper-case V is kept, yet newer",
         StubReply::json(R"({"version":"V2.3.0","downloadPageUrl":"   ","notes":7,"linux":"not an object"})"),
         none,
         "V2.3.0",
         true,
         {},
         "ZARN-Setup-V2.3.0-x64.run",
         "{mirror}ZARN-Setup-V2.3.0-x64.run",
         "oss"},
        {"same version, no address: filled in, code host not asked",
         StubReply::json(R"({"version":"2.2.79"})"),
         release_2280,
         "2.2.79",
         false,
         {},
         "ZARN-Setup-2.2.79-x64.run",
         "{mirror}ZARN-Setup-2.2.79-x64.run",
         "oss"},
        {"JSON null counts as a manifest",
         StubReply::json("null"),
         release_2280,
         "2.2.79",
         false,
         {},
         "ZARN-Setup-2.2.79-x64.run",
         "{mirror}ZARN-Setup-2.2.79-x64.run",
         "oss"},
        {"wrong types count as missing",
         StubReply::json(R"({"version":2.3,"notes":{"a":1}})"),
         release_2280,
         "2.2.79",
         false,
         {},
         "ZARN-Setup-2.2.79-x64.run",
         "{mirror}ZARN-Setup-2.2.79-x64.run",
         "oss"},
        {"manifest missing: the code host's release",
         none,
         release_2280,
         "2.2.80",
         true,
         {"Faster start", "* item", "a", "b", "c"},
         "ZARN-Setup-2.2.80-x64.run",
         "{mirror}ZARN-Setup-2.2.80-x64.run",
         "github"},
        {"manifest not JSON: the code host's release",
         StubReply::text("<html>"),
         release_2280,
         "2.2.80",
         true,
         {"Faster start", "* item", "a", "b", "c"},
         "ZARN-Setup-2.2.80-x64.run",
         "{mirror}ZARN-Setup-2.2.80-x64.run",
         "github"},
        {"release without a tag",
         std::nullopt,
         StubReply::json(R"({"body":7})"),
         "2.2.79",
         false,
         {},
         "ZARN-Setup-2.2.79-x64.run",
         "{mirror}ZARN-Setup-2.2.79-x64.run",
         "github"},
        {"both unreachable", std::nullopt, StubReply::json("{}", 503), "2.2.79", false, {}, "", "", "github"},
        {"both closed", std::nullopt, std::nullopt, "2.2.79", false, {}, "", "", "github"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A rig for each case starts the request counts at zero; the counts checked at the end of
        // the loop rely on that.
        UpdateRig rig;
        // A case without a reply still registers one that closes the connection, so the check
        // meets a transport failure rather than an HTTP status.
        rig.files.on("GET", "/zarn/latest.json", c.manifest ? *c.manifest : StubReply::close_at_once());
        rig.code_host.on("GET", kReleasePath, c.release ? *c.release : StubReply::close_at_once());

        Json info = check_for_update_blocking();
        EXPECT_EQ(info["latestVersion"], c.latest);
        EXPECT_EQ(info["hasUpdate"], c.has_update);
        EXPECT_EQ(info["notes"], Json(c.notes));
        EXPECT_EQ(info["filename"], c.filename);
        // The mirror address is built from the file name, so a manifest with "custom.run" and a
        // release link to other.run leads to "{mirror}custom.run".
        EXPECT_EQ(info["downloadUrl"], expand(c.download_url, rig));
        // "github" is also reported when both sources fail, because the code host was the last one
        // asked; the file name and address are then empty.
        EXPECT_EQ(info["source"], c.source);
        EXPECT_EQ(info["downloadPageUrl"], c.page);
        EXPECT_EQ(info["currentVersion"], "2.2.79");
        EXPECT_EQ(info["platform"], "linux");
        // No download has been started, so the record passed along with the answer is the initial
        // one.
        EXPECT_EQ(info["downloadState"], initial_update_status().to_json());
        // The code host gets one request when it is the source, with no second try after a
        // failure, and none when the manifest was good enough.
        EXPECT_EQ(rig.code_host.request_count(), std::string_view(c.source) == "github" ? 1u : 0u);
        auto asked = rig.files.requests_to("/zarn/latest.json");
        // Stops the test before asked[0] would index an empty list. It also rules out a repeated
        // request for the manifest.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].target, "/zarn/latest.json");
        EXPECT_EQ(asked[0].header("user-agent"), "ZARN/2.2.79");
    }
}

TEST(UpdateCheck, RouteShowsTheDownloadRecord) {
    UpdateRig rig;
    rig.files.on("GET", "/zarn/latest.json", StubReply::json(R"({"version":"2.3.0"})"));
    // The record is set through a free function before the server starts, and the route has to
    // report it unchanged: the download state belongs to the process and not to one server object.
    UpdateStatus running;
    running.status = "downloading";
    running.filename = "a.run";
    running.downloaded_bytes = 5;
    set_update_status(running);
    test::TestServer server;
    auto r = server.get("/api/update/check");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    Json info = Json::parse(r.body);
    EXPECT_EQ(info["downloadState"], running.to_json());
    // The 18 characters are the opening brace and the first key with its quotes and colon. The raw
    // text is compared because a parsed object would no longer show the order in which the keys
    // were sent.
    EXPECT_EQ(r.body.substr(0, 18), R"({"currentVersion":)"); // keys in ascending order
}

TEST(UpdateCheck, TimeOutOfOneSourceFallsToTheOther) {
    UpdateRig rig;
    // The rig's tuning is copied, changed in one member and handed back, so its other test
    // settings stay in force.
    UpdateTuning t = rig.tuning();
    t.check_timeout = std::chrono::milliseconds(300);
    rig.tune(t);
    // The file server never answers, so only the 300 ms limit can end the wait. The release 2.4.0
    // must then settle the result as it does after a missing manifest.
    rig.files.on("GET", "/zarn/latest.json", StubReply::hang_up());
    rig.code_host.on("GET", kReleasePath, StubReply::json(R"({"tag_name":"2.4.0"})"));
    Json info = check_for_update_blocking();
    EXPECT_EQ(info["source"], "github");
    EXPECT_EQ(info["latestVersion"], "2.4.0");
}

} // namespace
} // namespace zarn
