#pragma once
#include "core/handler.hpp"

namespace zarn {

// GET /api/health: up, which build, uptime, and whether the speech runtimes and the 3D
// engine program are present (looked up afresh every time).
Reply handle_health(StatePtr state);

} // namespace zarn
