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
    // Listed under the id it is loaded and saved under (a copied file under its own name, a
    // document whose id is not a text, or one that is no object at all), so the entry opens it.
    use_file_name_id(*doc, path.stem().native());
    Json summary = summarize_workshop(*doc);
    if (!doc->is_object()) summary["id"] = path.stem().native();
    return summary;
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

// The stamp of a workshop file, or `kNotAWorkshopFile`. Regular files only: a FIFO or device
// named "*.json" would hang or never end a read, and a link may lead out of the folder.
std::int64_t stamp_at(int folder_fd, const char* name) {
    struct stat st {};
    if (::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return kNotAWorkshopFile;
    return file_stamp(st);
}

// The folder's workshop files and their stamps, as one scan sees them.
struct FolderFiles {
    std::shared_ptr<const std::vector<std::string>> keys;
    std::shared_ptr<const std::vector<std::int64_t>> stamps;
};

// The files of the open folder `folder_fd` (at `path`): those kept from its last listing while
// its watch says that no workshop-file name came or went (this server's own saves of existing
// workshops only replace names), with the stamps of the files the watch reports changed taken
// anew; else a new listing under a new watch, every file stat'ed. Nothing when it cannot be listed.
std::optional<FolderFiles> folder_files(FolderNames& folder, int folder_fd, const fs::path& path) {
    struct stat st {};
    if (::fstat(folder_fd, &st) != 0) return std::nullopt;
    std::lock_guard lock(folder.mutex);
    if (folder.keys && (folder.device != st.st_dev || folder.inode != st.st_ino)) folder.keys = nullptr;
    if (folder.keys) {
        FolderWatch::Changes changes = folder.watch->take();
        bool same = !changes.lost;
        for (const std::string& name : changes.removed) same = same && !is_workshop_file_name(name);
        std::vector<std::size_t> touched;
        auto touch = [&](const std::string& name) {
            if (!is_workshop_file_name(name)) return;
            auto it = folder.index.find(name);
            if (it == folder.index.end())
                same = false;
            else
                touched.push_back(it->second);
        };
        for (const std::string& name : changes.added) touch(name);
        for (const std::string& name : changes.changed) touch(name);
        if (same) {
            if (!touched.empty()) {
                auto stamps = std::make_shared<std::vector<std::int64_t>>(*folder.stamps);
                const std::vector<std::string>& keys = *folder.keys;
                for (std::size_t at : touched) {
                    const std::string& key = keys[at];
                    (*stamps)[at] = stamp_at(folder_fd, key.c_str() + key.rfind('/') + 1);
                }
                folder.stamps = std::move(stamps);
            }
            return FolderFiles{folder.keys, folder.stamps};
        }
    }
    // The watch comes first, on exactly the folder about to be listed: whatever changes after
    // it started is reported to the next scan.
    folder.keys = nullptr;
    folder.stamps = nullptr;
    folder.index.clear();
    folder.watch = std::make_unique<FolderWatch>(fs::path("/proc/self/fd") / std::to_string(folder_fd));
    auto names = read_folder_names(folder_fd);
    ++folder.listings;
    if (!names) return std::nullopt;
    std::string prefix = path.native();
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    auto keys = std::make_shared<std::vector<std::string>>();
    auto stamps = std::make_shared<std::vector<std::int64_t>>();
    keys->reserve(names->size());
    stamps->reserve(names->size());
    for (const std::string& name : *names) {
        keys->push_back(prefix + name);
        stamps->push_back(stamp_at(folder_fd, name.c_str()));
    }
    FolderFiles files{std::move(keys), std::move(stamps)};
    // Without a watch (none left for this user) every scan lists the folder.
    if (folder.watch->active()) {
        folder.keys = files.keys;
        folder.stamps = files.stamps;
        for (std::size_t i = 0; i < names->size(); ++i) folder.index.emplace(std::move((*names)[i]), i);
        folder.device = st.st_dev;
        folder.inode = st.st_ino;
    }
    return files;
}

std::optional<FolderFiles> list_folder(FolderNames& folder_names_kept, const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto files = folder_files(folder_names_kept, fd, folder);
    ::close(fd);
    return files;
}

} // namespace

// The result of the last scan over one kept listing of the folder: what each file listed as under
// the stamp it had (null: not a workshop file, or unreadable), and the listed ones newest first
// by place (ties in the listing's order, as a full scan's stable sort leaves them).
struct ListScan {
    std::shared_ptr<const std::vector<std::string>> keys;
    std::shared_ptr<const std::vector<std::int64_t>> stamps;
    std::vector<std::shared_ptr<const SummaryText>> texts;
    std::vector<std::size_t> order;
    bool unreadable = false; // some regular file gave no summary: every scan tries it again
    // The summaries in `order`, each followed by ","; `starts[k]` is where the one at position
    // k begins. A file that moves costs two moves of one buffer, not a copy of every summary.
    std::string joined;
    std::vector<std::size_t> starts;
};

namespace {

// Whether the text at place `a` comes before the one at place `b` in the list.
bool listed_before(const ListScan& scan, std::size_t a, std::size_t b) {
    const std::string& ua = scan.texts[a]->updated_at;
    const std::string& ub = scan.texts[b]->updated_at;
    return ua != ub ? ua > ub : a < b;
}

SummaryTexts texts_in_order(const ListScan& scan) {
    SummaryTexts result;
    result.reserve(scan.order.size());
    for (std::size_t at : scan.order) result.push_back(scan.texts[at]);
    return result;
}

void join_in_order(ListScan& scan) {
    std::size_t size = 0;
    for (std::size_t at : scan.order) size += scan.texts[at]->compact.size() + 1;
    scan.joined.clear();
    scan.joined.reserve(size);
    scan.starts.clear();
    scan.starts.reserve(scan.order.size());
    for (std::size_t at : scan.order) {
        scan.starts.push_back(scan.joined.size());
        scan.joined += scan.texts[at]->compact;
        scan.joined += ',';
    }
}

// Takes the summary at list position `position` out (its text is still the one it was joined with).
void take_out(ListScan& scan, std::size_t position) {
    const std::size_t length = scan.texts[scan.order[position]]->compact.size() + 1;
    scan.joined.erase(scan.starts[position], length);
    scan.starts.erase(scan.starts.begin() + static_cast<std::ptrdiff_t>(position));
    for (std::size_t k = position; k < scan.starts.size(); ++k) scan.starts[k] -= length;
    scan.order.erase(scan.order.begin() + static_cast<std::ptrdiff_t>(position));
}

// Puts the summary of place `at` where the order wants it.
void put_in(ListScan& scan, std::size_t at) {
    auto place = std::lower_bound(scan.order.begin(), scan.order.end(), at,
                                  [&](std::size_t a, std::size_t b) { return listed_before(scan, a, b); });
    const auto position = static_cast<std::size_t>(place - scan.order.begin());
    const std::size_t offset = position < scan.starts.size() ? scan.starts[position] : scan.joined.size();
    const std::string& text = scan.texts[at]->compact;
    scan.joined.insert(offset, text.size() + 1, ',');
    std::copy(text.begin(), text.end(), scan.joined.begin() + static_cast<std::ptrdiff_t>(offset));
    for (std::size_t k = position; k < scan.starts.size(); ++k) scan.starts[k] += text.size() + 1;
    scan.starts.insert(scan.starts.begin() + static_cast<std::ptrdiff_t>(position), offset);
    scan.order.insert(place, at);
}

// `before` + the list's JSON text + `after`, in one buffer of that size.
std::string wrapped_json(const ListScan& scan, std::string_view before, std::string_view after) {
    std::string out;
    out.reserve(before.size() + scan.joined.size() + 2 + after.size());
    out += before;
    out += '[';
    out.append(scan.joined.data(), scan.joined.empty() ? 0 : scan.joined.size() - 1);
    out += ']';
    out += after;
    return out;
}

// The last scan brought up to date when it was made over the same kept listing and every file
// whose stamp moved since has its summary in the cache already (a save puts its own there):
// only those files change places. False when a full scan is needed. Under the cache's lock.
bool update_last_scan(ListCache& cache, const FolderFiles& files) {
    ListScan* last = cache.last_scan.get();
    if (!last || last->keys != files.keys || last->unreadable) return false;
    if (last->stamps == files.stamps) return true;
    const std::vector<std::string>& keys = *files.keys;
    const std::vector<std::int64_t>& stamps = *files.stamps;
    const std::vector<std::int64_t>& before = *last->stamps;
    std::vector<std::pair<std::size_t, std::shared_ptr<const SummaryText>>> moved;
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        if (stamps[i] == before[i]) continue;
        std::shared_ptr<const SummaryText> text;
        if (stamps[i] != kNotAWorkshopFile) {
            auto it = cache.entries.find(std::string_view(keys[i]));
            if (it == cache.entries.end() || it->second.stamp != stamps[i]) return false;
            text = it->second.text;
        }
        moved.emplace_back(i, std::move(text));
    }
    for (auto& [at, text] : moved) {
        if (last->texts[at]) take_out(*last, static_cast<std::size_t>(std::ranges::find(last->order, at) - last->order.begin()));
        last->texts[at] = std::move(text);
        if (last->texts[at])
            put_in(*last, at);
        else
            cache.entries.erase(std::string_view(keys[at])); // as a full scan that did not see it
    }
    last->stamps = files.stamps;
    return true;
}

// Scans the folder and gives `take(scan)`, called under the cache's lock.
template <class Take> auto scan_workshops(AppState& state, Take take) {
    ListCache& cache = state.list_cache;
    auto listed = list_folder(cache.folder, state.workshops_dir);
    if (!listed) {
        std::lock_guard lock(cache.mutex);
        cache.entries.clear();
        cache.last_scan = nullptr;
        ListScan none;
        return take(none);
    }
    {
        std::lock_guard lock(cache.mutex);
        if (update_last_scan(cache, *listed)) return take(*cache.last_scan);
    }
    const std::vector<std::string>& keys = *listed->keys;
    const std::vector<std::int64_t>& stamps = *listed->stamps;
    std::vector<std::shared_ptr<const SummaryText>> texts(keys.size());

    // The stamps are this scan's own (or the watch says they still hold), so a save finished
    // before it began is always seen; only the lookups hold the lock, and files are read outside it.
    std::uint64_t generation = 0;
    std::vector<std::size_t> misses;
    {
        std::lock_guard lock(cache.mutex);
        generation = ++cache.generation;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (stamps[i] == kNotAWorkshopFile) continue;
            auto it = cache.entries.find(std::string_view(keys[i]));
            if (it == cache.entries.end()) {
                misses.push_back(i);
                continue;
            }
            // Never lowered: a later scan that marked it must not drop it for this one.
            it->second.seen = std::max(it->second.seen, generation);
            if (it->second.stamp == stamps[i]) {
                texts[i] = it->second.text;
            } else {
                misses.push_back(i);
            }
        }
    }
    for (std::size_t i : misses) {
        const std::string& key = keys[i];
        std::unique_lock lock(cache.mutex);
        // Another scan reading this file: take its result rather than reading it again.
        cache.loaded.wait(lock, [&] { return !cache.loading.contains(key); });
        if (auto it = cache.entries.find(std::string_view(key));
            it != cache.entries.end() && it->second.stamp == stamps[i]) {
            it->second.seen = std::max(it->second.seen, generation);
            texts[i] = it->second.text;
            continue;
        }
        cache.loading.insert(key);
        lock.unlock();
        auto summary = read_summary(fs::path(key));
        lock.lock();
        cache.loading.erase(key);
        cache.loaded.notify_all();
        if (!summary) continue; // left out; an earlier cache entry stays as it was
        texts[i] = text_of(*summary);
        // Seen by every scan running now, as a save's entry is: a scan that began after this one
        // and already marked the file must not drop the entry this read puts in its place.
        cache.entries.insert_or_assign(
            fs::path(key), ListCacheEntry{stamps[i], std::move(*summary), cache.generation, texts[i]});
    }
    auto scan = std::make_shared<ListScan>();
    scan->keys = listed->keys;
    scan->stamps = listed->stamps;
    scan->texts = std::move(texts);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (scan->texts[i])
            scan->order.push_back(i);
        else if (stamps[i] != kNotAWorkshopFile)
            scan->unreadable = true;
    }
    std::sort(scan->order.begin(), scan->order.end(),
              [&](std::size_t a, std::size_t b) { return listed_before(*scan, a, b); });
    join_in_order(*scan);
    // Entries of files this scan did not see are gone, whatever else the folder holds: a file
    // put back later with its old stamp is read again.
    std::lock_guard lock(cache.mutex);
    std::erase_if(cache.entries, [&](const auto& entry) { return entry.second.seen < generation; });
    cache.last_scan = scan;
    return take(*scan);
}

} // namespace

SummaryTexts list_workshop_texts(AppState& state) {
    return scan_workshops(state, [](const ListScan& scan) { return texts_in_order(scan); });
}

std::string wrap_workshop_list(AppState& state, std::string_view before, std::string_view after) {
    return scan_workshops(state, [&](const ListScan& scan) { return wrapped_json(scan, before, after); });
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
        // A listed file that is no object is not a workshop to work in; the new one is listed
        // before it from then on (it sorts last, without a time).
        if (*doc && (*doc)->is_object()) return DefaultAndList{std::move(**doc), std::move(list)};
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
            if (*doc && (*doc)->is_object()) {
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
