#include "voice/voice_routes.hpp"

// Not built yet: every route answers 501.

namespace zarn {

Awaitable<void> autostart_duplex_engine(std::filesystem::path, std::filesystem::path) {
    co_return;
}

Awaitable<Reply> handle_voice_status(StatePtr, QueryMap) {
    co_return not_implemented_reply("handle_voice_status");
}
Awaitable<Reply> handle_voice_start(StatePtr, JsonBody) {
    co_return not_implemented_reply("handle_voice_start");
}
Awaitable<Reply> handle_tts(StatePtr, JsonBody) {
    co_return not_implemented_reply("handle_tts");
}
Awaitable<Reply> handle_get_cloud_voice(StatePtr) {
    co_return not_implemented_reply("handle_get_cloud_voice");
}
Awaitable<Reply> handle_post_cloud_voice(StatePtr, JsonBody) {
    co_return not_implemented_reply("handle_post_cloud_voice");
}
Awaitable<Reply> handle_stt(StatePtr, JsonBody) {
    co_return not_implemented_reply("handle_stt");
}
Awaitable<Reply> handle_extract_doc(JsonBody) {
    co_return not_implemented_reply("handle_extract_doc");
}
Awaitable<Reply> handle_voice_duplex(StatePtr, PathTextIndex, JsonBody) {
    co_return not_implemented_reply("handle_voice_duplex");
}

} // namespace zarn
