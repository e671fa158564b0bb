#pragma once
// Picture prompts for storyboard frames. `edit_flux_prompt` rewrites one scene text through the
// LLM into an English line-art prompt that opens with the fixed line-art sentence (a fixed
// fallback when the engine cannot help); `generate_storyboard_prompts` makes the anchor and one
// prompt per frame of a whole storyboard. Neither fails.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/blocking_pool.hpp"

namespace zarn {

// The language texts select English only for "en" in any letter case, exactly.
bool english_mode(std::string_view lang);

Awaitable<std::string> edit_flux_prompt(std::string description, std::string lang, std::string model,
                                        std::uint16_t port);

// The answer of the prompt editor's chat made into the prompt (or the fallback when too short).
std::string finish_edited_prompt(std::string_view answer, std::string_view fallback);

struct StoryboardPrompts {
    std::string anchor;
    std::vector<std::string> prompts; // one per frame, in frame order
};

// `frames` are (title, story text) pairs. The style "photorealistic" (exactly) asks the engine
// once for all prompts as JSON; every other style passes one scene text per frame, in turn,
// through edit_flux_prompt.
Awaitable<StoryboardPrompts>
generate_storyboard_prompts(std::vector<std::pair<std::string, std::string>> frames, std::string idea,
                            std::string purpose, std::string hmw, std::string style, std::string lang,
                            std::string model, std::uint16_t port);

} // namespace zarn
