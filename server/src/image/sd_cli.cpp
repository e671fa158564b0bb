#include "image/sd_cli.hpp"

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "image/image_texts.hpp"
#include "models/hardware_profile.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// The running children. Each entry points at its run's own stop mark, which lives until the run
// has taken the entry out again.
struct SdCliRegistry {
    struct Entry {
        pid_t pid;
        std::atomic<bool>* stopped;
    };
    std::mutex mutex;
    std::vector<Entry> running;
};

SdCliRegistry& registry() {
    static SdCliRegistry r;
    return r;
}

// Pictures above this many pixels are decoded in tiles whatever the machine's memory.
constexpr std::int64_t kTilingPixels = 393'216;
constexpr std::uint64_t kTilingMemoryGb = 14;

} // namespace

std::vector<std::string> sd_cli_arguments(const SdCliRun& run, std::uint64_t memory_gb) {
    std::vector<std::string> args{
        "--diffusion-model",
        run.model_files.diffusion_model.string(),
        "--llm",
        run.model_files.text_encoder.string(),
        "--vae",
        run.model_files.vae.string(),
        "-p",
        run.prompt,
        "--cfg-scale",
        fmt::format("{:.2f}", run.guidance_scale),
        "--steps",
        std::to_string(run.steps),
        "-W",
        std::to_string(run.width),
        "-H",
        std::to_string(run.height),
        "--seed",
        std::to_string(run.seed),
        "--diffusion-fa",
        "-o",
        run.output_path.string(),
        "--offload-to-cpu",
    };
    if (memory_gb < kTilingMemoryGb || run.width * run.height > kTilingPixels)
        args.emplace_back("--vae-tiling");
    if (!run.negative_prompt.empty() && run.guidance_scale > 1.05) {
        args.emplace_back("-n");
        args.push_back(run.negative_prompt);
    }
    if (run.init_path) {
        args.emplace_back("-i");
        args.push_back(run.init_path->string());
        args.emplace_back("--strength");
        args.push_back(fmt::format("{:.2f}", std::clamp(run.strength, 0.4, 0.9)));
    }
    return args;
}

std::expected<std::string, std::string> run_sd_cli_blocking(const SdCliRun& run) {
    SpawnOptions options;
    // The program is found from the server's folder, as the working folder changes below.
    std::error_code ec;
    options.program = fs::absolute(run.runtime_path, ec);
    if (ec) options.program = run.runtime_path;
    options.args = sd_cli_arguments(run, get_hardware_profile().memory_gb);
    if (auto parent = run.runtime_path.parent_path(); !parent.empty()) options.cwd = parent;
    options.stdin_mode = Stdio::null;
    options.stdout_mode = Stdio::pipe;
    options.stderr_mode = Stdio::pipe;
    options.group = ProcessGroup::own_group; // so a cancel ends whatever it started too

    auto spawned = spawn_process(options);
    if (!spawned) return std::unexpected(fill_template(image_text::kStartFailed, {spawned.error()}));
    ChildProcess child = std::move(*spawned);

    std::atomic<bool> stopped{false};
    {
        std::lock_guard lock(registry().mutex);
        registry().running.push_back({child.pid(), &stopped});
    }
    StreamOutput streams = drain_process_streams(child);
    // Out of the registry before the child is reaped: until then its id (and group) cannot be
    // reused, so a cancel never signals a stranger.
    child.wait_exited();
    {
        std::lock_guard lock(registry().mutex);
        std::erase_if(registry().running,
                      [&](const SdCliRegistry::Entry& e) { return e.pid == child.pid(); });
    }
    ExitStatus status = child.wait();

    if (streams.error) return std::unexpected(fill_template(image_text::kRunFailed, {*streams.error}));
    if (!status.code && !status.signal)
        return std::unexpected(fill_template(image_text::kRunFailed, {os_error_text(ECHILD)}));
    // Only a run that the cancel found and that did not finish on its own reports the stop.
    if (stopped.load() && !status.success()) return std::unexpected(std::string(image_text::kStopped));
    if (status.success() && is_regular_file_nothrow(run.output_path)) {
        auto bytes = read_file(run.output_path);
        if (!bytes)
            return std::unexpected(fill_template(image_text::kReadOutputFailed, {run.label, bytes.error()}));
        return std::move(*bytes);
    }
    return std::unexpected(
        fill_template(image_text::kGenerationFailed, {run.label, exit_status_text(status.code, status.signal),
                                                      stderr_tail(streams.stderr_text, 6)}));
}

std::size_t cancel_sd_cli_runs() {
    // The kills happen under the lock: an entry is taken out only after its child ended and
    // before it is reaped, so every id signalled here is still that child's.
    std::lock_guard lock(registry().mutex);
    for (const auto& entry : registry().running) {
        entry.stopped->store(true);
        ::kill(-entry.pid, SIGKILL);
        ::kill(entry.pid, SIGKILL);
    }
    return registry().running.size();
}

std::size_t running_sd_cli_runs() {
    std::lock_guard lock(registry().mutex);
    return registry().running.size();
}

} // namespace zarn
