#include "store/covers.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/env.hpp"
#include "store/atomic_file.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

struct CoverKind {
    std::string_view extension;
    std::string_view mime;
};

// The order in which `find_cover` tries them.
constexpr std::array<CoverKind, 4> kKinds = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
}};

std::string_view extension_for(std::string_view header) {
    if (header.find("jpeg") != std::string_view::npos || header.find("jpg") != std::string_view::npos)
        return "jpg";
    if (header.find("webp") != std::string_view::npos) return "webp";
    if (header.find("svg") != std::string_view::npos) return "svg";
    return "png";
}

fs::path cover_file(const fs::path& dir, std::string_view id, std::string_view extension) {
    return dir / (std::string(id) + "." + std::string(extension));
}

} // namespace

std::optional<std::string> cover_id(std::string_view workshop_id) {
    auto name = workshop_name(workshop_id);
    if (!name) return std::nullopt;
    return std::move(*name);
}

fs::path covers_dir(const fs::path& workshops_dir) {
    auto parent = parent_or_none(workshops_dir);
    fs::path dir = (parent ? *parent : fs::path(".")) / "covers";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

namespace {

// A regular file itself: a link in the covers folder may lead anywhere and is no cover.
bool is_cover_file(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<CoverFile> find_cover_of(const fs::path& dir, std::string_view id) {
    for (const auto& kind : kKinds) {
        fs::path path = cover_file(dir, id, kind.extension);
        if (is_cover_file(path)) return CoverFile{path, std::string(kind.mime)};
    }
    return std::nullopt;
}

// Removes the cover files of `id` but those of `keep`; false at the first removal that fails.
bool remove_covers_of(const fs::path& dir, std::string_view id, std::string_view keep = {}) {
    for (const auto& kind : kKinds) {
        if (kind.extension == keep) continue;
        if (::unlink(cover_file(dir, id, kind.extension).c_str()) != 0 && errno != ENOENT) return false;
    }
    return true;
}

// The id covers of plain names were once stored under (the name without its "_"), while no other
// workshop file of the folder has that same old id: "class_1" finds "class1.png" only as long as
// there is no "class1.json" (or "class__1.json") whose cover it may be. The folder is read only
// when a cover file of the old id is there, so a miss costs a few lstat calls.
std::optional<std::string> legacy_cover_id(const AppState& state, const fs::path& dir, std::string_view name) {
    if (!is_plain_workshop_id(name) || name.find('_') == std::string_view::npos) return std::nullopt;
    std::string old(name);
    std::erase(old, '_');
    if (old.empty() || !find_cover_of(dir, old)) return std::nullopt;
    DIR* folder = ::opendir(state.workshops_dir.c_str());
    if (!folder) return std::nullopt;
    bool shared = false;
    while (dirent* entry = ::readdir(folder)) {
        std::string_view file = entry->d_name;
        if (!file.ends_with(".json")) continue;
        std::string stem(file.substr(0, file.size() - 5));
        if (stem == name || !is_plain_workshop_id(stem)) continue;
        std::erase(stem, '_');
        if (stem == old) {
            shared = true;
            break;
        }
    }
    ::closedir(folder);
    if (shared) return std::nullopt;
    return old;
}

} // namespace

std::optional<CoverFile> find_cover(const AppState& state, std::string_view workshop_id) {
    auto id = cover_id(workshop_id);
    if (!id) return std::nullopt;
    fs::path dir = covers_dir(state.workshops_dir);
    if (auto cover = find_cover_of(dir, *id)) return cover;
    if (auto old = legacy_cover_id(state, dir, *id)) return find_cover_of(dir, *old);
    return std::nullopt;
}

void delete_covers(const AppState& state, std::string_view workshop_id) {
    auto id = cover_id(workshop_id);
    if (!id) return;
    fs::path dir = covers_dir(state.workshops_dir);
    if (!remove_covers_of(dir, *id)) return;
    if (auto old = legacy_cover_id(state, dir, *id)) remove_covers_of(dir, *old);
}

std::expected<StagedCover, std::string> stage_cover(const AppState& state, std::string_view workshop_id,
                                                    std::string_view data_url) {
    constexpr std::string_view marker = ";base64,";
    std::size_t at = data_url.find(marker);
    if (at == std::string_view::npos) return std::unexpected(std::string(store_text::kCoverFormatInvalid));
    std::string_view extension = extension_for(data_url.substr(0, at));
    auto bytes = decode_base64_strict(trim(data_url.substr(at + marker.size())));
    if (!bytes) return std::unexpected(fill_template(store_text::kCoverDecodeFailed, {bytes.error()}));
    if (bytes->size() > kCoverByteLimit) return std::unexpected(std::string(store_text::kCoverTooLarge));

    auto id = cover_id(workshop_id);
    if (!id) return std::unexpected(std::string(store_text::kInvalidWorkshopId));
    fs::path target = cover_file(covers_dir(state.workshops_dir), *id, extension);
    auto staged = StagedFile::write(target, [&](int fd) { return write_all(fd, *bytes); });
    if (!staged) return std::unexpected(staged.error());
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return StagedCover{std::move(*staged), std::string(extension), std::to_string(ms.count())};
}

std::expected<void, std::string> publish_cover(const AppState& state, std::string_view workshop_id,
                                               StagedCover& staged) {
    if (auto placed = staged.file.commit(); !placed) return placed;
    fs::path dir = staged.file.target().parent_path();
    const auto id = cover_id(workshop_id); // there is one: it named the staged file
    // The other extensions go, and a cover kept under the old id of this name, which would
    // come back once this one is cleared.
    if (id && remove_covers_of(dir, *id, staged.extension)) {
        if (auto old = legacy_cover_id(state, dir, *id)) remove_covers_of(dir, *old);
    }
    return {};
}

std::expected<std::string, std::string> save_cover(const AppState& state, std::string_view workshop_id,
                                                   std::string_view data_url) {
    auto staged = stage_cover(state, workshop_id, data_url);
    if (!staged) return std::unexpected(staged.error());
    if (auto placed = publish_cover(state, workshop_id, *staged); !placed)
        return std::unexpected(placed.error());
    return staged->version;
}

} // namespace zarn
