/*
 * Builds the update reply from the manifest, or from the latest release when no download address
 * came of it and the version is still the running one. The values start out describing "no
 * update", and each source overwrites only what it supplies in the expected type. Missing or
 * malformed data therefore still yields a full reply. Installer addresses that are absent or point
 * at the release host are replaced by the mirror's.
 */
#include "update/update_check.hpp"

#include "core/handler.hpp"
#include "core/version.hpp"
#include "update/update_sources.hpp"
#include "update/update_status.hpp"
#include "util/text.hpp"

namespace zarn {

namespace {

// The JSON of a 2xx answer; nothing when the request failed, the status is another or the body
// is not JSON.
std::optional<Json> fetch_json(const HttpClient& client, const std::string& url) {
    auto reply = client.send({.url = url});
    if (!reply || reply->status < 200 || reply->status > 299) return std::nullopt;
    auto parsed = parse_json(reply->body);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

} // namespace

std::vector<std::string> manifest_note_lines(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view line : split_lines(text)) {
        line = trim(line);
        if (!line.empty()) out.emplace_back(line);
    }
    return out;
}

std::vector<std::string> release_note_lines(std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view line : split_lines(text)) {
        // Counts the lines kept, not those read, so skipped headings and links do not use up the
        // five.
        if (out.size() == 5) break;
        line = trim(line);
        while (line.starts_with('-')) line.remove_prefix(1);
        // Removing the dash exposes the space after it: "- Fix" becomes " Fix" and then "Fix". The
        // tests below run on this result, so "- # Title" is skipped as a heading too.
        line = trim(line);
        if (line.empty() || line.starts_with('#') || line.starts_with("http")) continue;
        out.emplace_back(line);
    }
    return out;
}

std::string strip_version_prefix(std::string_view text) {
    text = trim(text);
    while (text.starts_with('v')) text.remove_prefix(1);
    return std::string(text);
}

Json check_for_update_blocking() {
    // Starting from the running version makes `has_update` false when neither source answers.
    std::string latest(kAppVersion);
    std::vector<std::string> notes;
    std::string download_url, file_name;
    std::string page = download_page_url();
    std::string source = "oss";

    HttpClientOptions options;
    options.timeout = update_tuning().check_timeout;
    const HttpClient client = default_http_client(build_update_client(options));

    if (auto manifest = fetch_json(client, update_manifest_url())) {
        if (manifest->is_object()) {
            if (const std::string* v = as_str(get_member(*manifest, "version")))
                latest = strip_version_prefix(*v);
            if (const Json* n = get_member(*manifest, "notes")) {
                if (n->is_array()) {
                    // Array items are kept as they are, untrimmed and with empty ones included,
                    // while a single text is split into cleaned lines; items that are not strings
                    // are dropped.
                    for (const Json& item : *n)
                        if (const std::string* s = as_str(item)) notes.push_back(*s);
                } else if (const std::string* s = as_str(n)) {
                    notes = manifest_note_lines(*s);
                }
            }
            if (const std::string* p = as_str(get_member(*manifest, "downloadPageUrl")); p && !is_blank(*p))
                page = std::string(trim(*p));
            // Only the entry for this build's platform is read; without it both values stay empty
            // and are filled in below.
            if (const Json* platform = get_member(*manifest, kUpdatePlatform);
                platform && platform->is_object()) {
                download_url = trimmed_member_text(*platform, "url");
                file_name = trimmed_member_text(*platform, "filename");
            }
        }
        // The name comes first because the mirror address is built from it. Both steps run for any
        // manifest that parsed, even one that is not an object.
        if (file_name.empty()) file_name = installer_file_name(latest);
        if (download_url.empty() || download_url.find(release_download_path()) != std::string::npos)
            download_url = installer_mirror_url(file_name);
    }

    // Holds when the manifest request gave nothing, since both values are then untouched. `source`
    // switches to "github" before the request, so it says so even if that request fails as well.
    if (latest == kAppVersion && download_url.empty()) {
        source = "github";
        if (auto release = fetch_json(client, release_api_url())) {
            if (release->is_object()) {
                if (const std::string* tag = as_str(get_member(*release, "tag_name")))
                    latest = strip_version_prefix(*tag);
                if (const std::string* body = as_str(get_member(*release, "body")))
                    notes = release_note_lines(*body);
            }
            // Derived after the tag is read, so name and address follow the release's version, or
            // the running one if the tag is missing.
            file_name = installer_file_name(latest);
            download_url = installer_mirror_url(file_name);
        }
    }

    // Compares parsed versions rather than text, so a source that lists an older version than the
    // running one reports no update.
    const bool has_update = parse_version(latest) > parse_version(kAppVersion);
    return Json{{"currentVersion", kAppVersion},
                {"downloadPageUrl", page},
                {"downloadState", get_update_status().to_json()},
                {"downloadUrl", download_url},
                {"filename", file_name},
                {"hasUpdate", has_update},
                {"latestVersion", latest},
                {"notes", notes},
                {"platform", kUpdatePlatform},
                {"source", source}};
}

// The blocking check runs through run_blocking, so the awaiting coroutine is suspended during the
// requests.
Awaitable<Json> check_for_update() {
    co_return co_await run_blocking([] { return check_for_update_blocking(); });
}

} // namespace zarn
