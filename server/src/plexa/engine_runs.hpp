#pragma once
// Running the modelling engine on one script: the script goes to a temporary file, and two engine
// processes evaluate it at the same time, one writing the GLB scene with its PNG preview and SVG
// blueprint, the other the STL file of the script's last part. The engine is only ever a child
// process (no shell); its exit status, its diagnostics and the files it writes are all that count.
//
//   PlexaRunJob job{.engine_path = exe, .script = script, .glb_path = ..., ...};
//   auto ran = co_await run_plexa_on_thread(job);   // expected<void, text>
#include <expected>
#include <filesystem>
#include <string>

#include "core/blocking_pool.hpp"

namespace zarn {

struct PlexaRunJob {
    std::filesystem::path engine_path;
    std::string script;
    std::filesystem::path glb_path;
    std::filesystem::path stl_path;
    std::filesystem::path png_path;
    std::filesystem::path svg_path;
};

using PlexaRunResult = std::expected<void, std::string>;

// The blocking run on the blocking pool; a failure of the pool task itself is
// "Plexa 后台线程异常：{}". Keep `job` alive until it returns.
Awaitable<PlexaRunResult> run_plexa_on_thread(const PlexaRunJob& job);

// Writes the script to "zarn_plexa_<32 hex>.plexa" in the temp folder, runs both evaluations at
// once, removes the script file (on every outcome) and checks that the GLB, PNG and STL files
// exist (the SVG may be missing). The GLB run's error wins over the STL run's. Blocking.
PlexaRunResult run_plexa_script_blocking(const PlexaRunJob& job);

// The two evaluations. Each process runs at most `plexa_run_limit()` and is then ended; a
// failure gives the run's own error text. Blocking.
PlexaRunResult run_plexa_eval(const std::filesystem::path& engine, const std::filesystem::path& glb,
                              const std::filesystem::path& png, const std::filesystem::path& svg,
                              const std::filesystem::path& script);
PlexaRunResult run_plexa_stl_export(const std::filesystem::path& engine, const std::filesystem::path& stl,
                                    const std::filesystem::path& script);

} // namespace zarn
