#pragma once
// The LLM engine's own model store, written into directly by the two mirror installers: where it
// is, how blobs and manifests are named in it, and the pieces both installers share (reading an
// index entry, counting progress, finishing a blob, writing the engine manifest).
//
// Names from a remote index reach the disk only through the rules here: a manifest path must
// stay below the store's manifests folder and a digest must make a plain file name.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_client.hpp"
#include "models/download_progress.hpp"
#include "models/file_download.hpp"
#include "util/json.hpp"
#include "util/sha256.hpp"

namespace zarn {

// OLLAMA_MODELS (trimmed) when set, else HOME (then USERPROFILE) joined with ".ollama/models".
std::optional<std::filesystem::path> ollama_models_dir();

// The blob file name of a digest ("sha256:0a1b" gives "sha256-0a1b"), or nothing when the name
// would hold "/" or "\" or be empty, "." or "..".
std::optional<std::string> blob_file_name(const Json* digest);

// The file name of a blob's partial download.
std::string partial_blob_name(std::string_view blob_file);

// One model of a mirror index, checked: manifest path inside the store, manifest asset and a
// non-empty blob list.
struct EngineIndexEntry {
    std::string base; // without trailing "/"
    std::string manifest_path;
    std::string manifest_asset;
    Json blobs;              // the array, elements as the index gives them
    std::uint64_t total = 0; // totalBytes, or the sum of the blobs' sizes
};

// A mirror's JSON index at `url`, fetched whole with a download client of these limits (blocking):
// nothing when it gets no answer, an answer outside 2xx or no JSON (the install takes its next
// road then); the error text when no client can be made.
std::expected<std::optional<Json>, std::string>
fetch_mirror_index(const std::string& url, std::optional<std::chrono::milliseconds> connect_timeout,
                   std::optional<std::chrono::milliseconds> timeout, std::string_view user_agent);

// `entry` is the index's member for the model (nullptr: not listed). Nothing when it is unusable.
std::optional<EngineIndexEntry> read_index_entry(const Json& index, const Json* entry,
                                                 std::string_view default_base);

// A blob's expected size: its unsigned-integer "size", else 0 (no expected size).
std::uint64_t blob_size(const Json& blob);

// The done count of one install and its progress writes: downloaded_bytes never shows more than
// the total, and while bytes stream the record is written at most every 0.45 s.
class EngineInstallCount {
  public:
    EngineInstallCount(const InstallProgress& progress, std::uint64_t total);
    std::uint64_t total() const { return total_; }
    std::uint64_t shown() const { return std::min(done_, total_); }
    // Bytes counted without streaming (a present blob, a resumed offset).
    void add(std::uint64_t n) { done_ = saturating_add(done_, n); }
    // Bytes that just streamed in (on the blocking pool).
    void streamed(std::uint64_t n);

  private:
    const InstallProgress& progress_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    RateWindow window_{0.45};
};

// True when the blob file already stands with exactly its expected size (never for size 0).
bool blob_present(const std::filesystem::path& blob_file, std::uint64_t size);

// A digest this server can check: "sha256:" and 64 hex digits; the hex in lowercase.
std::optional<std::string> checkable_sha256(const Json& blob);

// After the transfer: the length (when a size is expected) and the digest (when it can be
// checked) of the partial file, then the rename to the blob file. A partial file that fails a
// check is deleted. Blocking.
std::expected<void, std::string> finish_blob(const std::filesystem::path& partial,
                                             const std::filesystem::path& blob_file, std::uint64_t size,
                                             const std::optional<std::string>& expected_sha256, Sha256* hash,
                                             std::string_view size_mismatch_text);

// How one mirror installer words its messages and failures.
struct MirrorTexts {
    std::string_view connected;     // "... 准备下载 {model}…"
    std::string_view send_failed;   // a piece request that got no answer: "...：{client text}"
    std::string_view status_failed; // "... HTTP {status} ({piece})"
    std::string_view stream_broken; // "...：{client text}"
    std::string_view size_mismatch; // "...（预期 {} 字节，实际 {} 字节）"
    std::string_view manifest_failed, manifest_http;
    std::string_view done; // "✓ ... {model}"
};

// The text of a failed piece transfer (opening, writing and flushing the partial file share the
// store's texts); a stop gives kStoppedText.
std::string piece_failure_text(const FetchFailure& failure, const MirrorTexts& texts, std::string_view piece);

// The store's folders for one model: blobs, and the manifest's parents; with their error texts.
struct EngineStoreTarget {
    std::filesystem::path blobs_dir;
    std::filesystem::path manifest_file;
};
std::expected<EngineStoreTarget, std::string> prepare_engine_store(const std::filesystem::path& store,
                                                                   const EngineIndexEntry& entry);

// The start of the download part of a mirror install: the store's folders, the client for the
// blobs (20 s to connect, no total time-out) and the record's total and "connected" text.
struct EngineInstallStart {
    EngineStoreTarget target;
    HttpClient client;
};
std::expected<EngineInstallStart, std::string>
begin_engine_install(const std::filesystem::path& store, const EngineIndexEntry& entry,
                     std::string_view user_agent, const std::string& model, const MirrorTexts& texts,
                     const InstallProgress& progress);

// A blob already in the store with its expected size is counted, and the count shown, instead of
// fetched. True when it was.
bool count_present_blob(const std::filesystem::path& blob_file, std::uint64_t size, EngineInstallCount& count,
                        const InstallProgress& progress);

// The end of a mirror install once every blob is in place: the engine manifest fetched and
// written, the engine asked for its model list, the last progress write ("done" text).
std::expected<void, std::string>
finish_engine_install(const HttpClient& client, const EngineIndexEntry& entry,
                      const std::filesystem::path& manifest_file, const std::string& model,
                      std::uint16_t port, const MirrorTexts& texts, const InstallProgress& progress);

// Writes the engine manifest (atomically, replacing an older one); "写入 Ollama 清单失败：...".
std::expected<void, std::string> write_engine_manifest(const std::filesystem::path& file,
                                                       std::string_view body);

// Asks the engine for its model list so that it notices the new model; the outcome is ignored.
void refresh_engine_models(std::uint16_t port);

// A client for downloads: the system's proxy, a large receive buffer, 10 redirects.
HttpClientBuild build_download_client(std::optional<std::chrono::milliseconds> connect_timeout,
                                      std::optional<std::chrono::milliseconds> timeout,
                                      std::optional<std::string> user_agent);

} // namespace zarn
