/*
 * Installs an engine model from release assets if a timed test download finds them at least as
 * fast as the engine's registry. The coroutine at the end hands the work to a blocking thread.
 * There the mirror index is read, the largest blob is probed at both sources at once, and the
 * winner decides: either false goes back before the install begins, or the blobs are fetched part
 * by part into a partial file. The manifest step comes last, after the blob loop has ended without
 * an error. A stop request is looked at between steps and during transfers, and ends the install
 * with an error text.
 */
#include "models/release_mirror.hpp"

#include <future>
#include <system_error>

#include "models/download_sources.hpp"
#include "models/engine_store.hpp"
#include "models/file_download.hpp"
#include "models/model_texts.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;
namespace t = model_text;

namespace {

constexpr std::string_view kUserAgent = "ZARN-ModelDownloader/2.2";
// A probe ends at this many bytes or after kProbeSeconds, whichever comes first. Under
// kProbeMinimum it gives no speed: a source that delivered 10,000 bytes counts as unreachable, not
// as slow.
constexpr std::uint64_t kProbeBytes = 262144;
constexpr double kProbeSeconds = 2.5;
constexpr std::uint64_t kProbeMinimum = 16384;

// Matched to the fields of MirrorTexts by position, so the order here matters.
constexpr MirrorTexts kTexts{t::kCodeHostConnected,    t::kCodeHostPartFailed, t::kCodeHostPartHttp,
                             t::kCodeHostStreamBroken, t::kSizeMismatch,       t::kManifestFailed,
                             t::kManifestHttp,         t::kCodeHostDone};

std::unexpected<std::string> fail(std::string_view text, std::initializer_list<std::string_view> args) {
    return std::unexpected(fill_template(text, args));
}

// q = n / d rounded to the nearest integer, an exact tie to the even one.
std::uint64_t round_half_even(unsigned __int128 n, unsigned __int128 d) {
    auto q = static_cast<std::uint64_t>(n / d);
    unsigned __int128 r = n % d;
    // Twice the remainder is compared with the divisor, which avoids fractions. 2560 / 1024 leaves
    // 512, a tie, and the even 2 stays; 3584 / 1024 ties at 3 and goes up to 4.
    if (r * 2 > d || (r * 2 == d && (q & 1))) ++q;
    return q;
}

// The registry's repository of an engine model name: up to the first ":", "library/" in front
// unless it names its own namespace.
std::string registry_repository(const std::string& model) {
    // Without a ":" find gives npos and substr keeps the whole name. "abc:7b" becomes
    // "library/abc", while "team/abc:7b" becomes "team/abc".
    std::string repo = model.substr(0, model.find(':'));
    return repo.find('/') != std::string::npos ? repo : "library/" + repo;
}

// false leaves the model to the engine and is returned only up to the end of the speed race. Once
// the install has begun, the result is true or an error text.
std::expected<bool, std::string> install_blocking(const std::string& model, const InstallProgress& progress,
                                                  std::uint16_t port) {
    auto store = ollama_models_dir();
    if (!store) return false;
    auto fetched =
        fetch_mirror_index(models_release_manifest_url(), std::nullopt, std::chrono::seconds(12), kUserAgent);
    // Two layers: a failed fetch carries an error text and ends the install, while an empty
    // optional means there is no index to use and falls back to the engine.
    if (!fetched) return std::unexpected(fetched.error());
    if (!*fetched) return false;
    const Json& index = **fetched;
    // A JSON pointer: a "/" in the name descends one level further.
    auto entry = read_index_entry(index, ptr_get(index, "/models/" + model), models_release_url());
    if (!entry) return false;

    // The race: the first part of the largest blob here against the same blob at the registry.
    progress.update_blocking(
        [&](DownloadProgress& r) { r.current_file = fill_template(t::kSpeedTesting, {model}); });
    // Entries that are no objects count as size 0. With >= the last of several equally large blobs
    // wins: sizes 5, 9, 9 pick the third.
    const Json* largest = nullptr;
    std::uint64_t largest_size = 0;
    for (const Json& b : entry->blobs) {
        std::uint64_t size = b.is_object() ? blob_size(b) : 0;
        if (!largest || size >= largest_size) {
            largest = &b;
            largest_size = size;
        }
    }
    std::string first_part;
    if (const Json* parts = get_member(*largest, "parts"); parts && parts->is_array() && !parts->empty()) {
        if (const std::string* p = as_str(&(*parts)[0])) first_part = *p;
    }
    std::string outcome;
    bool use_code_host = false;
    // Without a usable first part there is nothing to measure here, so the registry is chosen
    // without a probe.
    if (first_part.empty()) {
        outcome = std::string(t::kUseRegistry);
    } else {
        const std::string* digest = as_str(get_member(*largest, "digest"));
        const std::string code_host_url = entry->base + "/" + first_part;
        const std::string registry_url = engine_registry_url() + "/v2/" + registry_repository(model) +
                                         "/blobs/" + (digest ? *digest : std::string());
        // Both probes run at the same time, so the wait is that of the slower one and both meet
        // the same network conditions. The task borrows registry_url and progress, which outlive
        // it because get() waits for its end.
        auto other =
            std::async(std::launch::async, [&] { return probe_mirror_speed(registry_url, progress.stop); });
        const auto m = probe_mirror_speed(code_host_url, progress.stop);
        const auto r = other.get();
        // Checked before the speeds are compared, since a stop cuts the probes short and would
        // pass for an unreachable source.
        if (progress.stopped()) return std::unexpected(std::string(kStoppedText));
        // A tie goes to the code host. If just one source gave a speed it wins; if neither did,
        // use_code_host stays false and the engine pulls the model.
        if (m && r) {
            use_code_host = *m >= *r;
            outcome = use_code_host ? fill_template(t::kSpeedCodeHostWins, {speed_text(*m), speed_text(*r)})
                                    : fill_template(t::kSpeedRegistryWins, {speed_text(*r), speed_text(*m)});
        } else if (m) {
            use_code_host = true;
            outcome = fill_template(t::kSpeedCodeHostOnly, {speed_text(*m)});
        } else if (r) {
            outcome = fill_template(t::kSpeedRegistryOnly, {speed_text(*r)});
        } else {
            outcome = std::string(t::kSpeedTimeout);
        }
    }
    progress.update_blocking([&](DownloadProgress& r) { r.current_file = outcome; });
    if (!use_code_host) return false;

    auto started = begin_engine_install(*store, *entry, kUserAgent, model, kTexts, progress);
    if (!started) return std::unexpected(started.error());
    // Both pointers refer into started, which has to live until the manifest step below.
    const EngineStoreTarget* target = &started->target;
    const HttpClient* client = &started->client;
    EngineInstallCount count(progress, entry->total);
    std::error_code ec;
    for (const Json& blob : entry->blobs) {
        if (progress.stopped()) return std::unexpected(std::string(kStoppedText));
        auto name = blob.is_object() ? blob_file_name(get_member(blob, "digest")) : std::nullopt;
        const Json* parts = get_member(blob, "parts");
        if (!name || !parts || !parts->is_array()) return std::unexpected(std::string(t::kCodeHostBadBlob));
        const std::uint64_t size = blob_size(blob);
        const fs::path file = target->blobs_dir / *name;
        if (count_present_blob(file, size, count, progress)) continue;
        // Every part is fetched whole: a blob starts afresh.
        const fs::path partial = target->blobs_dir / partial_blob_name(*name);
        // The error of the removal is ignored: a partial file that does not exist is the normal
        // case, and a folder that cannot be written shows up in write_file. The new file must be
        // empty because the parts are appended to it.
        fs::remove(partial, ec);
        if (auto created = write_file(partial, ""); !created)
            return fail(t::kCacheNotWritable, {created.error()});
        const auto sha256 = checkable_sha256(blob);
        // One hash runs across all the parts of the blob, as the digest belongs to the joined blob
        // and not to a single asset. Without a checkable digest nothing is hashed.
        Sha256 hash;
        const std::string n = std::to_string(parts->size());
        // The parts must come one after another in list order, since both the file and the hash
        // depend on it. An unusable entry is skipped but keeps its number: with the second of
        // three empty, the pieces shown are 1 and 3 of 3.
        for (std::size_t i = 0; i < parts->size(); ++i) {
            const std::string* asset = as_str(&(*parts)[i]);
            if (!asset || asset->empty()) continue;
            if (progress.stopped()) return std::unexpected(std::string(kStoppedText));
            progress.update_blocking([&](DownloadProgress& r) {
                r.current_file = parts->size() < 2
                                     ? fill_template(t::kCodeHostDownloading, {*asset})
                                     : fill_template(t::kCodeHostPiece, {model, std::to_string(i + 1), n});
            });
            FileFetch fetch;
            fetch.url = entry->base + "/" + *asset;
            fetch.file = partial;
            fetch.stop = progress.stop;
            // Any status outside 2xx is rejected, which keeps the body of an error page out of the
            // blob.
            fetch.choose = [](long status, const auto&) {
                return status >= 200 && status <= 299 ? BodyUse::append : BodyUse::reject;
            };
            fetch.on_chunk = [&](std::string_view data) {
                if (sha256) hash.update(data);
                count.streamed(data.size());
            };
            auto got = fetch_into_file(*client, fetch);
            if (!got) return std::unexpected(piece_failure_text(got.error(), kTexts, *asset));
        }
        auto finished = finish_blob(partial, file, size, sha256, &hash, kTexts.size_mismatch);
        if (!finished) return std::unexpected(finished.error());
    }

    // Reached only when each blob was finished or already present, because a failure in the loop
    // returns first. A manifest must not name blobs that were not fetched.
    auto done = finish_engine_install(*client, *entry, target->manifest_file, model, port, kTexts, progress);
    if (!done) return std::unexpected(done.error());
    return true;
}

} // namespace

std::string speed_text(std::uint64_t x) {
    // The unit is chosen before rounding, so 1,048,575 gives "1024 KB/s". Megabytes are counted in
    // whole tenths: 2,621,440 makes 25 tenths, "2.5 MB/s". The product with 10 is taken in 128
    // bits because it may not fit in 64.
    if (x < 1024) return std::to_string(x) + " B/s";
    if (x < 1048576) return std::to_string(round_half_even(x, 1024)) + " KB/s";
    const std::uint64_t tenths = round_half_even(static_cast<unsigned __int128>(x) * 10, 1048576);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MB/s";
}

std::optional<std::uint64_t> probe_mirror_speed(const std::string& url, std::stop_token stop) {
    HttpClientOptions options;
    options.connect_timeout = std::chrono::seconds(4);
    options.timeout = std::chrono::seconds(6);
    options.user_agent = "ZARN-SpeedProbe/2.2";
    auto client = build_client(options);
    if (!client) return std::nullopt;
    // The clock starts before the request is sent, so connecting and waiting for the first byte
    // lower the measured speed.
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    HttpRequest request;
    request.url = url;
    request.headers.emplace_back("Range", "bytes=0-" + std::to_string(kProbeBytes - 1));
    std::uint64_t count = 0;
    bool enough = false;
    bool refused = false;
    HttpStreamHandlers handlers;
    handlers.on_head = [&](long status, const auto&) {
        refused = status < 200 || status > 299;
        return !refused;
    };
    handlers.on_data = [&](std::string_view piece) {
        // The whole piece counts even beyond kProbeBytes. The time is checked only when data
        // arrives; a silent source is ended by the client's own time-out.
        count += piece.size();
        // More than the probe asked for (a server that ignores ranges) or long enough: done.
        if (count >= kProbeBytes || seconds() >= kProbeSeconds) {
            enough = true;
            return false;
        }
        return !stop.stop_requested();
    };
    handlers.cancelled = [&] { return stop.stop_requested(); };
    auto sent = client->send_streaming(request, handlers);
    // Ending the transfer from on_data can make the send look failed, and enough tells that apart
    // from a real error. A short file that arrived completely passes here and is judged by its
    // size alone.
    if (refused || (!sent && !enough)) return std::nullopt;
    if (count < kProbeMinimum) return std::nullopt;
    // The floor of 0.05 s keeps a tiny duration from inflating the speed: 262,144 bytes in 0.01 s
    // count as about 5,242,880 bytes per second.
    return bytes_per_second(count, std::max(seconds(), 0.05));
}

Awaitable<std::expected<bool, std::string>>
install_from_code_host_mirror(const std::string& model, const InstallProgress& progress, std::uint16_t port) {
    // The lambda borrows model and progress, so the caller must keep both alive until the await
    // ends.
    co_return co_await run_blocking([&] { return install_blocking(model, progress, port); });
}

} // namespace zarn
