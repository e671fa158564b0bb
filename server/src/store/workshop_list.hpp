#pragma once
// The workshop list: one summary per workshop file, newest `updatedAt` first. Summaries are
// cached per file in `AppState::list_cache` under the file's modification stamp, so a folder
// whose files did not change is listed from the directory alone, without opening a file.
// Blocking (the cache lock is held for the whole scan): call through `run_blocking`.
#include <expected>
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

// The newest listed workshop as a full document, or a new first workshop that is saved (the
// save's error text when that fails).
std::expected<Json, std::string> default_workshop(AppState& state);

} // namespace zarn
