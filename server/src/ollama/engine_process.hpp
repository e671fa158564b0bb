#pragma once
// Starting the local LLM engine ("ollama serve") as a child of its own session bound to
// 127.0.0.1 and the wanted port, and waiting until it answers. The server keeps one such child
// (with its port) for the life of the process and never stops it at shutdown: the engine
// outlives the server.
#include <cstdint>
#include <expected>
#include <string>

#include "core/blocking_pool.hpp"
#include "ollama/engine_status.hpp"

namespace zarn {

// The engine's status once it answers on the port, or an error text. An engine that already
// answers (whoever started it) is returned at once. Overlapping starts for one port start one
// process; a start for another port ends the earlier child first; a child found dead is reaped
// and started again. Waits up to EngineTimings::start_checks x start_poll after a start.
Awaitable<std::expected<EngineStatus, std::string>> start_engine(std::uint16_t port);

} // namespace zarn
