// Step 05's proposal deck: loading a saved version into the current deck, deleting a version (the
// newest remaining one takes the place of a deleted active one), storing the group's edits into
// the active version, and a new outline from the model (in the request or as a job) kept as a new
// version.
#include "image/gallery_versions.hpp"
#include "image/proposal_deck.hpp"
#include "store/workshop_store.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/prototype_jobs.hpp"
#include "workflow/prototype_step_actions.hpp"
#include "workflow/step_action_helpers.hpp"
#include "workflow/step_context.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace {

namespace gt = guidance_text;

// Used when the body's `count` is missing or cannot be read as an unsigned number.
constexpr std::uint64_t kDefaultSlides = 6;
constexpr std::size_t kMostSlides = 12;

// An unknown id is not an error: the document goes to the save with the current deck as it was.
// For a known one, missing slides or titles become empty, so nothing of the previous deck is mixed
// in; the style alone stays when the version has none.
StepActionOutcome select_ppt_version(StepActionContext& ctx) {
    const std::string id = ctx.trimmed("versionId");
    const Json* step = step_at(ctx.doc, kPrototypeStep);
    const Json* found = step ? find_by_id(get_member(*step, "pptGallery"), id) : nullptr;
    if (!found) return StepActionOutcome::save();
    // A copy, because `found` points into the step that the following lines write to.
    const Json version = *found;
    Json& current = *ctx.step_object();
    current["activePptId"] = id;
    current["pptSlides"] = member_or(version, "slides", Json::array());
    current["pptTitle"] = member_or(version, "title", "");
    current["pptSubtitle"] = member_or(version, "subtitle", "");
    if (const Json* style = get_member(version, "style"); style && style->is_string())
        current["pptStyle"] = *style;
    current["prototypeScenario"] = gt::kPptScenario;
    return StepActionOutcome::save();
}

StepActionOutcome delete_ppt_version(StepActionContext& ctx) {
    Json* step = ctx.step_object();
    if (!step) return workshop_shape_error();
    const RemovedVersion removed =
        remove_gallery_version(*step, "pptGallery", "activePptId", ctx.trimmed("versionId"));
    // Deleting a version that is not on display leaves the current deck alone.
    if (!removed.was_active) return StepActionOutcome::save();
    if (removed.newest) {
        const Json& newest = *removed.newest;
        (*step)["activePptId"] = member_or(newest, "id", "");
        (*step)["pptSlides"] = member_or(newest, "slides", Json::array());
        (*step)["pptTitle"] = member_or(newest, "title", "");
        (*step)["pptSubtitle"] = member_or(newest, "subtitle", "");
    } else {
        (*step)["activePptId"] = "";
        (*step)["pptSlides"] = Json::array();
    }
    return StepActionOutcome::save();
}

StepActionOutcome update_ppt_slides(StepActionContext& ctx) {
    Json* step = ctx.step_object();
    if (!step) return workshop_shape_error();
    const Json* slides = get_member(ctx.body, "slides");
    // A list of 1 to 12 slides replaces the current one; with an empty list or 13 slides the old
    // slides stay, while titles and style from the same request are still stored.
    if (slides && slides->is_array() && !slides->empty() && slides->size() <= kMostSlides)
        (*step)["pptSlides"] = *slides;
    // A key sent as text replaces the stored value with its trimmed form; a key not sent leaves
    // that value alone.
    for (std::string_view key : {"pptTitle", "pptSubtitle", "pptStyle"})
        if (ctx.text(key)) (*step)[std::string(key)] = ctx.trimmed(key);
    // Has to come last, since it gets only the document and so finds the edits there.
    save_ppt_version(ctx.doc, false);
    return StepActionOutcome::save();
}

// Turns the deck into JSON because `ctx.once` passes results in that form; deck_of reads the same
// three keys back, so the two must change together.
Json deck_json(const ProposalDeck& deck) {
    return Json{
        {"deckTitle", deck.deck_title}, {"deckSubtitle", deck.deck_subtitle}, {"slides", deck.slides}};
}

ProposalDeck deck_of(const Json& kept) {
    ProposalDeck deck;
    deck.deck_title = kept.value("deckTitle", "");
    deck.deck_subtitle = kept.value("deckSubtitle", "");
    deck.slides = member_or(kept, "slides", Json::array());
    return deck;
}

// The texts are taken by value, so they live in this coroutine while it waits; `doc` is a
// reference and has to outlive the call.
Awaitable<JsonResult> outline_json(const Json& doc, std::string model, std::uint16_t port, std::string style,
                                   std::string extra, std::uint64_t count) {
    ProposalDeck deck =
        co_await generate_ppt_outline(doc, std::move(model), port, std::move(style), std::move(extra), count);
    co_return deck_json(deck);
}

// The style comes from the body, else from the stored `pptStyle`, else from the default. As a job,
// the work is only started here and the reply goes out at once; otherwise the request waits for
// the outline and applies it itself.
Awaitable<StepActionOutcome> regenerate_ppt_slides(StepActionContext& ctx) {
    const Json* step = ctx.step_object();
    if (!step) co_return workshop_shape_error();
    const std::uint64_t count = as_u64(get_member(ctx.body, "count")).value_or(kDefaultSlides);
    const std::string feedback = ctx.trimmed("feedback");
    std::string style(gt::kDefaultDeckStyle);
    if (const std::string* given = ctx.text("style")) {
        style = *given;
    } else if (const std::string* stored = as_str(get_member(*step, "pptStyle"))) {
        style = *stored;
    }
    if (ctx.async_job()) {
        // Carries the plain feedback, whereas the path within the request builds the step context
        // from it first. The id stays empty until the job is started.
        PptOutlineJob job{.workshop_id = ctx.workshop_id,
                          .job_id = {},
                          .feedback = feedback,
                          .style = style,
                          .model = ctx.settings.model,
                          .slide_count = count,
                          .port = ctx.settings.port};
        // The callback owns its copies of the state and the job and does not refer to `ctx`, so it
        // does not depend on the request still being alive.
        co_return start_step_job(ctx, Json{{"status", "running"}}, JobStartReply::accepted,
                                 [state = ctx.state, job = std::move(job)](std::string job_id) {
                                     // The captured job is const inside the lambda, so the id is
                                     // set on a copy, which is then moved into the coroutine.
                                     PptOutlineJob started = job;
                                     started.job_id = std::move(job_id);
                                     return run_ppt_outline_job(state, std::move(started));
                                 });
    }
    const std::string context = build_step_context(ctx.doc, kPrototypeStep, feedback);
    // Captures by reference, which works because the call is awaited right below while these
    // locals exist.
    const std::function<Awaitable<JsonResult>()> outline = [&] {
        return outline_json(ctx.doc, ctx.settings.model, ctx.settings.port, style, context, count);
    };
    JsonResult kept = co_await ctx.once("outline", outline);
    if (!kept) co_return StepActionOutcome::error(500, kept.error());
    // The document is changed only once the outline has arrived, so a failed generation leaves the
    // current deck in place.
    if (!apply_ppt_outline(ctx.doc, deck_of(*kept), style)) co_return workshop_shape_error();
    co_return StepActionOutcome::save();
}

} // namespace

// The first three finish without waiting and are added as plain functions; the last is a
// coroutine, as it may wait for the model.
void register_deck_actions(StepActionTable& table) {
    table.add_plain("select_ppt_version", select_ppt_version);
    table.add_plain("delete_ppt_version", delete_ppt_version);
    table.add_plain("update_ppt_slides", update_ppt_slides);
    table.add("regenerate_ppt_slides", regenerate_ppt_slides);
}

} // namespace zarn
