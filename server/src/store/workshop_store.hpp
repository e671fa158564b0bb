#pragma once
// The workshop document store: the only code that turns a workshop id into a file name, reads
// a document from disk and writes one back. Every call reads or writes the whole file; nothing
// is kept in memory between calls. All functions block: call them through `run_blocking`.
//
//   auto doc = load_workshop(state, id);                 // nullopt: answer your own 404
//   (*doc)["title"] = "x";
//   if (auto saved = save_workshop(state, *doc); !saved) // sets doc["updatedAt"] first
//     return HttpError{500, saved.error()};
//   reply with *doc (it is exactly what was written)
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/app_state.hpp"
#include "update/update_texts.hpp"
#include "core/reply.hpp"
#include "store/atomic_file.hpp"
#include "store/keyed_locks.hpp"
#include "util/json.hpp"

namespace zarn {

// The name of a workshop: of its file ("<name>.json" in `workshops_dir`), of its own folder
// there, of its snapshot folder in `output_dir` and (through `cover_id`) of its cover. The one
// rule from an id to a path, which every route and folder follows:
// - an id that is one path component as it stands (valid UTF-8, not empty, no "/", "\" or NUL,
//   not "." or "..") is the name itself, whatever else it holds ("ws-a (1)", Chinese), so that
//   every file of the folder, a hand-made copy under any name included, is reached by its own
//   name and nothing else;
// - any other id keeps its ASCII letters, digits, "-" and "_", in order ("../ws-a" is "ws-a");
// - `kInvalidWorkshopId` when nothing is left.
// Ids of letters, digits, "-" and "_" (every id the server gives) are their own names either way.
std::expected<std::string, std::string> workshop_name(std::string_view id);

// Whether the id holds only ASCII letters, digits, "-" and "_", as every id the server gives.
bool is_plain_workshop_id(std::string_view id);

// The name of the folder a workshop of that name owns in `workshops_dir` (3d outputs). The name
// itself, unless that could be another workshop's document or a folder or file the server keeps
// there for itself: a name that ends ".json" ("ws-a.json", whose folder would be the document of
// "ws-a"), one of `kServerFileNames`, or the name of a save's temporary file. These, and such
// names followed by "~", get one "~" more ("ws-a.json~"), so no two names share a folder and
// plain ids other than the server's own names keep theirs.
std::string workshop_folder_name(std::string_view name);

// What the server keeps in the workshops folder beside the workshops: the web bundle, its
// staging folder and archive.
inline constexpr std::string_view kServerFileNames[] = {update_text::kWebDist, update_text::kStagingFolder,
                                                        update_text::kStagingArchive};

// The snapshot folder in `output_dir` of documents without an id.
inline constexpr std::string_view kUnnamedExportFolder = "default";

// The name of a workshop's snapshot and PDF folder in `output_dir`: the name itself, but
// `kUnnamedExportFolder`, and it followed by "~", get one "~" more.
std::string export_folder_name(std::string_view name);

// `output_dir` / `export_folder_name` of the workshop `id`'s name, made when missing (a failure
// shows when a copy is written there), or none when `id` names no workshop.
std::optional<std::filesystem::path> make_export_folder(const AppState& state, std::string_view id);

// The folder a workshop of `id` owns in `workshops_dir` (`workshop_folder_name` of its name), or
// `kInvalidWorkshopId`. Touches no file.
std::expected<std::filesystem::path, std::string> workshop_folder(const AppState& state, std::string_view id);

// The workshop file of the id's name (`workshop_name`) in `workshops_dir`, or
// `kInvalidWorkshopId`. Touches no file.
std::expected<std::filesystem::path, std::string> workshop_path(const AppState& state, std::string_view id);

// The stored document, whatever its JSON shape, or nothing: invalid id, missing or unreadable
// file, a link (which may lead out of the folder), invalid UTF-8, a byte-order mark, not exactly
// one JSON value (white space around it is allowed). An object is given the id of the file it
// came from (`use_file_name_id`), so saving it writes that same file.
std::optional<Json> load_workshop(const AppState& state, std::string_view id);

// `load_workshop`, except that a file that exists but cannot be opened or read because the
// process ran out of descriptors or memory is an error (the system's text: answer 500) rather
// than nothing (which callers answer 404). Also nothing for a file that is not a regular file,
// or nested deeper than `kDocumentDepthLimit`: such a file is not a workshop.
std::expected<std::optional<Json>, std::string> load_workshop_checked(const AppState& state,
                                                                      std::string_view id);

// A document is served and saved under an id that names the file it was read from (`file_id`,
// the file's name without ".json"): an object whose text `id` has another name (a copied or
// renamed file), or whose `id` is missing or not a text, gets `file_id` as its `id`, so that its
// next save writes its own file and never the workshop it was copied from. A document that is
// not an object is left as it is.
void use_file_name_id(Json& doc, std::string_view file_id);

// Writes the document to the file named by its own `id`. Sets `doc["updatedAt"]` to the
// current UTC time first (so the caller's document carries it even when a later step fails);
// on success `doc` is exactly what was written. Errors: `kMissingWorkshopId` (not an object, or
// no string `id`; `doc` unchanged), `kInvalidWorkshopId`, `kDocumentTooDeep`, or the system's
// text of a failed write, flush or rename; the earlier file stays intact in every failure.
// Saves of one workshop in this process are serialised; each writes a temporary file of its own,
// flushes it to the disk (fdatasync) and renames it over the workshop file, so a reader, a crash
// or a power cut sees either the old or the new complete document, and a save that returned
// success is on the disk.
std::expected<void, std::string> save_workshop(const AppState& state, Json& doc);

// The lock behind `with_workshop_lock`: one per workshop (by the workshops folder and the name),
// granted in the order asked for. Use `with_workshop_lock`.
KeyedLocks::Guard lock_workshop(const AppState& state, std::string_view id);

// Runs `fn()` while holding the lock of the workshop `id` (by its name) and returns what
// it returns. Every change of a stored workshop (a PATCH, a delete, a cover, a step action, a job
// storing its result) does its load, change and save inside one such call, so two writers never
// lose each other's change and a deleted workshop stays deleted. Hold it only around blocking
// store work (inside `run_blocking`), never across a `co_await` or a long engine call: run the
// engine call first, then apply its result to a fresh load under the lock. Never take a second
// workshop's lock inside `fn`.
template <class Fn> decltype(auto) with_workshop_lock(const AppState& state, std::string_view id, Fn&& fn) {
    auto lock = lock_workshop(state, id);
    return std::forward<Fn>(fn)();
}

// Removes the temporary files that saves of workshops and covers left when the process was
// killed half-way: those older than `before` (the start of this process), in the workshops
// folder and the covers folder. Run once at start, after the port is bound.
std::size_t remove_stale_save_files(const AppState& state, std::chrono::system_clock::time_point before);

// Writes `workshop-snapshot.json` (and `project-report.md` when "/report/markdown" is a string)
// into the folder of the document's name (`export_folder_name`; `kUnnamedExportFolder` when it has
// none) in `output_dir`. Each copy is written like a save (`write_export_copy`), so a failed export leaves
// the earlier copy whole. Failures are logged, never reported; the folder's path is returned in
// every case.
std::filesystem::path export_workshop_snapshot(const AppState& state, const Json& doc);

// An export copy put in place as a save is (`replace_file`: written aside, flushed, renamed): a
// failure leaves the earlier copy whole and no temporary file, and is logged on stderr with the
// copy's path. Gives whether the copy was written.
bool write_export_copy(const std::filesystem::path& target, const FillFile& fill);
bool write_export_copy(const std::filesystem::path& target, std::string_view data);

// The same export right after `save_workshop` saved `doc`, under the workshop's lock: the snapshot
// is a copy of the saved file (the document's very bytes) made by the kernel rather than the
// document written out again. Reads only the document's `id` and "/report/markdown".
std::filesystem::path export_saved_workshop_snapshot(const AppState& state, const Json& doc);

// Answer of a handler that meets a stored document whose shape it cannot work on (a step that
// is not an object, `engine` a text, ...). Nothing is saved in that case.
inline constexpr std::string_view kWorkshopShapeError = "工作坊数据结构异常，无法处理该请求";
inline HttpError workshop_shape_error() {
    return HttpError{500, std::string(kWorkshopShapeError)};
}

// A change of a stored workshop: the members the reply gets besides "workshop", or the error to
// answer with (nothing is saved then).
using WorkshopChange = std::function<std::expected<Json, HttpError>(Json& doc)>;

// Under the workshop's lock: loads it afresh (gone: 404 with `not_found`), applies `change`, saves
// it (500 with the save's text) and replies with the members `change` gave and "workshop". How
// the result of long work, made outside the lock, is stored without losing a change saved
// meanwhile.
Reply change_stored_workshop(const AppState& state, std::string_view id, std::string_view not_found,
                             const WorkshopChange& change);

} // namespace zarn
