// Step 05's storyboard: one frame written anew or extended, a new storyboard in a dramatic
// structure (in the request or as a job), the picture prompts of its frames, the group's edits of
// the frames and of the nine panels, its approval, and its saved versions.
#include "image/gallery_versions.hpp"
#include "image/step05.hpp"
#include "image/storyboard_prompts.hpp"
#include "image/storyboard_script.hpp"
#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/prototype_jobs.hpp"
#include "workflow/prototype_step_actions.hpp"
#include "workflow/step_action_helpers.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace {

namespace at = action_text;
namespace gt = guidance_text;

// Six frames are requested when a regeneration names no count, and nine built-in ones are the
// stand-by for picture prompts without a storyboard. Twelve limits the frames accepted through
// given_frames, and nine is the limit passed on for panels.
constexpr std::uint64_t kDefaultFrames = 6;
constexpr std::uint64_t kBuiltInFrames = 9;
constexpr std::size_t kMostFrames = 12;
constexpr std::size_t kPanels = 9;

// The fallback applies only when ctx.text gives no string; an empty string it does return is kept.
std::string body_text_or(const StepActionContext& ctx, std::string_view key, std::string_view fallback) {
    const std::string* s = ctx.text(key);
    return s ? *s : std::string(fallback);
}

// The body's "frames" when it is an array of 1 to 12 frames.
const Json* given_frames(const StepActionContext& ctx) {
    const Json* frames = get_member(ctx.body, "frames");
    // An array of 13 frames is treated like a missing one: it is ignored as a whole, not cut to
    // 12. What follows is up to the caller, which either uses the stored frames or changes
    // nothing.
    return frames && frames->is_array() && !frames->empty() && frames->size() <= kMostFrames ? frames
                                                                                             : nullptr;
}

bool has_frames(const Json* frames) {
    return frames && frames->is_array() && !frames->empty();
}

// Either hands the work to a job or writes the frame within the request. Both ways share the
// index, which is 0 when the body gives none, and the body's frames, which count as absent unless
// they are an array.
Awaitable<StepActionOutcome> infer_storyboard_frame(StepActionContext& ctx) {
    const std::uint64_t index = as_u64(get_member(ctx.body, "frameIndex")).value_or(0);
    const Json* frames = get_member(ctx.body, "frames");
    if (frames && !frames->is_array()) frames = nullptr;
    if (ctx.async_job()) {
        // The job holds its own copy of the frames, since the pointer leads into the request's
        // body. A null value stands for no frames given.
        StoryboardInferJob job{.workshop_id = ctx.workshop_id,
                               .job_id = {},
                               .settings = ctx.settings,
                               .index = index,
                               .frames = frames ? *frames : Json()};
        co_return start_step_job(ctx, Json{{"status", "running"}}, JobStartReply::running,
                                 [state = ctx.state, job = std::move(job)](std::string job_id) {
                                     // The captured job is const inside this lambda, so the id is
                                     // set on a copy, which is then moved into the run.
                                     StoryboardInferJob started = job;
                                     started.job_id = std::move(job_id);
                                     return run_storyboard_infer_job(state, std::move(started));
                                 });
    }
    if (!ctx.step_object()) co_return workshop_shape_error();
    // A storyboard without frames has no frame to write: the request changes nothing.
    if (!has_frames(frames) && !has_frames(ptr_get(ctx.doc, "/steps/4/storyboardFrames")))
        co_return StepActionOutcome::save();
    // The document is given away for the call and comes back inside the result. Until the
    // assignment below, ctx.doc must not be read, and the error path leaves without it. The frames
    // pointer is unaffected, as it leads into the body.
    auto inferred =
        co_await infer_storyboard_frame_text(ctx.settings, std::move(ctx.doc), index, frames, ctx.calls);
    if (!inferred) co_return StepActionOutcome::error(500, inferred.error());
    ctx.doc = std::move(inferred->doc);
    co_return StepActionOutcome::save();
}

// The counterpart of board_of. A board crosses ctx.once as JSON, so a member that must survive the
// trip has to be added to both functions under the same key.
Json board_json(const NewStoryboard& board) {
    return Json{{"visualBible", board.visual_bible},
                {"promptsAnchor", board.prompts_anchor},
                {"frames", board.frames}};
}

NewStoryboard board_of(const Json& kept) {
    NewStoryboard board;
    board.visual_bible = kept.value("visualBible", "");
    board.prompts_anchor = kept.value("promptsAnchor", "");
    if (const Json* frames = get_member(kept, "frames")) board.frames = *frames;
    return board;
}

// The inputs are taken by value, so the coroutine owns them while it is suspended. The document is
// only referenced and must stay alive and in place until the result is there.
Awaitable<JsonResult> storyboard_json(const Json& doc, StoryboardRegenerateJob inputs) {
    NewStoryboard board = co_await write_storyboard(doc, inputs);
    co_return board_json(board);
}

Awaitable<StepActionOutcome> regenerate_storyboard_frames(StepActionContext& ctx) {
    StoryboardRegenerateJob inputs{.workshop_id = ctx.workshop_id,
                                   .job_id = {},
                                   .feedback = ctx.trimmed("feedback"),
                                   .count = as_u64(get_member(ctx.body, "count")).value_or(kDefaultFrames),
                                   .settings = ctx.settings,
                                   .lang = body_text_or(ctx, "lang", at::kDefaultStoryLang)};
    if (ctx.async_job()) {
        co_return start_step_job(ctx, Json{{"status", "running"}}, JobStartReply::accepted,
                                 [state = ctx.state, inputs](std::string job_id) {
                                     StoryboardRegenerateJob started = inputs;
                                     started.job_id = std::move(job_id);
                                     return run_storyboard_regenerate_job(state, std::move(started));
                                 });
    }
    // Checked before the storyboard is written, so a document that cannot take the result fails
    // without that work being done.
    if (!step05_writable(ctx.doc)) co_return workshop_shape_error();
    // Capturing by reference works because the result is awaited in this function, while inputs
    // and ctx still exist. The job above outlasts the request's locals and therefore captures
    // copies.
    const std::function<Awaitable<JsonResult>()> write = [&] { return storyboard_json(ctx.doc, inputs); };
    JsonResult kept = co_await ctx.once("storyboard", write);
    if (!kept) co_return StepActionOutcome::error(500, kept.error());
    const NewStoryboard board = board_of(*kept);
    if (!apply_storyboard(ctx.doc, board, inputs.feedback)) co_return workshop_shape_error();
    // Only a regeneration that was asked for with feedback leaves a note here. Its number is the
    // count of frames actually in the board, not the requested one: if 6 were asked for and 5 came
    // back, the note says 5.
    if (!inputs.feedback.empty()) {
        const std::string n = std::to_string(board.frames.size());
        append_step_note(step05(ctx.doc), fill_template(at::kStoryIterateNoteValue, {n, inputs.feedback}),
                         fill_template(at::kStoryIterateNoteReply, {n}), true);
    }
    co_return StepActionOutcome::save();
}

// All parameters are values, so nothing in this coroutine refers to the document or the context
// while it waits.
Awaitable<JsonResult> prompts_json(std::vector<std::pair<std::string, std::string>> pairs, std::string idea,
                                   std::string purpose, std::string hmw, std::string style, std::string lang,
                                   std::string model, std::uint16_t port) {
    StoryboardPrompts made = co_await generate_storyboard_prompts(
        std::move(pairs), std::move(idea), std::move(purpose), std::move(hmw), std::move(style),
        std::move(lang), std::move(model), port);
    co_return Json{{"anchor", made.anchor}, {"prompts", made.prompts}};
}

// Settles the frames first, then derives prompts from them, and finally writes the anchor and the
// prompts back. The order matters because the derivation reads the frames from the document, not
// from the body.
Awaitable<StepActionOutcome> translate_storyboard_prompts(StepActionContext& ctx) {
    Json* step = ctx.step_object();
    if (!step) co_return workshop_shape_error();
    // Frames from the body replace the stored ones; without usable ones the stored frames stay,
    // and if there are none either, the built-in set is put in. A body with 4 frames thus wins,
    // while one with 13 leaves the stored frames in use.
    if (const Json* frames = given_frames(ctx)) (*step)["storyboardFrames"] = *frames;
    if (!has_frames(get_member(*step, "storyboardFrames")))
        (*step)["storyboardFrames"] = default_storyboard_frames(ctx.doc, kBuiltInFrames);

    const std::string fields = "/steps/4/fields/";
    const std::string idea = text_at(ctx.doc, "/steps/3/fields/" + std::string(gt::kRequiredFields3[0]));
    const std::string purpose = text_at(ctx.doc, fields + std::string(gt::kRequiredFields4[0]));
    const std::string hmw = text_at(ctx.doc, "/steps/2/hmwChoice");
    // The request's style comes first, then the step's stored one, then the default. The choice
    // serves this derivation only and is not written back to the step.
    std::string style(at::kTranslateDefaultStyle);
    if (const std::string* given = ctx.text("style")) {
        style = *given;
    } else if (const std::string* stored = as_str(get_member(*step, "prototypeStyle"))) {
        style = *stored;
    }
    const std::string lang = body_text_or(ctx, "lang", at::kDefaultStoryLang);
    const std::function<Awaitable<JsonResult>()> derive = [&] {
        return prompts_json(title_desc_pairs(ptr_get(ctx.doc, "/steps/4/storyboardFrames")), idea, purpose,
                            hmw, style, lang, ctx.settings.model, ctx.settings.port);
    };
    JsonResult kept = co_await ctx.once("prompts", derive);
    if (!kept) co_return StepActionOutcome::error(500, kept.error());

    // The step is looked up again after the wait instead of reusing the pointer taken before it,
    // so the writes go to the document as it is now.
    Json& fresh = *ctx.step_object();
    fresh["storyboardAnchor"] = kept->value("anchor", "");
    Json& frames = fresh["storyboardFrames"];
    const std::vector<std::string> prompts = kept->value("prompts", std::vector<std::string>{});
    // Prompts and frames are matched by position up to the shorter list. With 9 frames and 7
    // prompts, the frames at 7 and 8 keep whatever imagePrompt they had. An entry that is not an
    // object is passed over but still uses up its position.
    for (std::size_t i = 0; i < prompts.size() && i < frames.size(); ++i)
        if (frames[i].is_object()) frames[i]["imagePrompt"] = prompts[i];
    co_return StepActionOutcome::save();
}

StepActionOutcome update_storyboard_frames(StepActionContext& ctx) {
    Json* step = ctx.step_object();
    if (!step) return workshop_shape_error();
    const Json* frames = given_frames(ctx);
    // Missing or unusable frames are not an error here: the request succeeds and changes nothing.
    if (!frames) return StepActionOutcome::save();
    (*step)["storyboardFrames"] = *frames;
    // The version is made from the document alone, so the new frames must already be stored in it
    // at this point.
    save_storyboard_version(ctx.doc, false);
    return StepActionOutcome::save();
}

// The body is checked before the document, so missing panels answer 400 whatever the step looks
// like. Any array is accepted, even an empty one, and replacing the panels withdraws an earlier
// approval, which covered the old ones.
StepActionOutcome update_storyboard_panels(StepActionContext& ctx) {
    const Json* panels = get_member(ctx.body, "panels");
    if (!panels || !panels->is_array()) return StepActionOutcome::error(400, at::kPanelsMissing);
    Json* step = ctx.step_object();
    if (!step) return workshop_shape_error();
    (*step)["storyboardPanels"] = title_desc_cards(*panels, kPanels);
    (*step)["storyApproved"] = false;
    return StepActionOutcome::save();
}

StepActionOutcome approve_storyboard(StepActionContext& ctx) {
    Json* step = ctx.step_object();
    if (!step) return workshop_shape_error();
    (*step)["storyApproved"] = true;
    const std::string fields = "/steps/4/fields/";
    // Approval itself does not depend on the fields, but canConfirm is raised only when the first
    // two required fields of the step are both filled. If one is empty, the flag keeps its present
    // value.
    if (!text_at(ctx.doc, fields + std::string(gt::kRequiredFields4[0])).empty() &&
        !text_at(ctx.doc, fields + std::string(gt::kRequiredFields4[1])).empty())
        (*step)["canConfirm"] = true;
    append_step_note(*step, at::kApproveNoteValue, at::kApproveNoteReply, false);
    return StepActionOutcome::save();
}

StepActionOutcome select_storyboard_version(StepActionContext& ctx) {
    Json* step = ctx.step_object();
    if (!step) return workshop_shape_error();
    const std::string id = ctx.trimmed("versionId");
    const Json* found = find_by_id(get_member(*step, "storyboardGallery"), id);
    // An unknown id leaves the step as it was and still counts as success.
    if (!found) return StepActionOutcome::save();
    // Copied because the pointer leads into the step that is changed next; adding keys there must
    // not pull the version away while its parts are being read.
    const Json version = *found;
    (*step)["activeStoryboardId"] = id;
    // Each part is taken over only if the version has it in a usable form. A version without an
    // anchor or style leaves the step's current one in place.
    if (const Json* frames = get_member(version, "frames")) (*step)["storyboardFrames"] = *frames;
    if (const Json* anchor = get_member(version, "anchor"); anchor && anchor->is_string())
        (*step)["storyboardAnchor"] = *anchor;
    if (const Json* style = get_member(version, "style"); style && style->is_string())
        (*step)["prototypeStyle"] = *style;
    (*step)["prototypeScenario"] = gt::kStoryboardScenario;
    return StepActionOutcome::save();
}

StepActionOutcome delete_storyboard_version(StepActionContext& ctx) {
    Json* step = ctx.step_object();
    if (!step) return workshop_shape_error();
    const RemovedVersion removed =
        remove_gallery_version(*step, "storyboardGallery", "activeStoryboardId", ctx.trimmed("versionId"));
    // Removing a version that is not the active one leaves the frames on display alone, but the
    // save is still needed for the changed gallery. After the active one goes, the newest
    // remaining version supplies the id and the frames; with none left, the id becomes empty and
    // the frames an empty array.
    if (!removed.was_active) return StepActionOutcome::save();
    (*step)["activeStoryboardId"] = removed.newest ? member_or(*removed.newest, "id", "") : Json("");
    (*step)["storyboardFrames"] =
        removed.newest ? member_or(*removed.newest, "frames", Json::array()) : Json::array();
    return StepActionOutcome::save();
}

} // namespace

// The first three actions are coroutines because they wait for generated text, so they go in
// through add. The other five finish at once, return their outcome directly and use add_plain.
void register_storyboard_actions(StepActionTable& table) {
    table.add("infer_storyboard_frame", infer_storyboard_frame);
    table.add("regenerate_storyboard_frames", regenerate_storyboard_frames);
    table.add("translate_storyboard_prompts", translate_storyboard_prompts);
    table.add_plain("update_storyboard_frames", update_storyboard_frames);
    table.add_plain("update_storyboard_panels", update_storyboard_panels);
    table.add_plain("approve_storyboard", approve_storyboard);
    table.add_plain("select_storyboard_version", select_storyboard_version);
    table.add_plain("delete_storyboard_version", delete_storyboard_version);
}

} // namespace zarn
