/*
 * Reports which voice engines can be used and holds the timings that the voice code shares.
 * Gathering and wording are kept apart: voice_status looks up the two runtimes and asks the
 * service, then voice_status_object turns those facts into the reply without lookups of its own. A
 * service that answers takes precedence over the local runtimes.
 */
#include "voice/voice_status.hpp"

#include <optional>

#include "ollama/engine_http.hpp"
#include "util/locked_value.hpp"
#include "util/text.hpp"
#include "voice/speech_runtime.hpp"
#include "voice/voice_texts.hpp"
#include "voice/voice_timings.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

LockedValue<VoiceTimings>& timings_slot() {
    // Built with the defaults on first use, so it is ready however early it is asked for.
    static LockedValue<VoiceTimings> t;
    return t;
}

} // namespace

VoiceTimings voice_timings() {
    return timings_slot().get();
}

void set_voice_timings(const VoiceTimings& timings) {
    timings_slot().set(timings);
}

Json voice_status_object(bool stt, bool tts, const Json* health, std::uint16_t port) {
    using namespace voice_text;
    Json s = Json::object();
    s["port"] = port;
    // Tells of the local synthesis runtime in every branch, even when the service answers.
    s["qwenReady"] = tts;
    if (health) {
        const std::string* named = as_str(get_member(*health, "model"));
        const std::string model = named ? *named : std::string(kModelDuplexDefault);
        s["ok"] = true;
        s["mode"] = kModeDuplex;
        s["model"] = model;
        s["duplex"] = true;
        // The local runtime's own state, so it can be false while `ok` and `duplex` are true.
        s["sttReady"] = stt;
        s["message"] = fill_template(kMessageDuplex, {model});
    } else if (stt) {
        s["ok"] = true;
        s["mode"] = tts ? kModeLocalSpeech : kModeRecognitionOnly;
        s["model"] = tts ? kModelBoth : kModelRecognitionOnly;
        s["duplex"] = true;
        s["sttReady"] = true;
        s["message"] = tts ? kMessageBoth : kMessageRecognitionOnly;
    } else {
        s["ok"] = tts;
        s["mode"] = tts ? kModeLocalSpeech : kModeNothing;
        s["model"] = tts ? kModelSpeechOnly : kModelNothing;
        s["duplex"] = false;
        s["sttReady"] = false;
        s["message"] =
            tts ? fill_template(kMessageSpeechOnly, {std::to_string(port)}) : std::string(kMessageNothing);
    }
    return s;
}

Awaitable<Json> voice_status(fs::path root, std::uint16_t port) {
    const bool stt = find_stt_runtime(root).has_value();
    const bool tts = find_tts_runtime(root).has_value();
    const std::string url = engine_url(port, "/health");
    const auto timeout = voice_timings().health;
    auto ask = [&] { return engine_exchange("GET", url, "", timeout); };
    std::expected<Json, EngineFailure> health = co_await run_blocking(ask);
    // A failed exchange becomes a null `health`, which selects the local branches instead of an
    // error.
    co_return voice_status_object(stt, tts, health ? &*health : nullptr, port);
}

} // namespace zarn
