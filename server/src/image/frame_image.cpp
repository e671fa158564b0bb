/*
 * Makes the picture of one storyboard frame and stores it in the workshop. The workshop is loaded
 * twice: the first copy only supplies texts for the request and is never saved, the second is
 * loaded inside the store step and receives the result. Body values win over stored ones when the
 * request is built. Everything the store step needs from the request is worked out beforehand and
 * captured by reference, so both loads work with the same position, count and style.
 */
#include "image/frame_image.hpp"

#include <algorithm>

#include "image/gallery_versions.hpp"
#include "image/image_texts.hpp"
#include "image/sd_params.hpp"
#include "image/slide_frame_image.hpp"
#include "image/step05.hpp"
#include "image/storyboard_script.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace {

namespace t = image_text;

// A workshop without frames gets the nine built-in ones, whatever the request's frame count.
constexpr std::uint64_t kBuiltInFrames = 9;

// `position` counts from zero, as JSON pointers do: position 2 with key "desc" gives
// "/steps/4/storyboardFrames/2/desc".
std::string frame_pointer(std::uint64_t position, std::string_view key) {
    return "/steps/4/storyboardFrames/" + std::to_string(position) + "/" + std::string(key);
}

// A non-empty array is left alone, however few frames it has; a missing, empty or non-array value
// is replaced.
void ensure_frames(Json& doc) {
    const Json* frames = ptr_get(doc, "/steps/4/storyboardFrames");
    if (frames && frames->is_array() && !frames->empty()) return;
    step05(doc)["storyboardFrames"] = default_storyboard_frames(doc, kBuiltInFrames);
}

// Titles count from one, so position 0 is shown as 1.
std::string placeholder_frame_title(std::uint64_t position) {
    return fill_template(t::kFramePlaceholderTitle, {std::to_string(position + 1)});
}

// The body's trimmed text when it is not blank, else the stored one (non-empty), else `fallback`.
std::string merged(const Json& body, std::string_view key, const Json& doc, const std::string& pointer,
                   std::string fallback) {
    // The fallback is used only when both texts are empty, so a blank member in the body cannot
    // erase a stored title or description.
    std::string text = trimmed_member_text(body, key);
    if (text.empty()) text = text_at(doc, pointer);
    return text.empty() ? std::move(fallback) : text;
}

} // namespace

Awaitable<Reply> generate_storyboard_frame_image(StatePtr state, std::string workshop_id, Json body) {
    auto load = [&] { return load_workshop(*state, workshop_id); };
    std::optional<Json> loaded = co_await run_blocking(load);
    if (!loaded) co_return error_reply_str(404, store_text::kWorkshopNotFoundThis);
    Json& doc = *loaded;

    // Without a usable index the first frame is meant. Valid positions are 0 to 11, twelve frames
    // at most.
    const std::uint64_t position = as_u64(get_member(body, "frameIndex")).value_or(0);
    if (position > 11) co_return error_reply_str(400, t::kFrameIndexTooLarge);
    const std::uint64_t count = picture_count(get_member(body, "totalFrames"));
    const bool use_previous = as_bool(get_member(body, "usePrevRef")).value_or(false);
    const double strength = as_f64(get_member(body, "strength")).value_or(0.74);
    const std::string style = body_or_doc_text(body, "style", doc, "/steps/4/prototypeStyle", "storyboard");
    const std::string note = trimmed_member_text(body, "iterationNote");
    SlideFrameRequest request = slide_frame_request(*state, body, doc, position, count, SdParamsRule::frame);
    // Checked before the picture is made, so a document that could not take the result costs no
    // image run.
    if (!step05_writable(doc)) co_return workshop_shape_error();

    // Changes only the local copy, so that the lookups below find the built-in titles and
    // descriptions when the workshop has no frames yet.
    ensure_frames(doc);
    request.title =
        merged(body, "frameTitle", doc, frame_pointer(position, "title"), placeholder_frame_title(position));
    request.story = merged(body, "frameDesc", doc, frame_pointer(position, "desc"), "");
    request.image_prompt = merged(body, "imagePrompt", doc, frame_pointer(position, "imagePrompt"), "");
    request.anchor = body_or_doc_text(body, "storyAnchor", doc, "/steps/4/storyboardAnchor", "");
    // The position is unsigned, so `position - 1` would wrap around at 0; the first frame has no
    // predecessor. Position 3 starts from the picture of position 2. If that frame has no picture,
    // the request keeps the start image it already had.
    if (use_previous && position >= 1) {
        std::string previous = text_at(doc, frame_pointer(position - 1, "dataUrl"));
        if (!previous.empty()) request.start_image = std::move(previous);
    }
    request.style = style;
    request.request_text = note;
    request.strength = strength;
    auto picture = co_await generate_slide_or_frame_image(request);
    if (!picture) co_return error_reply(502, picture.error());
    const Json frame = std::move(*picture);

    // The frame goes into a fresh load under the workshop's lock, so a change saved while the
    // picture was made is kept.
    auto change = [&](Json& d) -> std::expected<Json, HttpError> {
        // The shape is tested again because the document may have been changed since the first
        // load. For the same reason the built-in frames are ensured a second time.
        if (!step05_writable(d)) return std::unexpected(workshop_shape_error());
        ensure_frames(d);
        // The callback builds a frame without a picture for a given position: 2 gives `index` 2
        // and a title numbered 3.
        put_at_position(d, "storyboardFrames", position, frame, [](std::uint64_t p) {
            return Json{{"desc", ""}, {"index", p}, {"title", placeholder_frame_title(p)}};
        });
        Json& step = step05(d);
        step["prototypeScenario"] = "storyboard";
        step["prototypeStyle"] = style;
        step["prototypeImage"] = 2;
        step["storyApproved"] = true;
        const std::string n = std::to_string(count);
        // This field and the next are filled only while empty, so text already in the workshop
        // survives every new picture.
        if (text_at(d, "/steps/4/fields/原型用途").empty() && !request.idea.empty())
            step05_fields(d)["原型用途"] = fill_template(t::kFramePurposeTemplate, {request.idea});
        if (text_at(d, "/steps/4/fields/展示图说明").empty()) {
            const std::string* model = as_str(get_member(frame, "model"));
            step05_fields(d)["展示图说明"] = fill_template(
                t::kFrameCaptionTemplate, {n, model ? std::string_view(*model) : t::kFrameDefaultModel});
        }
        step["canConfirm"] = true;
        // Has to follow the writes of the frame and the style, since it copies both from the
        // document into the gallery. False refreshes the active version, so a set drawn frame by
        // frame does not add a version per frame.
        save_storyboard_version(d, false);
        // With a count of 9, position 8 brings the closing note and position 7 does not. Only the
        // position decides; whether earlier frames have pictures is not looked at.
        if (position + 1 >= count)
            append_step_note(step05(d), fill_template(t::kFrameNoteValue, {n}),
                             fill_template(t::kFrameNoteReply, {n}), true);
        return Json{{"frame", frame}};
    };
    // Loading, changing and saving block, so they run on the pool; an error returned by `change`
    // is the way to refuse the document.
    auto store = [&] {
        return change_stored_workshop(*state, workshop_id, store_text::kWorkshopNotFoundThis, change);
    };
    Reply reply = co_await run_blocking(store);
    co_return reply;
}

} // namespace zarn
