#include "voice/duplex_server.hpp"

#include <csignal>
#include <mutex>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/env.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"
#include "voice/voice_status.hpp"
#include "voice/voice_texts.hpp"
#include "voice/voice_timings.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

struct DuplexServerSlot {
    std::mutex mutex;
    std::optional<ChildProcess> child;
    std::uint16_t port = 0;
};

DuplexServerSlot& duplex_slot() {
    static DuplexServerSlot slot;
    return slot;
}

// Ends a child that still runs, with its session's process group. One that was reaped already is
// left alone: its pid may belong to another process by now.
void end_child(ChildProcess& child) {
    if (child.try_wait()) return;
    child.kill_process_group(SIGKILL);
    child.wait();
}

std::expected<ChildProcess, std::string> spawn_service(const fs::path& script, std::uint16_t port) {
    SpawnOptions options;
    options.program = find_duplex_python();
    options.args = {script.string(), std::string(voice_text::kDuplexHostArgs[0]),
                    std::string(voice_text::kDuplexHostArgs[1]), std::string(voice_text::kDuplexPortArg),
                    std::to_string(port)};
    options.env = {{"PYTHONUNBUFFERED", "1"}};
    options.stdin_mode = Stdio::null;
    options.stdout_mode = Stdio::null;
    options.stderr_mode = Stdio::null;
    // Its own session: a Ctrl+C in the server's terminal must not end the service with it.
    options.group = ProcessGroup::own_session;
    return spawn_process(options);
}

// Under the slot's lock: makes sure a child of ours runs for the port. Blocking (a replaced
// child's end is waited for), so it runs on the blocking pool.
std::optional<std::string> ensure_child(const fs::path& script, std::uint16_t port) {
    DuplexServerSlot& slot = duplex_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.child && slot.port == port) {
        // One that still runs is only waited for; one that ended is reaped and started again.
        if (!slot.child->try_wait()) return std::nullopt;
        slot.child.reset();
    }
    if (slot.child) {
        end_child(*slot.child);
        slot.child.reset();
    }
    auto started = spawn_service(script, port);
    if (!started) return fill_template(voice_text::kDuplexStartFailed, {started.error()});
    slot.child = std::move(*started);
    slot.port = port;
    return std::nullopt;
}

// Reaps our child when it has ended meanwhile, so that no zombie waits for the next start. On an
// io thread, so it never waits for the lock: a start holding it reaps the child itself.
void reap_if_ended() {
    DuplexServerSlot& slot = duplex_slot();
    std::unique_lock lock(slot.mutex, std::try_to_lock);
    if (lock && slot.child) slot.child->try_wait();
}

bool status_ok(const Json& status) {
    const Json* ok = get_member(status, "ok");
    return ok && ok->is_boolean() && ok->get<bool>();
}

} // namespace

fs::path find_duplex_python() {
    const std::string names[] = {exe_name("python"), exe_name("python3")};
    if (env_var("PATH")) {
        for (const fs::path& dir : path_dirs()) {
            if (to_lower_ascii(dir.string()).find(voice_text::kSkippedPathMark) != std::string::npos)
                continue;
            for (const std::string& name : names)
                if (is_regular_file_nothrow(dir / name)) return dir / name;
        }
    }
    return names[1];
}

std::uint16_t duplex_port(const Json* value) {
    if (auto n = as_u64(value)) return static_cast<std::uint16_t>(*n & 0xFFFF);
    return kDefaultDuplexPort;
}

Json duplex_request(const Json& doc, std::uint64_t step, std::string audio) {
    const std::string index = std::to_string(step);
    const Json* found = ptr_get(doc, "/steps/" + index + "/fields");
    const Json fields = found ? *found : Json::object();
    Json request = Json::object();
    request["audio_base64"] = std::move(audio);
    request["system_prompt"] = voice_text::kDuplexSystemPrompt;
    request["step_context"] =
        fill_template(voice_text::kStepContext, {std::to_string(step + 1), dump_json(fields)});
    return request;
}

Awaitable<std::expected<Json, std::string>> start_duplex_server(fs::path root, std::uint16_t port) {
    Json status = co_await voice_status(root, port);
    if (status_ok(status)) co_return status;
    const fs::path script = root / voice_text::kDuplexScriptFolder / voice_text::kDuplexScriptName;
    if (!is_regular_file_nothrow(script))
        co_return std::unexpected(std::string(voice_text::kDuplexScriptMissing));

    auto ensure = [&] { return ensure_child(script, port); };
    std::optional<std::string> failed = co_await run_blocking(ensure);
    if (failed) co_return std::unexpected(std::move(*failed));

    const VoiceTimings timings = voice_timings();
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (int check = 0; check < timings.start_checks; ++check) {
        timer.expires_after(timings.start_poll);
        co_await timer.async_wait(boost::asio::use_awaitable);
        status = co_await voice_status(root, port);
        if (status_ok(status)) co_return status;
        reap_if_ended();
    }
    co_return std::unexpected(fill_template(voice_text::kDuplexNotReady, {std::to_string(port)}));
}

std::optional<int> end_duplex_child() {
    DuplexServerSlot& slot = duplex_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.child) return std::nullopt;
    int pid = slot.child->pid();
    end_child(*slot.child);
    slot.child.reset();
    return pid;
}

} // namespace zarn
