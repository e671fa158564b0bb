/*
 * Brings the installed web bundle up to date in one pass: fetch the manifest, decide whether its
 * bundle applies, download and check the archive, unpack it into staging, then swap it with the
 * live folder. Each step that fails or finds nothing to do returns early with a reason, and the
 * live folder is not touched before the swap. sync_web_bundle_blocking holds one process-wide lock
 * over the whole pass, because its staging names are fixed.
 */
#include "update/web_bundle.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/handler.hpp"
#include "core/version.hpp"
#include "http/static_files.hpp"
#include "platform/archive_extract.hpp"
#include "platform/env.hpp"
#include "update/update_sources.hpp"
#include "update/update_texts.hpp"
#include "util/files.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

Json not_updated(std::string_view reason) {
    return Json{{"reason", reason}, {"updated", false}};
}

// A GET whose body is kept; `head_seen` tells a failure before the answer from one in its body.
struct Fetched {
    std::optional<long> status{}; // set once the head came
    std::string body{};
    bool complete = false; // the body arrived in full
};

// Collects the body piece by piece. When the transfer fails, the status and the pieces received so
// far remain, so callers must check `complete` before using the body.
Fetched fetch(const HttpClient& client, const std::string& url) {
    Fetched f;
    HttpStreamHandlers handlers;
    handlers.on_head = [&](long status, const auto&) {
        f.status = status;
        return true;
    };
    handlers.on_data = [&](std::string_view piece) {
        f.body.append(piece);
        return true;
    };
    auto sent = client.send_streaming({.url = url}, handlers);
    if (sent) {
        f.status = sent->status;
        f.complete = true;
    }
    return f;
}

bool success_status(const std::optional<long>& status) {
    // No head at all counts as failure, and so does any status outside 2xx, such as 304.
    return status && *status >= 200 && *status <= 299;
}

// Best effort: a missing path is no error, and other failures are dropped, which leaves the
// caller's own error code untouched.
void remove_tree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

std::mutex& sync_mutex() {
    static std::mutex m;
    return m;
}

Json sync_locked(const fs::path& folder) {
    namespace t = update_text;
    // One copy serves the whole run, so a change of tuning midway cannot mix settings.
    const UpdateTuning tuning = update_tuning();

    HttpClientOptions manifest_options;
    manifest_options.timeout = tuning.manifest_timeout;
    const HttpClient manifest_client = default_http_client(build_update_client(manifest_options));
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    Fetched manifest_reply = fetch(manifest_client, web_manifest_url(now.count()));
    // The order picks the reason: no answer or a 404 is "unreachable", while a 200 whose body
    // breaks off is "invalid".
    if (!success_status(manifest_reply.status)) return not_updated(t::kManifestUnreachable);
    if (!manifest_reply.complete) return not_updated(t::kManifestInvalid);
    auto manifest = parse_json(manifest_reply.body);
    if (!manifest) return not_updated(t::kManifestInvalid);

    const Json* bundle = get_member(*manifest, "webBundle");
    if (!bundle) return not_updated(t::kNoWebBundle);
    if (!bundle->is_object()) return not_updated(t::kIncompleteWebBundle);
    const std::string version = trimmed_member_text(*bundle, "version");
    const std::string url = trimmed_member_text(*bundle, "url");
    // Defaults to this version, so a manifest without a minAppVersion string passes the comparison
    // below.
    std::string min_app(kAppVersion);
    if (const std::string* m = as_str(get_member(*bundle, "minAppVersion"))) min_app = std::string(trim(*m));
    if (version.empty() || url.empty()) return not_updated(t::kIncompleteWebBundle);

    if (parse_version(kAppVersion) < parse_version(min_app)) {
        Json r = not_updated(t::kRequiresFullInstaller);
        r["minAppVersion"] = min_app;
        return r;
    }
    if (!web_bundle_admitted(version)) return not_updated(t::kAlreadyBundled);

    const fs::path live = folder / t::kWebDist;
    auto installed = read_file(live / t::kVersionFile);
    // The test is equality, not order: any other admitted version is installed. A missing version
    // file also leads to a download.
    if (installed && trim(*installed) == version) {
        Json r = not_updated(t::kAlreadySynced);
        r["webVersion"] = version;
        return r;
    }

    // Checked before any request for the bundle goes out; https_only below covers the redirects.
    if (!starts_with_ascii_ci(url, t::kHttpsScheme)) return not_updated(t::kBundleDownloadFailed);
    HttpClientOptions bundle_options;
    bundle_options.timeout = tuning.bundle_timeout;
    bundle_options.https_only = true; // a redirect must not take the bundle off https
    const HttpClient bundle_client = default_http_client(build_update_client(bundle_options));
    Fetched archive = fetch(bundle_client, url);
    if (!success_status(archive.status)) return not_updated(t::kBundleDownloadFailed);
    if (!archive.complete || archive.body.empty()) return not_updated(t::kBundleReadFailed);
    // Lowercased because the digest is compared as plain text. An absent or blank value skips the
    // comparison.
    const std::string published = to_lower_ascii(trimmed_member_text(*bundle, "sha256"));
    if (!published.empty()) {
        Sha256 digest;
        digest.update(archive.body);
        if (digest.hex_digest() != published) return not_updated(kBundleChecksumMismatch);
    }

    const fs::path staging = folder / t::kStagingFolder;
    const fs::path archive_file = folder / t::kStagingArchive;
    // Leftovers of an interrupted run would otherwise end up mixed into the new bundle.
    remove_tree(staging);
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec || !write_file(archive_file, archive.body)) {
        remove_tree(staging);
        fs::remove(archive_file, ec);
        return not_updated(t::kIoWriteFailed);
    }
    archive.body = std::string();

    // Members that would land outside the staging folder (absolute, "..", links out), and a
    // bundle beyond the web bundle's limits, refuse the whole archive.
    auto unpacked = extract_archive(archive_file, staging, web_bundle_extract_limits());
    // The archive is removed whether or not it unpacked.
    fs::remove(archive_file, ec);
    if (!unpacked) {
        std::string line = fill_template(kWebExtractFailedLine, {unpacked.error()}) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    // The index page must lie directly in staging, so an archive that wraps its files in an extra
    // folder is refused even though it unpacked.
    if (!unpacked || !is_regular_file_nothrow(staging / t::kIndexPage)) {
        remove_tree(staging);
        return not_updated(t::kExtractFailed);
    }
    (void)write_file(staging / t::kVersionFile, version);

    // The version file is already in staging here, so it goes live together with the files it
    // describes, and the next run can recognise them as synced.
    ec = tuning.bundle_swap ? tuning.bundle_swap(staging, live) : swap_in_web_bundle(staging, live);
    // After an exchange the staging name holds the old bundle; after a failure, the new one.
    remove_tree(staging);
    // Tested only after staging is gone, so both outcomes clean up.
    if (ec) return not_updated(t::kSwapFailed);

    std::string line = fill_template(t::kWebUpdatedLine, {version}) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Output to a pipe or file is buffered, so without the flush the line could appear much later.
    std::fflush(stdout);
    return Json{{"updated", true}, {"webVersion", version}};
}

} // namespace

ExtractLimits web_bundle_extract_limits() {
    return extract_limits_setting("ZARN_UNPACK_WEB_BUNDLE", kWebBundleExtractLimits);
}

std::error_code swap_in_web_bundle(const fs::path& staged, const fs::path& live) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link named `live` still counts as
    // existing and takes the exchange path.
    if (!fs::exists(fs::symlink_status(live, ec))) {
        fs::rename(staged, live, ec);
        return ec;
    }
    // The exchange is atomic: `live` names a whole bundle at each moment, and `staged` then holds
    // the old one for the caller to remove.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, live.c_str(), RENAME_EXCHANGE) == 0) return {};
    // These two codes mean the exchange is not supported and lead to the fallback; another error,
    // such as a permission failure, is returned with both folders where they were.
    if (errno != EINVAL && errno != ENOSYS) return {errno, std::generic_category()};
    // No exchange on this file system: the installed bundle steps aside and comes back on failure.
    const fs::path aside = fs::path(live.native() + "-previous");
    // A non-empty folder left under this name would make the rename below fail.
    remove_tree(aside);
    fs::rename(live, aside, ec);
    if (ec) return ec;
    fs::rename(staged, live, ec);
    if (ec) {
        // The way back has its own error code, so the caller receives the failure that caused it.
        std::error_code back;
        fs::rename(aside, live, back);
        return ec;
    }
    // The old bundle is deleted only once the new one has the live name.
    remove_tree(aside);
    return {};
}

Json sync_web_bundle_blocking(const fs::path& folder) {
    std::lock_guard lock(sync_mutex());
    return sync_locked(folder);
}

} // namespace zarn
