#include "workflow/step_action_routes.hpp"

// Not built yet: every route answers 501.

namespace zarn {

Awaitable<Reply> handle_step_action(StatePtr, PathTextIndex, JsonBody) {
    co_return not_implemented_reply("handle_step_action");
}

} // namespace zarn
