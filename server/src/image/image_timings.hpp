#pragma once
// Addresses and time limits of image generation. Tests shorten them or point them at stand-ins;
// the defaults are the production values.
#include <chrono>
#include <cstdint>

namespace zarn {

struct ImageTimings {
    // The LLM engine whose models are unloaded before every picture (fixed: the workshop's engine
    // settings do not change it), and the time-out of each unload request.
    std::uint16_t unload_port = 11434;
    std::chrono::seconds unload_timeout = std::chrono::seconds(2);
    // The chat that writes the image test's prompt from a project title.
    std::chrono::milliseconds test_prompt_limit = std::chrono::seconds(18);
    // The deck outline's own client: its total time-out.
    std::chrono::milliseconds outline_timeout = std::chrono::seconds(120);
    // The prompt editor's chat, and the photorealistic storyboard's one chat for all prompts.
    std::chrono::milliseconds edit_prompt_limit = std::chrono::seconds(25);
    std::chrono::milliseconds storyboard_prompt_limit = std::chrono::seconds(45);
};

ImageTimings image_timings();
void set_image_timings(const ImageTimings& timings);

} // namespace zarn
