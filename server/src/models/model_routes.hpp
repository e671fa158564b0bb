#pragma once
// Model catalog, downloads, pause and deletion.
#include <filesystem>

#include "core/handler.hpp"

namespace zarn {

Awaitable<Reply> handle_models_catalog(StatePtr state, QueryMap query);
Awaitable<Reply> handle_models_download(StatePtr state, JsonBody body);
Awaitable<Reply> handle_models_pause(StatePtr state, JsonBody body);
Awaitable<Reply> handle_models_delete(StatePtr state, JsonBody body);

} // namespace zarn
