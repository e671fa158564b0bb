#pragma once
// The storyboard of step 05: the built-in frames of a fixed story arc (six beats, or twelve from
// seven frames on) filled from the workshop, and the script the LLM engine writes (a visual bible
// and one frame per beat), cleaned frame by frame and completed from the built-in frames. Frames
// are `StoryboardFrame` JSON objects {desc, imagePrompt, index, title}. Neither fails.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/blocking_pool.hpp"
#include "util/json.hpp"

namespace zarn {

// The first `count` beats of the arc (none for 0, at most twelve).
Json default_storyboard_frames(const Json& doc, std::uint64_t count);

struct StoryboardScript {
    std::string visual_bible; // empty on every fallback
    Json frames = Json::array();
};

// Frame counts below 4 give 3, above 12 give 12.
std::uint64_t script_frame_count(std::uint64_t requested);

// One chat_json call to the engine (port, model); a blank model, an engine error or an answer
// without a non-empty `frames` array give the built-in frames and no visual bible. `doc` must
// stay alive while the call waits.
Awaitable<StoryboardScript> generate_storyboard_script(const Json& doc, std::uint16_t port, std::string model,
                                                       std::uint64_t count, std::string extra);

// The parts of the request, for tests.
std::string storyboard_script_prompt(const Json& doc, std::uint64_t count, std::string_view extra);
Json storyboard_script_schema();

// Frame `index` made of the model's element, with the built-in frame for every part it lacks:
// the title numbered, the story text without the title, number or beat name it repeats, the
// picture description without the title it repeats.
Json clean_script_frame(const Json& element, std::uint64_t index, const Json& builtin);

} // namespace zarn
