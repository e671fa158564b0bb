#include "store/workshop_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "store/atomic_file.hpp"
#include "store/doc_json.hpp"
#include "store/new_workshop.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

std::string text_or_empty(const Json* v) {
    const std::string* s = as_str(v);
    return s ? *s : std::string();
}

// Only names whose text after the last dot is exactly "json", and not a bare ".json"; and of
// those only the files that their own name reaches (`workshop_name`): a name with a "\" in it,
// or not UTF-8, could be listed but never opened.
bool is_workshop_file_name(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "json") return false;
    const std::string_view stem = name.substr(0, dot);
    auto own = workshop_name(stem);
    return own && *own == stem;
}

std::optional<Json> read_summary(const fs::path& path) {
    auto text = read_regular_file(path);
    if (!text || !*text || (*text)->starts_with("\xEF\xBB\xBF")) return std::nullopt;
    auto doc = read_document(**text);
    if (!doc) return std::nullopt;
    // Listed under the id it is loaded and saved under (a copied file under its own name).
    use_file_name_id(*doc, path.stem().native());
    return summarize_workshop(*doc);
}

} // namespace

Json summarize_workshop(const Json& doc) {
    Json s = Json::object();
    std::uint64_t confirmed = 0;
    if (const Json* steps = get_member(doc, "steps"); steps && steps->is_array()) {
        for (const Json& step : *steps) {
            if (as_bool(get_member(step, "confirmed")) == true) ++confirmed;
        }
    }
    s["confirmedCount"] = confirmed;
    std::string id = text_or_empty(get_member(doc, "id"));
    std::string version = text_or_empty(get_member(doc, "coverVersion"));
    // The id as one path segment, so that a name with spaces, "#", "?" or Chinese still leads to
    // its own workshop (ids of letters, digits, "-" and "_" stay as they are).
    s["coverUrl"] = version.empty() ? std::string()
                                    : fill_template("/api/workshops/{}/cover?v={}",
                                                    {percent_encode(id, "-_.~"), version});
    s["id"] = id;
    s["members"] = text_or_empty(get_member(doc, "members"));
    s["reportConfirmed"] = as_bool(ptr_get(doc, "/report/confirmed")).value_or(false);
    const Json* tags = get_member(doc, "tags");
    s["tags"] = tags && tags->is_array() ? *tags : Json::array();
    s["teamName"] = text_or_empty(get_member(doc, "teamName"));
    const std::string* title = as_str(get_member(doc, "title"));
    s["title"] = title ? *title : std::string(store_text::kUntitledWorkshop);
    // A present `updatedAt` that is not a text gives "", without falling back to `createdAt`.
    const Json* updated = get_member(doc, "updatedAt");
    s["updatedAt"] = text_or_empty(updated ? updated : get_member(doc, "createdAt"));
    return s;
}

namespace {

struct Found {
    std::string key; // the full path's bytes, the cache's key
    std::int64_t stamp = 0;
    std::shared_ptr<const SummaryText> text;
};

std::shared_ptr<const SummaryText> text_of(const Json& summary) {
    return std::make_shared<const SummaryText>(
        SummaryText{summary["updatedAt"].get<std::string>(), write_document_compact(summary)});
}

// The folder's "*.json" names in the order of its listing; nothing when it cannot be listed.
std::optional<std::vector<std::string>> read_folder_names(int folder_fd) {
    int fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != ".." && is_workshop_file_name(name)) names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// The names of the open folder `folder_fd`: those kept from its last listing while its watch
// says that no workshop-file name came or went (this server's own saves of existing workshops
// only replace names), else a new listing under a new watch. Nothing when it cannot be listed.
std::shared_ptr<const std::vector<std::string>> folder_names(FolderNames& folder, int folder_fd) {
    struct stat st {};
    if (::fstat(folder_fd, &st) != 0) return nullptr;
    std::lock_guard lock(folder.mutex);
    if (folder.names && (folder.device != st.st_dev || folder.inode != st.st_ino)) folder.names = nullptr;
    if (folder.names) {
        FolderWatch::Changes changes = folder.watch->take();
        bool same = !changes.lost;
        for (const std::string& name : changes.added)
            same = same && (!is_workshop_file_name(name) || folder.known.contains(name));
        for (const std::string& name : changes.removed) same = same && !is_workshop_file_name(name);
        if (same) return folder.names;
    }
    // The watch comes first, on exactly the folder about to be listed: whatever changes after
    // it started is reported to the next scan.
    folder.names = nullptr;
    folder.known.clear();
    folder.watch = std::make_unique<FolderWatch>(fs::path("/proc/self/fd") / std::to_string(folder_fd));
    auto names = read_folder_names(folder_fd);
    ++folder.listings;
    if (!names) return nullptr;
    auto listed = std::make_shared<const std::vector<std::string>>(std::move(*names));
    // Without a watch (none left for this user) every scan lists the folder.
    if (folder.watch->active()) {
        folder.names = listed;
        folder.known.insert(listed->begin(), listed->end());
        folder.device = st.st_dev;
        folder.inode = st.st_ino;
    }
    return listed;
}

// The folder's workshop files with their stamps, in the order of the listing; nothing when the
// folder cannot be listed. Regular files only: a FIFO or device named "*.json" would hang or never
// end a read, and a link may lead out of the folder.
std::optional<std::vector<Found>> list_folder(FolderNames& folder_names_kept, const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto names = folder_names(folder_names_kept, fd);
    if (!names) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<Found> found;
    found.reserve(names->size());
    std::string prefix = folder.native();
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    for (const std::string& name : *names) {
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        found.push_back({prefix + name, file_stamp(st), nullptr});
    }
    ::close(fd);
    return found;
}

} // namespace

SummaryTexts list_workshop_texts(AppState& state) {
    ListCache& cache = state.list_cache;
    auto listed = list_folder(cache.folder, state.workshops_dir);
    if (!listed) {
        std::lock_guard lock(cache.mutex);
        cache.entries.clear();
        return {};
    }
    std::vector<Found>& found = *listed;

    // The stats are this scan's own, so a save finished before it began is always seen; only
    // the lookups hold the lock, and files are read outside it.
    std::uint64_t generation = 0;
    std::vector<std::size_t> misses;
    {
        std::lock_guard lock(cache.mutex);
        generation = ++cache.generation;
        for (std::size_t i = 0; i < found.size(); ++i) {
            auto it = cache.entries.find(std::string_view(found[i].key));
            if (it == cache.entries.end()) {
                misses.push_back(i);
                continue;
            }
            it->second.seen = generation;
            if (it->second.stamp == found[i].stamp) {
                found[i].text = it->second.text;
            } else {
                misses.push_back(i);
            }
        }
    }
    for (std::size_t i : misses) {
        Found& file = found[i];
        std::unique_lock lock(cache.mutex);
        // Another scan reading this file: take its result rather than reading it again.
        cache.loaded.wait(lock, [&] { return !cache.loading.contains(file.key); });
        if (auto it = cache.entries.find(std::string_view(file.key));
            it != cache.entries.end() && it->second.stamp == file.stamp) {
            it->second.seen = generation;
            file.text = it->second.text;
            continue;
        }
        cache.loading.insert(file.key);
        lock.unlock();
        auto summary = read_summary(fs::path(file.key));
        lock.lock();
        cache.loading.erase(file.key);
        cache.loaded.notify_all();
        if (!summary) continue; // left out; an earlier cache entry stays as it was
        file.text = text_of(*summary);
        cache.entries.insert_or_assign(
            fs::path(file.key), ListCacheEntry{file.stamp, std::move(*summary), generation, file.text});
    }
    {
        // Entries of files this scan did not see are gone, whatever else the folder holds: a file
        // put back later with its old stamp is read again.
        std::lock_guard lock(cache.mutex);
        std::erase_if(cache.entries, [&](const auto& entry) { return entry.second.seen < generation; });
    }

    SummaryTexts result;
    result.reserve(found.size());
    for (auto& file : found) {
        if (file.text) result.push_back(std::move(file.text));
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const auto& a, const auto& b) { return a->updated_at > b->updated_at; });
    return result;
}

std::vector<Json> list_workshops(AppState& state) {
    std::vector<Json> list;
    for (const auto& text : list_workshop_texts(state)) list.push_back(Json::parse(text->compact));
    return list;
}

std::string list_json_text(const SummaryTexts& list) {
    std::size_t size = 2;
    for (const auto& text : list) size += text->compact.size() + 1;
    std::string out;
    out.reserve(size);
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ',';
        out += list[i]->compact;
    }
    out += ']';
    return out;
}

void remember_saved_workshop(const AppState& state, const fs::path& file, std::int64_t stamp,
                             const Json& doc) {
    Json summary = summarize_workshop(doc);
    auto text = text_of(summary);
    ListCache& cache = state.list_cache;
    std::lock_guard lock(cache.mutex);
    cache.entries.insert_or_assign(
        file, ListCacheEntry{stamp, std::move(summary), cache.generation, std::move(text)});
}

std::expected<DefaultAndList, std::string> default_workshop_and_list(AppState& state) {
    auto list = list_workshop_texts(state);
    if (!list.empty()) {
        // Every summary has a text `id`; it may be empty (a document without one).
        std::string id = Json::parse(list.front()->compact)["id"].get<std::string>();
        // Out of descriptors is no reason to start a new workshop: say so instead.
        auto doc = load_workshop_checked(state, id);
        if (!doc) return std::unexpected(doc.error());
        if (*doc) return DefaultAndList{std::move(**doc), std::move(list)};
    }
    Json doc = new_workshop(store_text::kFirstRoundTitle, "", "");
    if (auto saved = save_workshop(state, doc); !saved) return std::unexpected(saved.error());
    // The new workshop is in the list now.
    return DefaultAndList{std::move(doc), list_workshop_texts(state)};
}

std::expected<DefaultTextAndList, std::string> default_workshop_text_and_list(AppState& state) {
    auto list = list_workshop_texts(state);
    if (!list.empty()) {
        std::string id = Json::parse(list.front()->compact)["id"].get<std::string>();
        if (auto path = workshop_path(state, id)) {
            ListCache& cache = state.list_cache;
            struct stat st {};
            const bool stamped = ::lstat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
            if (stamped) {
                std::lock_guard lock(cache.mutex);
                if (cache.active_text && cache.active_key == path->native() &&
                    cache.active_stamp == file_stamp(st))
                    return DefaultTextAndList{cache.active_text, std::move(list)};
            }
            auto doc = load_workshop_checked(state, id);
            if (!doc) return std::unexpected(doc.error());
            if (*doc) {
                auto text = std::make_shared<const std::string>(write_document_compact(**doc));
                if (stamped) {
                    // Kept under the stamp seen before the read: a change since shows as a new stamp.
                    std::lock_guard lock(cache.mutex);
                    cache.active_key = path->native();
                    cache.active_stamp = file_stamp(st);
                    cache.active_text = text;
                }
                return DefaultTextAndList{std::move(text), std::move(list)};
            }
        }
    }
    auto created = default_workshop_and_list(state);
    if (!created) return std::unexpected(created.error());
    return DefaultTextAndList{std::make_shared<const std::string>(write_document_compact(created->active)),
                              std::move(created->workshops)};
}

std::expected<Json, std::string> default_workshop(AppState& state) {
    auto both = default_workshop_and_list(state);
    if (!both) return std::unexpected(both.error());
    return std::move(both->active);
}

} // namespace zarn
