#include "workflow/guidance_routes.hpp"

// Not built yet: every route answers 501.

namespace zarn {

Awaitable<Reply> handle_enter_step(StatePtr, PathTextIndex) {
    co_return not_implemented_reply("handle_enter_step");
}
Awaitable<Reply> handle_step_message(StatePtr, PathTextIndex, JsonBody) {
    co_return not_implemented_reply("handle_step_message");
}
Awaitable<Reply> handle_save_artifact_card(StatePtr, PathTextIndex, JsonBody) {
    co_return not_implemented_reply("handle_save_artifact_card");
}
Awaitable<Reply> handle_set_report_fact(StatePtr, PathText, JsonBody) {
    co_return not_implemented_reply("handle_set_report_fact");
}
Awaitable<Reply> handle_generate_report(StatePtr, PathText, JsonBody) {
    co_return not_implemented_reply("handle_generate_report");
}
Awaitable<Reply> handle_get_report_markdown(StatePtr, PathText) {
    co_return not_implemented_reply("handle_get_report_markdown");
}
Awaitable<Reply> handle_save_report(StatePtr, PathText, JsonBody) {
    co_return not_implemented_reply("handle_save_report");
}

} // namespace zarn
