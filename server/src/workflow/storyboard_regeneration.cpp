/*
 * Regenerates the whole storyboard of step 05 in two phases. write_storyboard only reads the
 * document while it awaits the script and, where needed, separate picture prompts;
 * apply_storyboard then writes the finished board without awaiting anything. The job joins the
 * two: its maker returns a change that carries the board and adds the step's note and reply once
 * the board is applied.
 */
#include "image/gallery_versions.hpp"
#include "image/step05.hpp"
#include "image/storyboard_prompts.hpp"
#include "image/storyboard_script.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/job_commit.hpp"
#include "workflow/job_records.hpp"
#include "workflow/prototype_jobs.hpp"
#include "workflow/step_action_helpers.hpp"
#include "workflow/step_context.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace gt = guidance_text;

namespace {

// A frame that is no object counts as lacking a prompt, as does one whose prompt is blank or not a
// text.
bool lacks_picture_prompt(const Json& frame) {
    const std::string* prompt = frame.is_object() ? as_str(get_member(frame, "imagePrompt")) : nullptr;
    return !prompt || is_blank(*prompt);
}

} // namespace

Awaitable<NewStoryboard> write_storyboard(const Json& doc, const StoryboardRegenerateJob& job) {
    const std::string context = build_step_context(doc, kPrototypeStep, job.feedback);
    StoryboardScript script =
        co_await generate_storyboard_script(doc, job.settings.port, job.settings.model, job.count, context);
    NewStoryboard out{std::move(script.visual_bible), {}, std::move(script.frames)};
    const bool english = job.lang == "en";
    // With a prompt in each frame the script is enough and prompts_anchor stays empty. A job in
    // English goes on to the separate prompts in any case.
    if (!english && !any_missing_image_prompt(out.frames)) co_return out;

    std::vector<std::pair<std::string, std::string>> pairs = title_desc_pairs(&out.frames);
    const std::string idea = text_at(doc, "/steps/3/fields/" + std::string(gt::kRequiredFields3[0]));
    const std::string purpose = text_at(doc, "/steps/4/fields/" + std::string(gt::kRequiredFields4[0]));
    const std::string hmw = text_at(doc, "/steps/2/hmwChoice");
    const std::string style =
        first_text(doc, {"/steps/4/prototypeStyle"}).value_or(std::string(gt::kDefaultPrototypeStyle));
    StoryboardPrompts prompts = co_await generate_storyboard_prompts(
        std::move(pairs), idea, purpose, hmw, style, job.lang, job.settings.model, job.settings.port);
    // Prompts and frames are matched by position up to the shorter list: 4 prompts for 6 frames
    // leave the last two as they were. English replaces the script's prompts; other languages only
    // fill the gaps.
    for (std::size_t p = 0; p < prompts.prompts.size() && p < out.frames.size(); ++p) {
        Json& frame = out.frames[p];
        if (frame.is_object() && (english || lacks_picture_prompt(frame)))
            frame["imagePrompt"] = prompts.prompts[p];
    }
    out.prompts_anchor = std::move(prompts.anchor);
    co_return out;
}

bool apply_storyboard(Json& doc, const NewStoryboard& board, std::string_view feedback) {
    if (!step05_writable(doc)) return false;
    Json& step = step05(doc);
    if (!board.visual_bible.empty()) step["storyboardAnchor"] = board.visual_bible;
    // Written second so that the prompts' anchor wins over the visual bible. With both empty the
    // stored anchor stays.
    if (!board.prompts_anchor.empty()) step["storyboardAnchor"] = board.prompts_anchor;
    // The storyboard the step showed so far becomes the first version.
    const Json* gallery = get_member(step, "storyboardGallery");
    // Has to run before the frames are replaced below, because afterwards the old storyboard is no
    // longer in the document.
    if (!gallery || !gallery->is_array() || gallery->empty()) save_storyboard_version(doc, true);

    const std::string n = std::to_string(board.frames.size());
    // Looked up again, as saving a version works on the same document.
    Json& fresh = step05(doc);
    fresh["storyboardFrames"] = board.frames;
    fresh["prototypeScenario"] = gt::kStoryboardScenario;
    step05_fields(doc)[std::string(gt::kRequiredFields4[1])] = fill_template(gt::kStoryboardCaption, {n});
    // Without feedback the version gets no label at all, rather than an empty one.
    std::optional<std::string_view> label;
    if (!feedback.empty()) label = feedback;
    save_storyboard_version(doc, true, label);
    return true;
}

Awaitable<void> run_storyboard_regenerate_job(StatePtr state, StoryboardRegenerateJob job) {
    const JobMaker make = [&job](const Json& doc) -> Awaitable<JobChange> {
        NewStoryboard board = co_await write_storyboard(doc, job);
        // The board is moved into the returned change and so outlives the maker's coroutine. job
        // is only referred to; it belongs to the outer coroutine, which awaits the whole run.
        co_return [&job, board = std::move(board)](Json& fresh) -> std::expected<Json, std::string> {
            // The shape is tested again here, since this document need not be the one the board
            // was written from.
            if (!apply_storyboard(fresh, board, job.feedback))
                return std::unexpected(std::string(kWorkshopShapeError));
            const std::string n = std::to_string(board.frames.size());
            append_step_note(step05(fresh),
                             feedback_note(job.feedback, gt::kRegenNote, gt::kRegenNoteWithFeedback, {n}),
                             fill_template(gt::kRegenReply, {n}), true);
            return Json::object();
        };
    };
    co_await run_made_change_job(*state, job.workshop_id, job.job_id, store_text::kWorkshopNotFoundThis,
                                 step05_writable, make);
}

} // namespace zarn
