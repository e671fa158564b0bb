#pragma once
// The workshop list: one summary per workshop file, newest `updatedAt` first. Summaries are
// cached per file in `AppState::list_cache` under the file's modification stamp, so a folder
// whose files did not change is listed from the directory and its stats alone, without opening
// a file; a save puts its own summary in. Scans run side by side (the cache lock is held only
// for look-ups), and two scans that need the same file share one read of it.
// Blocking: call through `run_blocking`.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "util/json.hpp"

namespace zarn {

// The summary of one document: confirmedCount, coverUrl, id, members, reportConfirmed, tags,
// teamName, title, updatedAt (fallback values for a document of another shape).
Json summarize_workshop(const Json& doc);

// Never fails: files that cannot be read or parsed are left out, an unreadable folder lists
// as empty.
std::vector<Json> list_workshops(AppState& state);

// The same list as the texts a reply carries (no JSON is copied): newest first.
using SummaryTexts = std::vector<std::shared_ptr<const SummaryText>>;
SummaryTexts list_workshop_texts(AppState& state);
// "[" + the compact summaries joined by "," + "]": exactly `dump_json` of the list.
std::string list_json_text(const SummaryTexts& list);
// `before` + `list_json_text` of the list + `after`, from one scan, in one buffer: the text is
// kept between scans and only the files whose stamps moved change places in it, so the list a
// PATCH answers with costs no copy of each summary of the files that did not change.
std::string wrap_workshop_list(AppState& state, std::string_view before, std::string_view after);


// The newest listed workshop as a full document, or a new first workshop that is saved (the
// save's error text when that fails).
std::expected<Json, std::string> default_workshop(AppState& state);

// `default_workshop` and the list after it, from one scan when no workshop had to be created.
struct DefaultAndList {
    Json active;
    SummaryTexts workshops;
};
std::expected<DefaultAndList, std::string> default_workshop_and_list(AppState& state);

// The same for the list route: the default workshop as its compact JSON text. An unchanged
// newest file (same stamp) is answered from the text kept of its last read.
struct DefaultTextAndList {
    std::shared_ptr<const std::string> active;
    SummaryTexts workshops;
};
std::expected<DefaultTextAndList, std::string> default_workshop_text_and_list(AppState& state);

// Called by a successful save: the list's entry of `file` becomes the summary of the document
// as written, under the stamp of the file it wrote (nanoseconds), so the next list reads nothing.
void remember_saved_workshop(const AppState& state, const std::filesystem::path& file, std::int64_t stamp,
                             const Json& doc);

} // namespace zarn
