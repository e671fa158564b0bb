// Step 02's interview guide (a pending draft, its version, its confirmation) and the list of
// interviews, whose active record the step mirrors in its flat places (interview_records.hpp).
#include <limits>

#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"
#include "workflow/guidance_builders.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/interview_records.hpp"
#include "workflow/step_action_groups.hpp"
#include "workflow/step_action_helpers.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_context.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace {

namespace at = action_text;
namespace gt = guidance_text;

// Makes an empty name count as not given. The view refers to the caller's string, which must live
// until the call using it has returned.
std::optional<std::string_view> name_if_given(const std::string& name) {
    if (name.empty()) return std::nullopt;
    return name;
}

// A missing value and one that is not text both read as an empty string, so callers cannot tell
// them apart.
std::string text_or_empty(const Json& doc, std::string_view pointer) {
    const std::string* s = as_str(ptr_get(doc, pointer));
    return s ? *s : std::string();
}

// The name is put into the JSON pointer without escaping, so it must not contain "/" or "~"; the
// callers here pass fixed field names.
std::string field_pointer(std::string_view name) {
    return "/steps/1/fields/" + std::string(name);
}

// Copies the pending draft into the step's fields and marks the step ready. The draft itself is
// kept, so confirming a second time applies the same values again.
StepActionOutcome confirm_guide(StepActionContext& ctx) {
    Json* step = step_at(ctx.doc, kInterviewStep);
    if (!step) return workshop_shape_error();
    const Json* found = get_member(*step, "guideDraft");
    if (!found || found->is_null()) return StepActionOutcome::error(400, at::kNoGuideDraft);
    // A copy, so the loop below does not read from the document it is writing to.
    const Json draft = *found;
    if (auto fields = step->find("fields");
        fields != step->end() && fields->is_object() && draft.is_object()) {
        // Draft values replace fields of the same name; fields the draft does not mention keep
        // their content.
        for (const auto& [key, value] : draft.items()) (*fields)[key] = value;
    }
    (*step)["ready"] = true;
    // A step without a version counts as version 1, which agrees with regenerate_interview_guide
    // giving the first regenerated guide number 2.
    const std::int64_t version = as_i64(get_member(*step, "guideVersion")).value_or(1);
    append_step_note(*step, fill_template(at::kConfirmGuideNoteValue, {std::to_string(version)}),
                     at::kConfirmGuideNoteReply, false);
    return StepActionOutcome::save();
}

// Generates a new draft and raises its version. This handler does not write the draft into the
// step's fields; that happens only in confirm_guide, so the guide in use stays until the user
// accepts.
Awaitable<StepActionOutcome> regenerate_interview_guide(StepActionContext& ctx) {
    if (!step_at(ctx.doc, kInterviewStep)) co_return workshop_shape_error();
    const std::string feedback = ctx.trimmed("feedback");
    // The context and the four texts are taken from the document before the wait, as strings of
    // their own.
    const std::string context = build_step_context(ctx.doc, kInterviewStep, feedback);
    const std::string topic = text_or_empty(ctx.doc, "/steps/0/chosen");
    const std::string interviewee = text_or_empty(ctx.doc, field_pointer(gt::kRequiredFields1[0]));
    const std::string goal = text_or_empty(ctx.doc, field_pointer(gt::kRequiredFields1[1]));
    const std::string questions = text_or_empty(ctx.doc, field_pointer(at::kQuestionsField));
    InterviewGuideResult guide = co_await generate_interview_guide(
        topic, interviewee, goal, questions, ctx.settings.model, ctx.settings.port, ctx.calls, context);
    Json& step = *step_at(ctx.doc, kInterviewStep);
    step["guideDraft"] = std::move(guide.guide);
    // A missing or unusable version becomes 2, since the guide before this one counts as the
    // first; a stored 4 becomes 5.
    const std::optional<std::uint64_t> version = as_u64(get_member(step, "guideVersion"));
    // The largest version stays where it is rather than wrapping around.
    step["guideVersion"] = !version                                                ? 2
                           : *version == std::numeric_limits<std::uint64_t>::max() ? *version
                                                                                   : *version + 1;
    append_step_note(step, feedback_note(feedback, at::kGuideNote, at::kGuideNoteFeedback),
                     at::kGuideNoteReply, guide.ai_powered);
    co_return StepActionOutcome::save();
}

// Adds an interview and makes it the active one. The list is brought up to date first, so that
// what was entered for the previous interview is in its record before the flat places are switched
// over.
StepActionOutcome add_interview(StepActionContext& ctx) {
    if (!ensure_interview_list(ctx.doc, std::nullopt)) return workshop_shape_error();
    Json& step = *step_at(ctx.doc, kInterviewStep);
    Json& interviews = step["interviews"];
    // A list holding just one blank interview is a placeholder: the new record takes its place and
    // gets number 1. Otherwise the number follows the size, so three interviews are joined by
    // number 4.
    const bool replaces_blank = single_blank_interview(&interviews).value_or(false);
    const std::size_t number = replaces_blank ? 1 : interviews.size() + 1;
    std::string name = ctx.trimmed("interviewee");
    if (name.empty()) name = fill_template(at::kNumberedInterviewee, {std::to_string(number)});

    // A fresh id is made even when the blank record is replaced, so the old id no longer finds
    // anything.
    const std::string id = "int-" + uuid_v4();
    Json record = Json::object();
    record["id"] = id;
    record["index"] = number;
    record["interviewee"] = name;
    record["createdAt"] = rfc3339_now();
    record["quoteOptions"] = Json::array();
    for (std::string_view key : {"transcript", "selectedQuote", "context", "behavior", "photoDataUrl"})
        record[std::string(key)] = "";
    if (replaces_blank) {
        interviews[0] = std::move(record);
    } else {
        interviews.push_back(std::move(record));
    }
    // Must follow the insertion, because the new record is found by its id. It switches the step's
    // flat places to the new, empty interview.
    if (!sync_active_interview(ctx.doc, id)) return workshop_shape_error();
    // Cleared separately so that live text of the previous interview does not show up under the
    // new one.
    step["liveTranscript"] = "";
    const std::string n = std::to_string(number);
    append_step_note(step, fill_template(at::kAddInterviewNoteValue, {n, name}),
                     fill_template(at::kAddInterviewNoteReply, {n, name}), false);
    return StepActionOutcome::save();
}

// The order of the two calls matters: the flat values are first taken into the interview that is
// still active, then replaced by those of the chosen one. The other way round, unsaved input of
// the previous interview would be lost. If the first call fails, the second is not made.
StepActionOutcome select_interview(StepActionContext& ctx) {
    const std::string id = ctx.trimmed("interviewId");
    if (id.empty()) return StepActionOutcome::error(400, at::kMissingInterviewId);
    if (!ensure_interview_list(ctx.doc, std::nullopt) || !sync_active_interview(ctx.doc, id))
        return workshop_shape_error();
    return StepActionOutcome::save();
}

// Removes one interview, numbers the rest again and activates the first. With fewer than two
// interviews nothing is removed, but the request still succeeds.
StepActionOutcome delete_interview(StepActionContext& ctx) {
    Json* step = step_at(ctx.doc, kInterviewStep);
    if (!step) return workshop_shape_error();
    const std::string id = ctx.trimmed("interviewId");
    // The last interview is never deleted.
    if (auto list = step->find("interviews"); list != step->end() && list->is_array() && list->size() >= 2) {
        remove_by_id(*list, id);
        // The number follows the position in the list, so removing the second of three leaves 1
        // and 2 without a gap.
        for (std::size_t k = 0; k < list->size(); ++k) {
            if ((*list)[k].is_object()) (*list)[k]["index"] = k + 1;
        }
    }
    // The first interview becomes the active one, from its stored values.
    if (const std::string* first = as_str(ptr_get(ctx.doc, "/steps/1/interviews/0/id"));
        first && !first->empty()) {
        // Copied because `first` points into the document that sync_active_interview is about to
        // change.
        const std::string first_id = *first;
        if (!sync_active_interview(ctx.doc, first_id)) return workshop_shape_error();
    }
    return StepActionOutcome::save();
}

// Renames an interview, by default the active one. An empty name changes nothing, and neither does
// an id that matches no record; both still end in a save.
StepActionOutcome update_interview_meta(StepActionContext& ctx) {
    if (!ensure_interview_list(ctx.doc, std::nullopt)) return workshop_shape_error();
    std::string target = ctx.trimmed("interviewId");
    if (target.empty()) target = or_active_interview_id(std::nullopt, ctx.doc);
    const std::string name = ctx.trimmed("interviewee");
    if (!name.empty()) {
        // Iterating is possible without further checks because ensure_interview_list has succeeded
        // above.
        for (Json& record : (*step_at(ctx.doc, kInterviewStep))["interviews"]) {
            const std::string* id = as_str(get_member(record, "id"));
            if (id && *id == target) record["interviewee"] = name;
        }
    }
    return StepActionOutcome::save();
}

// Saves a transcript for the active interview or for another one in the list. An empty transcript
// is accepted and clears the stored text.
StepActionOutcome save_interview_transcript(StepActionContext& ctx) {
    Json* step = step_at(ctx.doc, kInterviewStep);
    if (!step) return workshop_shape_error();
    const std::string transcript = ctx.trimmed("transcript");
    const std::string interviewee = ctx.trimmed("interviewee");
    const std::string id = ctx.trimmed("interviewId");
    // For the active interview, or when no id is sent, the flat places are written first and then
    // taken into the record. Another interview is changed directly in its record, so the text on
    // display stays; the name in the request is not used then, and an id without a record changes
    // nothing.
    if (id.empty() || id == text_or_empty(ctx.doc, "/steps/1/activeInterviewId")) {
        (*step)["interviewTranscript"] = transcript;
        (*step)["liveTranscript"] = transcript;
        if (!ensure_interview_list(ctx.doc, name_if_given(interviewee))) return workshop_shape_error();
    } else if (Json* record = find_by_id(ptr_get_mut(ctx.doc, "/steps/1/interviews"), id)) {
        (*record)["transcript"] = transcript;
    }
    return StepActionOutcome::save();
}

} // namespace

// Only the guide's regeneration waits for the model and is registered with add; the other handlers
// finish at once and use add_plain.
void register_interview_actions(StepActionTable& table) {
    table.add_plain("confirm_guide", confirm_guide);
    table.add("regenerate_interview_guide", regenerate_interview_guide);
    table.add_plain("add_interview", add_interview);
    table.add_plain("select_interview", select_interview);
    table.add_plain("delete_interview", delete_interview);
    table.add_plain("update_interview_meta", update_interview_meta);
    table.add_plain("save_interview_transcript", save_interview_transcript);
}

} // namespace zarn
