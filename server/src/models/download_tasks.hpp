#pragma once
// The install tasks of the models: starting one (at most one runs per model), pausing it, and
// waiting for an aborted one to wind down. The progress records live in AppState::downloads,
// the task handles in AppState::download_tasks.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "models/catalog.hpp"
#include "util/json.hpp"

namespace zarn {

// Registers a fresh "downloading" record and spawns the install task on the caller's executor,
// unless a task of the model is still downloading: then nothing changes and the answer is that
// task's status. A task that was aborted but has not ended yet is waited for by the new one
// before it touches any file. Gives the status to answer.
Awaitable<std::string> start_model_install(StatePtr state, const CatalogEntry& entry,
                                           const std::string& hub_base, std::uint16_t port);

// Aborts the model's task if one is registered and turns a "downloading" record into "paused".
// Gives the aborted task's end flag (null when there was no task).
Awaitable<std::shared_ptr<std::atomic<bool>>> abort_model_task(const AppState& state, const std::string& id);

// abort_model_task, answered as {"id": id, "status": "paused"}.
Awaitable<Json> pause_model_download(const AppState& state, const std::string& id);

// Waits until `finished` is set or `limit` has passed; true when it is set.
Awaitable<bool> wait_for_task_end(std::shared_ptr<std::atomic<bool>> finished,
                                  std::chrono::milliseconds limit);

} // namespace zarn
