/*
 * Brings up the python service as a child process and waits until its status reads ok, and builds
 * the JSON for a spoken turn. Starting and ending go through one process-wide slot, which
 * remembers the child between calls. The status is asked before anything is spawned, so a service
 * that already answers is left alone.
 */
#include "voice/duplex_server.hpp"

#include "core/child_service.hpp"
#include "platform/child_slot.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"
#include "voice/voice_status.hpp"
#include "voice/voice_texts.hpp"
#include "voice/voice_timings.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// The slot is built on first use and shared by start_duplex_server and end_duplex_child; both must
// go through this function to see the same child.
PortChildSlot& duplex_slot() {
    static PortChildSlot slot;
    return slot;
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

bool status_ok(const Json& status) {
    return as_bool(get_member(status, "ok")).value_or(false);
}

} // namespace

fs::path find_duplex_python() {
    const std::string names[] = {exe_name("python"), exe_name("python3")};
    if (env_var("PATH")) {
        for (const fs::path& dir : path_dirs()) {
            if (to_lower_ascii(dir.string()).find(voice_text::kSkippedPathMark) != std::string::npos)
                continue;
            // Both names are tried in one folder before moving to the next, so a "python3" early
            // in PATH wins over a "python" in a later folder.
            for (const std::string& name : names)
                if (is_regular_file_nothrow(dir / name)) return dir / name;
        }
    }
    return names[1];
}

std::uint16_t duplex_port(const Json* value) {
    // Larger numbers wrap instead of falling back to the default: 73624 is 65536 + 8088 and gives
    // 8088, and 65536 gives 0.
    if (auto n = as_u64(value)) return static_cast<std::uint16_t>(*n & 0xFFFF);
    return kDefaultDuplexPort;
}

// The step counts from zero in the document but from one in the text: step 0 reads
// "/steps/0/fields" and is announced as 1. A step without fields is described by an empty object.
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
    // The script is looked for only after the status check has failed, so a service that is
    // already ok needs no script file under the root.
    const fs::path script = root / voice_text::kDuplexScriptFolder / voice_text::kDuplexScriptName;
    if (!is_regular_file_nothrow(script))
        co_return std::unexpected(std::string(voice_text::kDuplexScriptMissing));

    // A running child for this port is only asked again; a dead one is started anew.
    const PortChildSlot::Spawn spawn = [&] { return spawn_service(script, port); };
    // Each check overwrites the outer status, so the return after a successful start hands back
    // the object from the latest check rather than the failed one from the beginning. The captures
    // by reference hold because this coroutine waits for the start to finish.
    const std::function<Awaitable<bool>()> answers = [&]() -> Awaitable<bool> {
        status = co_await voice_status(root, port);
        co_return status_ok(status);
    };
    const VoiceTimings timings = voice_timings();
    auto started = co_await start_and_await_child(duplex_slot(), port, spawn, timings.start_checks,
                                                  timings.start_poll, answers);
    // There are three outcomes: an error when starting failed, true when the service answered, and
    // false when the checks ran out without an ok status.
    if (!started) co_return std::unexpected(fill_template(voice_text::kDuplexStartFailed, {started.error()}));
    if (*started) co_return status;
    co_return std::unexpected(fill_template(voice_text::kDuplexNotReady, {std::to_string(port)}));
}

std::optional<int> end_duplex_child() {
    return duplex_slot().end();
}

} // namespace zarn
