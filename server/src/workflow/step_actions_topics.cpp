// Step 01's design question: choosing one of the candidate topics, reopening the choice, and a
// fresh list of three candidates from the model or the built-in templates.
#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "workflow/guidance_builders.hpp"
#include "workflow/step_action_groups.hpp"
#include "workflow/step_action_helpers.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_context.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace {

namespace at = action_text;

// Makes the candidate both the chosen topic and the value of the topic field, and confirms the
// step in the same action.
StepActionOutcome choose_topic(StepActionContext& ctx) {
    // A missing index, a negative one, a fraction or another type all take the first candidate.
    const std::uint64_t index = as_u64(get_member(ctx.body, "index")).value_or(0);
    // The index counts from zero: index 1 reads /steps/0/candidates/1, and the note below calls it
    // 2. The text is copied out because the document it comes from is changed further down. An
    // index past the end finds nothing and gives the 400.
    const std::optional<std::string> candidate =
        owned_text(as_str(ptr_get(ctx.doc, "/steps/0/candidates/" + std::to_string(index))));
    if (!candidate) return StepActionOutcome::error(400, at::kCandidateMissing);
    Json* step = step_at(ctx.doc, kTopicStep);
    Json* fields = step ? writable_fields(*step) : nullptr;
    if (!fields) return workshop_shape_error();
    const Json* confirmed = get_member(*step, "confirmed");
    // Must be read before the flag is set to true below, or every first choice would look like a
    // change of a confirmed topic.
    const bool confirmed_before = confirmed && confirmed->is_boolean() && confirmed->get<bool>();
    (*step)["chosen"] = *candidate;
    (*fields)[std::string(at::kTopicField)] = *candidate;
    (*step)["ready"] = true;
    (*step)["confirmed"] = true;
    (*step)["needsReview"] = false;
    // Later steps may rest on the previous topic, so they are marked when a confirmed choice is
    // made anew; a choice on an unconfirmed step leaves them alone.
    if (confirmed_before) mark_later_steps_for_review(ctx.doc, kTopicStep);
    append_step_note(*step, fill_template(at::kChooseTopicNoteValue, {std::to_string(index + 1)}),
                     at::kChooseTopicNoteReply, false);
    return StepActionOutcome::save();
}

// Reopens the choice by clearing the flags and the chosen text. The candidates and the topic field
// keep their contents, so there is still a list to choose from.
StepActionOutcome rechoose_topic(StepActionContext& ctx) {
    Json* step = step_at(ctx.doc, kTopicStep);
    if (!step) return workshop_shape_error();
    (*step)["ready"] = false;
    (*step)["confirmed"] = false;
    (*step)["chosen"] = nullptr;
    return StepActionOutcome::save();
}

Awaitable<StepActionOutcome> regenerate_candidates(StepActionContext& ctx) {
    if (!step_at(ctx.doc, kTopicStep)) co_return workshop_shape_error();
    const Json* found = ptr_get(ctx.doc, "/steps/0/fields");
    // A copy, so the generator's input does not point into the document during the await. Missing
    // fields are passed as an empty object.
    const Json fields = found ? *found : Json::object();
    const std::string feedback = ctx.trimmed("feedback");
    // The feedback reaches the model as the first section of this context.
    const std::string context = build_step_context(ctx.doc, kTopicStep, feedback);
    TopicCandidates topics =
        co_await generate_topic_candidates(fields, context, ctx.settings.model, ctx.settings.port, ctx.calls);
    // Fetched again after the await instead of being kept from the check at the top. The new list
    // replaces the old one, while an earlier chosen topic stays.
    Json& step = *step_at(ctx.doc, kTopicStep);
    step["candidates"] = topics.topics;
    append_step_note(step, feedback_note(feedback, at::kCandidatesNote, at::kCandidatesNoteFeedback),
                     topics.ai_powered ? at::kCandidatesReplyByModel : at::kCandidatesReplyBuiltIn,
                     topics.ai_powered);
    co_return StepActionOutcome::save();
}

} // namespace

void register_topic_actions(StepActionTable& table) {
    table.add_plain("choose_topic", choose_topic);
    table.add_plain("rechoose_topic", rechoose_topic);
    table.add("regenerate_candidates", regenerate_candidates);
}

} // namespace zarn
