#include "models/model_routes.hpp"

// Not built yet: every route answers 501.

namespace zarn {

Awaitable<Reply> handle_models_catalog(StatePtr, QueryMap) {
    co_return not_implemented_reply("handle_models_catalog");
}
Awaitable<Reply> handle_models_download(StatePtr, JsonBody) {
    co_return not_implemented_reply("handle_models_download");
}
Awaitable<Reply> handle_models_pause(StatePtr, JsonBody) {
    co_return not_implemented_reply("handle_models_pause");
}
Awaitable<Reply> handle_models_delete(StatePtr, JsonBody) {
    co_return not_implemented_reply("handle_models_delete");
}

} // namespace zarn
