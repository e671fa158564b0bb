#pragma once
// Step-05 prototype pictures: one picture per request from the workshop's idea and the request's
// hints, kept as a new numbered version in `prototypeGallery`, made the selected one, with the
// step's purpose and caption filled when still empty and a facilitator note.
#include <string>
#include <string_view>

#include "core/handler.hpp"

namespace zarn {

// 200 {dataUrl, elapsedMs, englishPrompt, model, params, version, workshop}; 404 "未找到工作坊";
// 502 with the picture's error; 500 for a save that failed or a document of the wrong shape.
Awaitable<Reply> generate_prototype_image(StatePtr state, std::string workshop_id, Json body);

// The diffusion prompt: the non-empty trimmed parts joined with "；", as a photograph for the style
// "photorealistic" (exactly), else as a pencil sketch of the interface.
std::string build_prototype_prompt(std::string_view prompt_prefix, std::string_view idea,
                                   std::string_view purpose, std::string_view caption, std::string_view note,
                                   std::string_view style);

} // namespace zarn
