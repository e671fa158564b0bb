#include "ollama/engine_routes.hpp"

// Not built yet: every route answers 501.

namespace zarn {

Awaitable<void> autostart_engine() {
    co_return;
}

Awaitable<Reply> handle_engine_status(QueryMap) {
    co_return not_implemented_reply("handle_engine_status");
}
Awaitable<Reply> handle_engine_start(JsonBody) {
    co_return not_implemented_reply("handle_engine_start");
}
Awaitable<Reply> handle_engine_test(JsonBody) {
    co_return not_implemented_reply("handle_engine_test");
}

} // namespace zarn
