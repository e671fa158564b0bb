#pragma once
// Applying a turn that asks the model to a stored workshop without holding the workshop's lock
// across the model calls and without losing a change that another request saved meanwhile.
//
// The document is loaded under the lock together with a stamp of its file; the turn runs on it
// outside the lock (its model answers are kept); under the lock again the document is saved only
// when the file still has that stamp. Otherwise the turn runs again on a fresh load, answering
// the model calls it already made from what was kept, and a last round runs wholly under the
// lock with the kept answers only (a call not made before counts as a failed model call).
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "util/json.hpp"
#include "workflow/llm_calls.hpp"
#include "workflow/step_conversation.hpp"

namespace zarn {

// What identifies one version of a workshop file: a save renames a new file into place.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

struct StampedWorkshop {
    Json doc;
    std::optional<FileStamp> stamp;
};

// Loads the workshop with the stamp of its file, taken under the workshop's lock. Nothing when
// it does not load. Blocking.
std::optional<StampedWorkshop> load_stamped_workshop(const AppState& state, const std::string& id);

// The turn applied to a document: changes it in place and gives the reply object or the error.
using TurnApplier = std::function<Awaitable<TurnResult>(Json& doc, LlmCalls& calls)>;

struct CommitError {
    int status = 500; // 404 workshop gone, 400 turn refused, 500 wrong shape or failed save
    std::string text;
};

// What a committed turn gives: the reply object with the saved document as "workshop", or (when
// asked for) that reply already written as compact JSON.
struct CommittedTurn {
    Json reply;
    std::string written;
};

// `written_with_snapshot`: written, and the workshop's snapshot exported after the save, still
// under the workshop's lock.
enum class ReplyForm { object, written, written_with_snapshot };

// Runs `apply` on `loaded` (already loaded by the caller with load_stamped_workshop; empty: a
// fresh load) and saves. `loaded` is taken over. Pass a named variable: GCC 12 must not see a
// temporary with a destructor inside the co_await.
Awaitable<std::expected<CommittedTurn, CommitError>> commit_turn(const AppState& state, const std::string& id,
                                                                 std::optional<StampedWorkshop>&& loaded,
                                                                 const TurnApplier& apply,
                                                                 ReplyForm form = ReplyForm::object);

} // namespace zarn
