#pragma once
// Time-outs and waits of the voice routes. Tests shorten them; the defaults are the production
// values.
#include <chrono>

namespace zarn {

struct VoiceTimings {
    std::chrono::milliseconds health = std::chrono::seconds(3); // GET /health of the duplex service
    std::chrono::milliseconds start_poll =
        std::chrono::milliseconds(400);                                  // pause before each readiness check
    int start_checks = 20;                                               // readiness checks after a start
    std::chrono::milliseconds duplex_turn = std::chrono::seconds(120);   // POST /api/duplex
    std::chrono::milliseconds document_tool = std::chrono::seconds(120); // pdftotext or python per document
};

VoiceTimings voice_timings();
void set_voice_timings(const VoiceTimings& timings);

} // namespace zarn
