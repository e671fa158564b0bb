#pragma once
// Step-05 storyboard frame pictures: one frame gets its picture (from the previous frame's
// picture when asked) and is stored as that frame of `storyboardFrames` (nine built-in frames
// first when step 05 has none), with the active storyboard version refreshed and a closing note
// after the last frame.
#include <string>

#include "core/handler.hpp"

namespace zarn {

// 200 {frame, workshop}; 404 "未找到该工作坊"; 400 for a `frameIndex` above 11; 502 with the
// picture's error; 500 for a failed save or a document of the wrong shape.
Awaitable<Reply> generate_storyboard_frame_image(StatePtr state, std::string workshop_id, Json body);

} // namespace zarn
