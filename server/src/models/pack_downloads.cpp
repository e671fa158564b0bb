/*
 * Downloads the models that live in a folder of their own: a hub repository, an image pack from a
 * fixed file table, and the speech pack of a program archive plus a model. The coroutines at the
 * end move the matching blocking function to the pool. The three share one course: make the
 * folder, set the total, skip what is already complete, fetch the rest, and write the completion
 * marker last. A running byte count of finished files is passed to each fetch as its base, so
 * progress covers the whole pack. Rerunning an install therefore continues it.
 */
#include "models/pack_downloads.hpp"

#include <sys/stat.h>

#include <span>

#include <system_error>

#include "core/http_client.hpp"
#include "models/download_sources.hpp"
#include "models/engine_store.hpp"
#include "models/file_download.hpp"
#include "models/model_texts.hpp"
#include "platform/archive_extract.hpp"
#include "platform/env.hpp"
#include "store/atomic_file.hpp"
#include "util/http_status.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;
namespace t = model_text;

namespace {

// Must stay the last step of an installer: a run that stops or fails earlier then returns without
// writing a marker.
std::expected<void, std::string> write_marker(const fs::path& folder, const Json& marker) {
    const std::string text = dump_json_pretty(marker);
    return replace_file(folder / kCompleteMarker, [&](int fd) { return write_all(fd, text); });
}

// A folder that already exists is no error, which a resumed install relies on.
std::expected<void, std::string> make_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(fs_error_text(ec));
    return {};
}

// Gives 0 for a missing path, a failed lookup or something other than a regular file. With
// follow_links false a symbolic link is judged as itself and so gives 0 too.
std::uint64_t length_if_regular(const fs::path& p, bool follow_links) {
    std::error_code ec;
    auto st = follow_links ? fs::status(p, ec) : fs::symlink_status(p, ec);
    if (ec || !fs::is_regular_file(st)) return 0;
    return file_length_or_zero(p);
}

// A longer file passes as well, and a size of 0 accepts a regular file of whatever length, even an
// empty one.
bool is_regular_at_least(const fs::path& p, std::uint64_t size, bool follow_links) {
    std::error_code ec;
    auto st = follow_links ? fs::status(p, ec) : fs::symlink_status(p, ec);
    return !ec && fs::is_regular_file(st) && file_length_or_zero(p) >= size;
}

// ---- model-hub repository

struct RepoFile {
    // Relative to the repository; used both in the download address and below the target folder.
    std::string path;
    // 0 when the listing gives no size.
    std::uint64_t size = 0;
    std::optional<std::string> sha256; // the listing's LFS digest, when it gives one
};

// The dot test looks at the start of the whole path, so `.gitattributes` is dropped but
// `sub/.x.json` is kept. Suffixes are matched with case: `config.json` is wanted, `CONFIG.JSON`
// and `README.md` are not.
bool wanted_repo_file(std::string_view path) {
    if (path.starts_with('.')) return false;
    for (std::string_view suffix : {".safetensors", ".json", ".txt", ".model", ".bin"})
        if (path.ends_with(suffix)) return true;
    return false;
}

// Accepts exactly 64 lowercase hex digits. Another form, such as uppercase or a "sha256:" prefix,
// counts as no digest, and the file is then fetched without an expected one.
std::optional<std::string> lfs_sha256(const Json& item) {
    const std::string* oid = as_str(ptr_get(item, "/lfs/oid"));
    if (!oid || oid->size() != 64 || oid->find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    return *oid;
}

std::expected<void, std::string> hub_repo_blocking(const fs::path& models_dir, const std::string& hub_base,
                                                   const CatalogEntry& entry,
                                                   const InstallProgress& progress) {
    const fs::path target = model_folder(models_dir, entry);
    if (auto made = make_folder(target); !made) return made;
    auto client = client_error_text(build_download_client(std::nullopt, std::nullopt, std::nullopt));
    if (!client) return std::unexpected(client.error());

    HttpRequest listing_request;
    // The recursive listing returns nested files in one array, so folders need no requests of
    // their own.
    listing_request.url = hub_base + "/api/models/" + entry.repo + "/tree/main?recursive=true";
    auto listing = client->send(listing_request);
    if (!listing) return std::unexpected(fill_template(t::kHubListingFailed, {listing.error()}));
    if (listing->status < 200 || listing->status > 299)
        return std::unexpected(fill_template(t::kHubListingHttp, {status_line(listing->status)}));
    auto tree = parse_json(listing->body);
    if (!tree) return std::unexpected("error decoding response body: " + tree.error());
    if (!tree->is_array()) return std::unexpected(std::string("error decoding response body: not an array"));

    std::vector<RepoFile> files;
    for (const Json& item : *tree) {
        const std::string* type = as_str(get_member(item, "type"));
        const std::string* path = as_str(get_member(item, "path"));
        // Directories and items without a path are passed over before the path check.
        if (!type || *type != "file" || !path) continue;
        // A listing naming any file outside the repository's folder is refused whole, before
        // anything is fetched.
        if (!is_confined_relative_path(*path))
            return std::unexpected(fill_template(t::kUnsafeRepoPath, {*path}));
        // Filtered after the path check on purpose of order: a bad path refuses the listing even
        // if its suffix would have been dropped here.
        if (!wanted_repo_file(*path)) continue;
        files.push_back({*path, as_u64(get_member(item, "size")).value_or(0), lfs_sha256(item)});
    }
    if (files.empty()) return std::unexpected(std::string(t::kHubNoFiles));

    std::uint64_t total = 0;
    for (const auto& f : files) total = saturating_add(total, f.size);
    // If the listing gave no sizes the sum is 0, and the record keeps the total it had.
    if (total != 0) progress.update_blocking([&](DownloadProgress& r) { r.total_bytes = total; });

    // Bytes of the files done so far. With files of 100 and 50 bytes, the second is fetched with a
    // base of 100, so its progress runs from 100 to 150.
    std::uint64_t finished = 0;
    for (const RepoFile& f : files) {
        if (progress.stopped()) return std::unexpected(std::string(kStoppedText));
        const fs::path destination = target / f.path;
        if (auto made = make_folder(destination.parent_path()); !made) return made;
        // Length decides whether a file is kept, and a symbolic link does not count as present.
        // The actual length is added, not the listed one.
        if (is_regular_at_least(destination, f.size, false)) {
            finished = saturating_add(finished, file_length_or_zero(destination));
            continue;
        }
        ResumableFile file;
        file.urls = {hub_base + "/" + entry.repo + "/resolve/main/" + f.path};
        file.destination = destination;
        file.label = f.path;
        file.shown = f.path;
        file.base = finished;
        file.report_at_open = false;
        // A listed size of 0 means unknown, so no expectation is set instead of expecting an empty
        // file.
        if (f.size != 0) file.expected_size = f.size;
        file.expected_sha256 = f.sha256;
        auto got = fetch_resumable_file(*client, file, progress);
        if (!got) return std::unexpected(got.error());
        finished = saturating_add(finished, *got);
    }
    auto marked = write_marker(target, Json{{"completed", true}, {"id", entry.id}, {"repo", entry.repo}});
    if (!marked) return marked;
    return {};
}

// ---- image pack

struct PackFile {
    // The repository and path locate the file on the hub.
    std::string_view repo;
    std::string_view path;  // in the repository
    // Also the file's name on the file server, which is why that address does not use `path`.
    std::string_view local; // in the pack folder
    // Used twice: summed for the progress total, and as the least length at which a file on disk
    // counts as complete.
    std::uint64_t size;
};

// Sums to 5,437,805,780 bytes. The encoder row must keep the same local name and size as in
// kZImageFiles, since reuse looks for that name in the other pack's folder.
constexpr PackFile kFluxFiles[] = {
    {"unsloth/FLUX.2-klein-4B-GGUF", "flux-2-klein-4b-Q4_K_M.gguf", "flux-2-klein-4b-Q4_K_M.gguf",
     2604311104ULL},
    {"unsloth/Qwen3-4B-Instruct-2507-GGUF", "Qwen3-4B-Instruct-2507-Q4_K_M.gguf",
     "Qwen3-4B-Instruct-2507-Q4_K_M.gguf", 2497281120ULL},
    {"Comfy-Org/flux2-dev", "split_files/vae/flux2-vae.safetensors", "flux2-vae.safetensors", 336213556ULL},
};
// Sums to 6,696,835,812 bytes, of which the shared encoder is 2,497,281,120.
constexpr PackFile kZImageFiles[] = {
    {"leejet/Z-Image-Turbo-GGUF", "z_image_turbo-Q4_K.gguf", "z_image_turbo-Q4_K.gguf", 3864250304ULL},
    {"unsloth/Qwen3-4B-Instruct-2507-GGUF", "Qwen3-4B-Instruct-2507-Q4_K_M.gguf",
     "Qwen3-4B-Instruct-2507-Q4_K_M.gguf", 2497281120ULL},
    {"Comfy-Org/z_image_turbo", "split_files/vae/ae.safetensors", "ae.safetensors", 335304388ULL},
};

// The text encoder both packs share, taken from the other pack's folder: a hard link, else a copy.
bool reuse_shared_encoder(const fs::path& sibling_file, const fs::path& destination, std::uint64_t size) {
    // A shorter file is probably still being downloaded by the other pack and must not be taken
    // over.
    if (!is_regular_at_least(sibling_file, size, true)) return false;
    std::error_code ec;
    // Linking fails if the destination already exists, for instance as an incomplete file, or if
    // the folders are on different file systems. The copy below handles both by overwriting, at
    // the cost of the disk space twice.
    fs::create_hard_link(sibling_file, destination, ec);
    if (!ec) return true;
    ec.clear();
    fs::copy_file(sibling_file, destination, fs::copy_options::overwrite_existing, ec);
    // False is not fatal: the caller goes on to download the file.
    return !ec;
}

std::expected<void, std::string> image_pack_blocking(const fs::path& models_dir, const std::string& hub_base,
                                                     const CatalogEntry& entry,
                                                     const InstallProgress& progress) {
    const fs::path pack = model_folder(models_dir, entry);
    if (auto made = make_folder(pack); !made) return made;
    HttpClientOptions options;
    options.user_agent = "ZARN-ModelManager/2.2.37";
    options.receive_buffer = kDownloadReceiveBuffer;
    auto client = client_error_text(build_client(options));
    if (!client) return std::unexpected(client.error());

    // A source other than this one gets the Z-Image files, the other folder and the other marker
    // text, so a third pack needs more than a new table.
    const bool flux = entry.source == "flux2-klein-pack";
    const std::span<const PackFile> files =
        flux ? std::span<const PackFile>(kFluxFiles) : std::span<const PackFile>(kZImageFiles);
    // The other pack's folder; the names are fixed here and must match the folders those packs are
    // installed into.
    const fs::path sibling = models_dir / (flux ? "z-image-turbo" : "flux2-klein-4b");
    std::uint64_t total = 0;
    for (const auto& f : files) total += f.size;
    progress.update_blocking([&](DownloadProgress& r) { r.total_bytes = total; });

    std::uint64_t done = 0;
    for (const PackFile& f : files) {
        if (progress.stopped()) return std::unexpected(std::string(kStoppedText));
        const fs::path destination = pack / f.local;
        // Links are followed here, unlike in the repository install, so a symbolic link to a
        // complete file counts as present.
        if (is_regular_at_least(destination, f.size, true)) {
            done = saturating_add(done, file_length_or_zero(destination));
            continue;
        }
        // The name test matches the encoder row in both tables and no other row. When reuse fails,
        // the ordinary download below takes over.
        if (f.local.find("Qwen3-4B") != std::string_view::npos &&
            reuse_shared_encoder(sibling / f.local, destination, f.size)) {
            // Reused bytes count as done, or the progress would end short of the total.
            done = saturating_add(done, length_if_regular(sibling / f.local, true));
            continue;
        }
        ResumableFile file;
        // The file server's copy is listed first, under the entry's variant and the local name;
        // the hub's follows, under its repository and full path.
        file.urls = {file_server_models_base() + "/" + entry.variant + "/" + std::string(f.local),
                     hub_base + "/" + std::string(f.repo) + "/resolve/main/" + std::string(f.path)};
        file.destination = destination;
        file.label = std::string(f.path);
        file.shown = std::string(f.local);
        file.base = done;
        auto got = fetch_resumable_file(*client, file, progress);
        if (!got) return std::unexpected(got.error());
        done = saturating_add(done, *got);
    }
    const std::string model = flux ? "FLUX.2-klein-4B-Q4_K_M" : "Z-Image-Turbo-Q4_K";
    // Reached once the files in the table are present, reused or fetched.
    auto marked = write_marker(
        pack,
        Json{{"completed", true}, {"engine", "stable-diffusion.cpp"}, {"id", entry.id}, {"model", model}});
    if (!marked) return marked;
    return {};
}

// ---- speech pack

constexpr std::uint64_t kSpeechArchiveCount = 30192722;
// The archive's share is 30,192,722, which leaves 873,894,144 for the model.
constexpr std::uint64_t kSpeechPackTotal = 904086866;

// The first source, then the second; the second's error when both fail.
std::expected<void, std::string> fetch_from_two(const HttpClient& client, const std::string& first,
                                                const std::string& second, const fs::path& destination,
                                                const std::string& label, std::uint64_t base,
                                                const InstallProgress& progress) {
    auto got = download_file_resumable_blocking(client, first, destination, label, base, progress);
    // A stop also shows up as a failed fetch; without this check it would start the second source.
    // Both sources write to the same destination.
    if (got || progress.stopped()) return got;
    return download_file_resumable_blocking(client, second, destination, label, base, progress);
}

std::expected<void, std::string> speech_pack_blocking(const fs::path& models_dir, const std::string& hub_base,
                                                      const CatalogEntry& entry,
                                                      const InstallProgress& progress) {
    const fs::path pack = model_folder(models_dir, entry);
    if (auto made = make_folder(pack); !made) return made;
    // A fixed figure, set before the first request so the progress has a total from the start.
    progress.update_blocking([&](DownloadProgress& r) { r.total_bytes = kSpeechPackTotal; });
    HttpClientOptions options;
    options.user_agent = "ZARN-ModelManager/2.2.77";
    options.receive_buffer = kDownloadReceiveBuffer;
    auto client = client_error_text(build_client(options));
    if (!client) return std::unexpected(client.error());
    std::uint64_t counted = 0;
    const std::string models_base = file_server_models_base();

    const fs::path program = pack / exe_name("speech");
    // If the program is there, neither the archive is fetched nor anything unpacked, so a later
    // run can go straight to the model.
    if (!fs::exists(program)) {
        const std::string archive_name(kSpeechArchive);
        const fs::path archive = pack / archive_name;
        auto fetched = fetch_from_two(*client, models_base + "/qwen3-tts-q5-k/" + archive_name,
                                      speech_runtime_release_url() + "/" + archive_name, archive,
                                      archive_name, counted, progress);
        if (!fetched) return fetched;
        // Nothing is transferred while unpacking, so the last download speed must not stay on
        // show.
        progress.update_blocking([&](DownloadProgress& r) {
            r.current_file = fill_template(t::kUnpacking, {archive_name});
            r.speed_bps = 0;
        });
        auto unpacked = extract_archive(archive, pack, speech_runtime_extract_limits());
        std::error_code ec;
        // Removed whether or not the unpacking worked; a failed one therefore downloads the
        // archive again next time.
        fs::remove(archive, ec);
        // A refused archive has taken away what it wrote; an empty pack folder goes too.
        if (!unpacked) {
            // remove deletes a directory only if it is empty, so a pack that already holds a model
            // is kept; the error this gives is ignored.
            fs::remove(pack, ec);
            return std::unexpected(fill_template(t::kUnpackFailedBecause, {unpacked.error()}));
        }
        if (!fs::exists(program, ec)) {
            // Takes back what this unpacking wrote, as leaving it would litter the pack with files
            // of no use without the program.
            remove_extracted(*unpacked);
            fs::remove(pack, ec);
            return std::unexpected(std::string(t::kNoSpeechProgram));
        }
        // An archive made elsewhere (a zip) may not carry the execute bit.
        struct stat st {};
        // Masking with 07777 drops the file type and keeps the permission bits, to which execute
        // is added for owner, group and others: 0644 becomes 0755. A program its owner can already
        // run is left alone.
        if (::stat(program.c_str(), &st) == 0 && !(st.st_mode & S_IXUSR))
            ::chmod(program.c_str(), (st.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH);
    }
    // Added even if the program was already there, so the model's progress starts at 30,192,722 on
    // both paths.
    counted += kSpeechArchiveCount;

    // Stored under this fixed name, while the address, the label and the marker use the published
    // file name.
    const fs::path model = pack / "model.gguf";
    // A missing file has length 0 and is fetched. The comparison includes equality: a file exactly
    // at the threshold is fetched, one byte more counts as present.
    if (length_if_regular(model, true) <= kSpeechModelPresentAbove) {
        // Checked between the two downloads, because unpacking may have taken a while since the
        // stop was requested.
        if (progress.stopped()) return std::unexpected(std::string(kStoppedText));
        const std::string file_name(kSpeechModelFile);
        auto fetched = fetch_from_two(*client, models_base + "/qwen3-tts-q5-k/" + file_name,
                                      hub_base + "/" + entry.repo + "/resolve/main/" + file_name, model,
                                      file_name, counted, progress);
        if (!fetched) return fetched;
    }
    // The model is recorded under its published name, not as `model.gguf`.
    auto marked = write_marker(pack, Json{{"completed", true},
                                          {"engine", "speech.cpp"},
                                          {"id", entry.id},
                                          {"model", std::string(kSpeechModelFile)},
                                          {"version", "0.18.0"}});
    if (!marked) return marked;
    return {};
}

} // namespace

// Asked for when an archive is about to be unpacked, with the built-in limits passed along to the
// setting's lookup.
ExtractLimits speech_runtime_extract_limits() {
    return extract_limits_setting("ZARN_UNPACK_SPEECH_RUNTIME", kSpeechRuntimeExtractLimits);
}

// The parameters are references that the pool thread reads, so the caller must keep them alive
// until the await finishes. This holds for the two coroutines below as well.
Awaitable<std::expected<void, std::string>> download_hub_repo(const fs::path& models_dir,
                                                              const std::string& hub_base,
                                                              const CatalogEntry& entry,
                                                              const InstallProgress& progress) {
    co_return co_await run_blocking([&] { return hub_repo_blocking(models_dir, hub_base, entry, progress); });
}

// Serves both image packs; the entry's source selects the file table.
Awaitable<std::expected<void, std::string>> download_image_pack(const fs::path& models_dir,
                                                                const std::string& hub_base,
                                                                const CatalogEntry& entry,
                                                                const InstallProgress& progress) {
    co_return co_await run_blocking(
        [&] { return image_pack_blocking(models_dir, hub_base, entry, progress); });
}

Awaitable<std::expected<void, std::string>> download_speech_pack(const fs::path& models_dir,
                                                                 const std::string& hub_base,
                                                                 const CatalogEntry& entry,
                                                                 const InstallProgress& progress) {
    co_return co_await run_blocking(
        [&] { return speech_pack_blocking(models_dir, hub_base, entry, progress); });
}

} // namespace zarn
