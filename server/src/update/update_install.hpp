#pragma once
// POST /api/update/install: show the downloaded installer in the file manager, or check its
// signature and hand it to the update script, which the server starts and does not wait for.
#include "core/handler.hpp"

namespace zarn {

Awaitable<Reply> install_update(const Json& body);

} // namespace zarn
