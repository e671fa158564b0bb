/*
 * Installs an engine model by writing its blobs into the engine's model directory instead of
 * asking the engine to pull it. After the store, the index and the model's entry are found, blobs
 * are taken in index order: one already present is counted and skipped, another is fetched into a
 * partial file, hashed as it streams, then handed to finish_blob. The manifest step follows the
 * last blob. One byte count serves the whole install, one hash serves a single blob, and a stop
 * request is checked between blobs and between pieces.
 */
#include "models/object_mirror.hpp"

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

constexpr std::string_view kUserAgent = "ZARN-ModelDownloader/2.2.78";

std::unexpected<std::string> fail(std::string_view text, std::initializer_list<std::string_view> args) {
    return std::unexpected(fill_template(text, args));
}

// Filled by position, so the order must match the fields of MirrorTexts. This table also words the
// opening and closing steps of an install, whatever the number of pieces.
constexpr MirrorTexts kPieceTexts{t::kOssConnected,    t::kOssPieceFailed,  t::kOssPieceHttp,
                                  t::kOssStreamBroken, t::kOssSizeMismatch, t::kOssManifestFailed,
                                  t::kOssManifestHttp, t::kOssDone};
// A blob of one piece words its request failures apart.
constexpr MirrorTexts kSingleTexts{t::kOssConnected,    t::kOssFailed,       t::kOssHttp,
                                   t::kOssStreamBroken, t::kOssSizeMismatch, t::kOssManifestFailed,
                                   t::kOssManifestHttp, t::kOssDone};

// The pieces of a blob: the string elements of "parts", else "blobs/{file name}".
std::vector<std::string> blob_pieces(const Json& blob, const std::string& file_name) {
    std::vector<std::string> pieces;
    const Json* parts = get_member(blob, "parts");
    // An empty array counts as no parts and falls through to the blob's own file name.
    if (parts && parts->is_array() && !parts->empty()) {
        for (const auto& p : *parts)
            if (p.is_string()) pieces.push_back(p.get<std::string>());
        return pieces;
    }
    pieces.push_back("blobs/" + file_name);
    return pieces;
}

struct Blob {
    // 0 means the index gave no usable size.
    std::uint64_t size = 0;
    // Without a digest the hashing is skipped throughout.
    std::optional<std::string> sha256;
    fs::path partial;
};

// A single-piece blob, resumed from its partial file when the mirror answers the range with 206.
std::expected<void, std::string> fetch_single(const HttpClient& client, const std::string& base,
                                              const std::string& piece, const Blob& blob,
                                              const std::string& model, EngineInstallCount& count,
                                              const InstallProgress& progress, Sha256& hash) {
    const std::uint64_t offset = file_length_or_zero(blob.partial);
    // With a size of 1000, 400 bytes on disk ask for the rest from 400, while 1000 or more start
    // over from 0. With an unknown size, a non-empty partial file is tried as a prefix.
    const bool ranged = offset > 0 && (blob.size == 0 || offset < blob.size);
    std::optional<std::string> prefix_error;
    FileFetch fetch;
    fetch.url = base + "/" + piece;
    fetch.range_from = ranged ? offset : 0;
    fetch.file = blob.partial;
    fetch.stop = progress.stop;
    fetch.choose = [&](long status, const auto&) {
        // 206 continues the file only if a range was asked for. A plain 200 to a ranged request
        // carries the whole body, so the partial file is truncated and the hash, still empty,
        // begins with the new bytes.
        if (status == 206 && ranged) {
            // The bytes already on disk count, and they are part of what the digest covers.
            count.add(offset);
            if (blob.sha256) {
                // Must happen before the first new chunk, as the digest depends on byte order. The
                // callback can return just a BodyUse, so a read error is kept aside for the code
                // after the fetch.
                if (auto read = hash.update_from_file(blob.partial); !read) prefix_error = read.error();
            }
            return prefix_error ? BodyUse::reject : BodyUse::append;
        }
        return status >= 200 && status <= 299 ? BodyUse::truncate : BodyUse::reject;
    };
    fetch.on_open = [&] {
        progress.update_blocking([&](DownloadProgress& r) {
            r.current_file = fill_template(t::kOssDownloading, {model});
            r.downloaded_bytes = count.shown();
        });
    };
    fetch.on_chunk = [&](std::string_view data) {
        if (blob.sha256) hash.update(data);
        count.streamed(data.size());
    };
    auto got = fetch_into_file(client, fetch);
    // Looked at before the fetch result: the rejection came from reading the local file, and the
    // mirror's wording would blame the wrong side.
    if (prefix_error) return fail(t::kCacheNotWritable, {*prefix_error});
    if (!got) return std::unexpected(piece_failure_text(got.error(), kSingleTexts, piece));
    return {};
}

// A blob in several pieces: fetched whole again, the pieces appended in order.
std::expected<void, std::string> fetch_pieces(const HttpClient& client, const std::string& base,
                                              const std::vector<std::string>& pieces, const Blob& blob,
                                              const std::string& model, EngineInstallCount& count,
                                              const InstallProgress& progress, Sha256& hash) {
    std::error_code ec;
    // Pieces are appended, so bytes left from an earlier try would end up in front of them.
    // Nothing records which piece those bytes reached, hence no resuming.
    fs::remove(blob.partial, ec);
    if (auto created = write_file(blob.partial, ""); !created)
        return fail(t::kCacheNotWritable, {created.error()});
    const std::string n = std::to_string(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (progress.stopped()) return std::unexpected(std::string(kStoppedText));
        progress.update_blocking([&](DownloadProgress& r) {
            r.current_file = fill_template(t::kOssPiece, {model, std::to_string(i + 1), n});
        });
        FileFetch fetch;
        fetch.url = base + "/" + pieces[i];
        fetch.file = blob.partial;
        fetch.stop = progress.stop;
        // Append even for the first piece, as the file was just emptied; truncating at a later one
        // would discard those before it.
        fetch.choose = [](long status, const auto&) {
            return status >= 200 && status <= 299 ? BodyUse::append : BodyUse::reject;
        };
        fetch.on_chunk = [&](std::string_view data) {
            if (blob.sha256) hash.update(data);
            count.streamed(data.size());
        };
        auto got = fetch_into_file(client, fetch);
        if (!got) return std::unexpected(piece_failure_text(got.error(), kPieceTexts, pieces[i]));
    }
    return {};
}

// The whole install, on the blocking pool.
std::expected<bool, std::string> install_blocking(const std::string& model, const InstallProgress& progress,
                                                  std::uint16_t port) {
    auto store = ollama_models_dir();
    if (!store) return false;

    auto fetched = fetch_mirror_index(object_mirror_index_url(), std::chrono::seconds(10),
                                      std::chrono::seconds(15), kUserAgent);
    if (!fetched) return std::unexpected(fetched.error());
    // Two layers: an error ends the install with its text, while an empty result means this mirror
    // has nothing to offer and the next source may be tried.
    if (!*fetched) return false;
    const Json& index = **fetched;
    const Json* models = get_member(index, "models");
    auto entry =
        read_index_entry(index, models ? get_member(*models, model) : nullptr, object_mirror_default_base());
    if (!entry) return false;

    auto started = begin_engine_install(*store, *entry, kUserAgent, model, kPieceTexts, progress);
    if (!started) return std::unexpected(started.error());
    // Both pointers look into `started`, which has to stay alive to the end of the function.
    const EngineStoreTarget* target = &started->target;
    const HttpClient* client = &started->client;
    EngineInstallCount count(progress, entry->total);

    for (const Json& element : entry->blobs) {
        if (progress.stopped()) return std::unexpected(std::string(kStoppedText));
        // An element that is not an object is read as an empty one and so ends in the missing
        // digest error.
        const Json blob_json = element.is_object() ? element : Json::object();
        auto name = blob_file_name(get_member(blob_json, "digest"));
        if (!name) return std::unexpected(std::string(t::kOssNoDigest));
        const fs::path file = target->blobs_dir / *name;
        Blob blob{blob_size(blob_json), checkable_sha256(blob_json),
                  target->blobs_dir / partial_blob_name(*name)};
        // This lets a repeated install go on from the first blob that is not yet complete.
        if (count_present_blob(file, blob.size, count, progress)) continue;
        const std::vector<std::string> pieces = blob_pieces(blob_json, *name);
        // New for each blob; the fetch feeds it and finish_blob receives it with the expected
        // digest.
        Sha256 hash;
        auto fetched = pieces.size() == 1
                           ? fetch_single(*client, entry->base, pieces[0], blob, model, count, progress, hash)
                           : fetch_pieces(*client, entry->base, pieces, blob, model, count, progress, hash);
        if (!fetched) return std::unexpected(fetched.error());
        auto finished = finish_blob(blob.partial, file, blob.size, blob.sha256, &hash, t::kOssSizeMismatch);
        if (!finished) return std::unexpected(finished.error());
    }
    // Reached after the last blob is finished, so an install that stops earlier does not go on to
    // a manifest naming blobs that are not there.
    auto done =
        finish_engine_install(*client, *entry, target->manifest_file, model, port, kPieceTexts, progress);
    if (!done) return std::unexpected(done.error());
    return true;
}

} // namespace

Awaitable<std::expected<bool, std::string>>
install_from_object_mirror(const std::string& model, const InstallProgress& progress, std::uint16_t port) {
    // The lambda and this coroutine hold references, so the caller must keep the model name and
    // progress alive until the await ends.
    co_return co_await run_blocking([&] { return install_blocking(model, progress, port); });
}

} // namespace zarn
