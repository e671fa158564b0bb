#pragma once
// Large files over HTTP into a partial file on disk: one GET streamed chunk by chunk (never held
// whole), resumed with a range request where the server allows it, then renamed into place.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/blocking_pool.hpp"
#include "core/http_client.hpp"
#include "models/download_progress.hpp"

namespace zarn {

// What to do with the body of an answer, decided from its status and headers.
enum class BodyUse {
    append,   // add it to the end of the file (created when missing)
    truncate, // the file is emptied (or created) and takes the body from its start
    reject,   // the status is an error: nothing is opened
    skip,     // accepted, but the body is not wanted (the file stays as it is)
};

struct FileFetch {
    std::string url;
    std::uint64_t range_from = 0; // not 0: the request carries "Range: bytes={range_from}-"
    std::filesystem::path file;
    std::function<BodyUse(long status, const std::vector<std::pair<std::string, std::string>>& headers)>
        choose;
    std::function<void()> on_open;                        // once the file is open, before the body
    std::function<void(std::string_view piece)> on_chunk; // after each piece of the body is written
    std::stop_token stop;                                 // checked at every piece and while waiting
};

struct FetchFailure {
    enum class Kind {
        send,    // no answer: the request could not be sent or broke before any status
        status,  // the answer was rejected by `choose`
        open,    // the file could not be opened
        read,    // the body broke off
        write,   // writing a piece failed
        flush,   // the final flush or close failed
        stopped, // the task was asked to stop
    };
    Kind kind = Kind::send;
    long status = 0;
    std::string text; // the client's error text, or the system's for open and write
};

struct FetchDone {
    long status = 0;
    BodyUse use = BodyUse::truncate;
};

// Blocking: run it on the pool. The file is flushed and closed when this returns, whatever
// happened; on a stop or failure it keeps the bytes written so far.
std::expected<FetchDone, FetchFailure> fetch_into_file(const HttpClient& client, const FileFetch& fetch);

// The length of a file, 0 when it does not exist or cannot be read.
std::uint64_t file_length_or_zero(const std::filesystem::path& p);

// A file system error as the server reports it: "message (os error N)".
std::string fs_error_text(const std::error_code& ec);

// The partial file of a download: the destination's text followed by ".part".
std::filesystem::path partial_path(const std::filesystem::path& destination);

// What fetch_resumable_file fetches and how it reports.
struct ResumableFile {
    // Tried in order; the next one only when an address sends no answer or an error status.
    std::vector<std::string> urls;
    std::filesystem::path destination;
    std::string label;          // names the file in the error texts
    std::string shown;          // the record's current_file while it transfers
    std::uint64_t base = 0;     // bytes counted before this file: downloaded_bytes is base + this file's
    bool report_at_open = true; // write the progress once the partial file is open
    // Checked before the rename; a partial file that fails a check is deleted.
    std::optional<std::uint64_t> expected_size;
    std::optional<std::string> expected_sha256; // lowercase hex
};

// The text of a transfer that ended because its task was asked to stop (never shown: a stopped
// task writes nothing more).
inline constexpr std::string_view kStoppedText = "stopped";

// One file into `destination` through its ".part" file: resumed when the server answers the range
// request with 206, restarted on any other 2xx, a 416 on a partial file of the whole length
// counts as complete. Progress: `shown` and base + this file's bytes, the speed every 0.4 s at
// most. Gives this file's byte count. Blocking.
std::expected<std::uint64_t, std::string>
fetch_resumable_file(const HttpClient& client, const ResumableFile& file, const InstallProgress& progress);

// One file, resumed from its partial file when the server answers the range request with 206,
// renamed to `destination` when complete. While it runs, the record's `current_file` shows
// `label` and `downloaded_bytes` is `base` plus this file's bytes; `speed_bps` is written every
// 0.4 s at most (and never reset here). Errors: "下载 {label} 失败：...", "下载 {label} 返回 HTTP
// ...", "读取 {label} 中断：..." or the system's text. A stopped task gives an error too, which
// the caller drops.
Awaitable<std::expected<void, std::string>>
download_file_resumable(const HttpClient& client, const std::string& url,
                        const std::filesystem::path& destination, const std::string& label,
                        std::uint64_t base, const InstallProgress& progress);

// The blocking body of download_file_resumable, for callers already on the pool.
std::expected<void, std::string>
download_file_resumable_blocking(const HttpClient& client, const std::string& url,
                                 const std::filesystem::path& destination, const std::string& label,
                                 std::uint64_t base, const InstallProgress& progress);

// The receive buffer of download clients (HttpClientOptions::receive_buffer).
inline constexpr long kDownloadReceiveBuffer = 512 * 1024;

// Seconds between progress writes of a file download.
inline constexpr double kFileProgressSeconds = 0.4;

} // namespace zarn
