/*
 * Runs model installs as detached coroutines and keeps two shared maps in step, the task handles
 * and the progress records. A start writes a fresh record, spawns the task and registers its
 * handle; an abort requests the stop, removes the handle and gives back the end flag for the
 * caller to wait on. Where both maps are held at once, the task map is locked first.
 */
#include "models/download_tasks.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "models/model_install.hpp"
#include "models/model_texts.hpp"

namespace zarn {

namespace asio = boost::asio;

namespace {

// The end flag is a plain atomic that cannot wake a coroutine, so waiters look at it again after
// this pause.
constexpr auto kTaskPoll = std::chrono::milliseconds(10);

// Sets the flag from its destructor, so an early co_return or an exception marks the end too. The
// flag is shared because it must outlive a handle already erased from the map.
struct MarkFinished {
    std::shared_ptr<std::atomic<bool>> flag;
    ~MarkFinished() { flag->store(true); }
};

Awaitable<void> install_task(InstallJob job, std::stop_token stop,
                             std::shared_ptr<std::atomic<bool>> finished,
                             std::shared_ptr<std::atomic<bool>> previous) {
    MarkFinished mark{std::move(finished)};
    // The aborted task of the same model may still be finishing its last chunk: the two never
    // write the same files at once.
    if (previous) {
        auto executor = co_await asio::this_coro::executor;
        asio::steady_timer timer(executor);
        // The task's own stop also ends the wait, so a start that is paused again does not stay
        // here for its predecessor.
        while (!previous->load() && !stop.stop_requested()) {
            timer.expires_after(kTaskPoll);
            co_await timer.async_wait(asio::use_awaitable);
        }
    }
    if (stop.stop_requested()) co_return;
    co_await run_model_install_job(std::move(job), stop);
}

} // namespace

Awaitable<std::string> start_model_install(StatePtr state, const CatalogEntry& entry,
                                           const std::string& hub_base, std::uint16_t port) {
    // The task map stays locked for the whole start, so that two starts or a start and a pause
    // never interleave; the progress map is taken inside it, which no one does the other way.
    auto tasks = co_await state->download_tasks->lock();
    // Stays null unless a task of this model is still running. A running task that was asked to
    // stop, or whose record no longer says "downloading", becomes the one to wait for.
    std::shared_ptr<std::atomic<bool>> previous;
    if (auto it = tasks->find(entry.id); it != tasks->end() && it->second.running()) {
        if (!it->second.stop.stop_requested()) {
            // This guard lives only inside the block, so the progress map is free again when the
            // fresh record is written.
            auto downloads = co_await state->downloads->lock();
            auto record = downloads->find(entry.id);
            if (record != downloads->end() && record->second.status == "downloading") co_return "downloading";
        }
        previous = it->second.finished;
    }
    {
        // The whole record is replaced, so bytes and speed of an earlier attempt do not carry
        // over. It must exist before the task runs, since InstallProgress::update skips a missing
        // record.
        auto downloads = co_await state->downloads->lock();
        DownloadProgress fresh;
        fresh.status = "downloading";
        fresh.current_file = std::string(model_text::kPreparing);
        fresh.total_bytes = entry.size_bytes;
        (*downloads)[entry.id] = std::move(fresh);
    }
    TaskHandle handle;
    InstallJob job{state->downloads, entry.id, state->models_dir, hub_base, entry, port};
    auto executor = co_await asio::this_coro::executor;
    // The stop token and the end flag are taken from the handle before it is moved into the map.
    asio::co_spawn(executor, install_task(std::move(job), handle.stop.get_token(), handle.finished, previous),
                   asio::detached);
    (*tasks)[entry.id] = std::move(handle);
    co_return "downloading";
}

Awaitable<std::shared_ptr<std::atomic<bool>>> abort_model_task(const AppState& state, const std::string& id) {
    std::shared_ptr<std::atomic<bool>> finished;
    {
        auto tasks = co_await state.download_tasks->lock();
        if (auto it = tasks->find(id); it != tasks->end()) {
            it->second.abort();
            // Copied before the erase, which destroys the handle and its share of the flag.
            finished = it->second.finished;
            tasks->erase(it);
        }
    }
    {
        auto downloads = co_await state.downloads->lock();
        // Only "downloading" is changed, so a record that already reached another status keeps it.
        if (auto it = downloads->find(id); it != downloads->end() && it->second.status == "downloading") {
            it->second.status = "paused";
            it->second.speed_bps = 0;
        }
    }
    co_return finished;
}

Awaitable<Json> pause_model_download(const AppState& state, const std::string& id) {
    auto finished = co_await abort_model_task(state, id);
    (void)finished;
    co_return Json{{"id", id}, {"status", "paused"}};
}

Awaitable<bool> wait_for_task_end(std::shared_ptr<std::atomic<bool>> finished,
                                  std::chrono::milliseconds limit) {
    if (!finished) co_return true;
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The flag is read before the deadline: with a limit of 0, a set flag still gives true and an
    // unset one gives false without sleeping.
    while (!finished->load()) {
        if (std::chrono::steady_clock::now() >= deadline) co_return false;
        timer.expires_after(kTaskPoll);
        co_await timer.async_wait(asio::use_awaitable);
    }
    co_return true;
}

} // namespace zarn
