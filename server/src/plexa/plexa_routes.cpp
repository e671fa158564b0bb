#include "plexa/plexa_routes.hpp"

// Not built yet: every route answers 501.

namespace zarn {

Awaitable<Reply> handle_plexa_status(StatePtr) {
    co_return not_implemented_reply("handle_plexa_status");
}
Awaitable<Reply> handle_tevo3d_search(JsonBody) {
    co_return not_implemented_reply("handle_tevo3d_search");
}
Awaitable<Reply> handle_tevo3d_object(PathText) {
    co_return not_implemented_reply("handle_tevo3d_object");
}
Awaitable<Reply> handle_tevo3d_asset(QueryMap) {
    co_return not_implemented_reply("handle_tevo3d_asset");
}
Awaitable<Reply> handle_plexa_options(StatePtr, PathText, JsonBody) {
    co_return not_implemented_reply("handle_plexa_options");
}
Awaitable<Reply> handle_generate_3d(StatePtr, PathText, JsonBody) {
    co_return not_implemented_reply("handle_generate_3d");
}
Awaitable<Reply> handle_get_3d_file(StatePtr, PathTexts) {
    co_return not_implemented_reply("handle_get_3d_file");
}

} // namespace zarn
