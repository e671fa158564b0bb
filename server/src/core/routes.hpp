#pragma once
#include "http/router.hpp"

namespace zarn {

// The server's router: the route table bound to the real handlers, with `state` attached.
Router build_router(StatePtr state);

} // namespace zarn
