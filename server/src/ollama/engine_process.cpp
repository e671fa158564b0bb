#include "ollama/engine_process.hpp"

#include <optional>

#include "core/child_service.hpp"
#include "ollama/engine_texts.hpp"
#include "platform/child_slot.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

PortChildSlot& engine_slot() {
    static PortChildSlot slot;
    return slot;
}

std::expected<ChildProcess, std::string> spawn_engine(const fs::path& program, std::uint16_t port) {
    SpawnOptions options;
    options.program = program;
    options.args = {"serve"};
    if (auto dir = parent_or_none(program)) options.cwd = *dir;
    options.env = {
        {"OLLAMA_HOST", "127.0.0.1:" + std::to_string(port)},
        {"OLLAMA_NO_CLOUD", "1"},
        {"OLLAMA_NOPRUNE", "1"},
    };
    options.stdin_mode = Stdio::null;
    options.stdout_mode = Stdio::null;
    options.stderr_mode = Stdio::null;
    // Its own session: a Ctrl+C in the server's terminal must not end the engine with it.
    options.group = ProcessGroup::own_session;
    return spawn_process(options);
}

} // namespace

Awaitable<std::expected<EngineStatus, std::string>> start_engine(std::uint16_t port) {
    EngineStatus status = co_await get_engine_status(port, "");
    if (status.ok) co_return status;
    std::optional<fs::path> program = find_ollama_executable();
    if (!program) co_return std::unexpected(std::string(engine_text::kProgramMissing));
    // A child of ours that runs (or ran) for the port is kept; an engine that ended on its own is
    // started again.
    const PortChildSlot::Spawn spawn = [&] { return spawn_engine(*program, port); };
    const std::function<Awaitable<bool>()> answers = [&]() -> Awaitable<bool> {
        status = co_await get_engine_status(port, "");
        co_return status.ok;
    };
    const EngineTimings timings = engine_timings();
    auto started = co_await start_and_await_child(engine_slot(), port, spawn, timings.start_checks,
                                                  timings.start_poll, answers);
    if (!started) co_return std::unexpected(fill_template(engine_text::kSpawnFailed, {started.error()}));
    if (*started) co_return status;
    co_return std::unexpected(fill_template(engine_text::kStartTimeout, {std::to_string(port)}));
}

} // namespace zarn
