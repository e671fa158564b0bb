/*
 * Fills the empty fields of a workshop step from a piece of text and reports which ones took a
 * value. Name and value pairs come from the model when one is named, otherwise or failing that
 * from labels in the text itself. Once all required fields of the step hold text, the first two
 * steps also get their follow-up content: topic candidates or an interview guide draft. All
 * results are written into the caller's document in memory; saving it is left to the caller.
 */
#include "util/text.hpp"
#include "workflow/discussion.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_builders.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace gt = guidance_text;

namespace {

bool has_text(const Json& step, std::string_view name) {
    return !read_step_field(step, name).empty();
}

std::string string_at(const Json& doc, std::string_view pointer) {
    const std::string* s = as_str(ptr_get(doc, pointer));
    return s ? *s : std::string();
}

// Once the step's required fields are complete: what the next moment of steps 01 and 02 needs.
Awaitable<void> prepare_next_moment(Json& doc, std::uint64_t step, std::string_view model, std::uint16_t port,
                                    LlmCalls& calls) {
    if (step == 0) {
        const Json* candidates = ptr_get(doc, "/steps/0/candidates");
        // Candidates already stored are kept, so a repeated call does not ask the model again.
        if (candidates && candidates->is_array() && !candidates->empty()) co_return;
        const Json* stored = ptr_get(doc, "/steps/0/fields");
        const Json fields = stored ? *stored : Json::object();
        auto topics = co_await generate_topic_candidates(fields, "", model, port, calls);
        (*step_at(doc, 0))["candidates"] = std::move(topics.topics);
    } else if (step == 1) {
        const Json* ready = ptr_get(doc, "/steps/1/ready");
        if (ready && ready->is_boolean() && ready->get<bool>()) co_return;
        const Json* draft = ptr_get(doc, "/steps/1/guideDraft");
        // An existing draft is not overwritten; a null one counts as absent.
        if (draft && !draft->is_null()) co_return;
        const std::string topic = string_at(doc, "/steps/0/chosen");
        if (topic.empty()) co_return;
        const Json& step02 = *step_at(doc, 1);
        const std::string interviewee = read_step_field(step02, gt::kRequiredFields1[0]);
        const std::string goal = read_step_field(step02, gt::kRequiredFields1[1]);
        const std::string question = string_at(doc, "/steps/1/studentQuestion");
        auto guide =
            co_await generate_interview_guide(topic, interviewee, goal, question, model, port, calls);
        // The step is looked up again after the wait, so the write does not rest on a reference
        // taken before it.
        Json& target = *step_at(doc, 1);
        target["guideDraft"] = std::move(guide.guide);
        target["guideVersion"] = 1;
    }
}

} // namespace

std::string join_filled_fields(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) {
        // The joiner is added only once there is text before it, so no names give an empty string
        // and one name stands alone.
        if (!out.empty()) out += gt::kFilledJoiner;
        out += n;
    }
    return out;
}

Awaitable<std::vector<std::string>> apply_transcript_to_step(Json& doc, std::uint64_t step,
                                                             std::string_view text, std::string_view model,
                                                             std::uint16_t port, LlmCalls& calls) {
    std::vector<std::string> filled;
    // The range check has to come before the step number is used to look up names and build the
    // pointer.
    if (step >= kStepCount || is_blank(text)) co_return filled;
    const auto names = step_required_fields(step);
    const std::string pointer = "/steps/" + std::to_string(step);
    const Json* stored = ptr_get(doc, pointer + "/fields");
    Json fields_copy = stored ? *stored : Json::object();
    // The language goes into the copy handed to the model call; the stored fields never get this
    // key.
    if (const std::string* lang = as_str(ptr_get(doc, "/engine/lang")); lang && fields_copy.is_object())
        fields_copy["__lang"] = *lang;

    FieldPairs pairs;
    if (!is_blank(model)) {
        const std::string stage = fill_template(gt::kTranscriptStage, {std::to_string(step + 1)});
        auto reply = co_await compose_step_reply(text, stage, names, model, fields_copy, port, calls);
        if (reply && !reply->pairs.empty()) pairs = std::move(reply->pairs);
    }
    // Reached with pairs still empty for a blank model, a failed reply or a reply without pairs
    // alike.
    if (pairs.empty()) pairs = extract_labeled_fields(text, names);

    Json* target = step_at(doc, step);
    if (!target) co_return filled;
    for (const auto& [name, value] : pairs) {
        const std::string_view v = trim(value);
        // Text already in the step wins over the new value. This also settles duplicates: the
        // second pair for a name finds the first one's text and is skipped, so the name is
        // reported once.
        if (has_text(*target, name) || v.empty()) continue;
        write_step_field(*target, name, v);
        // Only what reached the step is reported (a step without a fields object takes nothing).
        if (has_text(*target, name)) filled.push_back(name);
    }
    // Looks at the whole step and not just at this call's additions, so a call that filled nothing
    // can still prepare what comes next.
    for (std::string_view name : names)
        if (!has_text(*target, name)) co_return filled;
    co_await prepare_next_moment(doc, step, model, port, calls);
    co_return filled;
}

} // namespace zarn
