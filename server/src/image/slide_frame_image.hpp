#pragma once
// The picture of one proposal slide or one storyboard frame: the prompt assembled from its texts
// (a Chinese scene text for slides and photorealistic frames, an English line-art prompt through
// edit_flux_prompt for every other frame), bounded image options (at most 640 × 448, 2..6 steps,
// a seed that moves with the position), and frames that are not photorealistic as pencil sketches.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "image/sd_params.hpp"
#include "util/json.hpp"

namespace zarn {

struct SlideFrameRequest {
    std::optional<std::string> start_image; // a data URL
    std::filesystem::path base_folder;
    std::filesystem::path models_folder;
    std::string title;
    std::string story;        // the story text, stored as `desc`
    std::string image_prompt; // the picture hint, stored as `imagePrompt` when not blank
    std::string anchor;       // protagonist and scene kept across pictures
    std::string idea;         // accepted, not used
    std::string purpose;      // accepted, not used
    std::string style;        // "photorealistic" (exactly) is the photo style
    std::string request_text; // a slide's marker text, or the user's change request
    std::string model;
    std::uint16_t port = 11434;
    std::uint64_t position = 0;
    std::uint64_t count = 0; // 0 counts as 1 in the texts
    double strength = 0.74;
    SdParams params;
    std::uint16_t image_port = 8090; // accepted, not used
};

// What a slide's and a frame's request take alike: the state's folders, the idea and purpose
// that `doc` holds, the body's engine, image port and image options (read by `rule`), the
// position and the count. The caller sets the page's or frame's own texts.
SlideFrameRequest slide_frame_request(const AppState& state, const Json& body, const Json& doc,
                                      std::uint64_t position, std::uint64_t count, SdParamsRule rule);

// True for a request whose (untrimmed) request text holds the slide marker.
bool is_slide_request(const SlideFrameRequest& request);

// The scene text of the page or frame, and the final prompt of the Chinese scene form.
std::string slide_frame_scene(const SlideFrameRequest& request);
std::string chinese_scene_prompt(const SlideFrameRequest& request, std::string_view scene);

// The picture record of generate_flux_image with `index`, `title`, `desc` and `imagePrompt`
// set, or its error text. `request` must stay alive while the call waits.
Awaitable<std::expected<Json, std::string>> generate_slide_or_frame_image(const SlideFrameRequest& request);

} // namespace zarn
