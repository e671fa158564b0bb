#pragma once
// The image-engine test: one FLUX.2 picture that shows pictures can be made on this machine.
// With a project title the LLM engine first writes an English illustration prompt from it (with
// a built-in template when it cannot); no workshop is read or written.
#include <string>
#include <string_view>
#include <vector>

#include "core/handler.hpp"

namespace zarn {

// 200 {dataUrl, device, elapsedMs, isBlack, message, model, ok} or 502 with the picture's error.
Awaitable<Reply> run_image_test(StatePtr state, Json body);

// The prompt for a named project when the LLM gives none: the title twice, quoted, and the tags.
std::string test_fallback_prompt(std::string_view title, std::string_view tag_line);

// The LLM's answer without white space, then double quotes, then apostrophes at its ends.
std::string clean_test_answer(std::string_view answer);

} // namespace zarn
