#include "update/update_routes.hpp"

// Not built yet: every route answers 501.

namespace zarn {

Awaitable<Json> sync_web_bundle(std::filesystem::path) {
    co_return Json::object();
}

Awaitable<Reply> handle_update_check() {
    co_return not_implemented_reply("handle_update_check");
}
Awaitable<Reply> handle_update_status() {
    co_return not_implemented_reply("handle_update_status");
}
Awaitable<Reply> handle_update_download(JsonBody) {
    co_return not_implemented_reply("handle_update_download");
}
Awaitable<Reply> handle_update_install(JsonBody) {
    co_return not_implemented_reply("handle_update_install");
}
Awaitable<Reply> handle_web_sync(StatePtr) {
    co_return not_implemented_reply("handle_web_sync");
}

} // namespace zarn
