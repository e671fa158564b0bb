// The workshop list: summaries, the per-file stamp cache, the order, the default workshop.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "store/store_texts.hpp"
#include "store/workshop_list.hpp"
#include "store/workshop_store.hpp"
#include "support/test_server.hpp"
#include "temp_dir.hpp"
#include "util/time.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

TEST(WorkshopSummary, TakesEachFieldOrItsFallback) {
    Json full = Json::parse(R"({
    "id": "ws-1", "title": "", "teamName": "T", "members": "a b", "tags": ["x", 3],
    "coverVersion": "1700000000000", "updatedAt": "2025-01-02T00:00:00+00:00", "createdAt": "c",
    "report": {"confirmed": true},
    "steps": [{"confirmed": true}, {"confirmed": false}, {"confirmed": true}, "x", {"confirmed": 1}, {"confirmed": true}]
  })");
    EXPECT_EQ(summarize_workshop(full), Json::parse(R"({
    "confirmedCount": 3, "coverUrl": "/api/workshops/ws-1/cover?v=1700000000000", "id": "ws-1", "members": "a b",
    "reportConfirmed": true, "tags": ["x", 3], "teamName": "T", "title": "", "updatedAt": "2025-01-02T00:00:00+00:00"
  })"));

    Json fallback = {{"confirmedCount", 0},
                     {"coverUrl", ""},
                     {"id", ""},
                     {"members", ""},
                     {"reportConfirmed", false},
                     {"tags", Json::array()},
                     {"teamName", ""},
                     {"title", std::string(store_text::kUntitledWorkshop)},
                     {"updatedAt", ""}};
    for (Json doc :
         {Json::array({1}), Json("text"), Json(), Json::object(),
          Json::parse(
              R"({"id": 5, "title": null, "tags": "x", "coverVersion": "", "steps": {}, "report": 1})")}) {
        EXPECT_EQ(summarize_workshop(doc), fallback) << doc;
    }

    // updatedAt falls back to createdAt only when the key is missing.
    EXPECT_EQ(summarize_workshop(Json{{"createdAt", "c"}})["updatedAt"], "c");
    EXPECT_EQ(summarize_workshop(Json{{"createdAt", "c"}, {"updatedAt", nullptr}})["updatedAt"], "");
    EXPECT_EQ(summarize_workshop(Json{{"coverVersion", 5}, {"id", "w"}})["coverUrl"], "");
}

class ListTest : public ::testing::Test {
  protected:
    TempDir dir_;
    StatePtr state_ = test::make_test_state(dir_.path());

    fs::path put(std::string_view name, const Json& doc) const {
        return dir_.write(state_->workshops_dir / name, dump_json_pretty(doc));
    }
    static void set_stamp(const fs::path& file, long seconds) {
        timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& s : list_workshops(*state_)) out.push_back(s["id"]);
        return out;
    }
};

TEST_F(ListTest, MissingOrEmptyFolderListsNothing) {
    EXPECT_TRUE(list_workshops(*state_).empty());
    fs::remove_all(state_->workshops_dir);
    EXPECT_TRUE(list_workshops(*state_).empty());
    EXPECT_TRUE(state_->list_cache.entries.empty());
}

TEST_F(ListTest, ListsNewestFirstAndSkipsWhatIsNotAWorkshopFile) {
    put("a.json", {{"id", "a"}, {"updatedAt", "2025-01-01T00:00:00+00:00"}});
    put("b.json", {{"id", "b"}, {"createdAt", "2025-03-01T00:00:00+00:00"}});
    put("c.json", {{"id", "c"}, {"updatedAt", nullptr}, {"createdAt", "2026-01-01T00:00:00+00:00"}});
    put("d.json", {{"id", "d"}, {"updatedAt", "2025-02-01T00:00:00.5+00:00"}});
    put("e.json.1-2.tmp", {{"id", "tmp"}});
    put(".json", {{"id", "dot"}});
    put("noext", {{"id", "noext"}});
    put("f.JSON", {{"id", "upper"}});
    dir_.write(state_->workshops_dir / "broken.json", "{");
    dir_.write(state_->workshops_dir / "bom.json", "\xEF\xBB\xBF{\"id\":\"bom\"}");
    fs::create_directory(state_->workshops_dir / "folder.json");
    EXPECT_EQ(ids(), (std::vector<std::string>{"b", "d", "a", "c"}));
    EXPECT_EQ(state_->list_cache.entries.size(), 4u);
}

// Own saves, outside rewrites in place and files that stop being workshop files, in a random
// order over workshops with equal times: after each, the list a long-running state gives is the
// list a fresh state (no cache, one full scan) gives.
TEST_F(ListTest, AKeptListStaysTheListAFreshScanGives) {
    std::mt19937 rng(7);
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back("w" + std::to_string(i));
        put(names.back() + ".json", {{"id", names.back()}, {"updatedAt", "2025-0" + std::to_string(1 + i % 3)}});
    }
    ASSERT_EQ(list_workshops(*state_).size(), 40u);
    for (int round = 0; round < 90; ++round) {
        const std::string& name = names[rng() % names.size()];
        const fs::path file = state_->workshops_dir / (name + ".json");
        switch (round % 5) {
        case 3: { // rewritten in place by another program, under a stamp of its own
            {
                std::ofstream out(file); // the same file, cut and written again
                out << dump_json(Json{{"id", name}, {"title", "outside " + std::to_string(round)},
                                      {"updatedAt", "2025-02"}});
            }
            set_stamp(file, 1'000'000 + round);
            break;
        }
        case 4: // replaced by a link (no workshop file), or back from one
            if (fs::is_symlink(file)) {
                fs::remove(file);
                put(name + ".json", {{"id", name}, {"updatedAt", "2025-02"}});
            } else {
                const fs::path link = state_->workshops_dir / (name + ".link");
                fs::create_symlink(dir_.write("elsewhere.json", R"({"id": "x"})"), link);
                fs::rename(link, file);
            }
            break;
        default: {
            Json doc = {{"id", name}, {"title", std::to_string(round)}};
            ASSERT_TRUE(save_workshop(*state_, doc));
        }
        }
        StatePtr fresh = test::make_test_state(dir_.path());
        ASSERT_EQ(list_workshops(*state_), list_workshops(*fresh)) << "round " << round;
    }
}

TEST_F(ListTest, EqualStampsKeepTheOrderOfTheDirectoryListing) {
    for (std::string id : {"p", "q", "r", "s", "t"}) put(id + ".json", {{"id", id}, {"updatedAt", "same"}});
    std::vector<std::string> listing;
    DIR* d = ::opendir(state_->workshops_dir.c_str());
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.ends_with(".json")) listing.push_back(name.substr(0, name.size() - 5));
    }
    ::closedir(d);
    EXPECT_EQ(ids(), listing);
}

TEST_F(ListTest, UnchangedFilesAreServedFromTheCache) {
    auto file = put("a.json", {{"id", "a"}, {"title", "first"}});
    set_stamp(file, 1'000'000);
    EXPECT_EQ(list_workshops(*state_).at(0)["title"], "first");

    // New content under the same stamp: the cached summary stays (the file is not read).
    put("a.json", {{"id", "a"}, {"title", "second"}});
    set_stamp(file, 1'000'000);
    EXPECT_EQ(list_workshops(*state_).at(0)["title"], "first");

    set_stamp(file, 1'000'001);
    EXPECT_EQ(list_workshops(*state_).at(0)["title"], "second");

    // A file that turns unreadable is left out but keeps its cache entry; repaired, it is back.
    dir_.write(file, "{broken");
    set_stamp(file, 1'000'002);
    EXPECT_TRUE(list_workshops(*state_).empty());
    EXPECT_EQ(state_->list_cache.entries.at(file).summary["title"], "second");
    put("a.json", {{"id", "a"}, {"title", "third"}});
    set_stamp(file, 1'000'003);
    EXPECT_EQ(list_workshops(*state_).at(0)["title"], "third");

    // A file deleted by hand leaves the list and the cache at the next scan.
    fs::remove(file);
    EXPECT_TRUE(list_workshops(*state_).empty());
    EXPECT_TRUE(state_->list_cache.entries.empty());
}

TEST_F(ListTest, DefaultWorkshopIsTheNewestOrANewFirstOne) {
    auto created = default_workshop(*state_);
    ASSERT_TRUE(created);
    EXPECT_EQ((*created)["title"], store_text::kFirstRoundTitle);
    EXPECT_EQ(ids(), std::vector<std::string>{(*created)["id"]});
    EXPECT_EQ(*load_workshop(*state_, (*created)["id"].get<std::string>()), *created);
    EXPECT_EQ(*default_workshop(*state_), *created); // the second call finds it

    // A newest file without an id is the workshop of its file's name.
    put("zz.json", {{"title", "no id"}, {"updatedAt", rfc3339_now()}});
    ASSERT_EQ(ids().front(), "zz");
    EXPECT_EQ((*default_workshop(*state_))["id"], "zz");
    EXPECT_EQ(ids().size(), 2u);

    // Files that are no objects only: one new workshop is made, and listed before them.
    for (const auto& e : fs::directory_iterator(state_->workshops_dir)) fs::remove(e.path());
    put("list.json", Json::array({1}));
    ASSERT_EQ(ids(), std::vector<std::string>{"list"});
    auto fresh = default_workshop(*state_);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(ids(), (std::vector<std::string>{(*fresh)["id"], "list"}));
    EXPECT_EQ((*default_workshop(*state_))["id"], (*fresh)["id"]);

    fs::remove_all(state_->workshops_dir);
    EXPECT_FALSE(default_workshop(*state_)); // the save fails
}

TEST_F(ListTest, ASaveUpdatesItsOwnEntrySoTheNextListReadsNothing) {
    Json doc = {{"id", "ws-s"}, {"title", "saved"}};
    ASSERT_TRUE(save_workshop(*state_, doc));
    fs::path file = state_->workshops_dir / "ws-s.json";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Other bytes under the saved stamp: a list that read the file would show "outside".
    dir_.write(file, R"({"id": "ws-s", "title": "outside"})");
    timespec times[2] = {st.st_mtim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto list = list_workshops(*state_);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["title"], "saved");
    EXPECT_EQ(list[0]["updatedAt"], doc["updatedAt"]);
}

TEST_F(ListTest, OwnSavesOfListedWorkshopsListWithoutReadingTheFolder) {
    put("a.json", {{"id", "a"}});
    put("b.json", {{"id", "b"}});
    const std::uint64_t& listings = state_->list_cache.folder.listings;
    EXPECT_EQ(ids().size(), 2u);
    const std::uint64_t first = listings;
    for (int round = 0; round < 5; ++round) {
        Json doc = {{"id", round % 2 ? "a" : "b"}, {"title", std::to_string(round)}};
        ASSERT_TRUE(save_workshop(*state_, doc));
        EXPECT_EQ(list_workshops(*state_).front()["title"], std::to_string(round));
    }
    EXPECT_EQ(listings, first);

    // A name that comes or goes, by whoever, is listed anew.
    Json c = {{"id", "c"}};
    ASSERT_TRUE(save_workshop(*state_, c));
    EXPECT_EQ(ids().front(), "c");
    put("d.json", {{"id", "d"}, {"updatedAt", "2000"}});
    EXPECT_EQ(ids().back(), "d");
    fs::remove(state_->workshops_dir / "a.json");
    EXPECT_EQ(ids().size(), 3u);
    EXPECT_EQ(listings, first + 3);
    EXPECT_EQ(ids().size(), 3u);
    EXPECT_EQ(listings, first + 3);
}

TEST_F(ListTest, AFolderReplacedUnderItsPathIsListedAnew) {
    put("a.json", {{"id", "a"}});
    EXPECT_EQ(ids(), std::vector<std::string>{"a"});
    const fs::path folder = state_->workshops_dir;
    fs::rename(folder, dir_ / "moved");
    EXPECT_TRUE(ids().empty());
    put("b.json", {{"id", "b"}});
    EXPECT_EQ(ids(), std::vector<std::string>{"b"});

    // The same again without a scan in between, and a folder that went and came back.
    fs::rename(folder, dir_ / "moved-b");
    fs::rename(dir_ / "moved", folder);
    EXPECT_EQ(ids(), std::vector<std::string>{"a"});
    fs::remove_all(folder);
    put("c.json", {{"id", "c"}});
    EXPECT_EQ(ids(), std::vector<std::string>{"c"});
}

std::string workshop_name(int i) {
    std::string name = "w";
    name += std::to_string(i);
    return name;
}

TEST_F(ListTest, ScansSideBySideWithSavesLoseNoWorkshop) {
    constexpr int kWorkshops = 40;
    // Written aside and renamed, as any careful writer does: a scan never meets half a file.
    auto replace = [&](int i, const Json& doc) {
        fs::path file = state_->workshops_dir / (workshop_name(i) + ".json");
        fs::path aside = file;
        aside += ".aside";
        dir_.write(aside, dump_json_pretty(doc));
        fs::rename(aside, file);
    };
    for (int i = 0; i < kWorkshops; ++i) replace(i, {{"id", workshop_name(i)}});
    std::atomic<bool> stop{false};
    std::atomic<int> short_lists{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                if (list_workshops(*state_).size() != kWorkshops) ++short_lists;
            }
        });
    }
    // Saves and outside writes change stamps all the while, so scans keep reading files.
    for (int round = 0; round < 200; ++round) {
        Json doc = {{"id", workshop_name(round % kWorkshops)}, {"title", std::to_string(round)}};
        ASSERT_TRUE(save_workshop(*state_, doc));
        int other = (round + 7) % kWorkshops;
        replace(other, {{"id", workshop_name(other)}, {"title", "outside"}});
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(short_lists, 0);
    auto list = list_workshops(*state_);
    EXPECT_EQ(list.size(), static_cast<std::size_t>(kWorkshops));
    EXPECT_EQ(state_->list_cache.entries.size(), static_cast<std::size_t>(kWorkshops));
    EXPECT_TRUE(state_->list_cache.loading.empty());
}

} // namespace
} // namespace zarn
