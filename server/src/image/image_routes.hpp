#pragma once
// Image routes: the image service, test images, cancel, and the step-05 pictures.
#include <filesystem>

#include "core/handler.hpp"

namespace zarn {

// Start-up task: starts the image service on port 8090 unless it already answers.
Awaitable<void> autostart_image_engine(std::filesystem::path base_dir);

Awaitable<Reply> handle_image_status(StatePtr state, QueryMap query);
Awaitable<Reply> handle_image_start(StatePtr state, JsonBody body);
Awaitable<Reply> handle_image_test(StatePtr state, JsonBody body);
Awaitable<Reply> handle_image_cancel();
Awaitable<Reply> handle_generate_image(StatePtr state, PathText id, JsonBody body);
Awaitable<Reply> handle_generate_storyboard_frame(StatePtr state, PathText id, JsonBody body);
Awaitable<Reply> handle_generate_ppt_slide(StatePtr state, PathText id, JsonBody body);

} // namespace zarn
