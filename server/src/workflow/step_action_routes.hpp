#pragma once
// The step-action route.
#include <filesystem>

#include "core/handler.hpp"

namespace zarn {

Awaitable<Reply> handle_step_action(StatePtr state, PathTextIndex path, JsonBody body);

} // namespace zarn
