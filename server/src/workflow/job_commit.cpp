/*
 * Takes a background job's change to a saved workshop and a final job record. One route loads the
 * workshop, lets a maker prepare the change without the lock, and applies it to a second load
 * under the lock; the other hands an applier to `commit_turn`. Loading, saving and storing a
 * finished result run through `run_blocking`, and exceptions in both coroutines become error
 * records.
 */
#include "workflow/job_commit.hpp"

#include "store/workshop_store.hpp"
#include "workflow/job_records.hpp"

namespace zarn {

void commit_job_change(const AppState& state, const std::string& workshop_id, std::string_view job_id,
                       std::string_view not_found, const JobChange& change) {
    // Load, change and save share one hold of the lock, so no other holder can save in between.
    // The job record is stored after the lock is released.
    auto stored = with_workshop_lock(state, workshop_id, [&]() -> std::expected<Json, std::string> {
        auto doc = load_workshop(state, workshop_id);
        if (!doc) return std::unexpected(std::string(not_found));
        auto result = change(*doc);
        if (!result) return result;
        if (auto saved = save_workshop(state, *doc); !saved) return std::unexpected(saved.error());
        (*result)["workshop"] = std::move(*doc);
        return result;
    });
    if (!stored)
        put_job_error(job_id, stored.error());
    else
        put_job_done(job_id, std::move(*stored));
}

// An empty return means the error record is already stored, so the caller must simply stop and not
// store another.
std::optional<Json> load_for_job(const AppState& state, const std::string& workshop_id,
                                 std::string_view job_id, std::string_view not_found,
                                 bool (*usable)(const Json& doc)) {
    std::optional<Json> doc = load_workshop(state, workshop_id);
    if (!doc) {
        put_job_error(job_id, not_found);
    } else if (!usable(*doc)) {
        put_job_error(job_id, kWorkshopShapeError);
        doc.reset();
    }
    return doc;
}

// The reference parameters are not copied into the coroutine, so the caller must keep them alive
// until it has finished.
Awaitable<void> run_made_change_job(const AppState& state, const std::string& workshop_id,
                                    const std::string& job_id, std::string_view not_found,
                                    bool (*usable)(const Json& doc), const JobMaker& make) {
    try {
        auto load = [&] { return load_for_job(state, workshop_id, job_id, not_found, usable); };
        std::optional<Json> doc = co_await run_blocking(load);
        if (!doc) co_return;
        const JobChange change = co_await make(*doc);
        // Frees the first copy before the commit loads its own. The change returned by `make` must
        // therefore own its data and hold no reference into `doc`.
        doc.reset();
        auto store = [&] { commit_job_change(state, workshop_id, job_id, not_found, change); };
        co_await run_blocking(store);
    } catch (const std::exception& e) {
        put_job_error(job_id, std::string(kInternalError) + e.what());
    }
}

Awaitable<void> commit_job_turn(const AppState& state, const std::string& workshop_id,
                                const std::string& job_id, std::string_view not_found,
                                std::optional<StampedWorkshop>&& loaded, const TurnApplier& apply,
                                std::optional<int> progress) {
    try {
        auto committed = co_await commit_turn(state, workshop_id, std::move(loaded), apply);
        if (!committed) {
            // Only status 404 is reworded with the job's own text; other failures keep the text
            // they came with.
            put_job_error(job_id,
                          committed.error().status == 404 ? std::string(not_found) : committed.error().text);
            co_return;
        }
        auto finish = [&] { put_job_done(job_id, std::move(committed->reply), progress); };
        co_await run_blocking(finish);
    } catch (const std::exception& e) {
        // Stored directly, because `co_await` is not allowed inside a catch handler.
        put_job_error(job_id, std::string(kInternalError) + e.what());
    }
}

} // namespace zarn
