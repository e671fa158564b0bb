// Step 03: the persona stage (persona_actions.cpp) and the HMW question: three fresh rewrites of
// the group's wording, and settling on the question that opens the way to confirming the step.
#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "workflow/guidance_builders.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/persona_actions.hpp"
#include "workflow/step_action_groups.hpp"
#include "workflow/step_action_helpers.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_context.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace {

namespace at = action_text;
namespace gt = guidance_text;

// The group's wording, or, when it has none, the template filled from the form (a field that is
// missing or not a text shows its own name).
std::string hmw_wording(const Json& step, const Json& fields) {
    if (const std::string* own = as_str(get_member(step, "hmwOriginal")); own && !is_blank(*own))
        return std::string(trim(*own));
    auto field = [&](std::size_t k) {
        const std::string* s =
            fields.is_object() ? as_str(get_member(fields, gt::kRequiredFields2[k])) : nullptr;
        return s ? *s : std::string(gt::kRequiredFields2[k]);
    };
    return fill_template(at::kHmwDraftTemplate, {field(2), field(3), field(4), field(5)});
}

Awaitable<StepActionOutcome> regenerate_hmw(StepActionContext& ctx) {
    const Json* step = step_at(ctx.doc, kDefinitionStep);
    if (!step) co_return workshop_shape_error();
    const Json* found = get_member(*step, "fields");
    const Json fields = found ? *found : Json::object();
    const std::string feedback = ctx.trimmed("feedback");
    const std::string context = build_step_context(ctx.doc, kDefinitionStep, feedback);
    const std::string wording = hmw_wording(*step, fields);
    HmwRewrites rewrites =
        co_await rewrite_hmw(wording, context, fields, ctx.settings.model, ctx.settings.port, ctx.calls);
    Json& fresh = *step_at(ctx.doc, kDefinitionStep);
    fresh["hmwOriginal"] = wording;
    fresh["hmwRewrites"] = rewrites.rewrites;
    append_step_note(fresh, feedback_note(feedback, at::kHmwNote, at::kHmwNoteFeedback), at::kHmwNoteReply,
                     rewrites.ai_powered);
    co_return StepActionOutcome::save();
}

StepActionOutcome choose_hmw(StepActionContext& ctx) {
    Json* step = step_at(ctx.doc, kDefinitionStep);
    if (!step) return workshop_shape_error();
    // "text" wins whenever the body has it, even when it holds no text.
    const bool has_text = ctx.body.is_object() && ctx.body.contains("text");
    std::string choice = ctx.trimmed(has_text ? "text" : "value");
    if (choice.empty()) {
        const std::string* first = as_str(ptr_get(*step, "/hmwRewrites/0"));
        if (first) choice = std::string(trim(*first));
    }
    if (choice.empty()) return StepActionOutcome::error(400, at::kHmwMissing);
    (*step)["hmwChoice"] = choice;
    if (as_str(get_member(*step, "personaChosen"))) {
        (*step)["ready"] = true;
        (*step)["canConfirm"] = true;
    }
    append_step_note(*step, fill_template(at::kChooseHmwNoteValue, {choice}),
                     fill_template(at::kChooseHmwNoteReply, {choice}), false);
    return StepActionOutcome::save();
}

} // namespace

void register_definition_actions(StepActionTable& table) {
    register_persona_actions(table);
    table.add("regenerate_hmw", regenerate_hmw);
    table.add_plain("choose_hmw", choose_hmw);
}

} // namespace zarn
