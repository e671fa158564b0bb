#pragma once
// Cover pictures: one file per workshop in the `covers` folder beside the workshops folder,
// named by the cover id and an extension png, jpg, webp or svg. The document only keeps a
// `coverVersion` (milliseconds since the epoch, as text) that changes with every picture.
// Blocking: call through `run_blocking`.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "store/atomic_file.hpp"

namespace zarn {

inline constexpr std::size_t kCoverByteLimit = 12'582'912;

// The cover id of a workshop: its name (`workshop_name`), so that every listed entry has a cover
// of its own ("class_1" and "class1" too, and a copy's cover is never its original's). Covers of
// names with "_" were once stored without it: `find_cover` still finds such a cover under the
// old id while no other workshop file has that old id, and the next picture or clearing removes
// it. Nothing for an id without a name.
std::optional<std::string> cover_id(std::string_view workshop_id);

// `covers` in the parent of the workshops folder ("." when it has none); created on every call
// (a failure shows in the file operation that follows).
std::filesystem::path covers_dir(const std::filesystem::path& workshops_dir);

struct CoverFile {
    std::filesystem::path path;
    std::string mime;
};

// The first cover file that is a regular file (not a link), trying png, jpg, webp, svg in that
// order, under the cover id and then the old id (see `cover_id`).
std::optional<CoverFile> find_cover(const AppState& state, std::string_view workshop_id);

// Removes the workshop's cover files (under the old id too while it is the workshop's); stops
// silently at the first removal that fails.
void delete_covers(const AppState& state, std::string_view workshop_id);

// A decoded picture written aside (flushed) and not yet in place: a change that replaces a
// cover stages it, saves the document with the new `version`, and only then publishes it, so a
// failed save leaves the earlier cover in place. Dropped unpublished, the staged file goes.
struct StagedCover {
    StagedFile file;
    std::string extension;
    std::string version; // the new `coverVersion`
};

// Decodes and checks the picture of a data URL ("data:image/...;base64,..."): the extension
// comes from the header, the payload must be strict base64 of at most kCoverByteLimit bytes.
// Gives the staged picture, or the message to answer with 400. No cover changes yet.
std::expected<StagedCover, std::string> stage_cover(const AppState& state, std::string_view workshop_id,
                                                    std::string_view data_url);

// Puts the staged picture in place and removes the workshop's cover files of other extensions
// and those under its old id.
// The error is the system's text of the rename (the earlier cover then stays).
std::expected<void, std::string> publish_cover(const AppState& state, std::string_view workshop_id,
                                               StagedCover& staged);

// `stage_cover` then `publish_cover`: gives the new `coverVersion`, or the message to answer
// with 400.
std::expected<std::string, std::string> save_cover(const AppState& state, std::string_view workshop_id,
                                                   std::string_view data_url);

} // namespace zarn
