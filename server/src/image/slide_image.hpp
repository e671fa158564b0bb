#pragma once
// Step-05 slide pictures: one page of the proposal deck gets its picture and is stored back into
// `pptSlides` (the built-in deck first when step 05 has none), with the active deck version
// refreshed.
#include <string>

#include "core/handler.hpp"

namespace zarn {

// 200 {slide, workshop}; 404 "未找到该工作坊"; 400 for a `slideIndex` above 11; 502 with the
// picture's error; 500 for a failed save or a document of the wrong shape.
Awaitable<Reply> generate_ppt_slide_image(StatePtr state, std::string workshop_id, Json body);

} // namespace zarn
