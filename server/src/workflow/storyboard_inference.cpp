/*
 * Rewrites one storyboard frame of step 05 with a chat model and falls back to built-in texts
 * where the answer is missing or too thin. The direct call and the job both end in infer_in_place,
 * which gathers the workshop's idea, persona and surrounding frames into one prompt, puts the new
 * frame into the document and saves a storyboard version. The direct call works on a document it
 * owns and hands back, while the job passes the same work to commit_job_turn as a TurnApplier. A
 * failed model call is no error; an unwritable step 05 or an empty frame list is.
 */
#include "image/gallery_versions.hpp"
#include "image/proposal_deck.hpp"
#include "image/step05.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/job_commit.hpp"
#include "workflow/job_records.hpp"
#include "workflow/prototype_jobs.hpp"
#include "workflow/turn_commit.hpp"

namespace zarn {

namespace gt = guidance_text;

namespace {

constexpr float kTemperature = 0.68f;
constexpr std::int32_t kTokens = 800;
constexpr std::size_t kExtendFrom = 10; // characters of a frame's text that count as a beginning
// Shortest desc or imagePrompt, in characters after trimming, that is taken from the model.
constexpr std::size_t kUsableText = 8;

std::string string_member(const Json& frame, std::string_view key) {
    const std::string* s = as_str(get_member(frame, key));
    return s ? *s : std::string();
}

// The persona of the prompt: step 03's persona name when it is a text (even empty), else step
// 01's target user, else the fixed word.
std::string persona_of(const Json& doc) {
    const std::string persona_key = "/steps/2/fields/" + std::string(gt::kRequiredFields2[0]);
    const std::string user_key = "/steps/0/fields/" + std::string(gt::kRequiredFields0[0]);
    if (auto text = first_text(doc, {persona_key, user_key})) return std::string(trim(*text));
    return std::string(gt::kDefaultPersona);
}

Json frame_schema() {
    const Json text = {{"type", "string"}};
    Json schema = Json::object();
    schema["type"] = "object";
    schema["required"] = Json::array({"title", "desc", "imagePrompt"});
    schema["properties"] = Json{{"title", text}, {"desc", text}, {"imagePrompt", text}};
    return schema;
}

// The model's title without the frame number it may repeat.
std::string title_rest(std::string_view title) {
    // Digits, spaces, hyphens, dots and middle dots are stripped in any mix until another
    // character comes first: "02 - Morning" gives "Morning".
    std::string_view rest = title;
    for (;;) {
        if (!rest.empty() &&
            ((rest[0] >= '0' && rest[0] <= '9') || rest[0] == ' ' || rest[0] == '-' || rest[0] == '.')) {
            rest.remove_prefix(1);
        } else if (rest.starts_with(gt::kMiddleDot)) {
            rest.remove_prefix(gt::kMiddleDot.size());
        } else {
            break;
        }
    }
    // A title made of nothing but such characters, like "2024", is kept whole instead of becoming
    // empty.
    return std::string(rest.empty() ? title : rest);
}

// An empty result tells the caller to keep its built-in text. It is returned for a missing key, a
// value that is no text, and a text that is too short: " A cat " counts 5 characters and is
// refused.
std::string usable_text(const Json& answer, std::string_view key) {
    const std::string* s = as_str(get_member(answer, key));
    if (!s) return {};
    const std::string_view t = trim(*s);
    return char_count(t) >= kUsableText ? std::string(t) : std::string();
}

// The inference on `doc` in place; the new frame, or the error.
Awaitable<std::expected<Json, std::string>> infer_in_place(const EngineSettings& settings, Json& doc,
                                                           std::uint64_t index, const Json* given,
                                                           LlmCalls& calls) {
    // step05 is used for writing below, so the shape is checked before the document is touched.
    if (!step05_writable(doc)) co_return std::unexpected(std::string(kWorkshopShapeError));
    // Frames sent by the caller replace the stored ones and stay in the document around the new
    // frame. A null, non-array or empty list leaves the stored frames in use.
    if (given && given->is_array() && !given->empty()) step05(doc)["storyboardFrames"] = *given;
    const Json* stored = ptr_get(doc, "/steps/4/storyboardFrames");
    // A copy, so the prompt's texts and the reference current don't depend on the document while
    // the model call is pending.
    const Json frames = stored && stored->is_array() ? *stored : Json::array();
    if (frames.empty()) co_return std::unexpected(std::string(kNoStoryboardFrames));

    const std::size_t count = frames.size();
    // An index past the end means the last frame: with 4 frames, index 9 gives 3. The list isn't
    // empty at this point, so count - 1 can't wrap around.
    const std::size_t i = std::min<std::uint64_t>(index, count - 1);
    const std::string n = two_digit_label(i);
    const std::string idea = trimmed_text(doc, {"/steps/3/fields/" + std::string(gt::kRequiredFields3[0])});
    const std::string hmw = trimmed_text(doc, {"/steps/2/hmwChoice"});
    const std::string persona = persona_of(doc);
    const std::string anchor = trimmed_text(doc, {"/steps/4/storyboardAnchor"});
    const std::string previous = i > 0 ? format_frame_line(frames, i - 1) : std::string(gt::kNoPreviousFrame);
    const std::string next = i + 1 < count ? format_frame_line(frames, i + 1) : std::string(gt::kNoNextFrame);
    const Json& current = frames[i];
    const std::string title = trimmed_member(current, "title");
    const std::string desc = trimmed_member(current, "desc");
    std::string outline;
    for (std::size_t k = 0; k < count; ++k) {
        if (k > 0) outline += '\n';
        outline += fill_template(gt::kOutlineLine, {two_digit_label(k), string_member(frames[k], "title"),
                                                    string_member(frames[k], "desc"),
                                                    k == i ? gt::kOutlineMarker : std::string_view()});
    }
    // A description of 10 characters or more is repeated in the task so that the model extends it;
    // a shorter one leads to the task for a new text.
    const std::string task = char_count(desc) >= kExtendFrom ? fill_template(gt::kFrameExtendTask, {desc})
                                                             : std::string(gt::kFrameNewTask);

    // The frame starts out complete with built-in texts and the answer replaces them one by one,
    // so a partial answer still gives a full frame.
    Json frame = Json::object();
    frame["index"] = i;
    frame["title"] = fill_template(gt::kFrameTitleBuiltIn, {n});
    frame["desc"] = fill_template(gt::kFrameDescBuiltIn, {persona, idea});
    frame["imagePrompt"] = fill_template(gt::kFrameImageBuiltIn, {persona});

    const ChatRequest request{
        .port = settings.port,
        .model = settings.model,
        .system = std::string(gt::kFrameSystem),
        .user = fill_template(gt::kFramePrompt, {n, std::to_string(count), persona, hmw, idea, anchor,
                                                 previous, next, title, desc, task, outline, n, n}),
        .temperature = kTemperature,
        .num_predict = kTokens,
        .format = frame_schema(),
    };
    // Always asked: with no model the call fails at once and the fixed texts stay.
    auto answer = co_await calls.chat_json(request);
    if (answer && answer->is_object() && !answer->empty()) {
        // The title only has to be non-blank, while the other two texts must pass usable_text. The
        // number comes from the frame's position, which is why the model's own is stripped first.
        if (const std::string* t = as_str(get_member(*answer, "title")); t && !is_blank(*t))
            frame["title"] = fill_template(gt::kFrameTitle, {n, title_rest(trim(*t))});
        for (const char* key : {"desc", "imagePrompt"})
            if (std::string text = usable_text(*answer, key); !text.empty()) frame[key] = std::move(text);
    }
    // The frame is built anew, so dataUrl has to be carried over by hand; further members of the
    // old frame are not kept.
    if (const Json* data_url = current.is_object() ? get_member(current, "dataUrl") : nullptr)
        frame["dataUrl"] = *data_url;

    Json& list = step05(doc)["storyboardFrames"];
    // Stored before the version is saved, since save_storyboard_version works from the document
    // and would otherwise meet the old frame.
    if (list.is_array() && list.size() > i) list[i] = frame;
    save_storyboard_version(doc, false);
    co_return frame;
}

// The new frame becomes the reply under "frame", and an error text becomes a TurnError with 500.
// The job is held by reference and must outlive this coroutine.
Awaitable<TurnResult> apply_inference(Json& doc, const StoryboardInferJob& job, LlmCalls& calls) {
    auto frame = co_await infer_in_place(job.settings, doc, job.index, &job.frames, calls);
    if (!frame) co_return std::unexpected(TurnError{500, std::move(frame.error())});
    Json reply = Json::object();
    reply["frame"] = std::move(*frame);
    co_return reply;
}

} // namespace

// p is not checked here: infer_in_place calls this only for neighbours it knows to exist.
std::string format_frame_line(const Json& frames, std::size_t p) {
    const Json& frame = frames[p];
    return fill_template(gt::kFrameLine,
                         {two_digit_label(p), trimmed_member(frame, "title"), trimmed_member(frame, "desc"),
                          trimmed_member(frame, "imagePrompt")});
}

Awaitable<std::expected<InferredFrame, std::string>>
infer_storyboard_frame_text(const EngineSettings& settings, Json&& doc, std::uint64_t index,
                            const Json* frames, LlmCalls& calls) {
    // A coroutine doesn't keep the target of a reference parameter alive, so the document is moved
    // into a local before the first await.
    Json own = std::move(doc);
    auto frame = co_await infer_in_place(settings, own, index, frames, calls);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    co_return InferredFrame{std::move(own), std::move(*frame)};
}

Awaitable<void> run_storyboard_infer_job(StatePtr state, StoryboardInferJob job) {
    // job is a by-value parameter and lives in this coroutine's frame, so the applier may refer to
    // it until commit_job_turn has finished.
    const TurnApplier apply = [&job](Json& doc, LlmCalls& calls) { return apply_inference(doc, job, calls); };
    std::optional<StampedWorkshop> fresh_load;
    co_await commit_job_turn(*state, job.workshop_id, job.job_id, store_text::kWorkshopNotFoundThis,
                             std::move(fresh_load), apply);
}

} // namespace zarn
