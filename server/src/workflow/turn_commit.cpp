/*
 * Runs a turn on a loaded document outside the workshop's lock, then takes the lock to compare the
 * file's stamp and save. A stale stamp leads to a fresh load and another run, with the recorded
 * model calls shared by all rounds. After three such rounds, a last one loads, runs and saves in a
 * single hold of the lock. File work goes through run_blocking, so the coroutine's own thread does
 * not wait for the disk or the lock.
 */
#include "workflow/turn_commit.hpp"

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "workflow/document_reply.hpp"

namespace zarn {

namespace {

// Rounds of turn-outside-the-lock before the last round under the lock.
constexpr int kOptimisticRounds = 3;

// Gives nothing when the id yields no path or the file cannot be read by stat; the caller treats
// that as a version that cannot be confirmed.
std::optional<FileStamp> stamp_of(const AppState& state, const std::string& id) {
    auto path = workshop_path(state, id);
    if (!path) return std::nullopt;
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) return std::nullopt;
    FileStamp s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    // The cast comes before the product so that it is computed in 64 bits: 2 s and 5 ns give
    // 2'000'000'005.
    s.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return s;
}

CommitError gone() {
    return CommitError{404, std::string(store_text::kWorkshopNotFoundShort)};
}

CommitError from_turn(TurnError e) {
    return CommitError{e.status, std::move(e.text)};
}

enum class Saved { yes, stale, failed };

struct SaveOutcome {
    // Stale is the default, so an empty SaveOutcome means that nothing was written and the turn
    // must run again.
    Saved saved = Saved::stale;
    std::string error;
    CommittedTurn committed;
};

// Saves the turn's document and puts it into the reply.
SaveOutcome save_turn(const AppState& state, Json& doc, Json reply, ReplyForm form) {
    if (form != ReplyForm::object) {
        const bool snapshot = form == ReplyForm::written_with_snapshot;
        auto written = save_and_write_reply(state, doc, std::move(reply), snapshot);
        if (!written) return SaveOutcome{Saved::failed, std::move(written.error()), CommittedTurn{}};
        return SaveOutcome{Saved::yes, {}, CommittedTurn{Json(), std::move(*written)}};
    }
    if (auto saved = save_workshop(state, doc); !saved)
        return SaveOutcome{Saved::failed, saved.error(), CommittedTurn{}};
    // The document is moved into the reply only after the save has read it. Callers must not use
    // doc afterwards.
    if (reply.is_object()) reply["workshop"] = std::move(doc);
    return SaveOutcome{Saved::yes, {}, CommittedTurn{std::move(reply), {}}};
}

// Runs the turn to its end on this thread: with replay-only calls it never waits for anything.
TurnResult run_here(const TurnApplier& apply, Json& doc, LlmCalls& calls) {
    // The coroutine gets a context of its own. run() returns once its work is done, so get() finds
    // the result ready, or rethrows what the turn threw.
    boost::asio::io_context context;
    auto result = boost::asio::co_spawn(context, apply(doc, calls), boost::asio::use_future);
    context.run();
    return result.get();
}

} // namespace

std::optional<StampedWorkshop> load_stamped_workshop(const AppState& state, const std::string& id) {
    return with_workshop_lock(state, id, [&]() -> std::optional<StampedWorkshop> {
        // The stamp is taken before the content. If the file were replaced in between, the older
        // stamp would fail the later comparison; the other order could pair old content with a new
        // stamp.
        auto stamp = stamp_of(state, id);
        auto doc = load_workshop(state, id);
        if (!doc) return std::nullopt;
        return StampedWorkshop{std::move(*doc), stamp};
    });
}

Awaitable<std::expected<CommittedTurn, CommitError>> commit_turn(const AppState& state, const std::string& id,
                                                                 std::optional<StampedWorkshop>&& loaded,
                                                                 const TurnApplier& apply, ReplyForm form) {
    // Lives outside the loop because later rounds answer from the calls that earlier rounds
    // recorded.
    RecordedLlmCalls calls(live_llm_calls());
    for (int round = 0; round < kOptimisticRounds; ++round) {
        if (!loaded) {
            auto load = [&] { return load_stamped_workshop(state, id); };
            loaded = co_await run_blocking(load);
            if (!loaded) co_return std::unexpected(gone());
        }
        StampedWorkshop current = std::move(*loaded);
        // A moved-from optional still counts as filled, so without the reset the next round would
        // skip its load and run on an emptied document.
        loaded.reset();
        TurnResult turn = co_await apply(current.doc, calls);
        if (!turn) co_return std::unexpected(from_turn(std::move(turn.error())));

        auto save = [&]() -> SaveOutcome {
            return with_workshop_lock(state, id, [&]() -> SaveOutcome {
                // Comparison and save share one hold of the lock, so no other holder can save in
                // between. The missing stamp is tested separately because two empty optionals
                // compare equal. The reply is moved only past this check, so a stale round loses
                // nothing it needs.
                if (!current.stamp || stamp_of(state, id) != current.stamp) return SaveOutcome{};
                return save_turn(state, current.doc, std::move(*turn), form);
            });
        };
        SaveOutcome outcome = co_await run_blocking(save);
        // A failed save ends the commit at once; only a stale stamp leads to another round.
        if (outcome.saved == Saved::failed)
            co_return std::unexpected(CommitError{500, std::move(outcome.error)});
        if (outcome.saved == Saved::yes) co_return std::move(outcome.committed);
    }

    // The workshop kept changing under the turn: one last round wholly under the lock.
    calls.set_replay_only(true);
    auto last = [&]() -> std::expected<CommittedTurn, CommitError> {
        return with_workshop_lock(state, id, [&]() -> std::expected<CommittedTurn, CommitError> {
            auto doc = load_workshop(state, id);
            if (!doc) return std::unexpected(gone());
            // The lock's callback is a plain function and cannot co_await, so the turn is driven
            // to its end right here. No stamp is needed, as load and save happen in the same hold.
            TurnResult turn = run_here(apply, *doc, calls);
            if (!turn) return std::unexpected(from_turn(std::move(turn.error())));
            SaveOutcome outcome = save_turn(state, *doc, std::move(*turn), form);
            if (outcome.saved == Saved::failed)
                return std::unexpected(CommitError{500, std::move(outcome.error)});
            return std::move(outcome.committed);
        });
    };
    co_return co_await run_blocking(last);
}

} // namespace zarn
