// The actions of any step: confirming it, setting or clearing one field, storing the result
// cards the front end renders. None calls the model.
#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/step_action_groups.hpp"
#include "workflow/step_action_helpers.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace {

namespace at = action_text;
namespace gt = guidance_text;

constexpr std::uint64_t kLastCard = 9;

// Writes each card of the body's "artifacts" ({"index": 0..9, "html": text}) into both
// `artifacts.drafts` and `artifacts.saved`; other elements are skipped. False when a card does
// not find its place (no such arrays, or arrays too short): the document has the wrong shape.
bool store_cards(const StepActionContext& ctx) {
    const Json* cards = get_member(ctx.body, "artifacts");
    if (!cards || !cards->is_array()) return true;
    for (const Json& card : *cards) {
        const std::optional<std::uint64_t> index = as_u64(get_member(card, "index"));
        const std::string* html = as_str(get_member(card, "html"));
        if (!index || *index > kLastCard || !html) continue;
        for (std::string_view list : {"/artifacts/drafts", "/artifacts/saved"}) {
            Json* places = ptr_get_mut(ctx.doc, list);
            if (!places || !places->is_array() || places->size() <= *index) return false;
            (*places)[*index] = *html;
        }
    }
    return true;
}

void carry_fields_forward(Json& doc, std::uint64_t step) {
    for (std::uint64_t later = step + 1; later < kStepCount; ++later) carry_over_step_fields(doc, later);
}

StepActionOutcome confirm_step(StepActionContext& ctx) {
    Json* step = ctx.step_object();
    // Past the six steps the index is the client's mistake; a step missing below that means the
    // stored document is damaged.
    if (!step && ctx.step >= kStepCount) return StepActionOutcome::error(400, at::kInvalidStepIndex);
    if (!step) return workshop_shape_error();
    (*step)["ready"] = true;
    (*step)["confirmed"] = true;
    (*step)["needsReview"] = false;
    if (!store_cards(ctx)) return workshop_shape_error();
    carry_fields_forward(ctx.doc, ctx.step);
    return StepActionOutcome::save();
}

StepActionOutcome sync_artifacts(StepActionContext& ctx) {
    if (!store_cards(ctx)) return workshop_shape_error();
    carry_fields_forward(ctx.doc, ctx.step);
    return StepActionOutcome::save();
}

bool is_true(const Json* value) {
    return value && value->is_boolean() && value->get<bool>();
}

bool can_confirm(const Json& doc, std::uint64_t step) {
    if (step == kInterviewStep) {
        const std::array<std::string_view, 2> card = {gt::kInterviewFields[0], gt::kInterviewFields[1]};
        return is_true(ptr_get(doc, "/steps/1/ready")) && all_fields_filled(card, kInterviewStep, doc);
    }
    return all_fields_filled(step_required_fields(step), step, doc);
}

StepActionOutcome update_field(StepActionContext& ctx) {
    const std::string name = ctx.trimmed("key");
    if (name.empty()) return StepActionOutcome::error(400, at::kMissingFieldName);
    const std::string value = ctx.trimmed("value");
    Json* step = ctx.step_object();
    if (!step) return workshop_shape_error();
    if (auto fields = step->find("fields"); fields != step->end() && fields->is_object()) {
        if (value.empty()) {
            fields->erase(name);
        } else {
            (*fields)[name] = value;
        }
    }
    (*step)["canConfirm"] = can_confirm(ctx.doc, ctx.step);
    if (is_true(get_member(*step, "confirmed"))) {
        (*step)["confirmed"] = false;
        mark_later_steps_for_review(ctx.doc, ctx.step);
    }
    return StepActionOutcome::save();
}

} // namespace

void register_field_actions(StepActionTable& table) {
    table.add_plain("confirm_step", confirm_step);
    table.add_plain("update_field", update_field);
    table.add_plain("sync_artifacts", sync_artifacts);
}

} // namespace zarn
