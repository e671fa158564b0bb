// The model routes over real HTTP: the catalog listing in each state a row can be in, starting,
// pausing and deleting downloads with an install road that the test controls.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "models/catalog.hpp"
#include "models/download_sources.hpp"
#include "models/hardware_profile.hpp"
#include "models/model_install.hpp"
#include "plexa/engine_discovery.hpp"
#include "stub_http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/test_server.hpp"
#include "temp_dir.hpp"
#include "voice/speech_runtime.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TestServer;
using testkit::StubHttpServer;
using testkit::StubReply;
using testkit::TempDir;

// The hardware profile from a canned /proc/meminfo, for the life of one test.
class CannedHardware {
  public:
    // Only meminfo is written. The cpuinfo and drm paths name entries that are never created, so
    // the tier the tests see comes from the memory figure and not from the host's own processor or
    // graphics files.
    explicit CannedHardware(std::string_view mem_kib) {
        dir_.write("meminfo", "MemTotal: " + std::string(mem_kib) + " kB\n");
        HardwareSources s;
        s.meminfo = dir_ / "meminfo";
        s.cpuinfo = dir_ / "cpuinfo";
        s.drm = dir_ / "drm";
        s.lspci = "";
        reset_hardware_profile(s);
    }
    // The profile is shared by the whole process, so it is reset here for the next test. The body
    // runs before dir_ is destroyed, so the canned files still exist until the profile has let go
    // of them.
    ~CannedHardware() { reset_hardware_profile({}); }

  private:
    TempDir dir_;
};

// Counted in kB as meminfo does: 16 * 1024 * 1024 = 16777216. Kept as text because it is pasted
// straight into the MemTotal line.
constexpr std::string_view k16GiB = "16777216";
constexpr std::string_view k32GiB = "33554432";

// Uses EXPECT, since a function that returns a value cannot use ASSERT. After a wrong status the
// body is still parsed, and the failure message shows it.
Json get_json(TestServer& server, const std::string& target) {
    auto r = server.get(target);
    EXPECT_EQ(r.status, 200) << r.body;
    return Json::parse(r.body);
}

// Returns a copy. An unknown id fails the test but yields an empty object, so the caller's member
// checks then fail one by one instead of stopping the run.
Json item_of(const Json& catalog, std::string_view id) {
    for (const auto& m : catalog["models"])
        if (m["id"] == id) return m;
    ADD_FAILURE() << "no item " << id;
    return Json::object();
}

// Plants a record directly in the server's map, replacing any earlier one. No task is started, so
// a planted "downloading" row has nothing running behind it.
void set_record(TestServer& server, const std::string& id, DownloadProgress p) {
    auto g = server.state()->downloads->lock_blocking();
    (*g)[id] = std::move(p);
}

// Returns a copy, so the lock is released before the caller looks at it. The wait loops depend on
// this: they poll here while the task needs the same lock to write its progress.
std::optional<DownloadProgress> record_of(TestServer& server, const std::string& id) {
    auto g = server.state()->downloads->lock_blocking();
    // Uses find and not the index operator, because looking up a missing id must not create the
    // record whose absence some tests check.
    auto it = g->find(id);
    if (it == g->end()) return std::nullopt;
    return it->second;
}

// Sets only the four fields the cases vary. A case that needs a current file or a speed sets them
// on the result.
DownloadProgress progress(std::string status, std::uint64_t done, std::uint64_t total,
                          std::string error = "") {
    DownloadProgress p;
    p.status = std::move(status);
    p.downloaded_bytes = done;
    p.total_bytes = total;
    p.error = std::move(error);
    return p;
}

fs::path models(TestServer& s) {
    return s.state()->models_dir;
}
const std::string kFlux(kImageModelId);
const std::string kTts(kTtsModelId);
const std::string kSmall(kSmallModelId);

// One row state: setup arranges the disk, the records and the engine's answers, then expect names
// the members to compare. Members left out of expect are not checked, and an empty setup means a
// fresh server.
struct CatalogCase {
    const char* name;
    std::string_view memory_kib;
    std::function<void(TestServer&, StubHttpServer& engine)> setup;
    // Items by id: the members each must have.
    std::vector<std::pair<std::string, Json>> expect;
};

TEST(CatalogListing, EveryRowStateOverHttp) {
    // Sizes are read from the catalog itself, so a changed entry does not break the cases. The ids
    // must exist there, as the result is dereferenced unchecked.
    const std::uint64_t flux_size = find_catalog_entry(kFlux)->size_bytes;
    const std::uint64_t small_size = find_catalog_entry(kSmall)->size_bytes;
    const CatalogCase cases[] = {
        {"engine lists the small model, no record",
         k16GiB,
         [](TestServer&, StubHttpServer& engine) {
             // The engine reports a size of 5, yet the row is expected to show the catalog's size:
             // the listing only decides whether the model is installed.
             engine.on("GET", "/api/tags", StubReply::json(R"({"models":[{"name":"qwen3.5:4b","size":5}]})"));
         },
         {{kSmall,
           {{"status", "completed"},
            {"installed", true},
            {"percent", 100.0},
            {"downloadedBytes", small_size}}},
          {large_model_entry().id, {{"status", "idle"}, {"installed", false}}}}},
        {"engine lists it while its download runs",
         k16GiB,
         [](TestServer& s, StubHttpServer& engine) {
             engine.on("GET", "/api/tags", StubReply::json(R"({"models":[{"name":"qwen3.5:4b","size":5}]})"));
             // The running record wins over the engine's listing for status and counts, while
             // installed stays true. 1 of 3 bytes is 33.33 percent, expected as 33.3, so the
             // percentage is rounded to one decimal.
             set_record(s, kSmall, progress("downloading", 1, 3));
         },
         {{kSmall,
           {{"status", "downloading"},
            {"installed", true},
            {"downloadedBytes", 1},
            {"totalBytes", 3},
            {"percent", 33.3}}}}},
        {"only a 10-byte partial file in the image folder",
         k16GiB,
         [](TestServer& s, StubHttpServer&) {
             // No record is set, so "paused" and the 10 bytes can only come from looking into the
             // folder.
             testkit::write_file(models(s) / kFlux / "a.gguf.part", "0123456789");
         },
         {{kFlux,
           {{"status", "paused"}, {"resumable", true}, {"downloadedBytes", 10}, {"installed", false}}}}},
        {"a temporary file still counts as started",
         k16GiB,
         [](TestServer& s, StubHttpServer&) { testkit::write_file(models(s) / kFlux / "sub/a.tmp", "0123"); },
         {{kFlux, {{"status", "paused"}, {"resumable", true}, {"downloadedBytes", 4}}}}},
        {"marker inside the folder",
         k16GiB,
         [](TestServer& s, StubHttpServer&) {
             // The marker alone makes the row complete. The folder holds just two bytes, but
             // downloadedBytes shows the full catalog size.
             testkit::write_file(models(s) / kFlux / ".complete.json", "{}");
         },
         {{kFlux,
           {{"status", "completed"},
            {"installed", true},
            {"downloadedBytes", flux_size},
            {"percent", 100.0}}}}},
        {"marker beside the folder, or a folder of that name",
         k16GiB,
         [](TestServer& s, StubHttpServer&) {
             // Neither of these is a marker: the first lies one level too high, the second is a
             // directory. With no file bytes in the model's folder the row is idle and not paused.
             testkit::write_file(models(s) / ".complete.json", "{}");
             fs::create_directories(models(s) / kFlux / ".complete.json");
         },
         {{kFlux, {{"status", "idle"}, {"installed", false}, {"resumable", false}, {"downloadedBytes", 0}}}}},
        {"failed download with partial files",
         k16GiB,
         [](TestServer& s, StubHttpServer&) {
             // Three bytes on disk against one in the record: for a failed download the disk count
             // is shown. The record's total of 0 is replaced by the catalog size.
             testkit::write_file(models(s) / kFlux / "x.part", "abc");
             set_record(s, kFlux, progress("error", 1, 0, "坏了"));
         },
         {{kFlux,
           {{"status", "error"},
            {"resumable", true},
            {"error", "坏了"},
            {"downloadedBytes", 3},
            {"totalBytes", flux_size}}}}},
        {"a running download keeps its own count",
         k16GiB,
         [](TestServer& s, StubHttpServer&) {
             // Six bytes on disk against two in the record. While the download runs the record is
             // used, so the row shows 2 of 4, which is 50 percent, and is not resumable.
             testkit::write_file(models(s) / kFlux / "x.part", "abcdef");
             DownloadProgress p = progress("downloading", 2, 4);
             p.current_file = "x";
             p.speed_bps = 5;
             set_record(s, kFlux, p);
         },
         {{kFlux,
           {{"status", "downloading"},
            {"resumable", false},
            {"downloadedBytes", 2},
            {"percent", 50.0},
            {"currentFile", "x"},
            {"speedBps", 5}}}}},
        {"more on disk than expected caps at 100",
         k16GiB,
         [](TestServer& s, StubHttpServer&) { set_record(s, kFlux, progress("paused", 9, 4)); },
         {{kFlux, {{"status", "paused"}, {"resumable", true}, {"percent", 100.0}}}}},
        {"speech runtime found: completed whatever the record says",
         k16GiB,
         [](TestServer& s, StubHttpServer&) {
             const fs::path pack = models(s) / kTts;
             // An empty file is enough for the runtime to be found, as the lookup needs the file
             // to be there and not its content.
             testkit::write_file(pack / "speech", "");
             // The file must exist before resize_file can extend it.
             testkit::write_file(pack / "model.gguf", "");
             fs::resize_file(pack / "model.gguf", 900'000'000); // sparse, above the row's size
             // The error record must lose to the runtime found on disk, and the byte count comes
             // from the pack's 900,000,000 bytes and not from the record's 0.
             set_record(s, kTts, progress("error", 0, 0, "x"));
         },
         {{kTts,
           {{"status", "completed"},
            {"installed", true},
            {"downloadedBytes", 900'000'000},
            {"percent", 100.0}}}}},
        {"balanced machine",
         k16GiB,
         {},
         {{kSmall, {{"hardwareRecommended", true}}},
          {large_model_entry().id, {{"hardwareRecommended", false}}},
          {kTts, {{"hardwareRecommended", true}}},
          {kFlux, {{"hardwareRecommended", true}}},
          {std::string(kPlexaModelId), {{"hardwareRecommended", false}}}}},
        {"high-end machine",
         k32GiB,
         {},
         {{kSmall, {{"hardwareRecommended", false}}},
          {large_model_entry().id, {{"hardwareRecommended", true}}},
          {kTts, {{"hardwareRecommended", true}}},
          {kFlux, {{"hardwareRecommended", true}}}}},
    };
    // Each case builds its own profile, server and engine, so no record, file or stubbed reply
    // carries over to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the server so that it is destroyed after it: the canned profile stays in
        // force for as long as the server can answer.
        CannedHardware hardware(c.memory_kib);
        TestServer server;
        StubHttpServer engine;
        // Calling an empty std::function throws, and the two hardware cases have no setup.
        if (c.setup) c.setup(server, engine);
        // The port parameter sends the engine lookup to the stub, so an engine that really runs on
        // the machine cannot change the result.
        Json catalog = get_json(server, "/api/models/catalog?port=" + std::to_string(engine.port()));
        ASSERT_EQ(catalog["models"].size(), 6u);
        for (const auto& [id, members] : c.expect) {
            // A non-const copy, so that indexing a missing member gives null and a readable
            // mismatch.
            Json item = item_of(catalog, id);
            for (const auto& [key, value] : members.items()) EXPECT_EQ(item[key], value) << id << " " << key;
        }
    }
}

TEST(CatalogListing, EmptyMachineShowsSixIdleRowsAndTheProfile) {
    CannedHardware hardware(k16GiB);
    TestServer server;
    StubHttpServer engine; // lists nothing: every tags request gets 404
    // %2B is an encoded plus sign. A bare + in a query is commonly decoded as a space, which would
    // test something else.
    Json catalog = get_json(server, "/api/models/catalog?port=%2B" + std::to_string(engine.port()));
    EXPECT_EQ(engine.requests_to("/api/tags").size(), 1u) << "a leading + is read";
    EXPECT_EQ(catalog["ok"], true);
    EXPECT_EQ(catalog["modelsDir"], models(server).string());
    // The server runs in this process and shares the canned profile, so both sides must describe
    // the same machine.
    EXPECT_EQ(catalog["hardware"], get_hardware_profile().to_json());
    EXPECT_EQ(catalog["hardware"]["tier"], "balanced");

    std::vector<std::string> ids;
    for (const auto& m : catalog["models"]) ids.push_back(m["id"]);
    // Compares whole lists, which fixes the order of the rows as well as their presence.
    EXPECT_EQ(ids, (std::vector<std::string>{large_model_entry().id, kSmall, std::string(kSenseVoiceModelId),
                                             kTts, std::string(kPlexaModelId), kFlux}));
    // Whether the two bundled engines are present depends on the checkout the tests run in, so the
    // expected values are worked out with lookups under the server's own root.
    const bool plexa = find_plexa_executable(server.root()).has_value();
    const bool stt = find_stt_runtime(server.root()).has_value();
    for (const auto& m : catalog["models"]) {
        SCOPED_TRACE(m["id"].get<std::string>());
        // The exact count catches a member that is added or dropped without this test being
        // updated.
        EXPECT_EQ(m.size(), 21u);
        auto entry = find_catalog_entry(m["id"].get<std::string>());
        const bool bundled_found =
            (m["id"] == kPlexaModelId && plexa) || (m["id"] == kSenseVoiceModelId && stt);
        EXPECT_EQ(m["installed"], bundled_found);
        EXPECT_EQ(m["status"], bundled_found ? "completed" : "idle");
        EXPECT_EQ(m["totalBytes"], entry->size_bytes);
        EXPECT_EQ(m["downloadedBytes"], bundled_found ? entry->size_bytes : 0);
        EXPECT_EQ(m["provider"], entry->source);
        EXPECT_EQ(m["recommended"], entry->recommended);
        if (entry->source == "ollama") {
            EXPECT_EQ(m["localPath"], "");
        }
        // The path is given even though the folder does not exist yet on an empty machine.
        if (entry->variant != "" && entry->source != "bundled") {
            EXPECT_EQ(m["localPath"], (models(server) / entry->variant).string());
        }
    }
    // A found bundled engine shows a fixed label here, not a folder path.
    EXPECT_EQ(item_of(catalog, kPlexaModelId)["localPath"], plexa ? "内置 Plexa 0.4.4 + Tevo3D 模板库" : "");

    // A port that is not a port asks the default one, not the stand-in.
    for (const char* bad : {"abc", "70000", ""}) {
        get_json(server, std::string("/api/models/catalog?port=") + bad);
        // The count stays at the 1 from the first listing. get_json also checks for status 200, so
        // a bad port is not an error; 70000 is above the highest port, 65535, and is not wrapped
        // here as it is in the download and delete bodies.
        EXPECT_EQ(engine.requests_to("/api/tags").size(), 1u) << bad;
    }
}

// An install road that reports a little progress and then waits to be released or stopped.
struct ControlledRoad {
    // The counters and switches are atomic because the task runs on the server's side while the
    // test thread reads and sets them.
    std::atomic<int> runs{0};
    std::atomic<int> stopped{0};
    std::atomic<int> running{0};
    // Stays set until a test clears it, so later runs pass straight through the waiting loop.
    std::atomic<bool> release{false};
    std::atomic<bool> fail{false};
    // Guards jobs, which the task appends to while the test thread may be reading.
    std::mutex mutex;
    std::vector<InstallJob> jobs;

    // The lambda keeps a pointer to this object, so the object must outlive every task that uses
    // it. The tests declare the road before the server, so the server is torn down first.
    ControlledRoad() {
        set_install_road([this](const InstallJob& job,
                                const InstallProgress& p) -> Awaitable<std::expected<void, std::string>> {
            return run(job, p);
        });
    }
    ~ControlledRoad() { set_install_road({}); }

    // A coroutine that takes its arguments by reference: the job and the progress object must stay
    // alive in the caller until it finishes.
    Awaitable<std::expected<void, std::string>> run(const InstallJob& job, const InstallProgress& p) {
        ++runs;
        ++running;
        {
            // The lock lives in its own block so that it is released before the first co_await. A
            // mutex held across a suspension could block other threads, or be unlocked on a
            // different one.
            std::lock_guard g(mutex);
            jobs.push_back(job);
        }
        // The value 42 tells a test that this update has reached the record. The total is left
        // alone, so the one set at the start stays visible.
        co_await p.update([&](DownloadProgress& r) {
            r.current_file = "part.bin";
            r.downloaded_bytes = 42;
            r.speed_bps = 9;
        });
        auto executor = co_await boost::asio::this_coro::executor;
        boost::asio::steady_timer timer(executor);
        // Polls with a timer instead of sleeping, so the server's thread is free to answer
        // requests, among them the pause that ends this loop.
        while (!release && !p.stopped()) {
            timer.expires_after(2ms);
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
        --running;
        // Checked before fail and regardless of release, so a stop wins when both arrive together.
        if (p.stopped()) {
            ++stopped;
            co_return std::unexpected(std::string("stopped"));
        }
        if (fail) co_return std::unexpected(std::string("下载失败"));
        co_return std::expected<void, std::string>{};
    }
    // Needs at least one started job, since back() on an empty vector is undefined. Returns a copy
    // made under the lock.
    InstallJob last_job() {
        std::lock_guard g(mutex);
        return jobs.back();
    }
    // Polls for up to 1000 * 5 ms, about five seconds plus the time the predicate takes. The
    // predicate is called once more for the result, so it must have no side effects.
    bool wait(const std::function<bool()>& pred) {
        for (int i = 0; i < 1000 && !pred(); ++i) std::this_thread::sleep_for(5ms);
        return pred();
    }
};

// The body is parsed for refusals too, so error answers must also be JSON.
Json post(TestServer& server, const std::string& path, const std::string& body, int status = 200) {
    auto r = server.post_json(path, body);
    EXPECT_EQ(r.status, status) << path << " " << body << " -> " << r.body;
    return Json::parse(r.body);
}

TEST(ModelDownloads, StartRefusesBadIdsAndCompletesBundledRows) {
    ControlledRoad road;
    TestServer server;
    // A missing id, an id that is not text and a body that is not an object all read as an empty
    // id. Matching is case-sensitive, so the upper-case form of a real id is unknown.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"id":"nope"})", "未找到模型：nope"},
        {R"({})", "未找到模型："},
        {R"({"id":5})", "未找到模型："},
        {R"([1,2])", "未找到模型："},
        {R"({"id":"OLLAMA:QWEN3.5:4B"})", "未找到模型：OLLAMA:QWEN3.5:4B"},
    };
    for (const auto& [body, text] : refused) {
        EXPECT_EQ(post(server, "/api/models/download", body, 400), Json({{"error", text}}));
    }
    for (std::string_view id : {kPlexaModelId, kSenseVoiceModelId}) {
        EXPECT_EQ(
            post(server, "/api/models/download", R"({"id":")" + std::string(id) + R"("})"),
            Json::parse(R"({"ok":true,"task":{"id":")" + std::string(id) + R"(","status":"completed"}})"));
    }
    // Bundled rows answer "completed" at once, without leaving a record or starting a task.
    EXPECT_EQ(server.state()->downloads->lock_blocking()->size(), 0u);
    EXPECT_EQ(road.runs, 0);
}

TEST(ModelDownloads, StartRecordsAndHandsTheJobItsSettings) {
    ControlledRoad road;
    TestServer server;
    EXPECT_EQ(post(server, "/api/models/download", R"({"id":"flux2-klein-4b"})"),
              Json::parse(R"({"ok":true,"task":{"id":"flux2-klein-4b","status":"downloading"}})"));
    // No wait is needed: the record must already exist when the start request is answered. The
    // task itself begins on its own, hence the wait below.
    auto r = record_of(server, kFlux);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, "downloading");
    ASSERT_TRUE(road.wait([&] { return road.runs == 1; }));
    road.release = true;
    ASSERT_TRUE(road.wait([&] { return record_of(server, kFlux)->status != "downloading"; }));
    r = record_of(server, kFlux);
    EXPECT_EQ(r->status, "completed");
    // The road set a speed of 9, so finishing must clear it. The file name and the 42 bytes stay
    // as the road left them.
    EXPECT_EQ(r->speed_bps, 0u);
    EXPECT_EQ(r->current_file, "part.bin");
    EXPECT_EQ(r->downloaded_bytes, 42u);
    EXPECT_EQ(road.last_job().models_dir, models(server));
    EXPECT_EQ(road.last_job().entry.variant, "flux2-klein-4b");

    // The body's port and mirror, as the job receives them.
    test::ScopedEnv env;
    // Set after the server has started and has already run one download, so the addresses must be
    // read anew for each start.
    env.set("ZARN_MODEL_HUB_URL", "https://hub.example");
    env.set("ZARN_MODEL_HUB_MIRROR_URL", "https://mirror.example/");
    // An integer port keeps its low 16 bits: 70000 - 65536 = 4464. Text, negative and fractional
    // ports give 11434. The hub is used only when the mirror text equals its address exactly; with
    // an added slash, or any of the other values here, the mirror is used, with its own trailing
    // slash removed.
    const struct {
        const char* extra;
        std::uint16_t port;
        const char* hub;
    } settings[] = {
        {R"("port":11435,"mirror":"https://hub.example")", 11435, "https://hub.example"},
        {R"("port":70000,"mirror":"https://hub.example/")", 4464, "https://mirror.example"},
        {R"("port":"11435","mirror":"other")", 11434, "https://mirror.example"},
        {R"("port":-1,"mirror":7)", 11434, "https://mirror.example"},
        {R"("port":3.5)", 11434, "https://mirror.example"},
    };
    for (const auto& s : settings) {
        SCOPED_TRACE(s.extra);
        // release is still true from above, so each of these runs finishes by itself and the count
        // grows by one per round.
        const int before = road.runs;
        post(server, "/api/models/download", std::string(R"({"id":"qwen3-tts-q5-k",)") + s.extra + "}");
        ASSERT_TRUE(road.wait([&] { return road.runs == before + 1; }));
        EXPECT_EQ(road.last_job().port, s.port);
        EXPECT_EQ(road.last_job().hub_base, s.hub);
        // The next round must not begin while this task runs, or its start would only be answered
        // with the running task's state.
        ASSERT_TRUE(road.wait([&] { return record_of(server, kTts)->status == "completed"; }));
    }

    // Both switches are set before the start, so the new task is held at the loop and cannot
    // finish successfully first.
    road.release = false;
    road.fail = true;
    post(server, "/api/models/download", R"({"id":"flux2-klein-4b"})");
    // Right after the start: a fresh record ("准备连接…", nothing done, the row's size).
    Json item = item_of(get_json(server, "/api/models/catalog?port=1"), kFlux);
    // The listing may arrive before or after the road's first update. The fresh values can be
    // checked only if the update has not landed yet.
    if (item["currentFile"] != "part.bin") {
        EXPECT_EQ(item["currentFile"], "准备连接…");
        EXPECT_EQ(item["downloadedBytes"], 0);
    }
    EXPECT_EQ(item["status"], "downloading");
    EXPECT_EQ(item["totalBytes"], find_catalog_entry(kFlux)->size_bytes);
    road.release = true;
    ASSERT_TRUE(road.wait([&] { return record_of(server, kFlux)->status == "error"; }));
    EXPECT_EQ(record_of(server, kFlux)->error, "下载失败");
}

TEST(ModelDownloads, OneTaskPerModelAndPauseStopsIt) {
    ControlledRoad road;
    TestServer server;
    post(server, "/api/models/download", R"({"id":"flux2-klein-4b"})");
    // Waits for the 42 bytes and not for the run count, which rises before the update. A pause
    // sent too early could leave the record without them.
    ASSERT_TRUE(road.wait([&] { return record_of(server, kFlux)->downloaded_bytes == 42; }));
    // A second start while it runs answers with the running task's state and starts nothing.
    EXPECT_EQ(post(server, "/api/models/download", R"({"id":"flux2-klein-4b"})")["task"]["status"],
              "downloading");
    // Nothing signals that a second task did not start, so the test allows a short time for one to
    // appear.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(road.runs, 1);
    EXPECT_EQ(record_of(server, kFlux)->downloaded_bytes, 42u) << "the record was not reset";

    EXPECT_EQ(post(server, "/api/models/pause", R"({"id":"flux2-klein-4b"})"),
              Json::parse(R"({"ok":true,"task":{"id":"flux2-klein-4b","status":"paused"}})"));
    ASSERT_TRUE(road.wait([&] { return road.stopped == 1; }));
    // stopped is counted just before the road returns. The pause leaves time for a late "error"
    // write from the returned failure to show up.
    std::this_thread::sleep_for(20ms);
    auto r = record_of(server, kFlux);
    EXPECT_EQ(r->status, "paused") << "a stopped task writes nothing more";
    EXPECT_EQ(r->speed_bps, 0u);
    EXPECT_EQ(r->downloaded_bytes, 42u);
    EXPECT_EQ(r->current_file, "part.bin");
    Json item = item_of(get_json(server, "/api/models/catalog?port=1"), kFlux);
    // The road writes no files, so here resumable follows from the paused record alone.
    EXPECT_EQ(item["resumable"], true);

    // The next start runs a new task on a fresh record.
    post(server, "/api/models/download", R"({"id":"flux2-klein-4b"})");
    // release has not been set yet, so the second task is held in its loop until the next line
    // frees it.
    ASSERT_TRUE(road.wait([&] { return road.runs == 2; }));
    road.release = true;
    ASSERT_TRUE(road.wait([&] { return record_of(server, kFlux)->status == "completed"; }));

    // A pause of a finished install, or of an unknown id, changes nothing and answers "paused".
    EXPECT_EQ(post(server, "/api/models/pause", R"({"id":"flux2-klein-4b"})")["task"]["status"], "paused");
    EXPECT_EQ(record_of(server, kFlux)->status, "completed");
    EXPECT_EQ(post(server, "/api/models/pause", R"({"id":"nope"})"),
              Json::parse(R"({"ok":true,"task":{"id":"nope","status":"paused"}})"));
    EXPECT_EQ(post(server, "/api/models/pause", R"(7)"),
              Json::parse(R"({"ok":true,"task":{"id":"","status":"paused"}})"));
    // Pausing an unknown id must not create a record for it.
    EXPECT_FALSE(record_of(server, "nope"));
}

TEST(ModelDownloads, StartsRacingEachOtherRunOneTask) {
    ControlledRoad road;
    TestServer server;
    std::vector<std::thread> clients;
    for (int i = 0; i < 6; ++i)
        clients.emplace_back([&] { server.post_json("/api/models/download", R"({"id":"qwen3-tts-q5-k"})"); });
    // All six requests are answered before the runs are counted, so each start has had its chance
    // to launch a task.
    for (auto& t : clients) t.join();
    ASSERT_TRUE(road.wait([&] { return road.runs >= 1; }));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(road.runs, 1);
    EXPECT_EQ(road.running, 1);
    // Lets the held task finish by itself before the server is torn down.
    road.release = true;
}

TEST(ModelDeletion, StopsRemovesAndForgets) {
    ControlledRoad road;
    TestServer server;
    StubHttpServer engine;
    engine.on("DELETE", "/api/delete", StubReply::text(""));

    EXPECT_EQ(post(server, "/api/models/delete", R"({})", 400), Json({{"error", "未找到模型："}}));

    // A speech pack that is downloading: stopped, its folder gone, the row idle again.
    testkit::write_file(models(server) / kTts / "model.gguf.part", "12345");
    post(server, "/api/models/download", R"({"id":"qwen3-tts-q5-k"})");
    // The task must be running before the delete, otherwise there would be nothing to stop and the
    // count below would prove nothing.
    ASSERT_TRUE(road.wait([&] { return road.runs == 1; }));
    EXPECT_EQ(post(server, "/api/models/delete", R"({"id":"qwen3-tts-q5-k"})"),
              Json::parse(R"({"ok":true,"id":"qwen3-tts-q5-k","deleted":true})"));
    // Checked without waiting: the delete must have seen the task end before it answers, or the
    // task could still write into the folder being removed.
    EXPECT_EQ(road.stopped, 1);
    EXPECT_FALSE(fs::exists(models(server) / kTts));
    EXPECT_FALSE(record_of(server, kTts));
    Json item = item_of(get_json(server, "/api/models/catalog?port=1"), kTts);
    // A speech runtime found elsewhere under the server's root would make the row complete even
    // with the pack deleted.
    if (!find_tts_runtime(server.root())) {
        EXPECT_EQ(item["status"], "idle");
        EXPECT_EQ(item["downloadedBytes"], 0);
    }

    // Bundled rows: nothing to remove.
    testkit::write_file(models(server) / "plexa-3d" / "keep", "x");
    EXPECT_EQ(post(server, "/api/models/delete", R"({"id":"plexa-3d-engine"})")["deleted"], true);
    EXPECT_TRUE(fs::exists(models(server) / "plexa-3d" / "keep"));

    // Engine models go through the engine's own delete, on the body's port (low 16 bits).
    set_record(server, kSmall, progress("error", 0, 0, "x"));
    // For a stub on port 40000 this sends 105536, which must come back to 40000 for the request to
    // arrive.
    const std::string wide_port = std::to_string(65536 + engine.port());
    EXPECT_EQ(post(server, "/api/models/delete",
                   R"({"id":"ollama:qwen3.5:4b","port":)" + wide_port + "}")["deleted"],
              true);
    auto sent = engine.requests_to("/api/delete");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "DELETE");
    // The engine is sent its own model name, without the "ollama:" prefix of the catalog id.
    EXPECT_EQ(Json::parse(sent[0].body), Json::parse(R"({"name":"qwen3.5:4b"})"));
    EXPECT_FALSE(record_of(server, kSmall));

    // The engine never had it: nothing left to delete.
    engine.on("DELETE", "/api/delete", StubReply::json(R"({"error":"model not found"})", 404));
    EXPECT_EQ(post(server, "/api/models/delete",
                   R"({"id":"ollama:qwen3.5:4b","port":)" + std::to_string(engine.port()) + "}")["deleted"],
              true);
}

// The opposite of the 404 case: any doubt that the model is gone must give a 502 and keep the
// record.
TEST(ModelDeletion, AModelThatStaysSaysSo) {
    TestServer server;
    StubHttpServer engine;
    engine.on("DELETE", "/api/delete", StubReply::json(R"({"error":"busy"})", 500));
    set_record(server, kSmall, progress("paused", 1, 2));
    // Kept as text before the engine stops, because both requests must name the same port.
    const std::string port = std::to_string(engine.port());
    Json refused =
        post(server, "/api/models/delete", R"({"id":"ollama:qwen3.5:4b","port":)" + port + "}", 502);
    EXPECT_EQ(refused, Json({{"error", "Ollama 删除模型失败 HTTP 500 Internal Server Error"}}));
    EXPECT_TRUE(record_of(server, kSmall)) << "the record stays with the model";

    // With the stub stopped nothing answers on that port, so the failure now comes from connecting
    // and not from an HTTP status.
    engine.stop();
    Json unreachable =
        post(server, "/api/models/delete", R"({"id":"ollama:qwen3.5:4b","port":)" + port + "}", 502);
    // Only the start is compared, as the rest of the message is the connection error's own text,
    // which can differ between systems.
    EXPECT_TRUE(unreachable["error"].get<std::string>().starts_with("无法连接本机 Ollama（端口 " + port +
                                                                    "），模型未删除："))
        << unreachable;
}

} // namespace
} // namespace zarn
