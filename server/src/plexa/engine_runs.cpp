/*
 * Runs an external program twice on one script and folds the ways this can fail into a single
 * error text. The awaitable entry moves the work to the blocking pool; there the script is
 * written, the STL run started on a second thread, the GLB run done on the current one, and the
 * results read after the join. Both runs read the same script file, so it has to outlast the join.
 * A shared starter gives both processes the same pipes, process group and time limit.
 */
#include "plexa/engine_runs.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/env.hpp"
#include "platform/process.hpp"
#include "plexa/plexa_settings.hpp"
#include "plexa/plexa_texts.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

std::string decoded_trimmed(std::string_view bytes) {
    return std::string(trim(to_valid_utf8(bytes)));
}

// The limit travels with the output so that a timeout message shows the value this run had,
// without reading the setting again.
struct EngineRun {
    std::expected<ProcessOutput, std::string> output;
    std::chrono::milliseconds limit;
};

EngineRun run_engine(const fs::path& engine, std::vector<std::string> args) {
    SpawnOptions options;
    options.program = engine;
    options.args = std::move(args);
    // An engine that reads its input meets the end of it at once instead of waiting.
    options.stdin_mode = Stdio::null;
    options.stdout_mode = Stdio::pipe;
    options.stderr_mode = Stdio::pipe;
    // Its own group, so that a run past its limit is ended with everything it started.
    options.group = ProcessGroup::own_group;
    const auto limit = plexa_run_limit();
    return {run_process(std::move(options), {}, limit), limit};
}

// The exit code as the messages show it; a process ended by a signal has none.
std::string exit_code_text(const ExitStatus& status) {
    if (status.code) return std::to_string(*status.code);
    // Gives "signal 9" for a killed process; 0 appears when neither a code nor a signal is known.
    return fmt::format("signal {}", status.signal.value_or(0));
}

std::string limit_text(std::chrono::milliseconds limit) {
    return fmt::format("plexa did not finish within {:.1f} s and was stopped",
                       static_cast<double>(limit.count()) / 1000.0);
}

bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

} // namespace

PlexaRunResult run_plexa_eval(const fs::path& engine, const fs::path& glb, const fs::path& png,
                              const fs::path& svg, const fs::path& script) {
    EngineRun run =
        run_engine(engine, {"eval", "--no-strict", "--scene", "--out", glb.string(), "--render", png.string(),
                            "--size", "640", "--view", "quad", "--draw", svg.string(), script.string()});
    if (!run.output) return std::unexpected(fill_template(plexa_text::kCliStartFailed, {run.output.error()}));
    const ProcessOutput& out = *run.output;
    // Tested before the status, so that a run stopped at its limit is reported as a timeout and
    // not as a failure of the script.
    if (out.timed_out)
        return std::unexpected(fill_template(plexa_text::kCliStartFailed, {limit_text(run.limit)}));
    if (out.status.success()) return {};
    std::string detail = decoded_trimmed(out.stderr_text);
    // Standard output is the second choice, used when the error stream holds nothing but white
    // space.
    if (detail.empty()) detail = decoded_trimmed(out.stdout_text);
    return std::unexpected(fill_template(plexa_text::kScriptFailed, {exit_code_text(out.status), detail}));
}

PlexaRunResult run_plexa_stl_export(const fs::path& engine, const fs::path& stl, const fs::path& script) {
    EngineRun run = run_engine(engine, {"eval", "--no-strict", "--out", stl.string(), script.string()});
    if (!run.output) return std::unexpected(fill_template(plexa_text::kStlStartFailed, {run.output.error()}));
    const ProcessOutput& out = *run.output;
    if (out.timed_out)
        return std::unexpected(fill_template(plexa_text::kStlStartFailed, {limit_text(run.limit)}));
    if (out.status.success()) return {};
    return std::unexpected(fill_template(plexa_text::kStlFailed,
                                         {exit_code_text(out.status), decoded_trimmed(out.stderr_text)}));
}

PlexaRunResult run_plexa_script_blocking(const PlexaRunJob& job) {
    const fs::path script = temp_folder() / ("zarn_plexa_" + uuid_v4_simple() + ".plexa");
    // Declared before the file is written, so that a partly written script is removed too. It
    // holds a reference, so `script` must be declared before it and thus destroyed after it. The
    // error_code form keeps the destructor from throwing.
    struct RemoveScript {
        const fs::path& path;
        ~RemoveScript() {
            std::error_code ec;
            fs::remove(path, ec);
        }
    } remove_script{script};
    if (auto written = write_file(script, job.script); !written)
        return std::unexpected(fill_template(plexa_text::kScriptWriteFailed, {written.error()}));

    // The STL run gets a thread of its own; the GLB run uses this one.
    std::optional<PlexaRunResult> stl;
    std::thread stl_thread;
    try {
        stl_thread = std::thread([&] {
            // An exception that left the thread's function would end the whole server through
            // std::terminate, so it becomes an error text.
            try {
                stl = run_plexa_stl_export(job.engine_path, job.stl_path, script);
            } catch (...) {
                stl = std::unexpected(std::string(plexa_text::kStlThreadFailed));
            }
        });
    } catch (const std::system_error& e) {
        return std::unexpected(fill_template(plexa_text::kThreadFailed, {e.what()}));
    }
    // Preset to an error, which stays in place if the run below throws. That exception is
    // swallowed because leaving before join() would destroy a running std::thread, which also
    // calls std::terminate.
    PlexaRunResult glb = std::unexpected(std::string(plexa_text::kGlbThreadFailed));
    try {
        glb = run_plexa_eval(job.engine_path, job.glb_path, job.png_path, job.svg_path, script);
    } catch (...) {
    }
    stl_thread.join();

    if (!glb) return glb;
    if (!stl || !*stl) return stl ? *stl : std::unexpected(std::string(plexa_text::kStlThreadFailed));
    // An exit status of success does not prove that the files were written, so they are looked
    // for.
    for (const fs::path* required : {&job.glb_path, &job.png_path, &job.stl_path})
        if (!file_exists(*required)) return std::unexpected(std::string(plexa_text::kOutputsMissing));
    return {};
}

Awaitable<PlexaRunResult> run_plexa_on_thread(const PlexaRunJob& job) {
    // Captures by reference: `job` belongs to the caller, and this coroutine's frame holds `work`
    // while the pool runs it.
    auto work = [&] { return run_plexa_script_blocking(job); };
    std::optional<PlexaRunResult> result;
    std::string failure;
    try {
        result = co_await run_blocking(work);
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    // Two layers: the optional is empty only if the pool task threw, while a failed engine run
    // arrives as an error inside it.
    if (!result) co_return std::unexpected(fill_template(plexa_text::kThreadFailed, {failure}));
    co_return std::move(*result);
}

} // namespace zarn
