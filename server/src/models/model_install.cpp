#include "models/model_install.hpp"

#include <exception>
#include <expected>

#include "models/download_progress.hpp"
#include "util/text.hpp"

namespace zarn {

namespace {

// The installers of the model kinds come later; until then a start ends in a clear error.
Awaitable<std::expected<void, std::string>> install_road(const InstallJob& job, const InstallProgress&) {
    co_return std::unexpected(fill_template("暂不支持安装此类模型（{}）", {job.entry.source}));
}

InstallRoad& road_override() {
    static InstallRoad road;
    return road;
}

} // namespace

void set_install_road(InstallRoad road) {
    road_override() = std::move(road);
}

Awaitable<void> run_model_install_job(InstallJob job, std::stop_token stop) {
    const InstallProgress progress{job.downloads, job.id, stop};
    std::expected<void, std::string> outcome;
    try {
        if (road_override()) {
            outcome = co_await road_override()(job, progress);
        } else {
            outcome = co_await install_road(job, progress);
        }
    } catch (const std::exception& e) {
        // The record must not stay "downloading" with no task behind it.
        outcome = std::unexpected(fill_template("内部错误：{}", {e.what()}));
    }
    auto guard = co_await job.downloads->lock();
    // Checked under the lock: a pause that came first has already written "paused".
    if (stop.stop_requested()) co_return;
    auto it = guard->find(job.id);
    if (it == guard->end()) co_return;
    DownloadProgress& r = it->second;
    r.speed_bps = 0;
    if (outcome) {
        r.status = "completed";
        r.error.clear();
    } else {
        r.status = "error";
        r.error = std::move(outcome.error());
    }
}

} // namespace zarn
