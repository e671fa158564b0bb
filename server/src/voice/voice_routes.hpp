#pragma once
// Voice routes: status, duplex service, speech synthesis and recognition, cloud voice, documents.
#include <filesystem>

#include "core/handler.hpp"

namespace zarn {

// Start-up task: starts the voice-duplex service on port 8088 when its model is present.
Awaitable<void> autostart_duplex_engine(std::filesystem::path models_dir, std::filesystem::path base_dir);

Awaitable<Reply> handle_voice_status(StatePtr state, QueryMap query);
Awaitable<Reply> handle_voice_start(StatePtr state, JsonBody body);
Awaitable<Reply> handle_tts(StatePtr state, JsonBody body);
Awaitable<Reply> handle_get_cloud_voice(StatePtr state);
Awaitable<Reply> handle_post_cloud_voice(StatePtr state, JsonBody body);
Awaitable<Reply> handle_stt(StatePtr state, JsonBody body);
Awaitable<Reply> handle_extract_doc(JsonBody body);
Awaitable<Reply> handle_voice_duplex(StatePtr state, PathTextIndex path, JsonBody body);

} // namespace zarn
