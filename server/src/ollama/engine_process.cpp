#include "ollama/engine_process.hpp"

#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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

// Under the slot's lock: makes sure a child of ours runs (or ran) for the port; an engine that
// ended on its own is started again. Blocking, so it runs on the blocking pool.
std::optional<std::string> ensure_child(const fs::path& program, std::uint16_t port) {
    auto failed = engine_slot().ensure(port, [&] { return spawn_engine(program, port); });
    if (failed) return fill_template(engine_text::kSpawnFailed, {*failed});
    return std::nullopt;
}

} // namespace

Awaitable<std::expected<EngineStatus, std::string>> start_engine(std::uint16_t port) {
    EngineStatus status = co_await get_engine_status(port, "");
    if (status.ok) co_return status;
    std::optional<fs::path> program = find_ollama_executable();
    if (!program) co_return std::unexpected(std::string(engine_text::kProgramMissing));
    auto ensure = [&] { return ensure_child(*program, port); };
    std::optional<std::string> failed = co_await run_blocking(ensure);
    if (failed) co_return std::unexpected(std::move(*failed));

    const EngineTimings timings = engine_timings();
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (int check = 0; check < timings.start_checks; ++check) {
        timer.expires_after(timings.start_poll);
        co_await timer.async_wait(boost::asio::use_awaitable);
        status = co_await get_engine_status(port, "");
        if (status.ok) co_return status;
        engine_slot().reap_if_ended();
    }
    co_return std::unexpected(fill_template(engine_text::kStartTimeout, {std::to_string(port)}));
}

} // namespace zarn
