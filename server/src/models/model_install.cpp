/*
 * Runs one model installation from start to final record. The job picks a download route from the
 * catalog entry's source, or an override if one is set, and awaits it. Engine models go through a
 * chain of mirrors before the engine's own pull. Errors and standard exceptions end in one
 * outcome, which is written to the shared download record under its lock unless the task was
 * stopped.
 */
#include "models/model_install.hpp"

#include <exception>
#include <expected>

#include <cstdio>

#include "models/download_progress.hpp"
#include "models/engine_pull.hpp"
#include "models/file_download.hpp"
#include "models/model_texts.hpp"
#include "models/object_mirror.hpp"
#include "models/pack_downloads.hpp"
#include "models/release_mirror.hpp"
#include "ollama/engine_process.hpp"
#include "ollama/engine_status.hpp"
#include "util/text.hpp"

namespace zarn {

namespace {

// An engine model: the engine must run; then the object mirror, the release mirror and last the
// engine's own pull, each later one tried when the earlier cannot serve the model.
Awaitable<std::expected<void, std::string>> install_engine_model(const InstallJob& job,
                                                                 const InstallProgress& progress) {
    namespace t = model_text;
    const std::string& model = job.entry.ollama_model;
    auto first = co_await start_engine(job.port);
    (void)first;
    auto started = co_await start_engine(job.port);
    if (!started) {
        // Looked up only after a failed start, to tell a missing program from one that would not
        // run.
        if (!find_ollama_executable()) co_return std::unexpected(std::string(t::kNoEngineProgram));
        co_return std::unexpected(fill_template(t::kEngineStartFailed, {started.error()}));
    }
    if (progress.stopped()) co_return std::unexpected(std::string(kStoppedText));

    // There are three results: true ends the installation, false moves on quietly, and an error is
    // logged and shown as a fallback notice before moving on.
    auto mirrored = co_await install_from_object_mirror(model, progress, job.port);
    if (mirrored && *mirrored) co_return std::expected<void, std::string>{};
    // Checked before the error is handled, so a stopped task does not write a fallback notice into
    // the record.
    if (progress.stopped()) co_return std::unexpected(std::string(kStoppedText));
    if (!mirrored) {
        std::fprintf(stderr, "[models] OSS Ollama pull failed for %s, falling back: %s\n", model.c_str(),
                     mirrored.error().c_str());
        const std::string text = fill_template(t::kObjectMirrorFallback, {model});
        co_await progress.update([&](DownloadProgress& r) { r.current_file = text; });
    }

    auto released = co_await install_from_code_host_mirror(model, progress, job.port);
    if (released && *released) co_return std::expected<void, std::string>{};
    if (progress.stopped()) co_return std::unexpected(std::string(kStoppedText));
    if (!released) {
        const std::string text = fill_template(t::kCodeHostFallback, {model});
        co_await progress.update([&](DownloadProgress& r) { r.current_file = text; });
    }
    // Nothing follows this attempt, so its error becomes the job's error.
    co_return co_await pull_through_engine(model, progress, job.port);
}

Awaitable<std::expected<void, std::string>> install_road(const InstallJob& job,
                                                         const InstallProgress& progress) {
    const std::string& source = job.entry.source;
    if (source == "ollama") co_return co_await install_engine_model(job, progress);
    if (source == "qwen3-tts-pack")
        co_return co_await download_speech_pack(job.models_dir, job.hub_base, job.entry, progress);
    if (source == "flux2-klein-pack" || source == "z-image-pack")
        co_return co_await download_image_pack(job.models_dir, job.hub_base, job.entry, progress);
    // Any source not named above is treated as a hub repository.
    co_return co_await download_hub_repo(job.models_dir, job.hub_base, job.entry, progress);
}

// Empty until set, and an empty road means the normal routes are used.
InstallRoad& road_override() {
    static InstallRoad road;
    return road;
}

} // namespace

void set_install_road(InstallRoad road) {
    road_override() = std::move(road);
}

// The job is taken by value so that it lives in the coroutine frame; the routes and `progress` use
// it across suspensions.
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
    // Awaited after the handler, since C++ does not allow co_await inside a catch block.
    auto guard = co_await job.downloads->lock();
    // Checked under the lock: a pause that came first has already written "paused".
    if (stop.stop_requested()) co_return;
    auto it = guard->find(job.id);
    // The record may be gone by now, and it is not created again.
    if (it == guard->end()) co_return;
    DownloadProgress& r = it->second;
    // Reset here because the file download never clears the speed itself.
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
