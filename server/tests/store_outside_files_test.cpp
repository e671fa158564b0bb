// Workshop files as people and other programs leave them in the workshops folder, met by the
// server program itself: copied files under any name, links, and files added, rewritten or
// removed by someone else between the server's own saves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "base64.hpp"
#include "http_client.hpp"
#include "store/new_workshop.hpp"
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
    // A clean end: with the sanitizers, any report they made fails it.
    void TearDown() override {
        if (server_) {
            auto ended = server_->stop(SIGINT);
            EXPECT_EQ(ended.exit_code, 0) << ended.err;
        }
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

// The path segment of a workshop id as a browser sends it: every byte but the unreserved ones
// percent-encoded (a space as %20, Chinese as its UTF-8 bytes).
std::string segment(std::string_view id) {
    std::string out;
    for (unsigned char c : id) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

// Hand-made copies under the names file managers and people give them, each beside the workshop
// that its name reaches when only its letters, digits, "-" and "_" are kept (for names that keep
// none of them, the workshop it was copied from). Each copy still holds that workshop's id.
class HandMadeCopies : public OutsideFiles {
  protected:
    struct Copy {
        std::string name;
        std::string neighbour;
    };
    const std::vector<Copy> copies_ = {
        {"ws-a ", "ws-a"},
        {"ws.a", "wsa"},
        {"ws-Y copy", "ws-Ycopy"},
        {"ws-X - 副本", "ws-X-"},
        {"ws-a (1)", "ws-a1"},
        {"工作坊", "ws-gzf"},
        {"ws-ä", "ws-"},
        {"校园午餐排队", "ws-xy"},
        {"ws-long " + std::string(232, 'x'), "ws-long" + std::string(232, 'x')},
    };

    static std::string copy_title(std::size_t i) { return "copy " + std::to_string(i); }
    static std::string neighbour_title(std::size_t i) { return "original " + std::to_string(i); }
    fs::path covers() const { return dir_ / "covers"; }
    fs::path output() const { return dir_ / "output"; }

    // Both files of every pair with their folders, the neighbours with a cover; the last Chinese
    // copy is the newest workshop. Gives every file's bytes.
    std::map<fs::path, std::string> populate() {
        std::map<fs::path, std::string> bytes;
        for (std::size_t i = 0; i < copies_.size(); ++i) {
            const Copy& c = copies_[i];
            Json doc = new_workshop("t", "", "");
            doc["id"] = c.neighbour;
            doc["title"] = neighbour_title(i);
            doc["coverVersion"] = "1";
            doc["updatedAt"] = "2020-01-01T00:00:00+00:00";
            bytes[put(c.neighbour + ".json", doc)] = dump_json_pretty(doc);
            doc["title"] = copy_title(i);
            doc["updatedAt"] =
                c.name == "校园午餐排队" ? "2022-01-01T00:00:00+00:00" : "2021-01-01T00:00:00+00:00";
            bytes[put(c.name + ".json", doc)] = dump_json_pretty(doc);
            for (const auto& [name, title] :
                 {std::pair{c.neighbour, neighbour_title(i)}, {c.name, copy_title(i)}})
                bytes[dir_.write(workshops() / name / "3d" / "part.glb", title)] = title;
            bytes[dir_.write(covers() / (c.neighbour + ".png"), neighbour_title(i))] = neighbour_title(i);
        }
        return bytes;
    }
    // Every file of `bytes` but the copies' own (their documents, and with `with_folders` their
    // folders) still holds what it held.
    void expect_unchanged(const std::map<fs::path, std::string>& bytes, bool with_folders) const {
        for (const auto& [file, content] : bytes) {
            bool own = false;
            for (const Copy& c : copies_)
                own = own || file == workshops() / (c.name + ".json") ||
                      (with_folders && file == workshops() / c.name / "3d" / "part.glb");
            if (!own) {
                EXPECT_TRUE(testkit::read_file(file) == content) << file << " changed";
            }
        }
    }
};

TEST_F(HandMadeCopies, EachOpensAndChangesItsOwnFileFolderCoverAndSnapshot) {
    auto before = populate();
    // A name no id can reach as it is (a "\" never reaches a path) is no entry of the list.
    put("ws\\b.json", {{"id", "ws-b"}, {"title", "backslash"}});

    Answer list = call("GET", "/api/workshops");
    ASSERT_EQ(list.status, 200);
    Titles expected;
    for (std::size_t i = 0; i < copies_.size(); ++i) {
        expected[copies_[i].name] = copy_title(i);
        expected[copies_[i].neighbour] = neighbour_title(i);
    }
    EXPECT_EQ(titles(list.body["workshops"]), expected); // and no new workshop
    EXPECT_EQ(list.body["active"]["id"], "校园午餐排队");

    for (std::size_t i = 0; i < copies_.size(); ++i) {
        const Copy& c = copies_[i];
        SCOPED_TRACE(c.name);
        const std::string url = "/api/workshops/" + segment(c.name);
        Answer got = call("GET", url);
        ASSERT_EQ(got.status, 200);
        EXPECT_EQ(got.body["workshop"]["id"], c.name);
        EXPECT_EQ(got.body["workshop"]["title"], copy_title(i));
        // The copy's own folder and cover: it has a folder but no cover yet.
        testkit::HttpClient client(server_->port());
        EXPECT_EQ(client.request("GET", url + "/steps/4/3d/part.glb").body, copy_title(i));
        EXPECT_EQ(call("GET", url + "/cover").status, 404);

        const std::string picture = "picture of " + copy_title(i);
        Answer changed =
            call("PATCH", url,
                 dump_json(Json{{"title", "changed " + copy_title(i)},
                                {"coverImage", "data:image/png;base64," + testkit::base64_encode(picture)}}));
        ASSERT_EQ(changed.status, 200);
        EXPECT_EQ(changed.body["workshop"]["id"], c.name);
        std::string cover_url;
        for (const Json& s : changed.body["workshops"])
            if (s["id"] == c.name) cover_url = s["coverUrl"];
        EXPECT_EQ(client.request("GET", cover_url).body, picture) << cover_url;
        EXPECT_EQ(testkit::read_file(covers() / (c.name + ".png")), picture);

        Answer acted =
            call("POST", url + "/steps/0/action",
                 dump_json(Json{{"action", "update_field"}, {"key", "k"}, {"value", copy_title(i)}}));
        EXPECT_EQ(acted.status, 200);
        Answer reported = call("PUT", url + "/report", dump_json(Json{{"markdown", copy_title(i)}}));
        EXPECT_EQ(reported.status, 200);
        EXPECT_EQ(testkit::read_file(output() / c.name / "project-report.md"), copy_title(i));

        Json stored = Json::parse(testkit::read_file(workshops() / (c.name + ".json")));
        EXPECT_EQ(stored["id"], c.name);
        EXPECT_EQ(stored["title"], "changed " + copy_title(i));
        EXPECT_EQ(stored["steps"][0]["fields"]["k"], copy_title(i));
    }
    // Every neighbour's file, folder and cover is as it was; so are the copies' folders.
    expect_unchanged(before, false);
    EXPECT_FALSE(fs::exists(output() / "ws-a")); // no snapshot went to a neighbour's folder
}

TEST_F(HandMadeCopies, EachDeletesOnlyItsOwnFileAndFolder) {
    auto before = populate();
    for (const Copy& c : copies_) {
        SCOPED_TRACE(c.name);
        const std::string url = "/api/workshops/" + segment(c.name);
        ASSERT_EQ(call("DELETE", url).status, 200);
        EXPECT_FALSE(fs::exists(workshops() / (c.name + ".json")));
        EXPECT_FALSE(fs::exists(workshops() / c.name));
        // Once more (a second tab, a retried request): the neighbour is still no target.
        ASSERT_EQ(call("DELETE", url).status, 200);
        EXPECT_EQ(call("GET", url).status, 404);
        EXPECT_EQ(call("PATCH", url, R"({"title":"late"})").status, 404);
    }
    expect_unchanged(before, true);
    Titles expected;
    for (std::size_t i = 0; i < copies_.size(); ++i) expected[copies_[i].neighbour] = neighbour_title(i);
    EXPECT_EQ(titles(call("GET", "/api/workshops").body["workshops"]), expected);
}

// A file that went while an unreadable one came, then comes back from a backup with its old
// stamp and other content: the list reads it again rather than showing what it held before.
TEST_F(OutsideFiles, AFileBackWithItsOldStampShowsItsNewContent) {
    const fs::path file = put("ws-0.json", {{"id", "ws-0"}, {"title", "before"}});
    ASSERT_EQ(titles(call("GET", "/api/workshops").body["workshops"]), (Titles{{"ws-0", "before"}}));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);

    fs::remove(file);
    testkit::write_file(workshops() / "zz-broken.json", "{ not json");
    Answer between = call("GET", "/api/workshops");
    ASSERT_EQ(between.status, 200);
    EXPECT_EQ(titles(between.body["workshops"]).count("ws-0"), 0u);

    put("ws-0.json", {{"id", "ws-0"}, {"title", "restored"}});
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(titles(call("GET", "/api/workshops").body["workshops"])["ws-0"], "restored");
}

// Files whose `id` is a number, null or missing, the newest of them far in the future: each is
// a workshop under its file's name, and polling the list makes no new one.
TEST_F(OutsideFiles, AFileWhoseIdIsNotATextIsAWorkshopUnderItsFileName) {
    put("odd.json", {{"id", 7}, {"title", "number"}, {"updatedAt", "2099-01-01T00:00:00+00:00"}});
    put("none.json", {{"title", "missing"}, {"updatedAt", "2098-01-01T00:00:00+00:00"}});
    put("empty.json", {{"id", nullptr}, {"title", "null"}, {"updatedAt", "2097-01-01T00:00:00+00:00"}});
    const Titles all = {{"odd", "number"}, {"none", "missing"}, {"empty", "null"}};
    for (int poll = 0; poll < 3; ++poll) {
        Answer list = call("GET", "/api/workshops");
        ASSERT_EQ(list.status, 200);
        EXPECT_EQ(titles(list.body["workshops"]), all);
        EXPECT_EQ(list.body["active"]["id"], "odd");
        EXPECT_EQ(list.body["active"]["title"], "number");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(workshops()), fs::directory_iterator()), 3);

    Answer got = call("GET", "/api/workshops/none");
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.body["workshop"]["id"], "none");
    Answer changed = patch("empty", {{"title", "changed"}});
    ASSERT_EQ(changed.status, 200);
    EXPECT_EQ(titles(changed.body["workshops"])["empty"], "changed");
    const Json stored = Json::parse(testkit::read_file(workshops() / "empty.json"));
    EXPECT_EQ(stored["id"], "empty");
    EXPECT_EQ(stored["title"], "changed");
    ASSERT_EQ(call("DELETE", "/api/workshops/odd").status, 200);
    EXPECT_FALSE(fs::exists(workshops() / "odd.json"));
    EXPECT_EQ(titles(call("GET", "/api/workshops").body["workshops"]),
              (Titles{{"none", "missing"}, {"empty", "changed"}}));
}

// What the server keeps beside the workshops: the web bundle's staging folder and the snapshot
// folder of documents without an id are no workshop's folder.
TEST_F(OutsideFiles, TheServersOwnFoldersAreNoWorkshopsFolder) {
    put("web-dist-staging.json", {{"id", "web-dist-staging"}, {"title", "staging"}});
    const fs::path staged = dir_.write(workshops() / "web-dist-staging" / "index.html", "new bundle");
    ASSERT_EQ(call("DELETE", "/api/workshops/web-dist-staging").status, 200);
    EXPECT_FALSE(fs::exists(workshops() / "web-dist-staging.json"));
    EXPECT_EQ(testkit::read_file(staged), "new bundle");

    put("default.json", {{"id", "default"}, {"title", "named default"}});
    const fs::path unnamed = dir_.write(dir_ / "output" / "default" / "project-report.md", "unnamed");
    Answer reported = call("PUT", "/api/workshops/default/report", dump_json(Json{{"markdown", "named"}}));
    ASSERT_EQ(reported.status, 200);
    EXPECT_EQ(testkit::read_file(unnamed), "unnamed");
    const fs::path own = reported.body["outputDir"].get<std::string>();
    EXPECT_NE(own, dir_ / "output" / "default");
    EXPECT_EQ(testkit::read_file(own / "project-report.md"), "named");
}

TEST_F(OutsideFiles, EachListedEntryHasItsOwnCoverAndNoLinkIsOne) {
    const fs::path covers = dir_ / "covers";
    auto cover = [&](const std::string& id) {
        testkit::HttpClient client(server_->port());
        auto r = client.request("GET", "/api/workshops/" + id + "/cover");
        return r.status == 200 ? r.body : "(" + std::to_string(r.status) + ")";
    };
    auto set_cover = [&](const std::string& id, const std::string& picture) {
        const std::string image = picture.empty() ? "" : "data:image/png;base64," + testkit::base64_encode(picture);
        EXPECT_EQ(patch(id, {{"coverImage", image}}).status, 200) << id;
    };

    // Names that differ only by "_" once shared one cover.
    put("class_1.json", {{"id", "class_1"}});
    put("class1.json", {{"id", "class1"}});
    set_cover("class_1", "one");
    set_cover("class1", "two");
    EXPECT_EQ(cover("class_1"), "one");
    EXPECT_EQ(cover("class1"), "two");
    set_cover("class_1", "");
    EXPECT_EQ(cover("class_1"), "(404)");
    EXPECT_EQ(cover("class1"), "two");

    // A cover stored under the old id (without "_") stays found while no other file has that id.
    dir_.write(covers / "class2.png", "stored before");
    put("class_2.json", {{"id", "class_2"}});
    EXPECT_EQ(cover("class_2"), "stored before");
    put("class2.json", {{"id", "class2"}});
    EXPECT_EQ(cover("class_2"), "(404)");
    EXPECT_EQ(cover("class2"), "stored before");
    fs::remove(workshops() / "class2.json");
    set_cover("class_2", "new"); // replaces the old one, which would come back once this is cleared
    set_cover("class_2", "");
    EXPECT_EQ(cover("class_2"), "(404)");
    EXPECT_FALSE(fs::exists(covers / "class2.png"));

    // A link in the covers folder that leads out of it.
    put("ws-l.json", {{"id", "ws-l"}});
    fs::create_symlink(dir_.write("secret.txt", "secret"), covers / "ws-l.png");
    EXPECT_EQ(cover("ws-l"), "(404)");
}

} // namespace
} // namespace zarn
