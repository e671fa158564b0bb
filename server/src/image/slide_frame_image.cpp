/*
 * Builds the prompt for one slide or frame, has generate_flux_image draw it, and finishes the
 * returned record. slide_frame_request fills what both kinds share, and the caller adds the texts.
 * Slides and photorealistic frames go through chinese_scene_prompt; other frames send the scene
 * through edit_flux_prompt and have their picture turned into a pencil sketch afterwards. The same
 * two flags, slide and photo, steer both the prompt and the sketch, so the two choices must stay
 * in step.
 */
#include "image/slide_frame_image.hpp"

#include <algorithm>
#include <limits>

#include "image/flux_image.hpp"
#include "image/image_texts.hpp"
#include "image/pencil_sketch.hpp"
#include "image/step05.hpp"
#include "image/storyboard_prompts.hpp"
#include "ollama/engine_settings.hpp"
#include "util/text.hpp"

namespace zarn {

namespace {

namespace t = image_text;

// Drops whole separators from both ends, however many there are. slide_frame_scene joins title and
// story with one, so an empty title would otherwise leave the separator in front of the story, and
// two empty texts would look like a scene.
std::string_view strip_colons(std::string_view s) {
    const std::string_view colon = t::kSceneColon;
    while (s.starts_with(colon)) s.remove_prefix(colon.size());
    while (!s.empty() && s.ends_with(colon)) s.remove_suffix(colon.size());
    return s;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// The base seed plus 137 per position; a seed near the top of the range stops there.
std::int64_t position_seed(std::optional<std::int64_t> seed, std::uint64_t position) {
    // A missing or negative seed starts from the fixed base, so the same page gets the same seed
    // each time: without a seed, position 2 gives 424242 + 274 = 424516.
    const std::int64_t base = seed && *seed >= 0 ? *seed : 424242;
    const auto step = static_cast<std::int64_t>(position) * 137;
    // Compares against the maximum minus the step because the sum itself could overflow, which is
    // undefined for signed integers.
    if (base > std::numeric_limits<std::int64_t>::max() - step)
        return std::numeric_limits<std::int64_t>::max();
    return base + step;
}

} // namespace

SlideFrameRequest slide_frame_request(const AppState& state, const Json& body, const Json& doc,
                                      std::uint64_t position, std::uint64_t count, SdParamsRule rule) {
    const EngineSettings engine = resolve_engine_settings(body, doc);
    SlideFrameRequest request;
    request.base_folder = state.base_dir;
    request.models_folder = state.models_dir;
    request.idea = text_at(doc, "/steps/3/fields/一句话点子");
    request.purpose = text_at(doc, "/steps/4/fields/原型用途");
    request.model = engine.model;
    request.port = engine.port;
    request.position = position;
    request.count = count;
    request.params = read_sd_params(body, rule);
    request.image_port = engine_port_of(get_member(body, "imagePort")).value_or(8090);
    return request;
}

bool is_slide_request(const SlideFrameRequest& request) {
    return request.request_text.find(t::kSlideMarker) != std::string::npos;
}

// Collects the parts that are not blank, in the order story, hint, anchor, prefix. Skipping blank
// ones keeps the joined text free of doubled separators.
std::string slide_frame_scene(const SlideFrameRequest& r) {
    const std::string story(trim(strip_colons(r.title + std::string(t::kSceneColon) + r.story)));
    std::vector<std::string> parts;
    if (!story.empty()) parts.push_back(fill_template(t::kSceneStory, {story}));
    if (std::string_view hint = trim(r.image_prompt); !hint.empty())
        parts.push_back(fill_template(t::kSceneHint, {hint}));
    if (std::string_view anchor = trim(r.anchor); !anchor.empty())
        parts.push_back(fill_template(t::kSceneAnchor, {anchor}));
    if (std::string_view prefix = trim(r.params.prompt_prefix); !prefix.empty()) parts.emplace_back(prefix);
    // Reached when title and story hold nothing but colons or white space and the three other
    // texts are blank; the template then keeps the prompt from being empty.
    if (parts.empty()) return fill_template(t::kSceneEmpty, {r.title, r.story});
    return join(parts, t::kPartJoin);
}

std::string chinese_scene_prompt(const SlideFrameRequest& r, std::string_view scene) {
    std::vector<std::string> sentences;
    if (std::string_view prefix = trim(r.params.prompt_prefix); !prefix.empty())
        sentences.emplace_back(prefix);
    // The text counts from 1 while position counts from 0, so position 0 with count 0 reads as
    // shot 1 of 1.
    sentences.push_back(
        fill_template(t::kSceneShot, {std::to_string(r.position + 1),
                                      std::to_string(std::max<std::uint64_t>(r.count, 1)), scene}));
    if (std::string_view anchor = trim(r.anchor); !anchor.empty())
        sentences.push_back(fill_template(t::kSceneFixedAnchor, {anchor}));
    if (std::string_view request = trim(r.request_text); !request.empty())
        sentences.push_back(fill_template(t::kSceneRequest, {request}));
    sentences.emplace_back(r.style == "photorealistic" ? t::kSceneStylePhoto : t::kSceneStyleWatercolour);
    return join(sentences, t::kSentenceJoin);
}

Awaitable<std::expected<Json, std::string>> generate_slide_or_frame_image(const SlideFrameRequest& r) {
    const bool slide = is_slide_request(r);
    const bool photo = r.style == "photorealistic";
    const std::string scene = slide_frame_scene(r);
    std::string prompt;
    if (slide || photo) {
        prompt = chinese_scene_prompt(r, scene);
    } else {
        // The change request is added only when the scene does not already contain it word for
        // word, so the editor does not see it twice.
        std::string base = scene;
        if (std::string_view request = trim(r.request_text);
            !request.empty() && scene.find(request) == std::string::npos)
            base = fill_template(t::kSceneChangeRequest, {scene, request});
        // The language follows the text itself: a single CJK ideograph in the scene or the request
        // selects the Chinese editing prompt.
        const std::string lang = contains_cjk_ideograph(base) ? "zh" : "en";
        prompt = co_await edit_flux_prompt(base, lang, r.model, r.port);
    }

    FluxImageRequest flux;
    flux.base_folder = r.base_folder;
    flux.models_folder = r.models_folder;
    flux.prompt = prompt;
    // Only the upper side is bounded here. A width of 1024 becomes 640; a height of 1000 becomes
    // 448, while a missing height gives 384, not the cap.
    flux.width = r.params.width ? std::min<std::int64_t>(*r.params.width, 640) : 640;
    flux.height = r.params.height ? std::min<std::int64_t>(*r.params.height, 448) : 384;
    // The slide rule's default of 8 steps ends up as 6 here.
    flux.steps = std::clamp<std::int64_t>(r.params.steps, 2, 6);
    flux.guidance_scale = 1.0;
    flux.seed = position_seed(r.params.seed, r.position);
    flux.init_image = r.start_image;
    flux.strength = r.strength;
    auto picture = co_await generate_flux_image(flux);
    if (!picture) co_return std::unexpected(picture.error());

    Json record = std::move(*picture);
    if (!slide && !photo) {
        // Rewrites `dataUrl` in place, and only when it is a string. The lambda holds `record` by
        // reference, which is sound because the coroutine waits for it before touching the record
        // again.
        auto sketch = [&] {
            if (Json* url = ptr_get_mut(record, "/dataUrl"); url && url->is_string())
                *url = pencil_sketch_png(url->get_ref<const std::string&>());
        };
        co_await run_blocking(sketch);
    }
    record["index"] = r.position;
    record["title"] = r.title;
    record["desc"] = r.story;
    const std::string_view hint = trim(r.image_prompt);
    // A blank hint is replaced by the prompt that was really used, so the record says what the
    // picture was made from.
    record["imagePrompt"] = hint.empty() ? prompt : std::string(hint);
    co_return record;
}

} // namespace zarn
