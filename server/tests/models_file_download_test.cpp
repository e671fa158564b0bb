// One large file over HTTP into its partial file: resume by range request, a server that ignores
// ranges, a partial file that is already complete, cut-off transfers, errors, the progress
// record and the stop request of a pause.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "models/file_download.hpp"
#include "stub_http_server.hpp"
#include "support/byte_pattern.hpp"
#include "support/run_async.hpp"
#include "temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::byte_pattern;
using testkit::RangeSource;
using testkit::StubHttpServer;
using testkit::StubReply;
using testkit::TempDir;

// A progress map holding the record "m" and the context an install step gets.
struct Record {
    // The map is shared, so the context built by progress() and the test's own reads through get()
    // see the same record.
    std::shared_ptr<DownloadMap> downloads = std::make_shared<DownloadMap>();
    std::stop_source stop;
    Record() {
        DownloadProgress p;
        p.status = "downloading";
        // 77 is a marker. Finding it later shows that the transfer wrote no speed, and finding
        // another number shows that it did.
        p.speed_bps = 77;
        auto g = downloads->lock_blocking();
        (*g)["m"] = p;
    }
    InstallProgress progress() const { return {downloads, "m", stop.get_token()}; }
    // The record is copied out under the lock, which is released on return, so the caller can
    // inspect the copy while a transfer keeps writing.
    DownloadProgress get() const {
        auto g = downloads->lock_blocking();
        return g->at("m");
    }
};

// The error text, "" on success.
std::string error_of(const std::expected<void, std::string>& r) {
    // An unexpected success turns into "" and so fails a comparison with an expected error text,
    // without touching error() on a value.
    return r ? std::string() : r.error();
}

// Runs the coroutine to its end on the calling thread's behalf and hands back its result. The
// label is "model.gguf" whatever dest is called, which is why error texts name model.gguf even for
// m.bin. Client, label and progress are locals that live until run_async has returned.
std::expected<void, std::string> fetch(const std::string& url, const fs::path& dest, const Record& rec,
                                       std::uint64_t base = 0) {
    HttpClient client = default_http_client(build_client({}));
    InstallProgress progress = rec.progress();
    const std::string label = "model.gguf";
    return test::run_async(download_file_resumable(client, url, dest, label, base, progress));
}

struct ResumeCase {
    const char* name;
    std::string partial; // the partial file before the call; "-" for none
    bool ignore_range;
    const char* range;         // the Range header sent, "" for none
    // The base is left out here and added in the check: a resume at 1000 with base 100 must first
    // show 1100.
    std::uint64_t first_count; // downloaded_bytes of the first progress write, minus the base
};

TEST(ResumableDownload, ResumesRestartsOrKeepsThePartialFile) {
    const std::string data = byte_pattern(5000);
    // The offset asked for is the partial file's length. At 5000 of 5000 bytes the range starts
    // past the end, the server answers 416 and the file is kept. At 5004 the 416 comes with
    // another size, so the download starts over. When the range is ignored the body starts at byte
    // 0, so the 1000 'x' bytes must be dropped, not appended to.
    const ResumeCase cases[] = {
        {"fresh", "-", false, "", 0},
        {"resumed", data.substr(0, 1000), false, "bytes=1000-", 1000},
        {"range ignored", std::string(1000, 'x'), true, "bytes=1000-", 0},
        {"already complete (416)", data, false, "bytes=5000-", 0},
        {"longer than the file (416, other size)", data + "tail", false, "bytes=5004-", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        StubHttpServer server;
        server.serve_range("/f", RangeSource{.data = data, .ignore_range = c.ignore_range});
        const fs::path dest = dir / "model.gguf";
        if (c.partial != "-") testkit::write_file(partial_path(dest), c.partial);
        // An existing destination must be replaced by the finished download, not kept or added to.
        testkit::write_file(dest, "old destination");
        Record rec;
        auto got = fetch(server.url("/f"), dest, rec, 100);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(testkit::read_file(dest), data);
        EXPECT_FALSE(fs::exists(partial_path(dest)));
        // Only the first request carries the resume offset being tested, so a later restart
        // request does not matter here.
        auto first = server.requests().at(0);
        EXPECT_EQ(first.header("Range").value_or(""), c.range);
        auto r = rec.get();
        // The complete partial file needs no transfer, so no progress write names a file. The
        // fresh case also has a first_count of 0, but its partial is "-" and so differs from data.
        EXPECT_EQ(r.current_file, c.first_count == 0 && c.partial == data ? "" : "model.gguf");
        // The whole file arrives within one progress window: only the first write happened.
        if (std::string(c.name) != "already complete (416)") {
            EXPECT_EQ(r.downloaded_bytes, 100 + c.first_count);
        }
        EXPECT_EQ(r.speed_bps, 77u) << "the speed is never reset here";
    }
}

TEST(ResumableDownload, CutOffTransferResumesToTheSameBytes) {
    TempDir dir;
    const std::string data = byte_pattern(300000);
    StubHttpServer server;
    server.serve_range("/cut", RangeSource{.data = data, .cut_after = 120000});
    server.serve_range("/whole", RangeSource{.data = data});
    const fs::path dest = dir / "m.bin";
    Record rec;

    auto broken = fetch(server.url("/cut"), dest, rec);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("读取 model.gguf 中断：")) << broken.error();
    const auto kept = fs::file_size(partial_path(dest));
    // How much reached the disk before the break is not fixed, so the test checks bounds and uses
    // the measured length below.
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, 120000u);
    EXPECT_FALSE(fs::exists(dest));

    // The same file, restarted from a source that is not cut off.
    auto resumed = fetch(server.url("/whole"), dest, rec);
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_EQ(server.requests_to("/whole").at(0).header("Range"), "bytes=" + std::to_string(kept) + "-");
    const fs::path direct = dir / "direct.bin";
    ASSERT_TRUE(fetch(server.url("/whole"), direct, rec));
    EXPECT_EQ(std::hash<std::string>{}(testkit::read_file(dest)),
              std::hash<std::string>{}(testkit::read_file(direct)));
    EXPECT_EQ(testkit::read_file(dest), data);
}

TEST(ResumableDownload, ErrorsNameTheFileAndKeepThePartialFile) {
    TempDir dir;
    StubHttpServer server;
    server.on("GET", "/missing", StubReply::text("no", 404));
    server.on("GET", "/teapot", StubReply::text("?", 599));
    server.on("GET", "/empty", StubReply::text(""));
    const fs::path dest = dir / "m.bin";
    // Five bytes on disk, so the next request must ask for "bytes=5-".
    testkit::write_file(partial_path(dest), "12345");
    Record rec;

    auto missing = fetch(server.url("/missing"), dest, rec);
    EXPECT_EQ(error_of(missing), "下载 model.gguf 返回 HTTP 404 Not Found");
    EXPECT_EQ(server.requests_to("/missing").at(0).header("Range"), "bytes=5-");
    EXPECT_EQ(error_of(fetch(server.url("/teapot"), dest, rec)),
              "下载 model.gguf 返回 HTTP 599 <unknown status code>");
    // The bodies "no" and "?" of the two error answers must not end up in the partial file, or a
    // later resume would continue from wrong bytes.
    EXPECT_EQ(testkit::read_file(partial_path(dest)), "12345");

    // The server is destroyed when the lambda returns, which leaves a port number that nothing
    // listens on.
    const std::uint16_t closed_port = [] {
        StubHttpServer gone;
        return gone.port();
    }();
    auto refused = fetch("http://127.0.0.1:" + std::to_string(closed_port) + "/x", dest, rec);
    EXPECT_TRUE(error_of(refused).starts_with("下载 model.gguf 失败：")) << error_of(refused);

    // A destination folder that does not exist: the system's text.
    auto unwritable = fetch(server.url("/empty"), dir / "no/such/m.bin", rec);
    EXPECT_TRUE(error_of(unwritable).find("os error") != std::string::npos) << error_of(unwritable);

    // An empty body makes an empty file.
    fs::remove(partial_path(dest));
    ASSERT_TRUE(fetch(server.url("/empty"), dest, rec));
    EXPECT_EQ(fs::file_size(dest), 0u);
}

TEST(ResumableDownload, ProgressWritesAtMostEveryFourTenthsAndGoesOnWithoutARecord) {
    TempDir dir;
    const std::string data = byte_pattern(600000);
    StubHttpServer server;
    server.serve_range("/f", RangeSource{.data = data, .bytes_per_second = 500000}); // about 1.2 s
    server.serve_range("/fast", RangeSource{.data = data});
    Record rec;
    std::atomic<bool> done{false};
    // Only the watch thread touches this vector until join(), so it needs no lock of its own.
    std::vector<std::uint64_t> seen;
    std::thread watch([&] {
        while (!done) {
            auto v = rec.get().downloaded_bytes;
            if (seen.empty() || seen.back() != v) seen.push_back(v);
            std::this_thread::sleep_for(2ms);
        }
    });
    const auto started = std::chrono::steady_clock::now();
    auto got = fetch(server.url("/f"), dir / "m.bin", rec, 10);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The watcher is stopped and joined before the first ASSERT, because an ASSERT returns from
    // the test and destroying a joinable thread ends the process.
    done = true;
    watch.join();
    ASSERT_TRUE(got) << got.error();
    // The first write (10 = the base) and then one per 0.4 s window at most.
    EXPECT_LE(seen.size(), 2 + static_cast<std::size_t>(secs / 0.4)) << secs;
    EXPECT_GE(seen.size(), 2u);
    EXPECT_NE(rec.get().speed_bps, 77u);

    // The record deleted meanwhile: the transfer still completes.
    {
        // The guard lives in its own block so the lock is free again before the next download
        // wants to report progress.
        auto g = rec.downloads->lock_blocking();
        g->clear();
    }
    const fs::path other = dir / "other.bin";
    HttpClient client = default_http_client(build_client({}));
    InstallProgress progress = rec.progress();
    ASSERT_TRUE(download_file_resumable_blocking(client, server.url("/fast"), other, "x", 0, progress));
    EXPECT_EQ(testkit::read_file(other), data);
}

TEST(ResumableDownload, StopEndsTheTransferAtTheNextChunk) {
    TempDir dir;
    const std::string data = byte_pattern(400000);
    StubHttpServer server;
    // The whole file would take about 4 s at this rate, which leaves time to stop it midway.
    server.serve_range("/f", RangeSource{.data = data, .bytes_per_second = 100000});
    const fs::path dest = dir / "m.bin";
    Record rec;
    HttpClient client = default_http_client(build_client({}));
    InstallProgress progress = rec.progress();
    auto running = std::async(std::launch::async, [&] {
        return download_file_resumable_blocking(client, server.url("/f"), dest, "m.bin", 0, progress);
    });
    // Stopping before any byte has arrived would prove nothing, so the test waits until the disk
    // or the record shows some.
    while (file_length_or_zero(partial_path(dest)) == 0 && rec.get().downloaded_bytes == 0)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(300ms);
    rec.stop.request_stop();
    // An unstopped transfer could also finish within 5 s, so the proof of an early end is the size
    // check below, not this wait.
    ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(running.get());
    const auto kept = fs::file_size(partial_path(dest));
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, data.size());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(fs::file_size(partial_path(dest)), kept) << "nothing is written after the stop";
    EXPECT_FALSE(fs::exists(dest));

    // The stop source of the first record stays triggered, so a new record is needed for a
    // transfer that may run.
    Record again;
    server.serve_range("/f", RangeSource{.data = data});
    ASSERT_TRUE(fetch(server.url("/f"), dest, again));
    EXPECT_EQ(testkit::read_file(dest), data);
}

} // namespace
} // namespace zarn
