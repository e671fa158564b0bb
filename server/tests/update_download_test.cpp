// The installer download over real HTTP: the route's refusals, one job at a time, the file in
// the Downloads folder through its ".part" file, progress records, and every way the job can end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/test_server.hpp"
#include "support/update_rig.hpp"
#include "update/update_status.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TestServer;
using test::UpdateRig;
using testkit::RangeSource;
using testkit::StubReply;

// Sends a download request and returns the parsed answer. An unexpected status is recorded as a
// failure, but the body is still returned, so the caller's own checks run too.
Json post(TestServer& server, const Json& body, int expected_status = 200) {
    auto r = server.post_json("/api/update/download", body.dump());
    EXPECT_EQ(r.status, expected_status) << r.body;
    return Json::parse(r.body);
}

Json status(TestServer& server) {
    auto r = server.get("/api/update/status");
    EXPECT_EQ(r.status, 200) << r.body;
    return Json::parse(r.body);
}

// Polls the status until the job has ended; every record seen on the way is kept.
Json wait_done(TestServer& server, std::vector<Json>* seen = nullptr) {
    // The limit keeps a stuck job from blocking the test run. The record returned after it still
    // says "downloading", so the caller's check of the final status fails with a clear message.
    auto until = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        Json s = status(server);
        // Stored before the test for the end, so the last entry is the final record and not a
        // running one.
        if (seen) seen->push_back(s);
        if (s["status"] != "downloading" || std::chrono::steady_clock::now() > until) return s;
        std::this_thread::sleep_for(5ms);
    }
}

// Sorted names, since the order of a directory listing is unspecified. With the error code a
// missing folder gives an empty list instead of an exception, which suits jobs that may end before
// the folder is made.
std::vector<std::string> folder_names(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(UpdateDownload, RefusedAddresses) {
    UpdateRig rig;
    TestServer server;
    // The scheme must be lower-case http or https, and a URL that is missing or of another type is
    // refused like an empty one. A good address is still refused when no usable file name follows
    // from it or from "filename".
    const std::vector<Json> bodies = {
        {{"url", "ftp://files.example/a.run"}},
        {{"url", "HTTPS://files.example/a.run"}},
        {{"url", ""}},
        {{"url", 5}},
        Json::object(),
        {{"url", "https://files.example/dir/"}},                      // no file name to save under
        {{"url", "https://files.example/a.run"}, {"filename", ".."}}, // the folder's parent
        {{"url", "https://files.example/x/.."}},
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.dump());
        EXPECT_EQ(post(server, body, 400), (Json{{"error", "无效的安装包下载地址"}}));
    }
    // A refusal leaves the shared record untouched; otherwise the status would show a job that
    // never began.
    EXPECT_EQ(status(server), initial_update_status().to_json());
    EXPECT_EQ(rig.files.request_count(), 0u);
}

TEST(UpdateDownload, ReadyWithTheFileOfTheRecordedSize) {
    UpdateRig rig;
    TestServer server;
    RangeSource file;
    file.data = std::string(200 * 1024, 'z');
    // 200 KiB at 800 KiB/s take about a quarter of a second, long enough for polls 5 ms apart to
    // catch records in the middle of the transfer.
    file.bytes_per_second = 800 * 1024;
    rig.files.serve_range("/dl/setup.run", file);
    fs::create_directories(rig.downloads());
    // The finished download has to replace this file, so an existing name neither blocks the job
    // nor leads to a second name.
    testkit::write_file(rig.downloads() / "setup.run", "an older installer of that name");

    // The blanks around the address must be trimmed before the scheme check and the request.
    const std::string padded_url = std::string(" ").append(rig.files.url("/dl/setup.run")).append(" ");
    Json accepted = post(server, {{"url", padded_url}});
    const std::string final_path = (rig.downloads() / "setup.run").string();
    EXPECT_EQ(accepted["status"], "downloading");
    // The final path is announced from the start, although the bytes go to the ".part" file until
    // the download is complete.
    EXPECT_EQ(accepted["filePath"], final_path);
    EXPECT_EQ(accepted["filename"], "setup.run");

    std::vector<Json> seen;
    Json done = wait_done(server, &seen);
    ASSERT_EQ(done["status"], "ready") << done.dump();
    // The whole record is compared, so a member added to it or dropped from it shows up here.
    EXPECT_EQ(done, (Json{{"downloadedBytes", 200 * 1024},
                          {"error", ""},
                          {"filePath", final_path},
                          {"filename", "setup.run"},
                          {"percent", 100},
                          {"status", "ready"},
                          {"totalBytes", 200 * 1024}}));
    EXPECT_EQ(fs::file_size(final_path), done["downloadedBytes"].get<std::uint64_t>());
    // Only the final name is left: the ".part" file was renamed, not copied.
    EXPECT_EQ(folder_names(rig.downloads()), std::vector<std::string>{"setup.run"});

    bool progressed = false;
    std::uint64_t last = 0;
    for (const Json& s : seen) {
        // The last record seen is the "ready" one, whose 100 percent would break the limit below.
        if (s["status"] != "downloading") continue;
        // 100 is kept for "ready", so a client never sees a full bar before the file has its final
        // name.
        EXPECT_LE(s["percent"].get<int>(), 99);
        EXPECT_GE(s["downloadedBytes"].get<std::uint64_t>(), last);
        EXPECT_EQ(s["filePath"], final_path);
        last = s["downloadedBytes"].get<std::uint64_t>();
        // A percentage above zero needs a known total, so the total is checked from there on. With
        // 200 KiB, one percent is 2 KiB.
        if (s["percent"] > 0) {
            progressed = true;
            EXPECT_EQ(s["totalBytes"], 200 * 1024);
        }
    }
    EXPECT_TRUE(progressed);
    EXPECT_EQ(rig.files.requests_to("/dl/setup.run").at(0).header("user-agent"), "ZARN/2.2.79");
}

TEST(UpdateDownload, NamesAddressesAndUnannouncedLength) {
    UpdateRig rig;
    TestServer server;
    // Without a Content-Length the total is unknown during the transfer; the final record takes
    // the 5000 bytes received as the total.
    StubReply unannounced = StubReply::text(std::string(5000, 'q'));
    unannounced.omit_content_length = true;
    rig.files.on("GET", "/a.run", unannounced);
    rig.files.on("GET", "/zarn/ZARN-Setup-2.3.0-x64.run", StubReply::text("from the mirror"));

    // The given name is trimmed, and slash, colon and backslash each become a dash. No separator
    // survives, so the file cannot land outside the Downloads folder.
    post(server, {{"url", rig.files.url("/a.run")}, {"filename", " a/b:c\\d.run "}});
    Json done = wait_done(server);
    ASSERT_EQ(done["status"], "ready") << done.dump();
    EXPECT_EQ(done["filename"], "a-b-c-d.run");
    EXPECT_EQ(done["totalBytes"], 5000);
    EXPECT_EQ(done["downloadedBytes"], 5000);
    EXPECT_EQ(testkit::read_file(rig.downloads() / "a-b-c-d.run"), std::string(5000, 'q'));

    // A link into the product's release downloads on the code host comes from the mirror.
    post(server,
         {{"url", "https://github.com/zarn-korv/zarn/releases/download/v2.3.0/ZARN-Setup-2.3.0-x64.run"}});
    done = wait_done(server);
    ASSERT_EQ(done["status"], "ready") << done.dump();
    EXPECT_EQ(testkit::read_file(rig.downloads() / "ZARN-Setup-2.3.0-x64.run"), "from the mirror");
}

TEST(UpdateDownload, OneJobAtATime) {
    UpdateRig rig;
    TestServer server;
    RangeSource slow;
    slow.data = std::string(64 * 1024, 's');
    // 64 KiB at 160 KiB/s take about 0.4 s, which leaves time for the second request while the
    // first job runs.
    slow.bytes_per_second = 160 * 1024;
    rig.files.serve_range("/slow.run", slow);
    Json first = post(server, {{"url", rig.files.url("/slow.run")}});
    // Makes sure that the first job has reached the file server before the second one is posted.
    ASSERT_TRUE(rig.files.wait_for_requests(1));
    // The second request is answered with status 200 and the record of the running job, so a
    // client that asks twice simply follows the first download.
    Json second = post(server, {{"url", rig.files.url("/other.run")}, {"filename", "other.run"}});
    EXPECT_EQ(second["filename"], "slow.run");
    EXPECT_EQ(second["status"], "downloading");
    EXPECT_EQ(wait_done(server)["status"], "ready");
    // Checked after the first job has ended: the second address was dropped, not queued for later.
    EXPECT_EQ(rig.files.requests_to("/other.run").size(), 0u);
    EXPECT_FALSE(fs::exists(rig.downloads() / "other.run"));
}

// A reply that makes the job fail, and the record it must leave. Only the start of the message is
// compared, because the rest holds an address that differs between runs.
struct FailureCase {
    const char* name;
    StubReply reply;
    const char* error_start;
    std::uint64_t downloaded, total;
};

StubReply cut_reply() {
    StubReply r = StubReply::text(std::string(1000, 'c'));
    // The reply announces 1000 bytes but ends after 600, so the shortfall has to be noticed
    // instead of saving a short installer.
    r.cut_after = 600;
    return r;
}

StubReply stalled_reply() {
    StubReply r = StubReply::text(std::string(1000, 'c'));
    // Here the connection stays open after 600 bytes, and only the stall limit can end the job.
    r.stall_after = 600;
    return r;
}

TEST(UpdateDownload, FailuresEndInTheErrorRecord) {
    // The message tells when the job failed. Without an answer it is a connection failure with 0
    // of 0 bytes; in the body it is an interruption with 600 of 1000. The body of a 404 is not
    // counted at all.
    const std::vector<FailureCase> cases = {
        {"not found", StubReply::text("gone", 404), "下载安装包失败（HTTP 404），请点击下方前往官网下载", 0,
         0},
        {"cut off", cut_reply(), "下载中断：error sending request for url (", 600, 1000},
        {"stalled in the body", stalled_reply(), "下载中断：error sending request for url (", 600, 1000},
        {"no answer at all", StubReply::hang_up(), "网络连接失败：error sending request for url (", 0, 0},
        {"closed without answer", StubReply::close_at_once(), "网络连接失败：error sending request for url (",
         0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateRig rig;
        TestServer server;
        rig.files.on("GET", "/i.run", c.reply);
        auto start = std::chrono::steady_clock::now();
        post(server, {{"url", rig.files.url("/i.run")}});
        Json done = wait_done(server);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s); // the stall limit is 1 s
        EXPECT_EQ(done["status"], "error");
        EXPECT_TRUE(done["error"].get<std::string>().starts_with(c.error_start)) << done["error"];
        EXPECT_EQ(done["downloadedBytes"], c.downloaded);
        EXPECT_EQ(done["totalBytes"], c.total);
        // The byte counts stay for display, but the percentage goes back to 0 although 600 of 1000
        // bytes had arrived, and the path is cleared so that no installer can be picked up from
        // the record.
        EXPECT_EQ(done["percent"], 0);
        EXPECT_EQ(done["filePath"], "");
        EXPECT_EQ(done["filename"], "i.run");
        EXPECT_EQ(folder_names(rig.downloads()), std::vector<std::string>{}); // no .part, no installer
    }
}

TEST(UpdateDownload, DiskFailures) {
    UpdateRig rig;
    TestServer server;
    rig.files.on("GET", "/d.run", StubReply::text("installer bytes"));
    rig.files.on("GET", "/e.run", StubReply::text("installer bytes"));

    // Downloads is a file: the ".part" file cannot be made.
    testkit::write_file(rig.downloads(), "not a folder");
    post(server, {{"url", rig.files.url("/d.run")}});
    Json done = wait_done(server);
    EXPECT_EQ(done["status"], "error");
    EXPECT_TRUE(done["error"].get<std::string>().starts_with("无法创建下载文件：")) << done["error"];
    // The length of "installer bytes". The total is known because the file is created only after
    // the answer's header has come in.
    EXPECT_EQ(done["totalBytes"], 15);

    // The final name is a folder with something in it: the rename fails, the ".part" file stays.
    fs::remove(rig.downloads());
    // A file cannot be renamed onto a directory, so the failure comes at the last step, with all
    // 15 bytes already written.
    fs::create_directories(rig.downloads() / "e.run" / "inside");
    post(server, {{"url", rig.files.url("/e.run")}});
    done = wait_done(server);
    EXPECT_EQ(done["status"], "error");
    EXPECT_TRUE(done["error"].get<std::string>().starts_with("保存安装包失败：")) << done["error"];
    EXPECT_EQ(done["downloadedBytes"], 15);
    // The complete download is kept here, unlike after a network failure, where the folder ends up
    // empty.
    EXPECT_EQ(testkit::read_file(rig.downloads() / "e.run.part"), "installer bytes");

    // "http://" alone is accepted by the route and fails in the job.
    post(server, {{"url", "http://"}, {"filename", "x.run"}});
    // A file name is sent along because this address has none to offer and would otherwise be
    // refused by the route.
    done = wait_done(server);
    EXPECT_TRUE(done["error"].get<std::string>().starts_with("网络连接失败：")) << done["error"];
}

} // namespace
} // namespace zarn
