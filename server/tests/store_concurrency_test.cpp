// Changes of workshops from many clients at once, over real HTTP: every acknowledged write is
// kept, a deleted workshop stays deleted, a DELETE removes only workshops, saves stay in one
// folder while the workshops folder moves, and cover files change only after the document that
// names the change was saved.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base64.hpp"
#include "core/routes.hpp"
#include "store/workshop_store.hpp"
#include "support/test_server.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::HttpResult;
using test::json_body;
using test::TestServer;

HttpResult patch(TestServer& server, const std::string& id, const Json& body) {
    return server.request("PATCH", "/api/workshops/" + id, {{"Content-Type", "application/json"}},
                          dump_json(body));
}

std::string create(TestServer& server) {
    auto r = server.post_json("/api/workshops", "{}");
    EXPECT_EQ(r.status, 200) << r.body;
    return json_body(r)["workshop"]["id"];
}

// One PATCH body per field a client owns; the value carries the client's round.
Json field_change(int field, int round) {
    auto value = [&](std::string text) { return text.append(" r").append(std::to_string(round)); };
    switch (field) {
    case 0:
        return {{"title", value("title")}};
    case 1:
        return {{"teamName", value("team")}};
    case 2:
        return {{"members", value("members")}};
    case 3:
        return {{"tags", Json::array({value("tag")})}};
    default:
        return {{"engine", {{"port", 1000 + round}}}};
    }
}

const Json& field_value(const Json& doc, int field) {
    static const char* const keys[] = {"title", "teamName", "members", "tags"};
    if (field < 4) return doc[keys[field]];
    return doc["engine"]["port"];
}

TEST(WorkshopConcurrency, ConcurrentPatchesOfDifferentFieldsKeepEveryAcknowledgedWrite) {
    // Ten workshops, five clients on each, every client owning one field: a PATCH that loaded
    // its document before another one's save would put that other field back.
    constexpr int kWorkshops = 10;
    constexpr int kFields = 5;
    constexpr int kRounds = 30;
    TestServer server;
    std::vector<std::string> ids;
    for (int w = 0; w < kWorkshops; ++w) ids.push_back(create(server));

    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kWorkshops * kFields; ++c) {
        clients.emplace_back([&, c] {
            const std::string& id = ids[static_cast<std::size_t>(c / kFields)];
            for (int round = 1; round <= kRounds; ++round) {
                if (patch(server, id, field_change(c % kFields, round)).status != 200) ++failures;
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(failures, 0);

    for (int w = 0; w < kWorkshops; ++w) {
        auto doc = load_workshop(*server.state(), ids[static_cast<std::size_t>(w)]);
        ASSERT_TRUE(doc);
        for (int f = 0; f < kFields; ++f) {
            Json expected = field_change(f, kRounds);
            Json wanted = f < 4 ? expected.begin().value() : expected["engine"]["port"];
            EXPECT_EQ(field_value(*doc, f), wanted) << "workshop " << w << ", field " << f;
        }
    }
}

TEST(WorkshopConcurrency, ADeletedWorkshopStaysDeleted) {
    TestServer server;
    std::string id = create(server);
    ASSERT_EQ(server.request("DELETE", "/api/workshops/" + id).status, 200);
    auto late = patch(server, id, {{"title", "back"}});
    EXPECT_EQ(late.status, 404);
    EXPECT_FALSE(fs::exists(server.state()->workshops_dir / (id + ".json")));

    // A PATCH in progress when the DELETE comes either finishes first or finds nothing. The
    // document is large, so that its load and save take a while, and the DELETE comes a little
    // later in each trial, to meet the PATCH at every stage.
    const std::string big(1'000'000, 'm');
    for (int trial = 0; trial < 20; ++trial) {
        std::string racer = create(server);
        ASSERT_EQ(patch(server, racer, {{"members", big}}).status, 200);
        test::HttpConnection patcher(server.port());
        patcher.send(test::make_request("PATCH", "/api/workshops/" + racer,
                                        {{"Content-Type", "application/json"}}, R"({"title":"late"})"));
        std::this_thread::sleep_for(std::chrono::microseconds(300 * trial));
        auto deleted = server.request("DELETE", "/api/workshops/" + racer);
        (void)patcher.read_reply();
        ASSERT_EQ(deleted.status, 200);
        EXPECT_FALSE(fs::exists(server.state()->workshops_dir / (racer + ".json"))) << "trial " << trial;
        EXPECT_EQ(server.get("/api/workshops/" + racer).status, 404);
    }
}

TEST(WorkshopConcurrency, DeleteRemovesOnlyWorkshops) {
    TestServer server;
    const fs::path dir = server.state()->workshops_dir;
    testkit::write_file(dir / "web-dist" / "index.html", "<html>");
    testkit::write_file(dir / "web-dist.json", R"({"id": "web-dist"})");
    testkit::write_file(dir / "stray" / "keep.txt", "keep");
    std::string id = create(server);
    testkit::write_file(dir / id / "3d" / "model.glb", "glb");

    struct Case {
        std::string id;
        fs::path gone;
        fs::path stays;
    };
    const std::vector<Case> cases = {
        // The web bundle's folder, whether or not a document of that name exists.
        {"web-dist", dir / "web-dist.json", dir / "web-dist" / "index.html"},
        {"web-dist", {}, dir / "web-dist" / "index.html"},
        // A folder without a workshop document is not a workshop.
        {"stray", {}, dir / "stray" / "keep.txt"},
        {"..%2Fstray", {}, dir / "stray" / "keep.txt"},
        // A workshop goes with its own folder.
        {id, dir / id, {}},
    };
    for (const auto& c : cases) {
        auto r = server.request("DELETE", "/api/workshops/" + c.id);
        EXPECT_EQ(r.status, 200) << c.id << ": " << r.body;
        if (!c.gone.empty()) {
            EXPECT_FALSE(fs::exists(c.gone)) << c.id;
        }
        if (!c.stays.empty()) {
            EXPECT_TRUE(fs::exists(c.stays)) << c.id;
        }
    }
}

// Saves while another program moves the link of the workshops folder between two folders: each
// save lands whole in one of them, none fails, and no temporary file stays behind in either.
TEST(WorkshopConcurrency, SavesStayInOneFolderWhileItsLinkMoves) {
    testkit::TempDir dir;
    StatePtr state = test::make_test_state(dir.path());
    const fs::path one = dir / "one";
    const fs::path two = dir / "two";
    const fs::path link = dir / "workshops";
    for (const fs::path& folder : {one, two})
        testkit::write_file(folder / "ws-moved.json", R"({"id": "ws-moved", "title": "t"})");
    fs::create_directory_symlink(one, link);
    state->workshops_dir = link;
    TestServer server(build_router(state), state);

    std::atomic<bool> done{false};
    std::thread mover([&] {
        for (bool to_two = true; !done; to_two = !to_two) {
            // Retargeted in one step: the link always leads to one of the two folders.
            fs::create_directory_symlink(to_two ? two : one, dir / "next");
            fs::rename(dir / "next", link);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&, c] {
            for (int round = 0; round < 50; ++round) {
                auto r = patch(server, "ws-moved", {{"title", "c" + std::to_string(c)}});
                if (r.status != 200 && failures++ == 0) ADD_FAILURE() << r.status << ": " << r.body;
            }
        });
    }
    for (auto& t : clients) t.join();
    done = true;
    mover.join();
    EXPECT_EQ(failures, 0);
    std::vector<std::string> left;
    for (const fs::path& folder : {one, two}) {
        for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
    }
    EXPECT_EQ(left, (std::vector<std::string>{"ws-moved.json", "ws-moved.json"}));
}

// A small file system of its own, to run out of space on purpose; root and mount rights are
// needed, so the test says why it is skipped where they are missing.
class FullDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(mount_point_);
        if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=2m") != 0) {
            GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << ")";
        }
        mounted_ = true;
        state_ = test::make_test_state(mount_point_);
        server_ = std::make_unique<TestServer>(build_router(state_), state_);
    }
    void TearDown() override {
        server_.reset();
        if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
    }

    // Fills the disk, then gives back `spare` bytes.
    void fill_disk(std::size_t spare) {
        std::ofstream filler(mount_point_ / "filler", std::ios::binary);
        std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
        filler.close();
        auto size = fs::file_size(mount_point_ / "filler");
        fs::resize_file(mount_point_ / "filler", size > spare ? size - spare : 0);
    }
    void free_disk() { fs::remove(mount_point_ / "filler"); }

    fs::path cover(const std::string& id, const std::string& ext) const {
        return mount_point_ / "data" / "covers" / (id + "." + ext);
    }

    testkit::TempDir dir_;
    fs::path mount_point_ = dir_ / "small";
    bool mounted_ = false;
    StatePtr state_;
    std::unique_ptr<TestServer> server_;
};

std::string data_url(std::string_view type, std::string_view bytes) {
    return "data:image/" + std::string(type) + ";base64," + testkit::base64_encode(bytes);
}

TEST_F(FullDisk, CoverFilesChangeOnlyAfterTheSaveThatNamesTheChange) {
    TestServer& server = *server_;
    std::string id = create(server);
    // A document far larger than the cover, so that the disk can hold one and not the other.
    ASSERT_EQ(
        patch(server, id, {{"members", std::string(300'000, 'm')}, {"coverImage", data_url("png", "old")}})
            .status,
        200);
    ASSERT_TRUE(fs::exists(cover(id, "png")));

    fill_disk(64 * 1024);
    auto cleared = patch(server, id, {{"coverImage", ""}});
    EXPECT_EQ(cleared.status, 500) << cleared.body;
    EXPECT_TRUE(fs::exists(cover(id, "png")));
    auto replaced = patch(server, id, {{"coverImage", data_url("jpeg", "new")}});
    EXPECT_EQ(replaced.status, 500) << replaced.body;
    EXPECT_EQ(testkit::read_file(cover(id, "png")), "old");
    EXPECT_FALSE(fs::exists(cover(id, "jpg")));
    auto served = server.get("/api/workshops/" + id + "/cover");
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, "old");
    // Nothing half-written stays behind.
    for (const auto& entry : fs::directory_iterator(mount_point_ / "data" / "covers"))
        EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
    for (const auto& entry : fs::directory_iterator(state_->workshops_dir))
        EXPECT_EQ(entry.path().extension(), ".json") << entry.path();

    free_disk();
    ASSERT_EQ(patch(server, id, {{"coverImage", data_url("jpeg", "new")}}).status, 200);
    EXPECT_FALSE(fs::exists(cover(id, "png")));
    EXPECT_EQ(testkit::read_file(cover(id, "jpg")), "new");
    ASSERT_EQ(patch(server, id, {{"coverImage", ""}}).status, 200);
    EXPECT_FALSE(fs::exists(cover(id, "jpg")));
}

} // namespace
} // namespace zarn
