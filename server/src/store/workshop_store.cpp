#include "store/workshop_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <system_error>

#include "platform/env.hpp"
#include "store/atomic_file.hpp"
#include "store/doc_json.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_list.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// Saves of one file wait for each other, so two saves in this process never interleave; saves
// of different files never wait for each other.
KeyedLocks& save_locks() {
    static KeyedLocks locks;
    return locks;
}

} // namespace

KeyedLocks::Guard lock_workshop(const AppState& state, std::string_view id) {
    // A separate set from the save locks: a change holds this one while its save takes the other.
    static KeyedLocks locks;
    std::string key = state.workshops_dir.native();
    key += '/';
    key += workshop_name(id).value_or(std::string());
    return locks.lock(std::move(key));
}

namespace {

bool is_id_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
}

std::string reduce_workshop_id(std::string_view id) {
    std::string out;
    for (char c : id) {
        if (is_id_char(c)) out += c;
    }
    return out;
}

// One component of a path as it stands: nothing in it can name another folder.
bool is_single_component(std::string_view id) {
    return !id.empty() && id != "." && id != ".." &&
           id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos && is_valid_utf8(id);
}

} // namespace

bool is_plain_workshop_id(std::string_view id) {
    return std::all_of(id.begin(), id.end(), is_id_char);
}

std::expected<std::string, std::string> workshop_name(std::string_view id) {
    if (is_single_component(id)) return std::string(id);
    std::string reduced = reduce_workshop_id(id);
    if (reduced.empty()) return std::unexpected(std::string(store_text::kInvalidWorkshopId));
    return reduced;
}

std::expected<fs::path, std::string> workshop_path(const AppState& state, std::string_view id) {
    auto name = workshop_name(id);
    if (!name) return std::unexpected(name.error());
    return state.workshops_dir / (*name + ".json");
}

std::expected<std::optional<Json>, std::string> load_workshop_checked(const AppState& state,
                                                                      std::string_view id) {
    auto path = workshop_path(state, id);
    if (!path) return std::nullopt;
    auto text = read_regular_file(*path);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::nullopt;
    // A byte-order mark is not JSON white space: such a file is not a workshop.
    if ((*text)->starts_with("\xEF\xBB\xBF")) return std::nullopt;
    auto doc = read_document(**text);
    if (doc) use_file_name_id(*doc, path->stem().native());
    return doc;
}

void use_file_name_id(Json& doc, std::string_view file_id) {
    const std::string* id = as_str(get_member(doc, "id"));
    if (!id) return;
    auto name = workshop_name(*id);
    if (!name || *name != file_id) doc["id"] = std::string(file_id);
}

std::optional<Json> load_workshop(const AppState& state, std::string_view id) {
    auto doc = load_workshop_checked(state, id);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

std::expected<void, std::string> save_workshop(const AppState& state, Json& doc) {
    const std::string* id = as_str(get_member(doc, "id"));
    if (!id) return std::unexpected(std::string(store_text::kMissingWorkshopId));
    doc["updatedAt"] = rfc3339_now();
    auto path = workshop_path(state, *id);
    if (!path) return std::unexpected(path.error());

    auto lock = save_locks().lock(path->native());
    auto staged = StagedFile::write(*path, [&](int fd) { return write_document_to_fd(fd, doc); });
    if (!staged) return std::unexpected(staged.error());
    if (auto placed = staged->commit(); !placed) return placed;
    // Under the stamp of the file this save wrote, wherever the folder's path leads by now.
    remember_saved_workshop(state, *path, staged->stamp(), doc);
    return {};
}

std::size_t remove_stale_save_files(const AppState& state, std::chrono::system_clock::time_point before) {
    std::size_t removed = remove_stale_staged_files(state.workshops_dir, before);
    auto parent = parent_or_none(state.workshops_dir);
    removed += remove_stale_staged_files((parent ? *parent : fs::path(".")) / "covers", before);
    return removed;
}

namespace {

// The export folder of the document (made), and its report written beside the snapshot.
fs::path snapshot_folder(const AppState& state, const Json& doc) {
    std::string name = "default";
    if (const std::string* id = as_str(get_member(doc, "id"))) name = workshop_name(*id).value_or(name);
    fs::path folder = state.output_dir / name;
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
}

void export_report(const fs::path& folder, const Json& doc) {
    if (const std::string* markdown = as_str(ptr_get(doc, "/report/markdown"))) {
        (void)write_file(folder / "project-report.md", *markdown);
    }
}

} // namespace

fs::path export_workshop_snapshot(const AppState& state, const Json& doc) {
    const fs::path folder = snapshot_folder(state, doc);
    // A plain write: the snapshot is an export, not the document itself.
    int fd =
        ::open((folder / "workshop-snapshot.json").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)write_document_to_fd(fd, doc);
        ::close(fd);
    }
    export_report(folder, doc);
    return folder;
}

fs::path export_saved_workshop_snapshot(const AppState& state, const Json& doc) {
    const std::string* id = as_str(get_member(doc, "id"));
    auto saved = id ? workshop_path(state, *id) : std::unexpected(std::string());
    if (!saved) return export_workshop_snapshot(state, doc);
    const fs::path folder = snapshot_folder(state, doc);
    std::error_code ec;
    fs::copy_file(*saved, folder / "workshop-snapshot.json", fs::copy_options::overwrite_existing, ec);
    export_report(folder, doc);
    return folder;
}

Reply change_stored_workshop(const AppState& state, std::string_view id, std::string_view not_found,
                             const WorkshopChange& change) {
    return with_workshop_lock(state, id, [&]() -> Reply {
        std::optional<Json> doc = load_workshop(state, id);
        if (!doc) return error_reply_str(404, not_found);
        std::expected<Json, HttpError> reply = change(*doc);
        if (!reply) return std::move(reply.error());
        if (auto saved = save_workshop(state, *doc); !saved) return error_reply(500, saved.error());
        (*reply)["workshop"] = std::move(*doc);
        return json_reply(*reply);
    });
}

} // namespace zarn
