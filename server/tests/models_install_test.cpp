// Model installs against stand-in mirrors, hubs and an engine: every install road, its progress
// texts, resumption, the checks on what arrives, and refusals of paths that would leave the
// models folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "models/catalog.hpp"
#include "models/engine_pull.hpp"
#include "models/file_download.hpp"
#include "models/object_mirror.hpp"
#include "models/pack_downloads.hpp"
#include "models/release_mirror.hpp"
#include "ollama/engine_status.hpp"
#include "stub_http_server.hpp"
#include "support/archive_builder.hpp"
#include "support/byte_pattern.hpp"
#include "support/run_async.hpp"
#include "support/scoped_env.hpp"
#include "support/test_server.hpp"
#include "temp_dir.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::byte_pattern;
using test::run_async;
using test::TestServer;
using testkit::RangeSource;
using testkit::StubHttpServer;
using testkit::StubReply;
using testkit::TempDir;

// The bare hex text. Callers add "sha256:" for a digest in an index and "sha256-" for a blob's
// file name in the store.
std::string sha256_of(std::string_view data) {
    Sha256 h;
    h.update(data);
    return h.hex_digest();
}

// Every outside service as a stand-in, the settings pointing at them, and the engine's store.
struct Services {
    TempDir dir;
    test::ScopedEnv env;
    StubHttpServer files;     // the maker's file server (object mirror below it)
    StubHttpServer hub;       // the model hub (as the mirror, the default)
    StubHttpServer code_host; // release downloads
    StubHttpServer registry;  // the engine's public registry
    StubHttpServer engine;    // the LLM engine
    // The stub servers are members, so they already have their addresses when this body runs.
    // Tests that use a TestServer build Services first, so the settings are in place before the
    // server starts.
    Services() {
        env.set("ZARN_FILE_SERVER_URL", files.url());
        env.set("ZARN_MODEL_HUB_MIRROR_URL", hub.url());
        env.set("ZARN_MODELS_RELEASE_URL", code_host.url("/rel"));
        env.set("ZARN_SPEECH_RELEASE_URL", code_host.url("/speech"));
        env.set("ZARN_OLLAMA_REGISTRY_URL", registry.url());
        env.set("OLLAMA_MODELS", store().string());
        // An empty but valid model list makes the engine look reachable, so an install is not
        // turned away for want of an engine.
        engine.on("GET", "/api/tags", StubReply::json(R"({"models":[]})"));
    }
    // Nothing creates this folder up front. A test can therefore take its absence as proof that an
    // install wrote nothing.
    fs::path store() const { return dir / "ollama"; }
};

// A progress record "m" and the context a road gets.
struct Record {
    std::shared_ptr<DownloadMap> downloads = std::make_shared<DownloadMap>();
    std::stop_source stop;
    Record() {
        // Indexing creates the record "m" with default values, so file name and byte counts show
        // only what the install under test wrote.
        auto g = downloads->lock_blocking();
        (*g)["m"].status = "downloading";
    }
    InstallProgress progress() const { return {downloads, "m", stop.get_token()}; }
    // The temporary guard lasts until the return value has been made, so the record is copied
    // while the lock is held.
    DownloadProgress get() const { return downloads->lock_blocking()->at("m"); }
};

// Polls the server's map until the record has a status other than "downloading" and returns a copy
// of it. That includes "paused" and "error", so callers check the status themselves.
DownloadProgress wait_final(TestServer& server, const std::string& id,
                            std::chrono::milliseconds limit = 15s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        {
            // The guard ends with the inner block. Sleeping with the lock held would keep the
            // install from writing the very status this loop waits for.
            auto g = server.state()->downloads->lock_blocking();
            auto it = g->find(id);
            if (it != g->end() && it->second.status != "downloading") return it->second;
        }
        std::this_thread::sleep_for(5ms);
    }
    // A timeout marks the test as failed but does not end it: the caller goes on with a default
    // record, so its own checks are likely to fail as well.
    ADD_FAILURE() << "no final status for " << id;
    return {};
}

// Sends the same request a client would and returns once it is accepted; the install itself goes
// on in the background. A failed ASSERT here leaves only this helper, not the calling test. The
// port is the engine's, and installs that need no engine use the default.
void start(TestServer& server, const std::string& id, std::uint16_t port = 11434) {
    auto r = server.post_json("/api/models/download",
                              R"({"id":")" + id + R"(","port":)" + std::to_string(port) + "}");
    ASSERT_EQ(r.status, 200) << r.body;
}

// ---- engine models from the object mirror

struct MirrorModel {
    // Members are initialised in the order written, so the contents must stay above the digests
    // that are computed from them.
    std::string a = byte_pattern(5000, 1);                              // one piece
    std::string b1 = byte_pattern(3000, 2), b2 = byte_pattern(2000, 3); // two pieces
    // The digest of the second blob covers both pieces joined, 3000 + 2000 bytes, because pieces
    // are checked as one blob and not one by one.
    std::string da = "sha256:" + sha256_of(a), db = "sha256:" + sha256_of(b1 + b2);
    std::string fa = "sha256-" + sha256_of(a), fb = "sha256-" + sha256_of(b1 + b2);
    std::string manifest = R"({"schemaVersion":2,"layers":[]})";

    // The base ends in two slashes, which must be trimmed for the requests to match the served
    // paths. The number 7 among the parts is not a path and must be skipped. The first blob has no
    // parts, so it is fetched from "blobs/" plus its file name.
    Json index(const std::string& base) const {
        return Json{{"baseUrl", base + "//"},
                    {"models",
                     {{"qwen3.5:4b",
                       {{"manifestPath", "registry.ollama.ai/library/qwen3.5/4b"},
                        {"manifestAsset", "manifests/4b.json"},
                        {"blobs", Json::array({{{"digest", da}, {"size", 5000}},
                                               {{"digest", db},
                                                {"size", 5000},
                                                {"parts", {"parts/b.1", 7, "parts/b.2"}}}})}}}}}};
    }
    // Registers exactly the paths that index() leads to when given the same prefix as base.
    void serve(StubHttpServer& s, const std::string& prefix) const {
        s.serve_range(prefix + "/blobs/" + fa, RangeSource{.data = a});
        s.serve_range(prefix + "/parts/b.1", RangeSource{.data = b1});
        s.serve_range(prefix + "/parts/b.2", RangeSource{.data = b2});
        s.on("GET", prefix + "/manifests/4b.json", StubReply::json(manifest));
    }
};

const std::string kIndexPath = "/zarn/models/ollama/models-manifest.json";

TEST(ObjectMirror, InstallsBlobsAndManifestIntoTheEngineStore) {
    Services s;
    MirrorModel m;
    s.files.on("GET", kIndexPath, StubReply::json(dump_json(m.index(s.files.url("/oss")))));
    m.serve(s.files, "/oss");
    TestServer server;
    start(server, std::string(kSmallModelId), s.engine.port());
    auto r = wait_final(server, std::string(kSmallModelId));
    EXPECT_EQ(r.status, "completed") << r.error;
    EXPECT_EQ(r.current_file, "✓ 已通过阿里云 OSS 极速安装 qwen3.5:4b");
    // One piece of 5000 bytes plus two of 3000 and 2000.
    EXPECT_EQ(r.downloaded_bytes, 10000u);
    EXPECT_EQ(r.total_bytes, 10000u);
    EXPECT_EQ(testkit::read_file(s.store() / "blobs" / m.fa), m.a);
    EXPECT_EQ(testkit::read_file(s.store() / "blobs" / m.fb), m.b1 + m.b2);
    // The manifest is stored under the index entry's manifestPath, while manifestAsset only says
    // where to fetch it.
    EXPECT_EQ(testkit::read_file(s.store() / "manifests/registry.ollama.ai/library/qwen3.5/4b"), m.manifest);
    EXPECT_EQ(s.files.requests_to("/oss/blobs/" + m.fa).at(0).header("User-Agent"),
              "ZARN-ModelDownloader/2.2.78");
    EXPECT_FALSE(s.files.requests_to("/oss/blobs/" + m.fa).at(0).header("Range"));
    EXPECT_GE(s.engine.requests_to("/api/tags").size(), 2u) << "the engine is asked to list its models again";

    // A second install finds both blobs with their sizes: only the index and the manifest.
    s.files.clear_log();
    start(server, std::string(kSmallModelId), s.engine.port());
    EXPECT_EQ(wait_final(server, std::string(kSmallModelId)).status, "completed");
    std::vector<std::string> paths;
    for (const auto& q : s.files.requests()) paths.push_back(q.path);
    EXPECT_EQ(paths, (std::vector<std::string>{kIndexPath, "/oss/manifests/4b.json"}));
}

TEST(ObjectMirror, ResumesChecksAndDeclines) {
    Services s;
    MirrorModel m;
    Json index = m.index(s.files.url("/oss"));
    s.files.on("GET", kIndexPath, StubReply::json(dump_json(index)));
    m.serve(s.files, "/oss");
    const fs::path blobs = s.store() / "blobs";
    // Calls the road directly, without the server. The result has three outcomes: true for
    // installed, false when this mirror cannot serve the model, and an error when it tried and
    // failed.
    auto install = [&](Record& rec) {
        InstallProgress p = rec.progress();
        const std::string model = "qwen3.5:4b";
        return run_async(install_from_object_mirror(model, p, s.engine.port()));
    };

    // A partial single-piece blob of 1000 bytes is resumed; the bytes on disk count first.
    testkit::write_file(blobs / (m.fa + ".zarnpart"), m.a.substr(0, 1000));
    testkit::write_file(blobs / m.fb, m.b1 + m.b2); // present with its size: not fetched
    Record rec;
    auto got = install(rec);
    ASSERT_TRUE(got && *got) << (got ? "false" : got.error());
    EXPECT_EQ(s.files.requests_to("/oss/blobs/" + m.fa).at(0).header("Range"), "bytes=1000-");
    EXPECT_TRUE(s.files.requests_to("/oss/parts/b.1").empty());
    EXPECT_EQ(testkit::read_file(blobs / m.fa), m.a);

    // A piece that arrives short, or with other bytes than its digest names: refused, partial gone.
    fs::remove(blobs / m.fa);
    // One byte short of the 5000 listed. The finished blob was removed first, because a blob
    // present with its listed size is not fetched again.
    s.files.serve_range("/oss/blobs/" + m.fa, RangeSource{.data = m.a.substr(0, 4999)});
    Record short_rec;
    got = install(short_rec);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "OSS 模型文件校验大小不一致（预期 5000 字节，实际 4999 字节）");
    // The refused bytes must go. If they stayed, the next attempt would resume after them and
    // could never match the digest.
    EXPECT_FALSE(fs::exists(blobs / (m.fa + ".zarnpart")));
    std::string tampered = m.a;
    // Flipping one bit keeps the length at 5000, so the size check passes and only the digest can
    // catch the change.
    tampered[10] ^= 1;
    s.files.serve_range("/oss/blobs/" + m.fa, RangeSource{.data = tampered});
    Record bad_rec;
    got = install(bad_rec);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("模型文件校验摘要不一致")) << got.error();
    EXPECT_FALSE(fs::exists(blobs / m.fa));
    s.files.on("GET", "/oss/blobs/" + m.fa, StubReply::text("gone", 404));
    Record missing_rec;
    got = install(missing_rec);
    // The text names the asset's path relative to the mirror's base, not the full address.
    EXPECT_EQ(got.error(), "OSS 返回 HTTP 404 Not Found (blobs/" + m.fa + ")");

    // Entries this mirror cannot serve: false, nothing written, the record untouched.
    const std::pair<const char*, std::function<void(Json&)>> unusable[] = {
        {"other tag",
         [](Json& i) {
             // Tags are matched exactly, so "4B" does not serve "4b". The right side is built
             // first and holds a copy of the entry before the old object is replaced.
             i["models"] = {{"qwen3.5:4B", i["models"]["qwen3.5:4b"]}};
         }},
        {"no blobs", [](Json& i) { i["models"]["qwen3.5:4b"]["blobs"] = Json::array(); }},
        {"manifest path up", [](Json& i) { i["models"]["qwen3.5:4b"]["manifestPath"] = "../../etc/x"; }},
        {"manifest path absolute", [](Json& i) { i["models"]["qwen3.5:4b"]["manifestPath"] = "/tmp/x"; }},
        {"no manifest asset", [](Json& i) { i["models"]["qwen3.5:4b"].erase("manifestAsset"); }},
    };
    // Each case gets its own services and so its own store, which lets the test check that the
    // store folder was never created.
    for (const auto& [name, change] : unusable) {
        SCOPED_TRACE(name);
        Services fresh;
        Json i = m.index(fresh.files.url("/oss"));
        change(i);
        fresh.files.on("GET", kIndexPath, StubReply::json(dump_json(i)));
        Record r;
        InstallProgress p = r.progress();
        const std::string model = "qwen3.5:4b";
        auto declined = run_async(install_from_object_mirror(model, p, fresh.engine.port()));
        // Declining is not an error: false lets the caller go on to the next road, and no failure
        // has to be reported.
        ASSERT_TRUE(declined) << declined.error();
        EXPECT_FALSE(*declined);
        EXPECT_FALSE(fs::exists(fresh.store()));
        EXPECT_EQ(r.get().current_file, "");
    }
    // A digest that would name another folder fails like a missing one.
    index["models"]["qwen3.5:4b"]["blobs"][0]["digest"] = "sha256:../../x";
    s.files.on("GET", kIndexPath, StubReply::json(dump_json(index)));
    Record slash_rec;
    got = install(slash_rec);
    EXPECT_EQ(got.error(), "OSS 模型清单缺少校验摘要");
}

// ---- the release mirror's race, and the engine's pull

struct ReleaseModel {
    // Larger than the 262144 bytes a speed probe asks for, so that a probe gets a full sample from
    // either source.
    std::string a = byte_pattern(300000, 7);
    std::string digest = "sha256:" + sha256_of(a);
    // The blob is offered only as two parts, whose names are relative to the base. The size and
    // digest are those of the joined 300000 bytes.
    Json manifest(const std::string& base) const {
        return Json{
            {"baseUrl", base},
            {"models",
             {{"qwen3.5:4b",
               {{"manifestPath", "registry.ollama.ai/library/qwen3.5/4b"},
                {"manifestAsset", "4b.manifest"},
                {"blobs",
                 Json::array({{{"digest", digest}, {"size", a.size()}, {"parts", {"a.001", "a.002"}}}})}}}}}};
    }
};

TEST(ReleaseMirror, TheFasterSourceWinsAndTheEnginePullsOtherwise) {
    for (bool code_host_faster : {true, false}) {
        SCOPED_TRACE(code_host_faster ? "code host faster" : "registry faster");
        Services s;
        ReleaseModel m;
        s.code_host.on("GET", "/rel/models-manifest.json",
                       StubReply::json(dump_json(m.manifest(s.code_host.url("/rel")))));
        // Bytes per second, 80 times apart. A sample of 262144 bytes takes about 13 ms at the fast
        // rate and about a second at the slow one, so timing noise cannot turn the result round.
        const std::size_t fast = 20'000'000, slow = 250'000;
        // Of the two parts only the first is throttled. At 280000 bytes it covers a whole sample,
        // and the second holds the remaining 20000.
        s.code_host.serve_range(
            "/rel/a.001",
            RangeSource{.data = m.a.substr(0, 280000), .bytes_per_second = code_host_faster ? fast : slow});
        s.code_host.serve_range("/rel/a.002", RangeSource{.data = m.a.substr(280000)});
        s.code_host.on("GET", "/rel/4b.manifest", StubReply::json("{}"));
        s.registry.serve_range("/v2/library/qwen3.5/blobs/" + m.digest,
                               RangeSource{.data = m.a, .bytes_per_second = code_host_faster ? slow : fast});
        s.engine.on("POST", "/api/pull",
                    StubReply::stream({R"({"status":"success"})"
                                       "\n"}));
        Record rec;
        InstallProgress p = rec.progress();
        const std::string model = "qwen3.5:4b";
        auto got = run_async(install_from_code_host_mirror(model, p, s.engine.port()));
        ASSERT_TRUE(got) << got.error();
        // True means that the blob came from the code host and is installed. False means that the
        // registry was faster and the pull is left to the engine.
        EXPECT_EQ(*got, code_host_faster);
        auto probe = s.registry.requests().at(0);
        // Both ends of a range count, so this is 262144 bytes.
        EXPECT_EQ(probe.header("Range"), "bytes=0-262143");
        EXPECT_EQ(probe.header("User-Agent"), "ZARN-SpeedProbe/2.2");
        if (code_host_faster) {
            EXPECT_EQ(testkit::read_file(s.store() / "blobs" / ("sha256-" + sha256_of(m.a))), m.a);
            EXPECT_EQ(rec.get().current_file, "✓ 已通过 GitHub 加速安装 qwen3.5:4b");
        } else {
            // The measured speed follows the bracket and differs from run to run, so only the
            // start is compared. Nothing was stored, because the engine does its own fetching.
            EXPECT_TRUE(rec.get().current_file.starts_with("⚡ 测速胜出：Ollama (")) << rec.get().current_file;
            EXPECT_FALSE(fs::exists(s.store() / "blobs"));
        }
    }
}

TEST(ReleaseMirror, BothMirrorsFailingLeaveItToTheEnginesPull) {
    Services s;
    // Shortens the waits for an engine to start. The setting is global to the process, so it is
    // put back below before the checks.
    set_engine_timings({.start_poll = 10ms, .start_checks = 2});
    s.engine.on("POST", "/api/pull",
                StubReply::stream({R"({"status":"pulling manifest"})"
                                   "\n",
                                   R"({"status":"success"})"
                                   "\n"}));
    // The object mirror lists the model with a broken blob; the release has the model, but
    // neither source of the race answers.
    MirrorModel m;
    Json index = m.index(s.files.url("/oss"));
    // Without a digest the object mirror fails with an error instead of declining. The install has
    // to survive that too and go on to the next road.
    index["models"]["qwen3.5:4b"]["blobs"][0].erase("digest");
    s.files.on("GET", kIndexPath, StubReply::json(dump_json(index)));
    ReleaseModel rm;
    // Only the index is served. The parts and the registry's blob have no route, so the race has
    // no winner and the engine's pull is what remains.
    s.code_host.on("GET", "/rel/models-manifest.json",
                   StubReply::json(dump_json(rm.manifest(s.code_host.url("/rel")))));
    TestServer server;
    // Capturing starts before the install and ends after its final status, so the line logged on
    // the way is caught.
    testing::internal::CaptureStderr();
    start(server, std::string(kSmallModelId), s.engine.port());
    auto r = wait_final(server, std::string(kSmallModelId));
    const std::string err = testing::internal::GetCapturedStderr();
    set_engine_timings({});
    EXPECT_EQ(r.status, "completed") << r.error;
    // The last status line of the engine's stream stays as the text of the finished record.
    EXPECT_EQ(r.current_file, "success");
    EXPECT_NE(
        err.find("[models] OSS Ollama pull failed for qwen3.5:4b, falling back: OSS 模型清单缺少校验摘要"),
        std::string::npos)
        << err;
    // Exactly one pull, so the failed mirrors did not each start their own.
    ASSERT_EQ(s.engine.requests_to("/api/pull").size(), 1u);
    EXPECT_EQ(Json::parse(s.engine.requests_to("/api/pull")[0].body),
              Json::parse(R"({"name":"qwen3.5:4b","stream":true})"));
}

TEST(ReleaseMirror, SpeedTexts) {
    // The unit is chosen before rounding, so 1048575 still reads 1024 KB/s. Halves go to the even
    // digit: 1536 is 1.5 and gives 2, 2560 is 2.5 and also gives 2, 1310720 is 1.25 and gives 1.2,
    // 3932160 is 3.75 and gives 3.8.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B/s"},          {1023, "1023 B/s"},     {1024, "1 KB/s"},          {1536, "2 KB/s"},
        {2560, "2 KB/s"},      {1048575, "1024 KB/s"}, {1048576, "1.0 MB/s"},     {1310720, "1.2 MB/s"},
        {1376256, "1.3 MB/s"}, {3932160, "3.8 MB/s"},  {104857600, "100.0 MB/s"},
    };
    for (const auto& [rate, text] : cases) EXPECT_EQ(speed_text(rate), text) << rate;
}

// One answer of the engine and the record it must leave behind.
struct PullCase {
    const char* name;
    StubReply reply;
    const char* error; // nullptr: success
    const char* current_file;
    std::uint64_t downloaded, total;
};

TEST(EnginePull, LinesDriveTheRecord) {
    // In the first case the chunks join to a line with total 100 and completed 40. The blank line
    // and "not json" are skipped. The line with only "completed" has no total, so the bytes stay
    // at 40, and having no status it empties the text. The last line is cut off and changes
    // nothing. In the second case the error wins over the status "x" on the same line.
    const PullCase cases[] = {
        {"lines split anywhere",
         StubReply::stream({R"({"status":"pulling manifest"})"
                            "\n"
                            R"({"status":"下)",
                            R"(载","total":100,"comp)",
                            R"(leted":40})"
                            "\n\n",
                            "not json\n",
                            R"({"completed":50})"
                            "\n",
                            R"({"status":"cut)"}),
         nullptr, "", 40, 100},
        {"an error line",
         StubReply::stream({R"({"status":"x","error":"pull model manifest: file does not exist"})"
                            "\n"}),
         "pull model manifest: file does not exist", "", 0, 7},
        {"an empty body", StubReply::stream({}), nullptr, "", 0, 7},
        {"an error status", StubReply::text("no", 404), "Ollama 拉取失败 HTTP 404 Not Found", "", 0, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubHttpServer engine;
        engine.on("POST", "/api/pull", c.reply);
        Record rec;
        // A total of 7 set beforehand shows whether the stream wrote one: it must survive in each
        // case whose lines carry no total.
        rec.downloads->lock_blocking()->at("m").total_bytes = 7;
        InstallProgress p = rec.progress();
        const std::string model = "m:1";
        auto got = run_async(pull_through_engine(model, p, engine.port()));
        if (c.error) {
            EXPECT_EQ(got ? std::string() : got.error(), c.error);
        } else {
            EXPECT_TRUE(got) << got.error();
        }
        auto r = rec.get();
        EXPECT_EQ(r.current_file, c.current_file);
        EXPECT_EQ(r.downloaded_bytes, c.downloaded);
        EXPECT_EQ(r.total_bytes, c.total);
    }
    // A character split across two chunks stays whole.
    StubHttpServer engine;
    // The three bytes of the character arrive as two and one. Text must therefore be decoded per
    // complete line and not per chunk.
    engine.on("POST", "/api/pull", StubReply::stream({"{\"status\":\"\xe4\xb8", "\x8b\"}\n"}));
    Record rec;
    InstallProgress p = rec.progress();
    const std::string model = "m";
    ASSERT_TRUE(run_async(pull_through_engine(model, p, engine.port())));
    EXPECT_EQ(rec.get().current_file, "下");

    // The temporary server is gone at the end of the statement, so nothing listens on its port any
    // more.
    const std::uint16_t closed = [] { return StubHttpServer().port(); }();
    auto refused = run_async(pull_through_engine(model, p, closed));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("无法连接本机 Ollama（端口 " + std::to_string(closed) +
                                            "），请确认 Ollama 已运行："))
        << refused.error();
}

TEST(EngineRoad, NoEngineAndNoProgramSaysHowToInstallIt) {
    Services s;
    TempDir empty;
    // An empty folder as the search path, and the two other variables unset, keep a program
    // installed on the test machine from being found through the environment.
    s.env.set("PATH", empty.path().string());
    s.env.unset("LOCALAPPDATA");
    s.env.unset("ZARN_OLLAMA_BIN");
    set_engine_timings({.start_poll = 10ms, .start_checks = 2});
    TestServer server;
    const std::uint16_t closed = [] { return StubHttpServer().port(); }();
    start(server, std::string(kSmallModelId), closed);
    auto r = wait_final(server, std::string(kSmallModelId));
    set_engine_timings({});
    EXPECT_EQ(r.status, "error");
    // The machine may still have the program in a place that does not depend on these variables.
    // Then another error text is right, and only the status is checked.
    if (!find_ollama_executable()) {
        EXPECT_EQ(r.error, "本机尚未安装 Ollama 引擎：请先点击页面上方「下载并安装 "
                           "Ollama」，安装完成后点击「下载模型」即可自动拉取。");
    }
    // The engine is looked for before any mirror is asked, so a user without one does not download
    // gigabytes first.
    EXPECT_TRUE(s.files.requests().empty()) << "nothing downloaded";
}

TEST(EngineRoad, PauseMidBlobAndResumeFromThePartialFile) {
    Services s;
    // At the 200000 bytes per second served below this takes about 3 s, long enough to pause
    // midway.
    const std::string blob = byte_pattern(600000, 9);
    const std::string name = "sha256-" + sha256_of(blob);
    Json index = {
        {"baseUrl", s.files.url("/oss")},
        {"models",
         {{"qwen3.5:4b",
           {{"manifestPath", "m/4b"},
            {"manifestAsset", "4b.json"},
            {"blobs", Json::array({{{"digest", "sha256:" + sha256_of(blob)}, {"size", blob.size()}}})}}}}}};
    s.files.on("GET", kIndexPath, StubReply::json(dump_json(index)));
    s.files.serve_range("/oss/blobs/" + name, RangeSource{.data = blob, .bytes_per_second = 200000});
    s.files.on("GET", "/oss/4b.json", StubReply::json("{}"));
    TestServer server;
    const std::string id(kSmallModelId);
    start(server, id, s.engine.port());
    const fs::path partial = s.store() / "blobs" / (name + ".zarnpart");
    // Takes the lock for a single read. at() needs the record to exist, so this is called only
    // after start() has been accepted.
    auto downloaded = [&] { return server.state()->downloads->lock_blocking()->at(id).downloaded_bytes; };
    // Waits at most 1000 times 5 ms for 50000 bytes, so the pause falls in the middle of the blob.
    for (int i = 0; i < 1000 && downloaded() < 50000; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server.post_json("/api/models/pause", R"({"id":")" + id + R"("})").status, 200);
    // A pause is a request that the transfer notices at a chunk, so it gets a moment to wind down
    // before the size is taken.
    std::this_thread::sleep_for(300ms);
    auto kept = file_length_or_zero(partial);
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, blob.size());
    // The stopped transfer ends with a failure, which must not replace "paused" by an error.
    EXPECT_EQ(server.state()->downloads->lock_blocking()->at(id).status, "paused");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(file_length_or_zero(partial), kept) << "nothing more is written";

    s.files.serve_range("/oss/blobs/" + name, RangeSource{.data = blob});
    // Makes at(0) below the first blob request of the second install and not the one that was
    // paused.
    s.files.clear_log();
    start(server, id, s.engine.port());
    auto r = wait_final(server, id);
    EXPECT_EQ(r.status, "completed") << r.error;
    EXPECT_EQ(s.files.requests_to("/oss/blobs/" + name).at(0).header("Range"),
              "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(testkit::read_file(s.store() / "blobs" / name), blob);
}

// ---- model-hub repositories

CatalogEntry hub_row() {
    CatalogEntry e;
    e.id = "hub-model";
    e.source = "hf-repo";
    e.repo = "owner/repo";
    // The variant, not the repository's name, becomes the folder below the models folder.
    e.variant = "repo-folder";
    return e;
}

TEST(HubRepo, FetchesTheModelFilesAndMarksTheFolder) {
    Services s;
    TempDir models;
    const std::string config = byte_pattern(3000, 4), tokenizer = byte_pattern(2000, 5),
                      weights = byte_pattern(100, 6);
    // Three entries are to be fetched: config.json, sub/tokenizer.model and weights.bin. The dot
    // file, the README, the onnx folder and the directory entry are left out. X.BIN is too, while
    // weights.bin is taken, so endings are matched with their case. kept.txt is listed with 3
    // bytes and already there with 18, which counts as present.
    Json listing = Json::array({
        {{"type", "file"}, {"path", ".gitattributes"}, {"size", 10}},
        {{"type", "file"}, {"path", "README.md"}, {"size", 5}},
        {{"type", "file"}, {"path", "onnx/model.onnx"}, {"size", 5}},
        {{"type", "directory"}, {"path", "sub"}},
        {{"type", "file"}, {"path", "config.json"}, {"size", config.size()}},
        {{"type", "file"},
         {"path", "sub/tokenizer.model"},
         {"size", tokenizer.size()},
         {"lfs", {{"oid", sha256_of(tokenizer)}, {"size", tokenizer.size()}}}},
        {{"type", "file"}, {"path", "X.BIN"}, {"size", 5}},
        {{"type", "file"}, {"path", "weights.bin"}},
        {{"type", "file"}, {"path", "kept.txt"}, {"size", 3}},
    });
    s.hub.on("GET", "/api/models/owner/repo/tree/main?recursive=true", StubReply::json(dump_json(listing)));
    s.hub.serve_range("/owner/repo/resolve/main/config.json", RangeSource{.data = config});
    s.hub.serve_range("/owner/repo/resolve/main/sub/tokenizer.model", RangeSource{.data = tokenizer});
    s.hub.serve_range("/owner/repo/resolve/main/weights.bin", RangeSource{.data = weights});
    const fs::path folder = models / "repo-folder";
    // Hub downloads keep their partial file as the name plus ".part", unlike the engine store's
    // ".zarnpart".
    testkit::write_file(folder / "config.json.part", config.substr(0, 1000));
    testkit::write_file(folder / "kept.txt", "longer than listed");
    Record rec;
    InstallProgress p = rec.progress();
    const CatalogEntry row = hub_row();
    const std::string base = s.hub.url();
    auto got = run_async(download_hub_repo(models.path(), base, row, p));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(testkit::read_file(folder / "config.json"), config);
    EXPECT_EQ(s.hub.requests_to("/owner/repo/resolve/main/config.json").at(0).header("Range"), "bytes=1000-");
    EXPECT_EQ(testkit::read_file(folder / "sub/tokenizer.model"), tokenizer);
    EXPECT_EQ(testkit::read_file(folder / "weights.bin"), weights);
    // A present file at least as long as listed is left as it is, so its contents are not
    // replaced.
    EXPECT_EQ(testkit::read_file(folder / "kept.txt"), "longer than listed");
    EXPECT_EQ(s.hub.request_count(), 4u) << "listing and three files; nothing else asked for";
    EXPECT_EQ(testkit::read_file(folder / ".complete.json"),
              "{\n  \"completed\": true,\n  \"id\": \"hub-model\",\n  \"repo\": \"owner/repo\"\n}");
    // 3000 + 2000 + 3 = 5003. The present file counts with its listed size, and weights.bin adds
    // nothing because the listing gives it no size.
    EXPECT_EQ(rec.get().total_bytes, config.size() + tokenizer.size() + 3);

    // Listing failures and a repository with nothing to fetch.
    s.hub.on("GET", "/api/models/owner/repo/tree/main?recursive=true", StubReply::text("no", 404));
    EXPECT_EQ(run_async(download_hub_repo(models.path(), base, row, p)).error(),
              "获取模型清单失败 HTTP 404 Not Found");
    // Both entries are of kinds that are left out, so the list to fetch is empty. That is an error
    // and not an install of nothing.
    s.hub.on("GET", "/api/models/owner/repo/tree/main?recursive=true",
             StubReply::json(
                 R"([{"type":"file","path":"model.onnx","size":1},{"type":"file","path":"README.md"}])"));
    EXPECT_EQ(run_async(download_hub_repo(models.path(), base, row, p)).error(),
              "模型仓库未返回可下载文件。");
    // A file that does not match its listed size or digest is not taken.
    s.hub.on("GET", "/api/models/owner/repo/tree/main?recursive=true",
             StubReply::json(R"([{"type":"file","path":"new.json","size":10}])"));
    // An error page sent with status 200 looks like a success. Its 23 bytes against the 10 listed
    // are what gives it away.
    s.hub.on("GET", "/owner/repo/resolve/main/new.json", StubReply::text("<html>error</html> page"));
    EXPECT_EQ(run_async(download_hub_repo(models.path(), base, row, p)).error(),
              "模型文件校验大小不一致（预期 10 字节，实际 23 字节）");
    EXPECT_FALSE(fs::exists(folder / "new.json"));
}

TEST(HubRepo, PathsLeavingTheFolderAreRefusedBeforeAnythingIsFetched) {
    // A step up, an absolute path, a step up hidden behind a folder, and the same with
    // backslashes, which is refused on systems where a backslash is an ordinary character too.
    for (const char* bad :
         {"../x.json", "/tmp/zarn-hub-absolute.json", "sub/../../x.json", "sub\\..\\x.json"}) {
        SCOPED_TRACE(bad);
        Services s;
        TempDir root;
        // The models folder lies one level below the root, so a file written through "../" would
        // still land inside the tree that is walked below.
        const fs::path models = root / "models";
        // The good file comes first. It must not be fetched either, so all paths have to be
        // checked before the first download starts.
        Json listing = Json::array({{{"type", "file"}, {"path", "a.json"}, {"size", 1}},
                                    {{"type", "file"}, {"path", bad}, {"size", 1}}});
        s.hub.on("GET", "/api/models/owner/repo/tree/main?recursive=true",
                 StubReply::json(dump_json(listing)));
        // Each file request would succeed, so a path that slipped through would really be written
        // and show up in the checks.
        s.hub.on_prefix("GET", "/owner/repo/resolve/main/", StubReply::text("x"));
        Record rec;
        InstallProgress p = rec.progress();
        const CatalogEntry row = hub_row();
        const std::string base = s.hub.url();
        auto got = run_async(download_hub_repo(models, base, row, p));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), std::string("模型仓库文件路径不安全：") + bad);
        EXPECT_EQ(s.hub.request_count(), 1u) << "only the listing";
        std::vector<std::string> tree;
        for (auto it = fs::recursive_directory_iterator(root.path());
             it != fs::recursive_directory_iterator(); ++it)
            tree.push_back(fs::relative(it->path(), root.path()).string());
        // Directory iteration has no fixed order, so the list is sorted before it is compared.
        std::sort(tree.begin(), tree.end());
        // The repository's folder itself may be created, but it must stay empty.
        EXPECT_EQ(tree, (std::vector<std::string>{"models", "models/repo-folder"}));
        EXPECT_FALSE(fs::exists("/tmp/zarn-hub-absolute.json"));
    }
}

// ---- the image pack

void sparse(const fs::path& p, std::uintmax_t size) {
    // Creates the file empty and then stretches it, so that a model of several gigabytes can be
    // stood in for by its size without writing its bytes.
    testkit::write_file(p, "");
    fs::resize_file(p, size);
}

TEST(ImagePack, TakesPresentFilesLinksTheSharedEncoderAndDownloadsTheRest) {
    Services s;
    TestServer server;
    const fs::path models = server.state()->models_dir;
    const fs::path pack = models / "flux2-klein-4b";
    // Presence is judged by size here, since the file holds nothing but zeros.
    sparse(pack / "flux-2-klein-4b-Q4_K_M.gguf", 2604311104ULL);
    // The encoder belongs to another pack's folder. The install must find it there and link it
    // instead of fetching another 2.5 GB.
    sparse(models / "z-image-turbo/Qwen3-4B-Instruct-2507-Q4_K_M.gguf", 2497281120ULL);
    const std::string vae = byte_pattern(4000, 11);
    testkit::write_file(pack / "flux2-vae.safetensors.part", vae.substr(0, 1000));
    // The file server is asked first and has no such file, so the hub is tried next. Both requests
    // ask for "bytes=1000-", which shows that a failed source leaves the partial file alone.
    s.files.on("GET", "/zarn/models/flux2-klein-4b/flux2-vae.safetensors", StubReply::text("no", 404));
    s.hub.serve_range("/Comfy-Org/flux2-dev/resolve/main/split_files/vae/flux2-vae.safetensors",
                      RangeSource{.data = vae});

    start(server, std::string(kImageModelId));
    auto r = wait_final(server, std::string(kImageModelId));
    EXPECT_EQ(r.status, "completed") << r.error;
    EXPECT_EQ(testkit::read_file(pack / "flux2-vae.safetensors"), vae);
    EXPECT_EQ(s.files.requests().at(0).header("Range"), "bytes=1000-");
    EXPECT_EQ(s.hub.requests().at(0).header("Range"), "bytes=1000-");
    EXPECT_EQ(s.hub.requests().at(0).header("User-Agent"), "ZARN-ModelManager/2.2.37");
    EXPECT_EQ(s.files.request_count() + s.hub.request_count(), 2u) << "only the VAE was fetched";
    // Two names for one file: the encoder was hard-linked and not copied.
    EXPECT_EQ(fs::hard_link_count(pack / "Qwen3-4B-Instruct-2507-Q4_K_M.gguf"), 2u);
    // The pack's nominal size, not the sum of what arrived, since the VAE served here has only
    // 4000 bytes.
    EXPECT_EQ(r.total_bytes, 5437805780ULL);
    // The last write came when the VAE's partial file opened (it arrived within one window).
    EXPECT_EQ(r.downloaded_bytes, 2604311104ULL + 2497281120ULL + 1000);
    EXPECT_EQ(r.current_file, "flux2-vae.safetensors");
    EXPECT_EQ(testkit::read_file(pack / ".complete.json"),
              "{\n  \"completed\": true,\n  \"engine\": \"stable-diffusion.cpp\",\n  \"id\": "
              "\"flux2-klein-4b\",\n  "
              "\"model\": \"FLUX.2-klein-4B-Q4_K_M\"\n}");
    auto item = Json::parse(server.get("/api/models/catalog?port=1").body);
    for (const auto& m : item["models"])
        if (m["id"] == kImageModelId) {
            EXPECT_EQ(m["installed"], true);
        }

    // The hub answering 404 as well ends the install with the repository path.
    fs::remove(pack / "flux2-vae.safetensors");
    // The marker of the first install has to go, or the check at the end could not tell that the
    // failed one wrote none.
    fs::remove(pack / ".complete.json");
    s.hub.on("GET", "/Comfy-Org/flux2-dev/resolve/main/split_files/vae/flux2-vae.safetensors",
             StubReply::text("no", 404));
    start(server, std::string(kImageModelId));
    // The file server still answers 404, so the hub's failure is the last one and the text carries
    // the hub's path.
    EXPECT_EQ(wait_final(server, std::string(kImageModelId)).error,
              "下载 split_files/vae/flux2-vae.safetensors 返回 HTTP 404 Not Found");
    EXPECT_FALSE(fs::exists(pack / ".complete.json"));
}

// ---- the speech pack

const std::string kSpeechArchivePath = "/zarn/models/qwen3-tts-q5-k/speech-0.18.0-linux-x64-vulkan.tar.bz2";
// The served name is long, but the install stores the file as model.gguf in the pack's folder.
const std::string kSpeechModelPath = "/zarn/models/qwen3-tts-q5-k/Qwen3-TTS-12Hz-0.6B-CustomVoice-Q5_K.gguf";

TEST(SpeechPack, RuntimeFromTheSecondSourceModelFromTheFileServer) {
    Services s;
    TempDir work;
    // The runtime is packed with mode 0644, so the execute bit found later can only come from the
    // install.
    test::write_archive(work / "speech.tar.bz2",
                        {{"speech", "#!/bin/sh\n", test::Member::file, "", 0644}, {"lib/libggml.so", "elf"}});
    // The first source has no archive, which forces the second one, the release download. The
    // model file below is served by the first source only.
    s.files.on("GET", kSpeechArchivePath, StubReply::text("no", 404));
    s.code_host.serve_range("/speech/speech-0.18.0-linux-x64-vulkan.tar.bz2",
                            RangeSource{.file = work / "speech.tar.bz2"});
    const std::string model = byte_pattern(5000, 12);
    s.files.serve_range(kSpeechModelPath, RangeSource{.data = model});
    TestServer server;
    start(server, std::string(kTtsModelId));
    auto r = wait_final(server, std::string(kTtsModelId));
    EXPECT_EQ(r.status, "completed") << r.error;
    const fs::path pack = server.state()->models_dir / "qwen3-tts-q5-k";
    EXPECT_EQ(testkit::read_file(pack / "lib/libggml.so"), "elf");
    struct stat st {};
    ASSERT_EQ(::stat((pack / "speech").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << "the runtime is made executable";
    EXPECT_FALSE(fs::exists(pack / "speech-0.18.0-linux-x64-vulkan.tar.bz2")) << "the archive is removed";
    EXPECT_EQ(testkit::read_file(pack / "model.gguf"), model);
    EXPECT_EQ(r.total_bytes, 904086866u);
    // The last write came when the model's transfer began, so this is the runtime's share of the
    // total. The other 873894144 bytes are the model's share.
    EXPECT_EQ(r.downloaded_bytes, 30192722u) << "the model file arrived within one progress window";
    EXPECT_EQ(s.files.requests_to(kSpeechModelPath).at(0).header("User-Agent"), "ZARN-ModelManager/2.2.77");
    EXPECT_EQ(testkit::read_file(pack / ".complete.json"),
              "{\n  \"completed\": true,\n  \"engine\": \"speech.cpp\",\n  \"id\": \"qwen3-tts-q5-k\",\n  "
              "\"model\": "
              "\"Qwen3-TTS-12Hz-0.6B-CustomVoice-Q5_K.gguf\",\n  \"version\": \"0.18.0\"\n}");

    // Runtime in place and a model file above the limit: nothing fetched, the marker written.
    fs::remove(pack / ".complete.json");
    // One byte above the limit is enough to count as present. The runtime from the first install
    // is still there, so neither part needs a download.
    sparse(pack / "model.gguf", kSpeechModelPresentAbove + 1);
    s.files.clear_log();
    s.code_host.clear_log();
    start(server, std::string(kTtsModelId));
    EXPECT_EQ(wait_final(server, std::string(kTtsModelId)).status, "completed");
    // Both logs were cleared, so this covers the second install alone.
    EXPECT_EQ(s.files.request_count() + s.code_host.request_count(), 0u);
    EXPECT_TRUE(fs::exists(pack / ".complete.json"));
}

TEST(SpeechPack, ArchivesThatWouldWriteOutsideOrHoldNoRuntimeFail) {
    const std::string unpack_failed = "解压 Linux speech.cpp 运行时失败：";
    std::vector<test::Member> many = {{"speech", "x"}};
    // Twenty small files and the runtime make 21 members, over the limit of 16 set for that case.
    for (int i = 0; i < 20; ++i) many.push_back({"lib/" + std::to_string(i), ""});
    struct Case {
        const char* name;
        std::vector<test::Member> members;
        std::string error_start;
        // Environment settings for one case. The default is empty, so cases without limits of
        // their own can leave it out.
        std::vector<std::pair<std::string, std::string>> settings{};
    };
    // The third archive unpacks well and fails only because it holds no runtime. The fourth holds
    // 4194304 zero bytes, which compress to very little, so the limit of 1048576 has to count
    // unpacked bytes and not the archive's size.
    const Case cases[] = {
        {"a member climbing out", {{"speech", "x"}, {"../../escaped", "x"}}, unpack_failed},
        {"a link out", {{"link", "", test::Member::symlink, "/tmp"}, {"speech", "x"}}, unpack_failed},
        {"no runtime", {{"readme.txt", "x"}}, "解压完成但未找到 speech 可执行文件"},
        {"a run of zeros past the bytes",
         {{"speech", "x"}, {"lib/zeros", std::string(4 << 20, '\0')}},
         unpack_failed + fill_template(kUnpackTooLarge, {"1048576"}),
         {{"ZARN_UNPACK_SPEECH_RUNTIME_MAX_BYTES", "1048576"}}},
        {"more members than allowed",
         many,
         unpack_failed + fill_template(kUnpackTooManyMembers, {"16"}),
         {{"ZARN_UNPACK_SPEECH_RUNTIME_MAX_MEMBERS", "16"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Services s;
        // The limits are set before the TestServer is built, like the settings in Services.
        for (const auto& [name, value] : c.settings) s.env.set(name, value);
        TempDir work;
        test::write_archive(work / "a.tar.bz2", c.members);
        s.files.serve_range(kSpeechArchivePath, RangeSource{.file = work / "a.tar.bz2"});
        TestServer server;
        start(server, std::string(kTtsModelId));
        auto r = wait_final(server, std::string(kTtsModelId));
        EXPECT_EQ(r.status, "error");
        // Only the start is compared, because the unpacking error may go on with details after the
        // fixed text.
        EXPECT_TRUE(r.error.starts_with(c.error_start)) << r.error;
        // Nothing of the runtime stays in the models folder.
        EXPECT_FALSE(fs::exists(server.state()->models_dir / "qwen3-tts-q5-k"));
        std::vector<std::string> outside;
        // Walks the server's whole root and not just the models folder: "../../escaped", taken
        // from the pack's folder, would land in data.
        for (auto it = fs::recursive_directory_iterator(server.root());
             it != fs::recursive_directory_iterator(); ++it) {
            const std::string rel = fs::relative(it->path(), server.root()).string();
            if (!rel.starts_with("data/models/qwen3-tts-q5-k")) outside.push_back(rel);
        }
        std::sort(outside.begin(), outside.end());
        // These are the server's own folders. One more entry would mean that a member was written
        // outside the pack.
        EXPECT_EQ(outside, (std::vector<std::string>{"data", "data/models", "data/workshops", "output"}));
        EXPECT_FALSE(fs::exists(server.state()->models_dir / "qwen3-tts-q5-k" / ".complete.json"));
    }
}

} // namespace
} // namespace zarn
