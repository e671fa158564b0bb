#pragma once
// Time-outs and waits of the voice routes, and the port the start-up task starts the duplex
// service on. Tests change them; the defaults are the production values.
#include <chrono>
#include <cstdint>

namespace zarn {

struct VoiceTimings {
    // GET /health of the duplex service
    std::chrono::milliseconds health = std::chrono::seconds(3);
    // the pause before each readiness check after a start, and how many checks
    std::chrono::milliseconds start_poll = std::chrono::milliseconds(400);
    int start_checks = 20;
    // POST /api/duplex
    std::chrono::milliseconds duplex_turn = std::chrono::seconds(120);
    // pdftotext or the .docx script, per document
    std::chrono::milliseconds document_tool = std::chrono::seconds(120);
    // the start-up task's port
    std::uint16_t autostart_port = 8088;
};

VoiceTimings voice_timings();
void set_voice_timings(const VoiceTimings& timings);

} // namespace zarn
