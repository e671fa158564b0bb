#include "image/image_routes.hpp"

// Not built yet: every route answers 501.

namespace zarn {

Awaitable<void> autostart_image_engine(std::filesystem::path) {
    co_return;
}

Awaitable<Reply> handle_image_status(StatePtr, QueryMap) {
    co_return not_implemented_reply("handle_image_status");
}
Awaitable<Reply> handle_image_start(StatePtr, JsonBody) {
    co_return not_implemented_reply("handle_image_start");
}
Awaitable<Reply> handle_image_test(StatePtr, JsonBody) {
    co_return not_implemented_reply("handle_image_test");
}
Awaitable<Reply> handle_image_cancel() {
    co_return not_implemented_reply("handle_image_cancel");
}
Awaitable<Reply> handle_generate_image(StatePtr, PathText, JsonBody) {
    co_return not_implemented_reply("handle_generate_image");
}
Awaitable<Reply> handle_generate_storyboard_frame(StatePtr, PathText, JsonBody) {
    co_return not_implemented_reply("handle_generate_storyboard_frame");
}
Awaitable<Reply> handle_generate_ppt_slide(StatePtr, PathText, JsonBody) {
    co_return not_implemented_reply("handle_generate_ppt_slide");
}

} // namespace zarn
