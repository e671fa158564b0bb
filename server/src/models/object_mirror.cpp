#include "models/object_mirror.hpp"

#include <system_error>

#include "models/download_sources.hpp"
#include "models/engine_store.hpp"
#include "models/file_download.hpp"
#include "models/model_texts.hpp"
#include "util/files.hpp"
#include "util/http_status.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;
namespace t = model_text;

namespace {

constexpr std::string_view kUserAgent = "ZARN-ModelDownloader/2.2.78";
const std::string kStopped = "stopped";

std::unexpected<std::string> fail(std::string_view text, std::initializer_list<std::string_view> args) {
    return std::unexpected(fill_template(text, args));
}

// The pieces of a blob: the string elements of "parts", else "blobs/{file name}".
std::vector<std::string> blob_pieces(const Json& blob, const std::string& file_name) {
    std::vector<std::string> pieces;
    const Json* parts = get_member(blob, "parts");
    if (parts && parts->is_array() && !parts->empty()) {
        for (const auto& p : *parts)
            if (p.is_string()) pieces.push_back(p.get<std::string>());
        return pieces;
    }
    pieces.push_back("blobs/" + file_name);
    return pieces;
}

struct Blob {
    std::string name;
    std::uint64_t size = 0;
    std::optional<std::string> sha256;
    fs::path file;
    fs::path partial;
};

// A single-piece blob, resumed from its partial file when the mirror answers the range with 206.
std::expected<void, std::string> fetch_single(const HttpClient& client, const std::string& url,
                                              const std::string& piece, const Blob& blob,
                                              const std::string& model, EngineInstallCount& count,
                                              const InstallProgress& progress, Sha256& hash) {
    const std::uint64_t offset = file_length_or_zero(blob.partial);
    const bool ranged = offset > 0 && (blob.size == 0 || offset < blob.size);
    std::optional<std::string> prefix_error;
    FileFetch fetch;
    fetch.url = url;
    fetch.range_from = ranged ? offset : 0;
    fetch.file = blob.partial;
    fetch.stop = progress.stop;
    fetch.choose = [&](long status, const auto&) {
        if (status == 206 && ranged) {
            // The bytes already on disk count, and they are part of what the digest covers.
            count.add(offset);
            if (blob.sha256) {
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
    if (prefix_error) return fail(t::kCacheNotWritable, {*prefix_error});
    if (got) return {};
    const FetchFailure& f = got.error();
    switch (f.kind) {
    case FetchFailure::Kind::send:
        return fail(t::kOssFailed, {f.text});
    case FetchFailure::Kind::status:
        return fail(t::kOssHttp, {status_line(f.status), piece});
    case FetchFailure::Kind::open:
        return fail(t::kCacheNotWritable, {f.text});
    case FetchFailure::Kind::read:
        return fail(t::kOssStreamBroken, {f.text});
    case FetchFailure::Kind::write:
        return fail(t::kWriteFailed, {f.text});
    case FetchFailure::Kind::flush:
        return fail(t::kFlushFailed, {f.text});
    case FetchFailure::Kind::stopped:
        break;
    }
    return std::unexpected(kStopped);
}

// A blob in several pieces: fetched whole again, the pieces appended in order.
std::expected<void, std::string> fetch_pieces(const HttpClient& client, const std::string& base,
                                              const std::vector<std::string>& pieces, const Blob& blob,
                                              const std::string& model, EngineInstallCount& count,
                                              const InstallProgress& progress, Sha256& hash) {
    std::error_code ec;
    fs::remove(blob.partial, ec);
    {
        auto created = write_file(blob.partial, "");
        if (!created) return fail(t::kCacheNotWritable, {created.error()});
    }
    const std::string n = std::to_string(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (progress.stopped()) return std::unexpected(kStopped);
        progress.update_blocking([&](DownloadProgress& r) {
            r.current_file = fill_template(t::kOssPiece, {model, std::to_string(i + 1), n});
        });
        FileFetch fetch;
        fetch.url = base + "/" + pieces[i];
        fetch.file = blob.partial;
        fetch.stop = progress.stop;
        fetch.choose = [](long status, const auto&) {
            return status >= 200 && status <= 299 ? BodyUse::append : BodyUse::reject;
        };
        fetch.on_chunk = [&](std::string_view data) {
            if (blob.sha256) hash.update(data);
            count.streamed(data.size());
        };
        auto got = fetch_into_file(client, fetch);
        if (got) continue;
        const FetchFailure& f = got.error();
        switch (f.kind) {
        case FetchFailure::Kind::send:
            return fail(t::kOssPieceFailed, {f.text});
        case FetchFailure::Kind::status:
            return fail(t::kOssPieceHttp, {status_line(f.status), pieces[i]});
        case FetchFailure::Kind::open:
            return fail(t::kCacheNotWritable, {f.text});
        case FetchFailure::Kind::read:
            return fail(t::kOssStreamBroken, {f.text});
        case FetchFailure::Kind::write:
            return fail(t::kWriteFailed, {f.text});
        case FetchFailure::Kind::flush:
            return fail(t::kFlushFailed, {f.text});
        case FetchFailure::Kind::stopped:
            return std::unexpected(kStopped);
        }
    }
    return {};
}

// The whole install, on the blocking pool.
std::expected<bool, std::string> install_blocking(const std::string& model, const InstallProgress& progress,
                                                  std::uint16_t port) {
    auto store = ollama_models_dir();
    if (!store) return false;

    auto index_client = client_error_text(
        build_download_client(std::chrono::seconds(10), std::chrono::seconds(15), std::string(kUserAgent)));
    if (!index_client) return std::unexpected(index_client.error());
    HttpRequest index_request;
    index_request.url = object_mirror_index_url();
    auto index_reply = index_client->send(index_request);
    if (!index_reply || index_reply->status < 200 || index_reply->status > 299) return false;
    auto index = parse_json(index_reply->body);
    if (!index) return false;
    const Json* models = get_member(*index, "models");
    auto entry =
        read_index_entry(*index, models ? get_member(*models, model) : nullptr, object_mirror_default_base());
    if (!entry) return false;

    const fs::path blobs_dir = *store / "blobs";
    const fs::path manifest_file = *store / "manifests" / entry->manifest_path;
    std::error_code ec;
    fs::create_directories(blobs_dir, ec);
    if (ec) return fail(t::kNoBlobsDir, {fs_error_text(ec)});
    fs::create_directories(manifest_file.parent_path(), ec);
    if (ec) return fail(t::kNoManifestsDir, {fs_error_text(ec)});

    auto client = client_error_text(
        build_download_client(std::chrono::seconds(20), std::nullopt, std::string(kUserAgent)));
    if (!client) return std::unexpected(client.error());

    EngineInstallCount count(progress, entry->total);
    progress.update_blocking([&](DownloadProgress& r) {
        r.total_bytes = entry->total;
        r.current_file = fill_template(t::kOssConnected, {model});
    });

    for (const Json& element : entry->blobs) {
        if (progress.stopped()) return std::unexpected(kStopped);
        const Json blob_json = element.is_object() ? element : Json::object();
        auto name = blob_file_name(get_member(blob_json, "digest"));
        if (!name) return std::unexpected(std::string(t::kOssNoDigest));
        Blob blob{*name, blob_size(blob_json), checkable_sha256(blob_json), blobs_dir / *name,
                  blobs_dir / partial_blob_name(*name)};
        if (blob_present(blob.file, blob.size)) {
            count.add(blob.size);
            progress.update_blocking([&](DownloadProgress& r) { r.downloaded_bytes = count.shown(); });
            continue;
        }
        const std::vector<std::string> pieces = blob_pieces(blob_json, blob.name);
        Sha256 hash;
        auto fetched = pieces.size() == 1
                           ? fetch_single(*client, entry->base + "/" + pieces[0], pieces[0], blob, model,
                                          count, progress, hash)
                           : fetch_pieces(*client, entry->base, pieces, blob, model, count, progress, hash);
        if (!fetched) return std::unexpected(fetched.error());
        auto finished =
            finish_blob(blob.partial, blob.file, blob.size, blob.sha256, &hash, {t::kOssSizeMismatch});
        if (!finished) return std::unexpected(finished.error());
    }

    if (progress.stopped()) return std::unexpected(kStopped);
    HttpRequest manifest_request;
    manifest_request.url = entry->base + "/" + entry->manifest_asset;
    auto manifest = client->send(manifest_request);
    if (!manifest) return fail(t::kOssManifestFailed, {manifest.error()});
    if (manifest->status < 200 || manifest->status > 299)
        return fail(t::kOssManifestHttp, {status_line(manifest->status)});
    if (auto written = write_engine_manifest(manifest_file, manifest->body); !written)
        return std::unexpected(written.error());
    refresh_engine_models(port);
    progress.update_blocking([&](DownloadProgress& r) {
        r.downloaded_bytes = entry->total;
        r.total_bytes = entry->total;
        r.speed_bps = 0;
        r.current_file = fill_template(t::kOssDone, {model});
    });
    return true;
}

} // namespace

Awaitable<std::expected<bool, std::string>>
install_from_object_mirror(const std::string& model, const InstallProgress& progress, std::uint16_t port) {
    co_return co_await run_blocking([&] { return install_blocking(model, progress, port); });
}

} // namespace zarn
