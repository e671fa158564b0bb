// Loading and saving workshop documents, and the snapshot export, on real files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "store/atomic_file.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_list.hpp"
#include "store/workshop_store.hpp"
#include "support/test_server.hpp"
#include "temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testkit::TempDir;

class StoreTest : public ::testing::Test {
  protected:
    // Declared before state_, which is built from its path. Members are destroyed in reverse
    // order, so the fixture lets go of the state before the folder.
    TempDir dir_;
    StatePtr state_ = test::make_test_state(dir_.path());
    fs::path file(std::string_view name) const { return state_->workshops_dir / name; }
    // A directory iterator gives no fixed order, hence the sort. Every entry is listed, so a
    // temporary file left by a save shows up in the comparisons.
    std::vector<std::string> folder_names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(state_->workshops_dir))
            names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(StoreTest, AnIdNamesItselfOrElseItsLettersDigitsDashAndUnderscore) {
    // One path component as it stands is the name; anything that could reach another folder
    // ("/", "\\", NUL, "." and "..", not UTF-8) keeps its ASCII letters, digits, "-" and "_".
    const std::vector<std::pair<std::string, std::string>> names = {
        {"ws-0123abcd", "ws-0123abcd"},
        {"ws-0123 abcd", "ws-0123 abcd"},
        {"ws.a", "ws.a"},
        {"中文", "中文"},
        {"...", "..."},
        {"../ws-0123abcd", "ws-0123abcd"},
        {"ws-0123/abcd", "ws-0123abcd"},
        {"..\\ws-0123abcd", "ws-0123abcd"},
        {"ws-0123\0abcd"s, "ws-0123abcd"},
        {"a_b-C9/../", "a_b-C9"},
        {"\xff-ab", "-ab"},
    };
    for (const auto& [id, name] : names) {
        EXPECT_EQ(workshop_name(id), name) << id;
        EXPECT_EQ(*workshop_path(*state_, id), state_->workshops_dir / (name + ".json")) << id;
    }
    // Ids of which nothing is left, or that are empty from the start. 中文 alone is a valid name,
    // but the slash in 中文/ brings in the reduction to ASCII and both letters go. The s suffix
    // keeps the NUL in the string that holds one; a plain literal would end there.
    for (std::string id : {""s, "."s, ".."s, "/"s, "中文/"s, "\0"s, "\\"s, "\xff"s}) {
        EXPECT_EQ(workshop_path(*state_, id).error(), store_text::kInvalidWorkshopId) << id;
        EXPECT_FALSE(load_workshop(*state_, id));
    }

    testkit::write_file(file("ws-0123abcd.json"), R"({"id":"ws-0123abcd"})");
    for (std::string id : {"ws-0123abcd"s, "../ws-0123abcd"s, "ws-0123/abcd"s, "ws-0123\0abcd"s}) {
        auto doc = load_workshop(*state_, id);
        ASSERT_TRUE(doc) << id;
        EXPECT_EQ((*doc)["id"], "ws-0123abcd");
    }
    // The name of another file, which is missing: never this one.
    EXPECT_FALSE(load_workshop(*state_, "ws-0123 abcd"));
}

// The id in a file is kept when it reduces to that file's own name: ws/a gives wsa, which is the
// file. "ws b" is a valid name as it stands, so it points at another file and is replaced by wsb.
// A value that is no object passes unchanged.
TEST_F(StoreTest, ADocumentIsLoadedUnderTheIdOfItsFile) {
    struct Case {
        std::string name, content;
        Json loaded;
    };
    const Case cases[] = {
        {"copy", R"({"id":"ws-a","t":1})", {{"id", "copy"}, {"t", 1}}}, // a copied file
        {"wsa", R"({"id":"ws/a"})", {{"id", "ws/a"}}},                  // reduces to its name: kept
        {"wsb", R"({"id":"ws b"})", {{"id", "wsb"}}},                   // the name of another file
        {"e", R"({"id":""})", {{"id", "e"}}},
        {"n", R"({"t":1})", {{"id", "n"}, {"t", 1}}}, // no text id: the file's name
        {"k", R"({"id":5})", {{"id", "k"}}},
        {"z", R"({"id":null})", {{"id", "z"}}},
        {"arr", R"(["ws-a"])", Json::array({"ws-a"})},
    };
    for (const auto& c : cases) {
        testkit::write_file(file(c.name + ".json"), c.content);
        EXPECT_EQ(load_workshop(*state_, c.name), c.loaded) << c.name;
    }
    // Saved again, the copy writes its own file and names itself there.
    Json copy = *load_workshop(*state_, "copy");
    // save_workshop picks the file from the document's id. Had the copy kept ws-a, this save would
    // have written ws-a.json, the file of another workshop.
    ASSERT_TRUE(save_workshop(*state_, copy));
    EXPECT_FALSE(fs::exists(file("ws-a.json")));
    EXPECT_EQ(Json::parse(testkit::read_file(file("copy.json")))["id"], "copy");
}

TEST_F(StoreTest, LoadIsStrictAboutWhatAFileHolds) {
    struct Case {
        std::string content;
        bool loads;
    };
    // An array or a bare text loads like an object, and blanks after the value are fine. Anything
    // else after it, a byte order mark or bytes that are not UTF-8 make the load fail. The last
    // row needs its s suffix: without it the text would end before the NUL and be a valid
    // document.
    const std::vector<Case> cases = {
        {R"([1,2])", true},
        {"{\"a\":1}\n \t", true},
        {R"("text")", true},
        {R"({"a":1} trailing)", false},
        {R"({"a":1}{})", false},
        {"", false},
        {"   ", false},
        {"\xEF\xBB\xBF{\"a\":1}", false},
        {"{\"a\":\"\xff\"}", false},
        {"{\"a\":1}\0"s, false},
    };
    for (const auto& c : cases) {
        testkit::write_file(file("w.json"), c.content);
        EXPECT_EQ(load_workshop(*state_, "w").has_value(), c.loads) << c.content;
    }
    EXPECT_FALSE(load_workshop(*state_, "missing"));
    fs::create_directory(file("folder.json"));
    EXPECT_FALSE(load_workshop(*state_, "folder"));
}

TEST_F(StoreTest, SaveWritesThePrettyDocumentAtomicallyAndStampsUpdatedAt) {
    Json doc = {{"id", "ws-1"},
                {"title", "中文 · x"},
                {"updatedAt", "old"},
                {"empty", Json::object()},
                {"list", Json::array()}};
    ASSERT_TRUE(save_workshop(*state_, doc));
    std::string stamp = doc["updatedAt"];
    EXPECT_NE(stamp, "old");
    EXPECT_TRUE(stamp.ends_with("+00:00")) << stamp;
    std::string bytes = testkit::read_file(file("ws-1.json"));
    EXPECT_EQ(bytes, dump_json_pretty(doc));
    EXPECT_EQ(bytes.back(), '}');
    EXPECT_EQ(folder_names(), std::vector<std::string>{"ws-1.json"}); // no temporary file left
    EXPECT_EQ(*load_workshop(*state_, "ws-1"), doc);

    // The file follows the document's own id, reduced.
    Json moved = {{"id", "ws/2"}};
    ASSERT_TRUE(save_workshop(*state_, moved));
    EXPECT_TRUE(fs::exists(file("ws2.json")));
}

TEST_F(StoreTest, SaveRefusesDocumentsWithoutAUsableId) {
    for (Json doc : {Json{{"id", 7}, {"updatedAt", "old"}}, Json{{"title", "x"}}, Json::array({1}),
                     Json("ws-1"), Json()}) {
        // Keeps a copy because save_workshop may change its argument. The id is looked at before
        // the stamp is set, so these documents do not even get a new updatedAt.
        Json before = doc;
        auto saved = save_workshop(*state_, doc);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), store_text::kMissingWorkshopId);
        EXPECT_EQ(doc, before); // nothing changed
    }
    // This id is a text and passes the first check, but reduces to nothing. The path is worked out
    // after the stamp, hence the other error and the changed document.
    Json empty_id = {{"id", "../"}};
    auto saved = save_workshop(*state_, empty_id);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), store_text::kInvalidWorkshopId);
    EXPECT_TRUE(empty_id.contains("updatedAt")); // already set when the path failed
    EXPECT_TRUE(folder_names().empty());
}

TEST_F(StoreTest, AFailedRenameRemovesTheTemporaryFileAndReportsTheSystemText) {
    // A file cannot be renamed onto a folder, so the save gets as far as its last step with the
    // temporary file already written.
    fs::create_directories(file("ws-1.json") / "inside"); // a folder where the file should go
    Json doc = {{"id", "ws-1"}};
    auto saved = save_workshop(*state_, doc);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("os error"), std::string::npos) << saved.error();
    EXPECT_EQ(folder_names(), std::vector<std::string>{"ws-1.json"});
    EXPECT_TRUE(fs::is_directory(file("ws-1.json")));
}

// A write that fails half-way (here: the process may write files of at most 4 KiB).
TEST_F(StoreTest, AFailedWriteLeavesTheEarlierFileAlone) {
    Json doc = {{"id", "ws-1"}, {"v", 1}};
    ASSERT_TRUE(save_workshop(*state_, doc));
    std::string before = testkit::read_file(file("ws-1.json"));

    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Passing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write return an error that the save can report.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Json big = {{"id", "ws-1"}, {"v", std::string(100'000, 'x')}};
    auto saved = save_workshop(*state_, big);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    // Asserted only after the limit and the handler are back: ASSERT leaves the function at once,
    // and later tests would have to run with files of at most 4 KiB.
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("os error"), std::string::npos) << saved.error();
    EXPECT_EQ(testkit::read_file(file("ws-1.json")), before);
    EXPECT_EQ(folder_names(), std::vector<std::string>{"ws-1.json"});

    fs::remove_all(state_->workshops_dir); // no folder at all
    EXPECT_NE(save_workshop(*state_, doc).error().find("No such file or directory"), std::string::npos);
}

TEST_F(StoreTest, ConcurrentSavesOfOneWorkshopNeverMixTheirDocuments) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                // Each writer has its own letter and length, from 50,000 for writer 0 to 85,000
                // for writer 5. Writer 2, for example, saves 64,000 times the letter c. Bytes of
                // two saves in one file would break the match of letter, length and writer.
                Json doc = {{"id", "ws-1"},
                            {"writer", t},
                            {"payload", std::string(50'000 + t * 7'000, static_cast<char>('a' + t))}};
                ASSERT_TRUE(save_workshop(*state_, doc));
                auto back = load_workshop(*state_, "ws-1");
                ASSERT_TRUE(back); // a reader always sees a whole document
                // The file may come from another thread by now, so the payload is held against the
                // writer it names and not against t.
                int writer = (*back)["writer"];
                EXPECT_EQ((*back)["payload"].get<std::string>(),
                          std::string(50'000 + writer * 7'000, static_cast<char>('a' + writer)));
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(folder_names(), std::vector<std::string>{"ws-1.json"});
}

TEST_F(StoreTest, AWorkshopsLockHoldsOnlyThatWorkshop) {
    // held tells that the holder is inside its lock, and release lets it out. Between the two the
    // test looks at which threads can get on.
    std::promise<void> held, release;
    std::shared_future<void> released = release.get_future().share();
    std::thread holder([&] {
        with_workshop_lock(*state_, "ws-held", [&] {
            held.set_value();
            released.wait();
        });
    });
    held.get_future().wait();
    std::atomic<bool> same_done{false};
    std::thread same([&] { with_workshop_lock(*state_, "ws-held", [&] { same_done = true; }); });
    // Any number of other workshops take their locks at once.
    std::atomic<int> others_done{0};
    // A thousand names also speak against a small fixed set of locks shared among ids: some name
    // would very likely fall on the held one and the count would stop short.
    std::thread others([&] {
        for (int i = 0; i < 1000; ++i)
            with_workshop_lock(*state_, "ws-" + std::to_string(i), [&] { ++others_done; });
    });
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (others_done < 1000 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // EXPECT lets the test go on to the release and the joins. Leaving here with threads unjoined
    // would end the process, as the destructor of a joinable std::thread calls std::terminate.
    EXPECT_EQ(others_done, 1000);
    EXPECT_FALSE(same_done); // the held workshop waits
    release.set_value();
    holder.join();
    others.join();
    same.join();
    EXPECT_TRUE(same_done);
}

TEST_F(StoreTest, SnapshotWritesTheDocumentAndTheReportText) {
    Json doc = {{"id", "ws/../9"}, {"report", {{"markdown", "# 报告\n"}}}};
    // The id holds slashes, so it is reduced: dots and slashes go and ws9 is left. The document
    // itself is written with its id as it was.
    fs::path folder = export_workshop_snapshot(*state_, doc);
    EXPECT_EQ(folder, state_->output_dir / "ws9");
    EXPECT_EQ(testkit::read_file(folder / "workshop-snapshot.json"), dump_json_pretty(doc));
    EXPECT_EQ(testkit::read_file(folder / "project-report.md"), "# 报告\n");

    // No report text: only the snapshot is written and the earlier report stays.
    for (Json later : {Json{{"id", "ws9"}}, Json{{"id", "ws9"}, {"report", {{"markdown", nullptr}}}}}) {
        export_workshop_snapshot(*state_, later);
        EXPECT_EQ(testkit::read_file(folder / "workshop-snapshot.json"), dump_json_pretty(later));
        EXPECT_EQ(testkit::read_file(folder / "project-report.md"), "# 报告\n");
    }

    // Without a usable id an export is not refused, as a save would be; it goes to the shared
    // folder default, where each one writes over the last.
    for (Json no_id : {Json{{"title", "x"}}, Json{{"id", 3}}, Json{{"id", "../"}}, Json::array()}) {
        EXPECT_EQ(export_workshop_snapshot(*state_, no_id), state_->output_dir / "default");
    }
    EXPECT_TRUE(fs::exists(state_->output_dir / "default" / "workshop-snapshot.json"));
}

TEST_F(StoreTest, SnapshotFailuresAreIgnored) {
    testkit::write_file(state_->output_dir / "ws1", "a file where the folder should be");
    // The folder cannot be made where a file lies. The call still returns the path it aimed for
    // and throws nothing.
    EXPECT_EQ(export_workshop_snapshot(*state_, Json{{"id", "ws1"}}), state_->output_dir / "ws1");
}

} // namespace
} // namespace zarn

namespace zarn {
namespace {

void set_mtime(const fs::path& path, std::chrono::system_clock::time_point when) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST_F(StoreTest, TemporaryFilesOfKilledSavesGoAtStart) {
    const auto start = std::chrono::system_clock::now();
    const auto before = start - std::chrono::hours(1);
    const fs::path covers = state_->workshops_dir.parent_path() / "covers";
    struct Case {
        fs::path path;
        bool old;
        bool removed;
    };
    // A temporary name is the file's own name, then two numbers joined by a dash, then .tmp.
    // ws-a.json.x-1.tmp fails at the x, and notes.tmp has no numbers at all. Name and age must
    // both match before a file goes.
    const std::vector<Case> cases = {
        {file("ws-a.json.4242-7.tmp"), true, true},
        {covers / "ws-a.png.4242-8.tmp", true, true},
        // Written since this start: another save may still be busy with it.
        {file("ws-a.json.4242-9.tmp"), false, false},
        // Not a name a save gives its temporary file.
        {file("ws-a.json.tmp"), true, false},
        {file("notes.tmp"), true, false},
        {file("ws-a.json.x-1.tmp"), true, false},
        {file("ws-a.json"), true, false},
    };
    for (const auto& c : cases) {
        testkit::write_file(c.path, "{}");
        set_mtime(c.path, c.old ? before : start + std::chrono::seconds(1));
    }
    fs::create_directories(file("folder.json.1-2.tmp"));
    set_mtime(file("folder.json.1-2.tmp"), before);

    EXPECT_EQ(remove_stale_save_files(*state_, start), 2u);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
    EXPECT_TRUE(fs::is_directory(file("folder.json.1-2.tmp")));
}

TEST_F(StoreTest, OnlyRegularFilesAreReadAsWorkshops) {
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here, so a plain open would hang the test.
    ASSERT_EQ(::mkfifo(file("ws-fifo.json").c_str(), 0644), 0);
    fs::create_directories(file("ws-dir.json"));
    testkit::write_file(file("ws-ok.json"), R"({"id": "ws-ok"})");
    // Neither a listing nor a load waits for a writer that never comes.
    EXPECT_FALSE(load_workshop(*state_, "ws-fifo"));
    EXPECT_FALSE(load_workshop(*state_, "ws-dir"));
    auto checked = load_workshop_checked(*state_, "ws-fifo");
    // Two layers: the outer one says that the read did not fail, the inner one that there is no
    // document. A FIFO counts as absent, not as an error.
    ASSERT_TRUE(checked);
    EXPECT_FALSE(*checked);
    auto list = list_workshops(*state_);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], "ws-ok");
}

// A save caught by a move of its folder, between the temporary file's creation and the rename
// (the fill is the moment in between): it ends in the folder it began in, and a save that fails
// there leaves no temporary file in either folder.
TEST(AtomicSave, StaysInTheFolderItOpened) {
    TempDir dir;
    const fs::path link = dir / "current";
    auto names = [](const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    };
    // Makes the new link aside and renames it over current, since a symlink's target cannot be
    // edited. The rename replaces the link itself, not the folder it points to.
    auto retarget = [&](const fs::path& to) {
        fs::create_directory_symlink(to, dir / "next");
        fs::rename(dir / "next", link);
    };
    struct Case {
        std::string what;
        std::function<void()> move;
        fs::path began_in; // where the file goes, under its name after the move
        bool fails;
    };
    const std::vector<Case> cases = {
        {"link retargeted", [&] { retarget(dir / "two"); }, dir / "one", false},
        {"folder renamed", [&] { fs::rename(dir / "one", dir / "moved"); }, dir / "moved", false},
        // The rename fails in the first folder (its target is a folder by now).
        {"link retargeted, then the rename fails",
         [&] {
             retarget(dir / "two");
             // Only the folder where the save began gets this obstacle. A rename through the link
             // would land in two, where nothing is in the way, and succeed.
             fs::create_directories(dir / "one" / "f.json" / "inside");
         },
         dir / "one", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* folder : {"one", "two", "moved"}) fs::remove_all(dir / folder);
        fs::create_directories(dir / "one");
        fs::create_directories(dir / "two");
        fs::remove(link);
        fs::create_directory_symlink(dir / "one", link);

        // replace_file calls the fill once its temporary file exists and renames after it returns,
        // so c.move() falls exactly between. The descriptor still leads to the same file, whatever
        // its folder is called by then.
        auto saved = replace_file(link / "f.json", [&](int fd) {
            c.move();
            return write_all(fd, "new");
        });
        EXPECT_EQ(saved.has_value(), !c.fails) << (saved ? "" : saved.error());
        EXPECT_EQ(names(c.began_in), std::vector<std::string>{"f.json"}); // no temporary file
        if (!c.fails) {
            EXPECT_EQ(testkit::read_file(c.began_in / "f.json"), "new");
        }
        EXPECT_TRUE(names(dir / "two").empty());
    }
}

} // namespace
} // namespace zarn
