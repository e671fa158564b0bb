#include "store/workshop_routes.hpp"

// Not built yet: every route answers 501.

namespace zarn {

Awaitable<Reply> handle_list_workshops(StatePtr) {
    co_return not_implemented_reply("handle_list_workshops");
}
Awaitable<Reply> handle_create_workshop(StatePtr, JsonBody) {
    co_return not_implemented_reply("handle_create_workshop");
}
Awaitable<Reply> handle_get_cover(StatePtr, PathText) {
    co_return not_implemented_reply("handle_get_cover");
}
Awaitable<Reply> handle_get_workshop(StatePtr, PathText) {
    co_return not_implemented_reply("handle_get_workshop");
}
Awaitable<Reply> handle_update_workshop(StatePtr, PathText, JsonBody) {
    co_return not_implemented_reply("handle_update_workshop");
}
Awaitable<Reply> handle_delete_workshop(StatePtr, PathText) {
    co_return not_implemented_reply("handle_delete_workshop");
}

} // namespace zarn
