// Export copies (the snapshot, the report, the PDF copy) on an output disk that fills up, met by
// the server program itself: a copy that cannot be written in full keeps the earlier one whole,
// leaves no temporary file, is logged, and the reply is the one the export's success would give.
//
// The output folder is a small tmpfs where this process may mount one; elsewhere the server runs
// under a file-size limit instead (SIGXFSZ ignored, so a write past it fails with EFBIG). The
// limit binds the document's own save as much as its snapshot, which holds the same bytes, so
// under it only the PDF copy (whose bytes come from the browser, started with its limit raised)
// can fail alone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_program.hpp"
#include "http_client.hpp"
#include "store/new_workshop.hpp"
#include "support/server_process.hpp"
#include "temp_dir.hpp"
#include "util/json.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

// The output disk's size, or the file-size limit: far above a small workshop's copies, far
// below a workshop that holds a long report.
constexpr std::size_t kSmallDisk = 96 * 1024;
constexpr const char* kId = "ws-full";

class FullOutputDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(output());
        fs::create_directories(dir_ / "ws");
        const std::string size = "size=" + std::to_string(kSmallDisk);
        mounted_ = ::mount("tmpfs", output().c_str(), "tmpfs", 0, size.c_str()) == 0;

        // A browser that prints whatever `pdf()` holds, free of the server's file-size limit.
        const fs::path fake = dir_ / "bin" / "chromium-fake";
        testkit::install_fake(fake, {.kind = "browser", .env = {{"FAKE_BROWSER_PDF", pdf().string()}}});
        const fs::path browser = dir_.write(dir_ / "bin" / "chromium",
                                            "#!/bin/sh\nulimit -f unlimited\nexec '" + fake.string() + "' \"$@\"\n");
        fs::permissions(browser, fs::perms::owner_all, fs::perm_options::add);

        std::vector<std::string> launcher;
        if (!mounted_) {
            launcher = {"/bin/sh", "-c",
                        "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(kSmallDisk) + ": \"$0\""};
        }
        server_ = std::make_unique<test::ServerProcess>(
            dir_.path(),
            testkit::Environment{{"ZARN_DATA_DIR", (dir_ / "ws").string()},
                                 {"ZARN_OUTPUT_DIR", output().string()},
                                 {"ZARN_MODELS_DIR", (dir_ / "models").string()},
                                 {"ZARN_BROWSER", browser.string()}},
            std::chrono::seconds(60), launcher);
        ASSERT_TRUE(server_->serving()) << server_->err();
    }
    void TearDown() override {
        if (server_) {
            auto ended = server_->stop(SIGINT);
            EXPECT_EQ(ended.exit_code, 0) << ended.err;
        }
        if (mounted_) ::umount2(output().c_str(), MNT_DETACH);
    }

    fs::path output() const { return dir_ / "output"; }
    fs::path folder() const { return output() / kId; }
    fs::path pdf() const { return dir_ / "printed.pdf"; }

    testkit::HttpResponse call(const std::string& method, const std::string& target, const Json& body) {
        testkit::HttpClient client(server_->port());
        return client.request(method, target, {{"Content-Type", "application/json"}}, dump_json(body));
    }
    void put_workshop() {
        Json doc = new_workshop("full", "", "");
        doc["id"] = kId;
        dir_.write(dir_ / "ws" / (std::string(kId) + ".json"), dump_json_pretty(doc));
    }
    // The names in the workshop's export folder.
    std::vector<std::string> exported() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir_;
    bool mounted_ = false;
    std::unique_ptr<test::ServerProcess> server_;
};

TEST_F(FullOutputDisk, AReportTooLargeForTheDiskKeepsTheEarlierSnapshotAndReport) {
    if (!mounted_) GTEST_SKIP() << "no tmpfs can be mounted here; the file-size limit would stop the save itself";
    put_workshop();
    const std::string report = "# report\n" + std::string(2000, 'a');
    ASSERT_EQ(call("PUT", std::string("/api/workshops/") + kId + "/report", {{"markdown", report}}).status, 200);
    const std::string snapshot = testkit::read_file(folder() / "workshop-snapshot.json");
    ASSERT_EQ(Json::parse(snapshot)["report"]["markdown"], report);
    ASSERT_EQ(testkit::read_file(folder() / "project-report.md"), report);

    // Each copy alone is larger than the disk; the document goes to another disk.
    const std::string longer = "# report\n" + std::string(2 * kSmallDisk, 'b');
    auto saved = call("PUT", std::string("/api/workshops/") + kId + "/report", {{"markdown", longer}});
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(Json::parse(saved.body)["workshop"]["report"]["markdown"], longer);
    // A step action's snapshot (a copy of the saved file) fails the same way.
    auto acted = call("POST", std::string("/api/workshops/") + kId + "/steps/0/action",
                      {{"action", "update_field"}, {"key", "k"}, {"value", "v"}});
    EXPECT_EQ(acted.status, 200) << acted.body;

    EXPECT_EQ(testkit::read_file(folder() / "workshop-snapshot.json"), snapshot);
    EXPECT_EQ(testkit::read_file(folder() / "project-report.md"), report);
    EXPECT_EQ(exported(), (std::vector<std::string>{"project-report.md", "workshop-snapshot.json"}));
    const Json stored = Json::parse(testkit::read_file(dir_ / "ws" / (std::string(kId) + ".json")));
    EXPECT_EQ(stored["report"]["markdown"], longer);
    EXPECT_EQ(stored["steps"][0]["fields"]["k"], "v");
    const std::string err = server_->err();
    EXPECT_NE(err.find("[export]"), std::string::npos) << err;
    EXPECT_NE(err.find("workshop-snapshot.json"), std::string::npos) << err;
    EXPECT_NE(err.find("project-report.md"), std::string::npos) << err;
}

TEST_F(FullOutputDisk, APdfTooLargeForTheDiskIsSentAndKeepsTheEarlierCopy) {
    const Json body = {{"html", "<p>x</p>"}, {"filename", "report.pdf"}, {"workshopId", kId}};
    const std::string small = "%PDF-1.4 small";
    testkit::write_file(pdf(), small);
    ASSERT_EQ(call("POST", "/api/export/pdf", body).status, 200);
    ASSERT_EQ(testkit::read_file(folder() / "report.pdf"), small);

    const std::string large = "%PDF-1.4 " + std::string(2 * kSmallDisk, 'p');
    testkit::write_file(pdf(), large);
    auto printed = call("POST", "/api/export/pdf", body);
    ASSERT_EQ(printed.status, 200);
    EXPECT_EQ(printed.body, large);
    EXPECT_EQ(testkit::read_file(folder() / "report.pdf"), small);
    EXPECT_EQ(exported(), std::vector<std::string>{"report.pdf"});
    EXPECT_NE(server_->err().find("[export]"), std::string::npos) << server_->err();
}

} // namespace
} // namespace zarn
