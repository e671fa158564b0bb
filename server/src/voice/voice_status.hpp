#pragma once
// Which voice engines are usable now: the voice-duplex service when it answers GET /health on
// its port, otherwise the local speech-recognition and speech-synthesis runtimes. It never fails;
// problems only give false flags. It is also the readiness test of every duplex start.
#include <cstdint>
#include <filesystem>

#include "core/blocking_pool.hpp"
#include "util/json.hpp"

namespace zarn {

// The eight keys ok, mode, port, model, duplex, sttReady, qwenReady, message.
Awaitable<Json> voice_status(std::filesystem::path root, std::uint16_t port);

// The status object for the given facts; `health` is the service's answer (nullptr: none).
Json voice_status_object(bool stt, bool tts, const Json* health, std::uint16_t port);

} // namespace zarn
