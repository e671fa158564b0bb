/*
 * Builds the health reply from the process's uptime and three fresh lookups; a missing runtime
 * turns its own flag false but leaves ok true and the status 200.
 */
#include "core/health.hpp"

#include "plexa/engine_discovery.hpp"
#include "voice/speech_runtime.hpp"

namespace zarn {

Reply handle_health(StatePtr state) {
    auto now = std::chrono::steady_clock::now();
    std::uint64_t uptime = 0;
    // Without this check a negative difference would become a huge unsigned count. Fractions are
    // dropped: 59.9 s reports 59.
    if (now > state->started_at) {
        uptime = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(now - state->started_at).count());
    }
    bool stt = find_stt_runtime(state->base_dir).has_value();
    bool tts = find_tts_runtime(state->base_dir).has_value();
    bool plexa = find_plexa_executable(state->base_dir).has_value();
    Json body = Json::object();
    body["ok"] = true;
    body["server"] = "zarn-korv";
    body["version"] = kAppVersion;
    body["uptimeSecs"] = uptime;
    body["sttReady"] = stt;
    body["qwenReady"] = tts;
    body["plexaReady"] = plexa;
    return json_reply(body);
}

} // namespace zarn
