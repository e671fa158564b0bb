#pragma once
// The voice-duplex service (voice/minicpm_o_server.py under the base folder, a python program
// serving MiniCPM-o 4.5 on 127.0.0.1): at most one child in a process-wide slot, started on
// request and at server start, and one spoken turn of a workshop step carried to it.
//
// The child runs in its own session with null standard streams and outlives the server. A
// start for another port ends the slot's child first; a child found dead in the slot is reaped
// and started again.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/blocking_pool.hpp"
#include "util/json.hpp"

namespace zarn {

// Makes sure the service answers on `port`: the voice status object (its "ok" true) or an error
// text. Returns at once when the status is already ok (the service answers, or a local speech
// runtime is installed); otherwise starts the child when the slot holds none running for the
// port, then checks the status up to VoiceTimings::start_checks times.
Awaitable<std::expected<Json, std::string>> start_duplex_server(std::filesystem::path root,
                                                                std::uint16_t port);

// The interpreter for the service: the first PATH folder (passing over folders whose name holds
// "windowsapps" in any case) with "python", else with "python3"; else the bare name "python3".
std::filesystem::path find_duplex_python();

// The port of a JSON body key: a non-negative whole number written without a fraction or an
// exponent, its low 16 bits; anything else gives 8088.
std::uint16_t duplex_port(const Json* value);

// One spoken turn: the request sent to the service and how its answer is read.
Json duplex_request(const Json& doc, std::uint64_t step, std::string audio);

// Ends the slot's child, if any, and empties the slot (tests: the slot lives as long as the
// process otherwise). The pid of the ended child, if there was one.
std::optional<int> end_duplex_child();

inline constexpr std::uint16_t kDefaultDuplexPort = 8088;

} // namespace zarn
