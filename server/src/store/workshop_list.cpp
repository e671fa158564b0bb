#include "store/workshop_list.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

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

// Only names whose text after the last dot is exactly "json", and not a bare ".json".
bool is_workshop_file_name(std::string_view name) {
    std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "json";
}

std::optional<Json> read_summary(const fs::path& path) {
    auto text = read_regular_file(path);
    if (!text || !*text || (*text)->starts_with("\xEF\xBB\xBF")) return std::nullopt;
    auto doc = read_document(**text);
    if (!doc) return std::nullopt;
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
    s["coverUrl"] =
        version.empty() ? std::string() : fill_template("/api/workshops/{}/cover?v={}", {id, version});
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

std::vector<Json> list_workshops(AppState& state) {
    std::lock_guard lock(state.list_cache.mutex);
    auto& cache = state.list_cache.entries;
    std::vector<Json> result;
    std::set<fs::path> seen;

    if (DIR* dir = ::opendir(state.workshops_dir.c_str())) {
        int dfd = ::dirfd(dir);
        while (dirent* entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == ".." || !is_workshop_file_name(name)) continue;
            struct stat st {};
            // Only regular files: a FIFO or device named "*.json" would hang or never end a read.
            if (::fstatat(dfd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
            fs::path path = state.workshops_dir / name;
            seen.insert(path);
            std::int64_t stamp =
                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
            if (auto it = cache.find(path); it != cache.end() && it->second.stamp == stamp) {
                result.push_back(it->second.summary);
                continue;
            }
            auto summary = read_summary(path);
            if (!summary) continue; // left out; an earlier cache entry stays as it was
            cache[path] = ListCacheEntry{stamp, *summary};
            result.push_back(std::move(*summary));
        }
        ::closedir(dir);
    }

    std::erase_if(cache, [&](const auto& entry) { return !seen.contains(entry.first); });
    std::stable_sort(result.begin(), result.end(), [](const Json& a, const Json& b) {
        return a["updatedAt"].get_ref<const std::string&>() > b["updatedAt"].get_ref<const std::string&>();
    });
    return result;
}

std::expected<Json, std::string> default_workshop(AppState& state) {
    auto list = list_workshops(state);
    if (!list.empty()) {
        if (const std::string* id = as_str(get_member(list.front(), "id"))) {
            // Out of descriptors is no reason to start a new workshop: say so instead.
            auto doc = load_workshop_checked(state, *id);
            if (!doc) return std::unexpected(doc.error());
            if (*doc) return std::move(**doc);
        }
    }
    Json doc = new_workshop(store_text::kFirstRoundTitle, "", "");
    if (auto saved = save_workshop(state, doc); !saved) return std::unexpected(saved.error());
    return doc;
}

} // namespace zarn
