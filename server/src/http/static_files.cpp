/*
 * Answers web UI requests from files on disk, including partial content for byte ranges. Each
 * request goes through run_blocking, where the path is vetted, looked up in an ordered list of
 * root folders and opened; the first root that yields a regular file wins. A downloaded bundle
 * comes ahead of the shipped folders, but only if it has an index page and its version text is
 * admitted. When nothing matches, asset-like paths get a 404 and other paths get the index page.
 * File bytes are not read here: the reply carries an open descriptor with offset and length, which
 * the connection code sends.
 */
#include "http/static_files.hpp"

#include <charconv>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

#include "core/version.hpp"
#include "platform/env.hpp"
#include "update/update_texts.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// Keys are lower case and without the dot, because content_type_for lowers the extension before
// comparing.
constexpr std::pair<std::string_view, std::string_view> kContentTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"js", "application/javascript; charset=utf-8"},
    {"mjs", "application/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"wav", "audio/wav"},
    {"m4a", "audio/mp4"},
    {"mp3", "audio/mpeg"},
};
constexpr std::string_view kDefaultContentType = "application/octet-stream";
// The first matching prefix wins, so "assets/index-" must stay ahead of the shorter "assets/",
// which would otherwise shadow it.
constexpr std::pair<std::string_view, std::string_view> kCacheRules[] = {
    {"assets/index-", "public, max-age=31536000, immutable"},
    {"academy-audio/", "public, max-age=86400"},
    {"assets/", "public, max-age=86400"},
};
constexpr std::string_view kDefaultCacheControl = "no-cache";
constexpr std::string_view kAssetSuffixes[] = {".m4a",  ".mp3", ".wav",  ".png",  ".jpg", ".jpeg",
                                               ".webp", ".svg", ".ico",  ".js",   ".css", ".glb",
                                               ".stl",  ".pdf", ".json", ".woff2"};

constexpr std::string_view kNoBuildText = "Not Found (请先运行 npm run build)";

// Decimal digits with at most one leading plus, which from_chars would not accept by itself. Empty
// text, other characters and values beyond 64 bits give nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc()) return std::nullopt;
    return v;
}

// A header value that reads as text: visible ASCII, tabs and spaces.
bool is_visible_ascii(std::string_view text) {
    for (unsigned char c : text) {
        if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return false;
    }
    return true;
}

// A check on the text alone, made before the disk is touched. It refuses ".." anywhere, even
// inside a name such as "a..b", as well as a leading backslash or a drive prefix such as "C:".
// Links are left to open_in_root.
bool unsafe_relative_path(std::string_view rel) {
    if (rel.find("..") != std::string_view::npos) return true;
    if (!rel.empty() && rel.front() == '\\') return true;
    bool drive = rel.size() >= 2 && rel[1] == ':' &&
                 ((rel[0] >= 'A' && rel[0] <= 'Z') || (rel[0] >= 'a' && rel[0] <= 'z'));
    return drive;
}

// Opens `relative` inside `root` for sending: a regular file whose real path lies inside the
// root's real path, so that a link in the bundle never serves a file from elsewhere on the
// disk. nullptr when it is missing, a folder, unreadable, or a link that leads out.
std::shared_ptr<FileBody> open_in_root(const fs::path& root, const fs::path& relative) {
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return nullptr;
    const fs::path real = fs::canonical(root / relative, ec);
    if (ec) return nullptr;
    const std::string& inside = real.native();
    const std::string& folder = real_root.native();
    // The separator check keeps a sibling out: with root "/srv/dist", the path
    // "/srv/dist-old/a.js" shares the prefix but has '-' where '/' is needed. The size comparison
    // comes first, so the index stays in range and the root itself is refused.
    const bool beneath = inside.size() > folder.size() && inside.starts_with(folder) &&
                         (folder.ends_with('/') || inside[folder.size()] == '/');
    if (!beneath) return nullptr;
    // The resolved path has no link left in it; one put there since is not followed either.
    int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return nullptr;
    auto body = std::make_shared<FileBody>();
    body->fd = fd;
    struct stat st {};
    // Asks the open descriptor rather than the path, so type and size belong to the very file that
    // will be sent.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    body->length = static_cast<std::uint64_t>(st.st_size);
    return body;
}

// Needs a non-null file, which it narrows in place for a range. With 1000 bytes, "bytes=200-299"
// gives status 206, offset 200, length 100 and "bytes 200-299/1000". A range that parse_byte_range
// declines leaves a plain 200 with the whole file.
Reply file_reply(std::shared_ptr<FileBody> file, std::string_view file_name, std::string_view rel,
                 const RequestHead& head) {
    // Taken before the range shortens file->length, since Content-Range must state the full size.
    const std::uint64_t len = file->length;
    Reply reply(200);
    reply.header("Content-Type", std::string(content_type_for(file_name)));
    reply.header("Accept-Ranges", "bytes");
    reply.header("Cache-Control", std::string(cache_control_for(rel)));
    reply.header("X-Content-Type-Options", "nosniff");
    if (auto range_header = head.headers.get("range")) {
        if (auto range = parse_byte_range(*range_header, len)) {
            auto [first, last] = *range;
            reply.status = 206;
            reply.header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                              "/" + std::to_string(len));
            file->offset = first;
            file->length = last - first + 1;
        }
    }
    reply.file = std::move(file);
    return reply;
}

// All of one request's file-system work, run on the blocking pool.
Reply serve_from_disk(const AppState& state, const RequestHead& head) {
    std::string_view path = head.path;
    std::string_view rel;
    if (path == "/") {
        rel = "index.html";
    } else {
        rel = path;
        while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    }
    if (unsafe_relative_path(rel)) return Reply(400);

    fs::path hot = state.workshops_dir / update_text::kWebDist;
    // Opened once: the same file is the fallback page when the bundle is admitted.
    std::shared_ptr<FileBody> hot_index = open_in_root(hot, "index.html");
    bool hot_admitted = false;
    if (hot_index) {
        auto version = read_file(hot / ".version");
        hot_admitted = version && is_valid_utf8(*version) && web_bundle_admitted(*version);
    }
    std::vector<fs::path> roots;
    if (hot_admitted) roots.push_back(hot);
    roots.push_back(state.base_dir / "dist");
    roots.push_back(state.base_dir / "public");

    // The leading slashes are already gone; an absolute path here would replace the root when
    // joined to it.
    const fs::path relative{std::string(rel)};
    for (const auto& root : roots) {
        // A folder, an unreadable file or a link out of the root: the next one.
        auto file = open_in_root(root, relative);
        if (!file) continue;
        return file_reply(std::move(file), relative.filename().native(), rel, head);
    }

    // A missing script or image must not be answered with HTML and status 200. Other paths fall
    // through to the index page, so an address known only to the page's own code still loads.
    if (has_asset_suffix(rel)) return text_reply(404, "Asset Not Found");
    std::shared_ptr<FileBody> page = hot_admitted ? std::move(hot_index) : nullptr;
    if (!page) page = open_in_root(state.base_dir / "dist", "index.html");
    if (!page) return text_reply(404, std::string(kNoBuildText));
    Reply reply(200);
    reply.header("Content-Type", "text/html; charset=utf-8");
    reply.file = std::move(page);
    return reply;
}

} // namespace

std::string_view content_type_for(std::string_view file_name) {
    auto dot = file_name.rfind('.');
    // A name whose only dot comes first, such as ".png", counts as having no extension.
    if (dot == std::string_view::npos || dot == 0) return kDefaultContentType;
    std::string ext = to_lower_ascii(file_name.substr(dot + 1));
    for (const auto& [e, type] : kContentTypes) {
        if (ext == e) return type;
    }
    return kDefaultContentType;
}

std::string_view cache_control_for(std::string_view relative_path) {
    for (const auto& [prefix, rule] : kCacheRules) {
        if (relative_path.starts_with(prefix)) return rule;
    }
    return kDefaultCacheControl;
}

bool has_asset_suffix(std::string_view relative_path) {
    std::string lower = to_lower_ascii(relative_path);
    for (auto suffix : kAssetSuffixes) {
        if (std::string_view(lower).ends_with(suffix)) return true;
    }
    return false;
}

// Gives inclusive first and last offsets, with the end cut to the file: "bytes=900-5000" of 1000
// bytes becomes 900 to 999, and "bytes=900-" gives the same.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_byte_range(std::string_view header,
                                                                        std::uint64_t len) {
    if (!is_visible_ascii(header) || !header.starts_with("bytes=")) return std::nullopt;
    std::string_view spec = header.substr(6);
    auto dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    // Avoids wrapping below zero for an empty file, which the check of first against len then
    // declines for any range.
    const std::uint64_t end = len == 0 ? 0 : len - 1;
    std::uint64_t first = parse_u64(trim(spec.substr(0, dash))).value_or(0);
    std::string_view last_text = trim(spec.substr(dash + 1));
    std::uint64_t last = end;
    if (!last_text.empty()) {
        if (auto n = parse_u64(last_text)) last = std::min(*n, end);
    }
    if (first >= len || last < first) return std::nullopt;
    return std::pair{first, last};
}

// Admits a version newer than the application's, or the application's own version text followed by
// "-web.". If that were 1.4.0, "1.4.0-web.2" would pass and a bare "1.4.0" would not.
bool web_bundle_admitted(std::string_view version_text) {
    std::string_view v = trim(version_text);
    if (v.empty()) return false;
    if (parse_version(v) > parse_version(kAppVersion)) return true;
    return v.starts_with(std::string(kAppVersion) + "-web.");
}

Awaitable<Reply> serve_web_ui(StatePtr state, RequestHead head) {
    // Capturing by reference works because both parameters are taken by value and live in this
    // coroutine's frame until the awaited work is done.
    co_return co_await run_blocking([&] { return serve_from_disk(*state, head); });
}

} // namespace zarn
