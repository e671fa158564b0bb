/*
 * Turns workshop ids into file and folder names, reads and writes the workshop documents, and
 * places export copies in the output folder. Paths start from `workshop_name`, so ids that give
 * one name share one file and one workshop lock. A change runs under the workshop lock: load,
 * edit, then `save_workshop`, which takes a second lock on the file's path, stages the text,
 * commits it and hands the new summary to the workshop list. Exports are written the same staged
 * way, but their failures are logged instead of ending the request.
 */
#include "store/workshop_store.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <functional>
#include <mutex>
#include <system_error>

#include "platform/env.hpp"
#include "platform/process.hpp"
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
    // One set for the whole process, made on first use; a set per call would let two saves of one
    // file run together.
    static KeyedLocks locks;
    return locks;
}

} // namespace

KeyedLocks::Guard lock_workshop(const AppState& state, std::string_view id) {
    // A separate set from the save locks: a change holds this one while its save takes the other.
    static KeyedLocks locks;
    // Built from the name, not the raw id: "../ws-a" and "ws-a" both lock "<folder>/ws-a". An id
    // without a name locks "<folder>/", so such ids wait for each other but for no workshop.
    std::string key = state.workshops_dir.native();
    key += '/';
    key += workshop_name(id).value_or(std::string());
    return locks.lock(std::move(key));
}

namespace {

bool is_id_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
}

// Tests single bytes, so each byte of a non-ASCII character is dropped: "a/b c" gives "abc", and
// an id of only Chinese characters gives an empty text.
std::string reduce_workshop_id(std::string_view id) {
    std::string out;
    for (char c : id) {
        if (is_id_char(c)) out += c;
    }
    return out;
}

// One component of a path as it stands: nothing in it can name another folder.
bool is_single_component(std::string_view id) {
    // The length 3 is given because the set holds a NUL, at which a plain literal would end.
    return !id.empty() && id != "." && id != ".." &&
           id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos && is_valid_utf8(id);
}

} // namespace

bool is_plain_workshop_id(std::string_view id) {
    // True for an empty id as well, which `workshop_name` refuses.
    return std::all_of(id.begin(), id.end(), is_id_char);
}

std::expected<std::string, std::string> workshop_name(std::string_view id) {
    if (is_single_component(id)) return std::string(id);
    std::string reduced = reduce_workshop_id(id);
    if (reduced.empty()) return std::unexpected(std::string(store_text::kInvalidWorkshopId));
    return reduced;
}

namespace {

// `name`, or `name` + "~" when it, without the "~" it ends with, is `taken`: no name that is
// taken is ever a folder, and no two names share one.
template <class Taken> std::string folder_beside(std::string_view name, Taken taken) {
    // The trailing "~" signs are ignored for the test but kept in the result: "ws-a.json" becomes
    // "ws-a.json~" and "ws-a.json~" becomes "ws-a.json~~". Testing the name as it stands would
    // leave the second unchanged, and both would share a folder.
    std::string_view base = name;
    while (base.ends_with('~')) base.remove_suffix(1);
    std::string folder(name);
    if (taken(base)) folder += '~';
    return folder;
}

} // namespace

std::string workshop_folder_name(std::string_view name) {
    return folder_beside(name, [](std::string_view base) {
        return base.ends_with(".json") || is_staged_file_name(base) ||
               std::ranges::find(kServerFileNames, base) != std::end(kServerFileNames);
    });
}

std::string export_folder_name(std::string_view name) {
    return folder_beside(name, [](std::string_view base) { return base == kUnnamedExportFolder; });
}

std::optional<fs::path> make_export_folder(const AppState& state, std::string_view id) {
    auto name = workshop_name(id);
    if (!name) return std::nullopt;
    fs::path folder = state.output_dir / export_folder_name(*name);
    std::error_code ec;
    // The error code is dropped, so the path comes back even when the folder could not be made.
    fs::create_directories(folder, ec);
    return folder;
}

std::expected<fs::path, std::string> workshop_folder(const AppState& state, std::string_view id) {
    auto name = workshop_name(id);
    if (!name) return std::unexpected(name.error());
    return state.workshops_dir / workshop_folder_name(*name);
}

std::expected<fs::path, std::string> workshop_path(const AppState& state, std::string_view id) {
    auto name = workshop_name(id);
    if (!name) return std::unexpected(name.error());
    return state.workshops_dir / (*name + ".json");
}

std::expected<std::optional<Json>, std::string> load_workshop_checked(const AppState& state,
                                                                      std::string_view id) {
    auto path = workshop_path(state, id);
    // An id without a name is an empty success, not an error, so callers treat it like a missing
    // file.
    if (!path) return std::nullopt;
    auto text = read_regular_file(*path);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::nullopt;
    // A byte-order mark is not JSON white space: such a file is not a workshop.
    if ((*text)->starts_with("\xEF\xBB\xBF")) return std::nullopt;
    auto doc = read_document(**text);
    // The stem is the name the id was resolved to: asked for "../ws-a", the document gets "ws-a",
    // not the raw id.
    if (doc) use_file_name_id(*doc, path->stem().native());
    return doc;
}

void use_file_name_id(Json& doc, std::string_view file_id) {
    if (!doc.is_object()) return;
    const std::string* id = as_str(get_member(doc, "id"));
    if (id) {
        // Names are compared, not raw texts: an `id` of "a/b" in the file "ab.json" stays, since a
        // save of it goes to "ab.json" anyway.
        auto name = workshop_name(*id);
        if (name && *name == file_id) return;
    }
    doc["id"] = std::string(file_id);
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

    // Held until the list has the new summary. Released after the commit, an earlier save could
    // put its older summary over that of a later one.
    auto lock = save_locks().lock(path->native());
    auto staged = StagedFile::write(*path, [&](int fd) { return write_document_to_fd(fd, doc); });
    if (!staged) return std::unexpected(staged.error());
    // A failed commit returns before the list is told, so its entry still describes the earlier
    // file.
    if (auto placed = staged->commit(); !placed) return placed;
    // Under the stamp of the file this save wrote, wherever the folder's path leads by now.
    remember_saved_workshop(state, *path, staged->stamp(), doc);
    return {};
}

std::size_t remove_stale_save_files(const AppState& state, std::chrono::system_clock::time_point before) {
    std::size_t removed = remove_stale_staged_files(state.workshops_dir, before);
    // The covers folder lies beside the workshops folder, not in it; when the path has no parent,
    // it is looked for in the current directory.
    auto parent = parent_or_none(state.workshops_dir);
    removed += remove_stale_staged_files((parent ? *parent : fs::path(".")) / "covers", before);
    return removed;
}

namespace {

// The export folder of the document (made), and its report written beside the snapshot.
fs::path snapshot_folder(const AppState& state, const Json& doc) {
    // A missing `id`, one that is not a text and one that gives no name all end in the unnamed
    // folder.
    if (const std::string* id = as_str(get_member(doc, "id")))
        if (auto folder = make_export_folder(state, *id)) return *folder;
    fs::path folder = state.output_dir / kUnnamedExportFolder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
}

// Without a report text nothing is written, and a report exported earlier stays in the folder.
void export_report(const fs::path& folder, const Json& doc) {
    if (const std::string* markdown = as_str(ptr_get(doc, "/report/markdown")))
        write_export_copy(folder / "project-report.md", *markdown);
}

// Copies the open file `from` into `to` from its start, as the kernel moves the bytes.
std::expected<void, std::string> copy_fd(int from, int to) {
    // `sendfile` reads at `at` and advances it by the bytes moved, so short copies and interrupted
    // calls resume at the right place. Each call moves at most 1 GiB; a 1.5 GiB file needs at
    // least two, then one that returns 0 at its end.
    off_t at = 0;
    for (;;) {
        ssize_t n = ::sendfile(to, from, &at, std::size_t{1} << 30);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(os_error_text(errno));
        if (n == 0) return {};
    }
}

constexpr std::string_view kSnapshotFile = "workshop-snapshot.json";
constexpr std::string_view kExportFailedLine = "[export] 导出副本未写入 {}: {}\n";

} // namespace

bool write_export_copy(const fs::path& target, const FillFile& fill) {
    auto placed = replace_file(target, fill);
    if (!placed) {
        // A path may hold any bytes, so it is made valid UTF-8 before it goes into the log line.
        const std::string line = fill_template(kExportFailedLine, {to_valid_utf8(target.native()), placed.error()});
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    return placed.has_value();
}

bool write_export_copy(const fs::path& target, std::string_view data) {
    return write_export_copy(target, [&](int fd) { return write_all(fd, data); });
}

fs::path export_workshop_snapshot(const AppState& state, const Json& doc) {
    const fs::path folder = snapshot_folder(state, doc);
    write_export_copy(folder / kSnapshotFile, [&](int fd) { return write_document_to_fd(fd, doc); });
    export_report(folder, doc);
    return folder;
}

fs::path export_saved_workshop_snapshot(const AppState& state, const Json& doc) {
    const std::string* id = as_str(get_member(doc, "id"));
    auto saved = id ? workshop_path(state, *id) : std::unexpected(std::string());
    // Without a saved file to name, the document is written out from memory instead.
    if (!saved) return export_workshop_snapshot(state, doc);
    const fs::path folder = snapshot_folder(state, doc);
    write_export_copy(folder / kSnapshotFile, [&](int fd) -> std::expected<void, std::string> {
        // The saved file, not a link put in its place: under the workshop's lock it is the save's.
        int from = ::open(saved->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        // Returned from the fill function, this error makes the copy fail and be logged; the
        // report is still tried afterwards.
        if (from < 0) return std::unexpected(os_error_text(errno));
        auto copied = copy_fd(from, fd);
        ::close(from);
        return copied;
    });
    export_report(folder, doc);
    return folder;
}

Reply change_stored_workshop(const AppState& state, std::string_view id, std::string_view not_found,
                             const WorkshopChange& change) {
    return with_workshop_lock(state, id, [&]() -> Reply {
        std::optional<Json> doc = load_workshop(state, id);
        if (!doc) return error_reply_str(404, not_found);
        // `change` edits the loaded copy in place. On its error that copy is dropped unsaved, so
        // half-made edits never reach the disk.
        std::expected<Json, HttpError> reply = change(*doc);
        if (!reply) return std::move(reply.error());
        if (auto saved = save_workshop(state, *doc); !saved) return error_reply(500, saved.error());
        (*reply)["workshop"] = std::move(*doc);
        // The document is moved in after the save, so the reply carries the new `updatedAt`, and a
        // "workshop" member set by `change` is replaced.
        return json_reply(*reply);
    });
}

} // namespace zarn
