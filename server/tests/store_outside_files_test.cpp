// Workshop files as people and other programs leave them in the workshops folder, met by the
// server program itself: a copied file, links, and files added, rewritten or removed by someone
// else between the server's own saves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <memory>

#include "http_client.hpp"
#include "store/store_texts.hpp"
#include "support/server_process.hpp"
#include "temp_dir.hpp"
#include "util/json.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

class OutsideFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(workshops());
        server_ = std::make_unique<test::ServerProcess>(
            dir_.path(), testkit::Environment{{"ZARN_DATA_DIR", workshops().string()},
                                              {"ZARN_OUTPUT_DIR", (dir_ / "output").string()},
                                              {"ZARN_MODELS_DIR", (dir_ / "models").string()}});
        ASSERT_TRUE(server_->serving()) << server_->err();
    }

    fs::path workshops() const { return dir_ / "ws"; }
    fs::path put(const std::string& name, const Json& doc) const {
        return dir_.write(workshops() / name, dump_json_pretty(doc));
    }

    struct Answer {
        int status = 0;
        Json body;
    };
    Answer call(const std::string& method, const std::string& target, const std::string& body = {}) {
        testkit::HttpClient client(server_->port());
        testkit::Headers headers;
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        auto r = client.request(method, target, headers, body);
        return {r.status, Json::parse(r.body, nullptr, false)};
    }
    Answer patch(const std::string& id, const Json& body) {
        return call("PATCH", "/api/workshops/" + id, dump_json(body));
    }
    // The list of a reply as id -> title.
    static std::map<std::string, std::string> titles(const Json& list) {
        std::map<std::string, std::string> out;
        for (const Json& s : list) out[s["id"]] = s["title"];
        return out;
    }

    TempDir dir_;
    std::unique_ptr<test::ServerProcess> server_;
};

using Titles = std::map<std::string, std::string>;

TEST_F(OutsideFiles, ACopiedFileIsServedAndSavedUnderItsOwnName) {
    const fs::path original = put("ws-a.json", {{"id", "ws-a"}, {"title", "A"}});
    const std::string original_bytes = testkit::read_file(original);
    fs::copy_file(original, workshops() / "ws-copy.json");

    Answer got = call("GET", "/api/workshops/ws-copy");
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.body["workshop"]["id"], "ws-copy");
    EXPECT_EQ(titles(call("GET", "/api/workshops").body["workshops"]),
              (Titles{{"ws-a", "A"}, {"ws-copy", "A"}}));

    Answer changed = patch("ws-copy", {{"title", "B"}});
    ASSERT_EQ(changed.status, 200);
    EXPECT_EQ(changed.body["workshop"]["id"], "ws-copy");
    EXPECT_EQ(titles(changed.body["workshops"]), (Titles{{"ws-a", "A"}, {"ws-copy", "B"}}));
    // The original is untouched; the copy now names itself.
    EXPECT_EQ(testkit::read_file(original), original_bytes);
    Json copy = Json::parse(testkit::read_file(workshops() / "ws-copy.json"));
    EXPECT_EQ(copy["id"], "ws-copy");
    EXPECT_EQ(copy["title"], "B");
}

TEST_F(OutsideFiles, LinksAreNoWorkshops) {
    put("ws-a.json", {{"id", "ws-a"}, {"title", "A"}});
    const fs::path secret = dir_.write("elsewhere/secret.json", R"({"id": "ws-out", "title": "secret"})");
    fs::create_symlink(secret, workshops() / "ws-out.json");
    fs::create_symlink("ws-a.json", workshops() / "ws-in.json");

    const Json not_found = {{"error", store_text::kWorkshopNotFound}};
    for (std::string id : {"ws-out", "ws-in"}) {
        SCOPED_TRACE(id);
        Answer got = call("GET", "/api/workshops/" + id);
        EXPECT_EQ(got.status, 404);
        EXPECT_EQ(got.body, not_found);
        EXPECT_EQ(patch(id, {{"title", "changed"}}).status, 404);
    }
    EXPECT_EQ(testkit::read_file(secret), R"({"id": "ws-out", "title": "secret"})");
    EXPECT_EQ(titles(call("GET", "/api/workshops").body["workshops"]), (Titles{{"ws-a", "A"}}));
}

TEST_F(OutsideFiles, ChangesByOtherProgramsShowInTheListOfEveryPatchReply) {
    put("ws-a.json", {{"id", "ws-a"}, {"title", "A"}});
    put("ws-b.json", {{"id", "ws-b"}, {"title", "B"}});
    int round = 0;
    auto listed_after_patch = [&] {
        Answer r = patch("ws-a", {{"title", "A" + std::to_string(++round)}});
        EXPECT_EQ(r.status, 200);
        Titles t = titles(r.body["workshops"]);
        t.erase("ws-a");
        return t;
    };
    EXPECT_EQ(listed_after_patch(), (Titles{{"ws-b", "B"}}));
    EXPECT_EQ(listed_after_patch(), (Titles{{"ws-b", "B"}}));

    // Added: written in place, and written aside then renamed in.
    put("ws-c.json", {{"id", "ws-c"}, {"title", "C"}});
    EXPECT_EQ(listed_after_patch(), (Titles{{"ws-b", "B"}, {"ws-c", "C"}}));
    put("ws-d.part", {{"id", "ws-d"}, {"title", "D"}});
    fs::rename(workshops() / "ws-d.part", workshops() / "ws-d.json");
    EXPECT_EQ(listed_after_patch(), (Titles{{"ws-b", "B"}, {"ws-c", "C"}, {"ws-d", "D"}}));

    // Rewritten: in place, and replaced by a rename (each under a stamp of its own: the list
    // reads a file again when its stamp moves).
    auto stamp = [](const fs::path& file, long seconds) {
        timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    const fs::path b = put("ws-b.json", {{"id", "ws-b"}, {"title", "B2"}});
    stamp(b, 1'000'000);
    stamp(put("ws-c.part", {{"id", "ws-c"}, {"title", "C2"}}), 2'000'000);
    fs::rename(workshops() / "ws-c.part", workshops() / "ws-c.json");
    EXPECT_EQ(listed_after_patch(), (Titles{{"ws-b", "B2"}, {"ws-c", "C2"}, {"ws-d", "D"}}));

    // Removed, and replaced by a link.
    fs::remove(workshops() / "ws-d.json");
    fs::create_symlink(dir_.write("elsewhere/b.json", R"({"id": "ws-b", "title": "linked"})"),
                       workshops() / "ws-b.link");
    fs::rename(workshops() / "ws-b.link", b);
    EXPECT_EQ(listed_after_patch(), (Titles{{"ws-c", "C2"}}));
}

} // namespace
} // namespace zarn
