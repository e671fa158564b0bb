/*
 * Puts a model from a mirror into the engine's own store and reports the progress. An install
 * reads the index entry, prepares folders and client with begin_engine_install, then counts each
 * blob as present or finishes its transfer with finish_blob, and closes with
 * finish_engine_install. The manifest comes last because it refers to the blobs.
 * EngineInstallCount carries the byte count across the blobs, and the steps that write progress
 * use update_blocking, so they belong on the blocking pool.
 */
#include "models/engine_store.hpp"

#include <system_error>

#include "models/file_download.hpp"
#include "models/model_texts.hpp"
#include "ollama/engine_http.hpp"
#include "platform/archive_extract.hpp"
#include "platform/env.hpp"
#include "store/atomic_file.hpp"
#include "util/http_status.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;

std::optional<fs::path> ollama_models_dir() {
    if (auto value = env_var("OLLAMA_MODELS")) {
        std::string_view trimmed = trim(*value);
        // A value of blanks only counts as unset and falls through to the home folder.
        if (!trimmed.empty()) return fs::path(std::string(trimmed));
    }
    if (auto home = home_dir()) return *home / ".ollama" / "models";
    return std::nullopt;
}

std::optional<std::string> blob_file_name(const Json* digest) {
    const std::string* text = as_str(digest);
    if (!text || text->empty()) return std::nullopt;
    std::string name = *text;
    for (char& c : name)
        if (c == ':') c = '-';
    // Tested after the replacement, on the name that would reach the disk: "sha256:../x" becomes
    // "sha256-../x" and is refused for its "/". Joined to the blobs folder, an accepted name stays
    // one plain entry in it.
    if (name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) return std::nullopt;
    return name;
}

// The suffix keeps an unfinished download from standing under the blob's own name.
std::string partial_blob_name(std::string_view blob_file) {
    return std::string(blob_file) + ".zarnpart";
}

std::uint64_t blob_size(const Json& blob) {
    return as_u64(get_member(blob, "size")).value_or(0);
}

std::optional<EngineIndexEntry> read_index_entry(const Json& index, const Json* entry,
                                                 std::string_view default_base) {
    if (!entry) return std::nullopt;
    EngineIndexEntry e;
    const std::string* base = as_str(get_member(index, "baseUrl"));
    // A baseUrl in the index wins over the default, even when it is an empty string. Trailing
    // slashes are cut because the asset name is later joined with its own "/".
    e.base = base ? *base : std::string(default_base);
    while (!e.base.empty() && e.base.back() == '/') e.base.pop_back();
    const std::string* path = as_str(get_member(*entry, "manifestPath"));
    const std::string* asset = as_str(get_member(*entry, "manifestAsset"));
    const Json* blobs = get_member(*entry, "blobs");
    // An entry lacking one of these parts is refused as a whole, before any folder is made for it.
    if (!path || path->empty() || !asset || asset->empty() || !blobs || !blobs->is_array() || blobs->empty())
        return std::nullopt;
    // prepare_engine_store joins this path to the manifests folder without testing it again, so it
    // has to be confined here.
    if (!is_confined_relative_path(*path)) return std::nullopt;
    e.manifest_path = *path;
    e.manifest_asset = *asset;
    e.blobs = *blobs;
    if (auto total = as_u64(get_member(*entry, "totalBytes"))) {
        e.total = *total;
    } else {
        // Without a usable totalBytes the sizes are summed; a blob with no size adds 0, and
        // elements that are not objects are skipped. Sizes of 100, none and 50 give 150.
        for (const auto& b : *blobs)
            if (b.is_object()) e.total = saturating_add(e.total, blob_size(b));
    }
    return e;
}

// Keeps a reference to progress, which must outlive the count.
EngineInstallCount::EngineInstallCount(const InstallProgress& progress, std::uint64_t total)
    : progress_(progress), total_(total) {}

// Every chunk is counted, but the record is written only when the rate window closes, so it can
// lag behind the count. With a total of 100 and 120 bytes counted, shown() still gives 100.
void EngineInstallCount::streamed(std::uint64_t n) {
    done_ = saturating_add(done_, n);
    if (auto speed = window_.add(n)) {
        progress_.update_blocking([&](DownloadProgress& r) {
            r.downloaded_bytes = shown();
            r.total_bytes = total_;
            r.speed_bps = *speed;
        });
    }
}

bool blob_present(const fs::path& blob_file, std::uint64_t size) {
    // Size 0 stands for an unknown size, which no file length can confirm.
    if (size == 0) return false;
    std::error_code ec;
    // The error_code form makes a missing file a plain false instead of an exception.
    auto length = fs::file_size(blob_file, ec);
    return !ec && length == size;
}

std::optional<std::string> checkable_sha256(const Json& blob) {
    const std::string* digest = as_str(get_member(blob, "digest"));
    // The prefix has 7 characters, so a full digest has 71. The prefix must be lowercase, while
    // the hex digits may be in either case and are lowered to compare with the computed digest.
    if (!digest || !digest->starts_with("sha256:") || digest->size() != 7 + 64) return std::nullopt;
    std::string hex = to_lower_ascii(std::string_view(*digest).substr(7));
    if (hex.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
    return hex;
}

// Checks run before the rename, so the partial file takes the blob's name only after passing those
// that apply. Size 0 skips the length check; a missing expected digest or a null hash skips the
// digest check. The hash must cover the whole partial file, including a resumed part, or the
// comparison fails.
std::expected<void, std::string> finish_blob(const fs::path& partial, const fs::path& blob_file,
                                             std::uint64_t size,
                                             const std::optional<std::string>& expected_sha256, Sha256* hash,
                                             std::string_view size_mismatch_text) {
    std::error_code ec;
    if (size != 0) {
        const std::uint64_t length = file_length_or_zero(partial);
        if (length != size) {
            // Deleted so that a later attempt cannot resume from a file of the wrong length.
            fs::remove(partial, ec);
            return std::unexpected(
                fill_template(size_mismatch_text, {std::to_string(size), std::to_string(length)}));
        }
    }
    // The mirror's copy must be the blob the engine names, or the engine would load another file.
    if (expected_sha256 && hash) {
        std::string got = hash->hex_digest();
        if (got != *expected_sha256) {
            fs::remove(partial, ec);
            return std::unexpected(fill_template(model_text::kDigestMismatch, {*expected_sha256, got}));
        }
    }
    // A failed rename leaves the partial file in place, unlike a failed check.
    fs::rename(partial, blob_file, ec);
    if (ec) return std::unexpected(fill_template(model_text::kSaveBlobFailed, {fs_error_text(ec)}));
    return {};
}

std::string piece_failure_text(const FetchFailure& f, const MirrorTexts& texts, std::string_view piece) {
    namespace t = model_text;
    switch (f.kind) {
    case FetchFailure::Kind::send:
        return fill_template(texts.send_failed, {f.text});
    case FetchFailure::Kind::status:
        return fill_template(texts.status_failed, {status_line(f.status), piece});
    case FetchFailure::Kind::open:
        return fill_template(t::kCacheNotWritable, {f.text});
    case FetchFailure::Kind::read:
        return fill_template(texts.stream_broken, {f.text});
    case FetchFailure::Kind::write:
        return fill_template(t::kWriteFailed, {f.text});
    case FetchFailure::Kind::flush:
        return fill_template(t::kFlushFailed, {f.text});
    // A stop has no text from the mirror; it leaves the switch for the shared return below.
    case FetchFailure::Kind::stopped:
        break;
    }
    return std::string(kStoppedText);
}

// Folders that already exist are no error. For a manifest path "a/b/c", the folders "a/b" are made
// below manifests, and "c" is left for write_engine_manifest.
std::expected<EngineStoreTarget, std::string> prepare_engine_store(const fs::path& store,
                                                                   const EngineIndexEntry& entry) {
    EngineStoreTarget target{store / "blobs", store / "manifests" / entry.manifest_path};
    std::error_code ec;
    fs::create_directories(target.blobs_dir, ec);
    if (ec) return std::unexpected(fill_template(model_text::kNoBlobsDir, {fs_error_text(ec)}));
    fs::create_directories(target.manifest_file.parent_path(), ec);
    if (ec) return std::unexpected(fill_template(model_text::kNoManifestsDir, {fs_error_text(ec)}));
    return target;
}

// The record is touched only after the folders and the client are ready, so a failure here leaves
// its total and text unchanged.
std::expected<EngineInstallStart, std::string>
begin_engine_install(const fs::path& store, const EngineIndexEntry& entry, std::string_view user_agent,
                     const std::string& model, const MirrorTexts& texts, const InstallProgress& progress) {
    auto target = prepare_engine_store(store, entry);
    if (!target) return std::unexpected(target.error());
    auto client = client_error_text(
        build_download_client(std::chrono::seconds(20), std::nullopt, std::string(user_agent)));
    if (!client) return std::unexpected(client.error());
    progress.update_blocking([&](DownloadProgress& r) {
        r.total_bytes = entry.total;
        r.current_file = fill_template(texts.connected, {model});
    });
    return EngineInstallStart{std::move(*target), std::move(*client)};
}

bool count_present_blob(const fs::path& blob_file, std::uint64_t size, EngineInstallCount& count,
                        const InstallProgress& progress) {
    if (!blob_present(blob_file, size)) return false;
    // Uses add and not streamed, because bytes already on disk would inflate the measured speed.
    count.add(size);
    progress.update_blocking([&](DownloadProgress& r) { r.downloaded_bytes = count.shown(); });
    return true;
}

std::expected<void, std::string>
finish_engine_install(const HttpClient& client, const EngineIndexEntry& entry, const fs::path& manifest_file,
                      const std::string& model, std::uint16_t port, const MirrorTexts& texts,
                      const InstallProgress& progress) {
    // The last look at the stop: a stop seen here leaves the manifest unwritten, while a later one
    // no longer interrupts the install.
    if (progress.stopped()) return std::unexpected(std::string(kStoppedText));
    HttpRequest request;
    request.url = entry.base + "/" + entry.manifest_asset;
    auto manifest = client.send(request);
    if (!manifest) return std::unexpected(fill_template(texts.manifest_failed, {manifest.error()}));
    if (manifest->status < 200 || manifest->status > 299)
        return std::unexpected(fill_template(texts.manifest_http, {status_line(manifest->status)}));
    if (auto written = write_engine_manifest(manifest_file, manifest->body); !written) return written;
    // Comes after the write, since the engine can only list the model once its manifest is there.
    refresh_engine_models(port);
    progress.update_blocking([&](DownloadProgress& r) {
        // Set to the full total whatever was counted, which also covers blobs without a size and
        // bytes since the last window closed.
        r.downloaded_bytes = entry.total;
        r.total_bytes = entry.total;
        r.speed_bps = 0;
        r.current_file = fill_template(texts.done, {model});
    });
    return {};
}

std::expected<void, std::string> write_engine_manifest(const fs::path& file, std::string_view body) {
    // The body is stored byte for byte as received, without being parsed or formatted again.
    auto written = replace_file(file, [&](int fd) { return write_all(fd, body); });
    if (!written) return std::unexpected(fill_template(model_text::kWriteManifestFailed, {written.error()}));
    return {};
}

void refresh_engine_models(std::uint16_t port) {
    HttpClient client = build_http_client(5);
    HttpRequest request;
    request.url = engine_url(port, "/api/tags");
    (void)client.send(request);
}

std::expected<std::optional<Json>, std::string>
fetch_mirror_index(const std::string& url, std::optional<std::chrono::milliseconds> connect_timeout,
                   std::optional<std::chrono::milliseconds> timeout, std::string_view user_agent) {
    auto client = client_error_text(build_download_client(connect_timeout, timeout, std::string(user_agent)));
    if (!client) return std::unexpected(client.error());
    HttpRequest request;
    request.url = url;
    auto reply = client->send(request);
    // nullopt is a value of the expected here, not its error, so a caller has to test both levels:
    // first for an error text, then for an index.
    if (!reply || reply->status < 200 || reply->status > 299) return std::nullopt;
    auto index = parse_json(reply->body);
    if (!index) return std::nullopt;
    return std::move(*index);
}

// An empty limit or user agent is handed on as empty, leaving its meaning to build_client.
HttpClientBuild build_download_client(std::optional<std::chrono::milliseconds> connect_timeout,
                                      std::optional<std::chrono::milliseconds> timeout,
                                      std::optional<std::string> user_agent) {
    HttpClientOptions options;
    options.connect_timeout = connect_timeout;
    options.timeout = timeout;
    options.user_agent = std::move(user_agent);
    options.receive_buffer = kDownloadReceiveBuffer;
    return build_client(options);
}

} // namespace zarn
