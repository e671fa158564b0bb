#pragma once
// The LLM engine routes: status, start, test.
#include <filesystem>

#include "core/handler.hpp"

namespace zarn {

// Start-up task: starts the LLM engine on port 11434 unless it already answers.
Awaitable<void> autostart_engine();

Awaitable<Reply> handle_engine_status(QueryMap query);
Awaitable<Reply> handle_engine_start(JsonBody body);
Awaitable<Reply> handle_engine_test(JsonBody body);

} // namespace zarn
