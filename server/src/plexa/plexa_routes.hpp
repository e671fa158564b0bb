#pragma once
// 3D routes: engine status, the part dataset, options, generation and generated files.
#include <filesystem>

#include "core/handler.hpp"

namespace zarn {

Awaitable<Reply> handle_plexa_status(StatePtr state);
Awaitable<Reply> handle_tevo3d_search(JsonBody body);
Awaitable<Reply> handle_tevo3d_object(PathText id);
Awaitable<Reply> handle_tevo3d_asset(QueryMap query);
Awaitable<Reply> handle_plexa_options(StatePtr state, PathText id, JsonBody body);
Awaitable<Reply> handle_generate_3d(StatePtr state, PathText id, JsonBody body);
Awaitable<Reply> handle_get_3d_file(StatePtr state, PathTexts path);

} // namespace zarn
