/*
 * Handles the step actions around the idea sheets and the three idea cards of step 04. Each
 * handler reads the request through its context and gives an outcome: an error, a save of the
 * document it changed in place, or the start of a background job. Reading a sheet and writing the
 * generated cards are left to jobs, while photo uploads, edits and the choice of a card change the
 * document directly. Choosing a card also carries its texts into the fields of the ideation and
 * prototype steps. The registration at the end ties the action names to the handlers.
 */
#include "workflow/idea_card_actions.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/ideation_jobs.hpp"
#include "workflow/step_action_helpers.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace {

namespace at = action_text;
namespace gt = guidance_text;

constexpr std::size_t kCards = 3;

// The texts of a card that `update_top3_card` may change, in the order it writes them.
constexpr std::array<std::string_view, 7> kEditableKeys = {
    "title", "source", "description", "usageScenario", "hmwFit", "validationGoal", "rawInput"};

Json running_record() {
    return Json{{"status", "running"}};
}

// The three cards of step 04 to write to: blank cards replace anything that is not an array of
// at least three (a null card becomes an object). Nothing when the step or a card has another
// shape.
Json* writable_cards(Json& doc) {
    Json* step = step_at(doc, kIdeationStep);
    if (!step) return nullptr;
    // A missing member is created as null by this access, fails the array test on the next line
    // and so becomes the blank cards.
    Json& cards = (*step)["top3Cards"];
    if (!cards.is_array() || cards.size() < kCards) cards = blank_top3_cards();
    // Only the first three are checked and repaired; further cards in the array stay as they are.
    for (std::size_t i = 0; i < kCards; ++i) {
        if (cards[i].is_null()) cards[i] = Json::object();
        if (!cards[i].is_object()) return nullptr;
    }
    return &cards;
}

// An empty string counts as no photo. The combined upload relies on this to pass over cards that
// have a photo of their own: if only the second has one, the first and third are the ones to fill.
bool has_photo(const Json& card) {
    const std::string* url = as_str(get_member(card, "photoDataUrl"));
    return url && !url->empty();
}

std::string name_or(const StepActionContext& ctx, std::string_view fallback) {
    return ctx.text("name") ? ctx.trimmed("name") : std::string(fallback);
}

StepActionOutcome upload_crazy8_sheet(StepActionContext& ctx) {
    const std::string data_url = ctx.trimmed("dataUrl");
    // Checked before the job flag, so a request without a photo gets the error whether or not it
    // asks for a job.
    if (data_url.empty()) return StepActionOutcome::error(400, at::kCrazy8MissingPhoto);
    // Without a job the sheet is not read: the request changes nothing.
    if (!ctx.async_job()) return StepActionOutcome::save();
    // The job gets its own values instead of references into the context, because it goes on after
    // the request has been answered. Its id stays empty until `start_step_job` hands one to the
    // starter below.
    Crazy8Job job{.workshop_id = ctx.workshop_id,
                  .job_id = {},
                  .model = ctx.settings.model,
                  .port = ctx.settings.port,
                  .data_url = data_url,
                  .sheet_id = uuid_v4(),
                  .photo_name = name_or(ctx, gt::kCrazy8DefaultName)};
    return start_step_job(ctx, running_record(), JobStartReply::accepted,
                          [state = ctx.state, job = std::move(job)](std::string job_id) {
                              // The captured job is const inside this lambda, so the id is set on
                              // a copy, which is then moved into the coroutine.
                              Crazy8Job started = job;
                              started.job_id = std::move(job_id);
                              return run_crazy8_recognition_job(state, std::move(started));
                          });
}

StepActionOutcome upload_top3_combined_photo(StepActionContext& ctx) {
    const std::string data_url = ctx.trimmed("dataUrl");
    if (data_url.empty()) return StepActionOutcome::error(400, at::kTop3MissingPhoto);
    const std::string name = name_or(ctx, at::kTop3CombinedName);
    // Done before the photo is stored, so a step of the wrong shape ends the action without a
    // combined photo. It also shows that the step exists, which is why the `step_at` result below
    // is used without a test.
    Json* cards = writable_cards(ctx.doc);
    if (!cards) return workshop_shape_error();
    Json photo = Json::object();
    photo["dataUrl"] = data_url;
    photo["name"] = name;
    photo["uploadedAt"] = rfc3339_now();
    (*step_at(ctx.doc, kIdeationStep))["top3CombinedPhoto"] = std::move(photo);
    for (std::size_t i = 0; i < kCards; ++i) {
        Json& card = (*cards)[i];
        if (has_photo(card)) continue;
        card["photoDataUrl"] = data_url;
        card["photoName"] = name;
    }
    return StepActionOutcome::save();
}

StepActionOutcome upload_top3_photo(StepActionContext& ctx) {
    // A missing or unusable rank means the first card.
    const std::uint64_t rank = as_u64(get_member(ctx.body, "rank")).value_or(1);
    // Ranks count from 1 and positions from 0, with out-of-range ranks pulled in: 0 and 1 give
    // position 0, 2 gives 1, and 3 or 9 give 2. Zero has its own case because subtracting 1 from
    // it would wrap around in unsigned arithmetic.
    const std::size_t position = rank == 0 ? 0 : std::min<std::uint64_t>(rank, kCards) - 1;
    const std::string data_url = ctx.trimmed("dataUrl");
    const std::string name = ctx.trimmed("name");
    Json* cards = writable_cards(ctx.doc);
    if (!cards) return workshop_shape_error();
    Json& card = (*cards)[position];
    // Without a new photo the old one and its name both stay, so a request can change the raw text
    // alone.
    if (!data_url.empty()) {
        card["photoDataUrl"] = data_url;
        card["photoName"] = name;
    }
    if (ctx.text("rawInput")) card["rawInput"] = ctx.trimmed("rawInput");
    return StepActionOutcome::save();
}

// The students' texts per card position: "rawInputs" one per element, else the non-blank lines
// of "rawInput".
std::vector<std::string> card_texts(const StepActionContext& ctx) {
    std::vector<std::string> texts =
        trimmed_text_list(get_member(ctx.body, "rawInputs")).value_or(std::vector<std::string>{});
    // A `rawInputs` that is absent, unusable or empty ends up as an empty list here, and the
    // single text is tried instead.
    if (!texts.empty()) return texts;
    const std::string* joined = ctx.text("rawInput");
    return joined ? nonempty_lines(*joined) : std::vector<std::string>{};
}

StepActionOutcome generate_top3_idea_cards(StepActionContext& ctx) {
    std::vector<std::string> texts = card_texts(ctx);
    // The cards are written only by the job: without one the request changes nothing.
    if (!ctx.async_job()) return StepActionOutcome::save();
    // The texts travel with the job, since the request's body is not at hand when it runs. As with
    // the sheet, the id is filled in by the starter.
    Top3Job job{.workshop_id = ctx.workshop_id,
                .job_id = {},
                .model = ctx.settings.model,
                .port = ctx.settings.port,
                .card_texts = std::move(texts)};
    return start_step_job(ctx, running_record(), JobStartReply::accepted,
                          [state = ctx.state, job = std::move(job)](std::string job_id) {
                              Top3Job started = job;
                              started.job_id = std::move(job_id);
                              return run_top3_photo_job(state, std::move(started));
                          });
}

StepActionOutcome update_top3_card(StepActionContext& ctx) {
    const std::string* id = ctx.text("cardId");
    Json* card = find_by_id(ptr_get_mut(ctx.doc, "/steps/3/top3Cards"), id ? *id : std::string());
    // An unknown card is no error: the outcome is a save with nothing changed.
    if (!card) return StepActionOutcome::save();
    // Keys absent from the request are passed over, so an edit can send just the texts it changes.
    // The list also limits what can be written: the card's id and photo cannot be changed this
    // way.
    for (std::string_view key : kEditableKeys)
        if (ctx.text(key)) (*card)[std::string(key)] = ctx.trimmed(key);
    return StepActionOutcome::save();
}

// Missing and non-string texts read as empty, so the templates below can be filled from an
// incomplete card.
std::string card_text(const Json& card, std::string_view key) {
    const std::string* s = as_str(get_member(card, key));
    return s ? std::string(trim(*s)) : std::string();
}

StepActionOutcome select_top3_idea_card(StepActionContext& ctx) {
    const std::string* given = ctx.text("cardId");
    const std::string id = given ? *given : std::string();
    const Json* found = find_by_id(ptr_get(ctx.doc, "/steps/3/top3Cards"), id);
    if (!found) return StepActionOutcome::save();
    // A copy, because the writes below change the very step in which the found card lives.
    const Json card = *found;
    const std::string title = card_text(card, "title");
    const std::string description = card_text(card, "description");
    const std::string usage = card_text(card, "usageScenario");
    const std::string validation = card_text(card, "validationGoal");

    Json* step = step_at(ctx.doc, kIdeationStep);
    // Each lookup runs only if the one before it succeeded, so the single test of
    // `prototype_fields` covers the whole chain. It comes before any of the card's texts are
    // written, so that a wrong shape cannot leave a selection that is half carried over.
    Json* fields = writable_object(*step, "fields");
    Json* ideas = fields ? writable_object(*step, "ideas") : nullptr;
    Json* prototype = ideas ? step_at(ctx.doc, kPrototypeStep) : nullptr;
    Json* prototype_fields = prototype ? writable_object(*prototype, "fields") : nullptr;
    if (!prototype_fields) return workshop_shape_error();
    (*step)["selectedTop3Id"] = id;
    // These fields are overwritten even when the card's text is empty. A card without a
    // description gives its bare title as the idea, since the sentence template needs both parts.
    const auto& names = at::kTop3Step3Fields;
    (*fields)[std::string(names[0])] =
        description.empty() ? title : fill_template(at::kOneSentenceIdea, {title, description});
    (*fields)[std::string(names[1])] = usage;
    (*fields)[std::string(names[2])] = validation;
    (*fields)[std::string(names[3])] = validation;
    (*ideas)["selected"] = title;
    (*ideas)["phase"] = at::kPhaseReady;
    (*step)["ready"] = true;

    (*prototype_fields)[std::string(at::kTop3Step4Fields[0])] =
        fill_template(at::kTop3Purpose, {title, validation});
    // Unlike the fields above, this one keeps its earlier text when the card has no description.
    if (!description.empty())
        (*prototype_fields)[std::string(at::kTop3Step4Fields[1])] =
            fill_template(at::kTop3Description, {title, description});
    (*prototype)["plexa3dOptions"] = Json::array();
    append_step_note(*step, fill_template(at::kTop3SelectNoteValue, {title}),
                     fill_template(at::kTop3SelectNoteReply, {title}), false);
    return StepActionOutcome::save();
}

} // namespace

// The strings are the names under which the table holds the handlers. They are independent of the
// function names, so renaming a function here does not rename its action.
void register_idea_card_actions(StepActionTable& table) {
    table.add_plain("upload_crazy8_sheet", upload_crazy8_sheet);
    table.add_plain("upload_top3_combined_photo", upload_top3_combined_photo);
    table.add_plain("upload_top3_photo", upload_top3_photo);
    table.add_plain("generate_top3_idea_cards", generate_top3_idea_cards);
    table.add_plain("update_top3_card", update_top3_card);
    table.add_plain("select_top3_idea_card", select_top3_idea_card);
}

} // namespace zarn
