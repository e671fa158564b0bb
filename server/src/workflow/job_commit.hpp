#pragma once
// How the guidance jobs store their result: applied to a fresh load of the workshop (so nothing
// another request saved meanwhile is lost), saved, and ended with the job's one final record.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "util/json.hpp"
#include "workflow/turn_commit.hpp"

namespace zarn {

// A change that needs no model: the members the result gets besides "workshop", or the error
// text of a document it cannot change (nothing is saved then).
using JobChange = std::function<std::expected<Json, std::string>(Json& doc)>;

// Under the workshop's lock: loads it (missing: an error record with `not_found`), applies
// `change`, saves, then stores done with {"workshop", ...} or the error. Blocking.
void commit_job_change(const AppState& state, const std::string& workshop_id, std::string_view job_id,
                       std::string_view not_found, const JobChange& change);

// The workshop a job starts from: nothing, and the job's error record stored, when it is gone
// (`not_found`) or `usable` refuses its shape. Blocking.
std::optional<Json> load_for_job(const AppState& state, const std::string& workshop_id,
                                 std::string_view job_id, std::string_view not_found,
                                 bool (*usable)(const Json& doc));

// What a job makes from its first load of the workshop (asking the model, without the lock): the
// change it then applies to a fresh load.
using JobMaker = std::function<Awaitable<JobChange>(const Json& doc)>;

// A job from its load to its one final record: load_for_job, `make` from that load (released
// before the commit), then commit_job_change with the change made; an exception on the way ends
// it as kInternalError and the exception's text.
Awaitable<void> run_made_change_job(const AppState& state, const std::string& workshop_id,
                                    const std::string& job_id, std::string_view not_found,
                                    bool (*usable)(const Json& doc), const JobMaker& make);

// A change that asks the model, committed with commit_turn (`loaded` empty: a fresh load), then
// done with the applier's reply and "workshop" (and `progress` when given), or an error record
// (`not_found` for a workshop that is gone; kInternalError and the text of an exception).
Awaitable<void> commit_job_turn(const AppState& state, const std::string& workshop_id,
                                const std::string& job_id, std::string_view not_found,
                                std::optional<StampedWorkshop>&& loaded, const TurnApplier& apply,
                                std::optional<int> progress = std::nullopt);

} // namespace zarn
