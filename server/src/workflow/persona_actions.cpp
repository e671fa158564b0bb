/*
 * Carries out the persona actions on the definition step of a workshop: making, choosing, revising
 * and confirming candidates, and giving them a portrait. Handlers change the document in ctx and
 * return either a save or an error outcome. The active persona exists twice, as an entry in the
 * candidate list and as copies in the step and its form, so a change to one usually has to be
 * carried to the other. Handlers that wait for a model or an image look the step up again before
 * they write. Synthesis and revision still give a result without a model, from built-in texts or
 * the feedback itself.
 */
#include "workflow/persona_actions.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "image/flux_image.hpp"
#include "ollama/chat_client.hpp"
#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/persona_cards.hpp"
#include "workflow/persona_text.hpp"
#include "workflow/step_action_helpers.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace {

namespace at = action_text;
namespace gt = guidance_text;

constexpr std::uint64_t kDefaultCount = 3;
// Limits what one synthesis may ask for, not the length of the list: appending adds one candidate
// at a time without looking at this bound.
constexpr std::uint64_t kMostCandidates = 6;
constexpr float kSynthesisTemperature = 0.4f;
// Larger than the budget for an iteration because a single synthesis answer can hold six personas,
// while an iteration rewrites one.
constexpr std::int32_t kSynthesisTokens = 1800;
constexpr float kIterateTemperature = 0.35f;
constexpr std::int32_t kIterateTokens = 700;
constexpr std::size_t kSummaryFeedbackChars = 60;
constexpr std::int64_t kPortraitSide = 512;
constexpr std::int64_t kPortraitSteps = 4;

// The ten texts of a candidate the model writes, in the order they are taken from an answer.
constexpr std::array<std::string_view, 10> kPersonaTexts = {
    "name", "tagline", "gender", "age", "role", "summary", "coreNeed", "scene", "barrier", "outcome"};
// The candidate texts copied into the form with the field they fill (after the name and the user).
constexpr std::array<std::string_view, 4> kFormTexts = {"coreNeed", "scene", "barrier", "outcome"};

// Each row supplies, in order, the tagline, a summary part, the core need, the scene, the barrier
// and the outcome, as builtin_candidate reads them.
const std::array<const std::array<std::string_view, 6>*, 4> kProfiles = {
    &at::kPersonaProfile0, &at::kPersonaProfile1, &at::kPersonaProfile2, &at::kPersonaProfile3};

// Step 03's form fields: name, need, user, situation, barrier, outcome.
std::string form_field(std::size_t k) {
    return std::string(gt::kRequiredFields2[k]);
}
// The form field of kFormTexts[k].
std::string form_field_of_text(std::size_t k) {
    // Skips fields 0 and 2, which the callers fill themselves with the person's name and the user.
    // The indexes 0, 1, 2, 3 therefore map to the form fields 1, 3, 4, 5, and kFormTexts must keep
    // its order for this to hold.
    return form_field(k == 0 ? 1 : k + 2);
}

// A missing value and one that is not a string both come back as empty text, so callers need no
// separate type check.
std::string text_or_empty(const Json* value) {
    const std::string* s = as_str(value);
    return s ? *s : std::string();
}

std::string trimmed_text(const Json* value) {
    return std::string(trim(text_or_empty(value)));
}

// Guards the lookup for values that come from a model's answer or a stored list, where an element
// need not be an object. Such an element simply has no members.
const Json* member(const Json& object, std::string_view key) {
    return object.is_object() ? get_member(object, key) : nullptr;
}

// The default applies only when there is no string at all; an empty name is returned as it is.
std::string display_name(const Json& candidate) {
    const std::string* name = as_str(member(candidate, "name"));
    return name ? *name : std::string(at::kDefaultPersonaName);
}

// All ten texts are required, so the model is asked to return each of them even when it has little
// to say. The readers still cope with missing ones.
Json schema_of_texts() {
    Json properties = Json::object();
    Json required = Json::array();
    for (std::string_view key : kPersonaTexts) {
        properties[std::string(key)] = Json{{"type", "string"}};
        required.push_back(key);
    }
    return Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

Json synthesis_schema() {
    Json personas = Json{{"type", "array"}, {"items", schema_of_texts()}};
    return Json{{"type", "object"},
                {"properties", Json{{"personas", std::move(personas)}}},
                {"required", Json::array({"personas"})}};
}

// Holds only what every new candidate shares; the caller adds the texts. The version starts at 1
// and iterate_single_persona raises it and replaces the discussion notes.
Json new_candidate() {
    Json c = Json::object();
    c["id"] = std::string(at::kPersonaIdPrefix) + uuid_v4();
    c["version"] = 1;
    c["discussionNotes"] = "";
    return c;
}

// The head of a model's name and its tag ("name · tag", or the head alone).
void set_names(Json& c, std::string head, std::string tag) {
    // The display name must be built first, since the two lines after it move head and tag away.
    c["name"] = tag.empty() ? head : fill_template(at::kPersonaDisplayName, {head, tag});
    c["personName"] = std::move(head);
    c["tagline"] = std::move(tag);
}

// A candidate from one element of the model's answer, or nothing when it has no name.
std::optional<Json> candidate_from_answer(const Json& element) {
    // The model may put a tag into the name itself. The name is split, and the split-off tail is
    // used only when the answer has no tagline of its own.
    auto [head, tail] = short_title(trimmed_text(member(element, "name")));
    if (head.empty()) return std::nullopt;
    std::string tag = trimmed_text(member(element, "tagline"));
    if (tag.empty()) tag = std::move(tail);
    Json c = new_candidate();
    set_names(c, std::move(head), std::move(tag));
    // Name and tagline are already set by set_names and must not be overwritten with the raw
    // answer. The other eight are stored even when missing, then as empty text.
    for (std::string_view key : kPersonaTexts)
        if (key != "name" && key != "tagline") c[std::string(key)] = trimmed_text(member(element, key));
    return c;
}

struct ProjectInputs {
    std::string topic;
    std::string user;
    std::string problem;
};

// The defaults stand in for fields that are missing or not strings. A field that is present but
// empty stays empty, which is why builtin_candidate still tests the topic and the problem.
ProjectInputs project_inputs(const Json& doc) {
    auto field_or = [&](std::size_t k, std::string_view fallback) {
        const std::string* s =
            as_str(ptr_get(doc, "/steps/0/fields/" + std::string(gt::kRequiredFields0[k])));
        return s ? *s : std::string(fallback);
    };
    return {text_or_empty(ptr_get(doc, "/steps/0/chosen")), field_or(0, at::kDefaultTargetUser),
            field_or(2, at::kDefaultProblem)};
}

// `k` is the position in the whole list, counted from 0. The profiles repeat after four while the
// number goes on: k = 5 takes profile 1 and is numbered 6.
Json builtin_candidate(std::size_t k, const ProjectInputs& in) {
    const auto& row = *kProfiles[k % kProfiles.size()];
    const std::string number = std::to_string(k + 1);
    Json c = new_candidate();
    c["personName"] = fill_template(at::kBuiltInPersonaName, {number});
    c["tagline"] = row[0];
    c["gender"] = "";
    c["age"] = "";
    c["name"] = fill_template(at::kBuiltInPersonaDisplay, {number, row[0]});
    c["role"] = in.user;
    c["summary"] =
        fill_template(at::kBuiltInPersonaSummary, {in.topic.empty() ? in.user : in.topic, row[0], row[1]});
    c["coreNeed"] = row[2];
    c["scene"] = row[3];
    // The project's own problem takes precedence over the profile's barrier, so built-in
    // candidates then share the same barrier.
    c["barrier"] = in.problem.empty() ? std::string(row[4]) : in.problem;
    c["outcome"] = row[5];
    return c;
}

// The interview lines of the synthesis prompt, with their fallbacks.
std::string interview_evidence(const Json& doc, const ProjectInputs& in) {
    std::vector<std::string> lines;
    if (const Json* interviews = ptr_get(doc, "/steps/1/interviews"); interviews && interviews->is_array()) {
        for (std::size_t k = 0; k < interviews->size(); ++k) {
            const Json& record = (*interviews)[k];
            std::string name = trimmed_text(member(record, "interviewee"));
            const std::string quote = trimmed_text(member(record, "selectedQuote"));
            const std::string context = trimmed_text(member(record, "context"));
            const std::string behavior = trimmed_text(member(record, "behavior"));
            // A record counts when it has a quote, a context or a name; behaviour alone is not
            // enough. Quote or context without a name gets the anonymous label.
            if (quote.empty() && context.empty()) {
                if (name.empty()) continue;
            } else if (name.empty()) {
                name = at::kAnonymousInterviewee;
            }
            // Numbered by the position in the stored list, so skipped records leave gaps: if the
            // first of two is blank, the only line carries number 2.
            lines.push_back(fill_template(at::kEvidenceInterviewLine,
                                          {std::to_string(k + 1), name, quote, context, behavior}));
        }
    }
    // Without a usable interview record the evidence comes from the step's own form, and if both
    // of those texts are empty, from the project inputs. The prompt thus always gets some evidence
    // line.
    if (lines.empty()) {
        const std::string quote =
            text_or_empty(ptr_get(doc, "/steps/1/fields/" + std::string(gt::kInterviewFields[0])));
        const std::string context =
            text_or_empty(ptr_get(doc, "/steps/1/fields/" + std::string(gt::kInterviewFields[1])));
        if (!quote.empty() || !context.empty())
            return fill_template(at::kEvidenceFieldsLine, {quote, context});
        return fill_template(at::kEvidenceProjectLine, {in.topic, in.user, in.problem});
    }
    std::string out;
    for (const std::string& line : lines) {
        if (!out.empty()) out += '\n';
        out += line;
    }
    return out;
}

std::string joined(const std::vector<std::string>& texts, std::string_view joiner) {
    std::string out;
    for (const std::string& t : texts) {
        if (!out.empty()) out += joiner;
        out += t;
    }
    return out;
}

// The candidate's keys copied into the step's active persona, as the synthesis and the stage's
// confirmation do (any JSON value copied as it is).
void activate_as_made(Json& step, Json& fields, const Json& candidate) {
    // A candidate without an id leaves null here, so an earlier active id cannot survive the
    // switch.
    const Json* id = member(candidate, "id");
    step["activePersonaId"] = id ? *id : Json();
    const std::string chosen = display_name(candidate);
    step["personaChosen"] = chosen;
    const std::string* person = as_str(member(candidate, "personName"));
    // The form takes the bare person name when there is one; the display name, which can include
    // the tag, is the fallback.
    fields[form_field(0)] = person && !person->empty() ? *person : chosen;
    const Json* role = member(candidate, "role");
    fields[form_field(2)] = role ? *role : Json("");
    for (std::size_t k = 0; k < kFormTexts.size(); ++k) {
        const Json* value = member(candidate, kFormTexts[k]);
        fields[form_field_of_text(k)] = value ? *value : Json("");
    }
    // Details already on the step stay in place when the candidate has none.
    if (const Json* details = member(candidate, "details")) step["personaDetails"] = *details;
}

// The same for a chosen candidate: texts only, the photo too.
void activate_as_chosen(Json& step, Json& fields, const Json& candidate, const std::string& id) {
    step["activePersonaId"] = id;
    const std::string chosen = display_name(candidate);
    step["personaChosen"] = chosen;
    const std::string* person = as_str(member(candidate, "personName"));
    fields[form_field(0)] = person && !person->empty() ? *person : chosen;
    const std::string* role = as_str(member(candidate, "role"));
    // Unlike activate_as_made, a missing role falls back to the display name and not to empty
    // text.
    fields[form_field(2)] = role ? *role : chosen;
    for (std::size_t k = 0; k < kFormTexts.size(); ++k)
        fields[form_field_of_text(k)] = text_or_empty(member(candidate, kFormTexts[k]));
    // Written even when the candidate has no photo, so that the portrait of the previously active
    // persona does not stay on the step.
    step["personaPhoto"] = text_or_empty(member(candidate, "photoDataUrl"));
}

// Points into the document instead of holding copies, so writes through it change the workshop
// directly. Fetch it anew after a wait.
struct PersonaStep {
    Json* step = nullptr;
    Json* fields = nullptr;
};

// Step 03 and its form, to write to; nothing when either has the wrong shape.
std::optional<PersonaStep> persona_step(Json& doc) {
    Json* step = step_at(doc, kDefinitionStep);
    Json* fields = step ? writable_object(*step, "fields") : nullptr;
    if (!fields) return std::nullopt;
    return PersonaStep{step, fields};
}

// Replaces the candidate list with new personas, or with `append` adds one to it. The answer of
// the model is taken as far as it is usable and built-in candidates fill the rest, so a failed
// request still gives the full number.
Awaitable<StepActionOutcome> synthesize_personas(StepActionContext& ctx) {
    if (!persona_step(ctx.doc)) co_return workshop_shape_error();
    // A missing count gives 3, a count of 0 becomes 1 and 9 becomes 6. The lower bound matters
    // below, where the first candidate is activated without a test. With `append` the count has no
    // effect.
    const std::uint64_t count = std::clamp<std::uint64_t>(
        as_u64(get_member(ctx.body, "count")).value_or(kDefaultCount), 1, kMostCandidates);
    const Json* append_flag = get_member(ctx.body, "append");
    const bool append = append_flag && append_flag->is_boolean() && append_flag->get<bool>();
    const std::size_t wanted = append ? 1 : count;

    const ProjectInputs in = project_inputs(ctx.doc);
    const std::vector<std::string> existing =
        element_names(ptr_get(ctx.doc, "/steps/2/personaCandidates")).value_or(std::vector<std::string>{});
    std::string evidence = interview_evidence(ctx.doc, in);
    // Only an append tells the model which personas exist, because a full synthesis is going to
    // replace them.
    if (append && !existing.empty())
        evidence += "\n" + fill_template(at::kAppendPersonaNote, {joined(existing, at::kPersonaNameJoiner)});

    std::vector<Json> made;
    bool ai_powered = false;
    if (ctx.has_model()) {
        const std::string n = std::to_string(wanted);
        ChatRequest request;
        request.port = ctx.settings.port;
        request.model = ctx.settings.model;
        request.system = facilitator_prompt();
        // The values are matched by position and the template takes the number and the user
        // several times, so this list has to change together with the template's placeholders.
        request.user = fill_template(at::kSynthesisPrompt, {n, in.topic, n, in.user, in.problem, evidence, n,
                                                            in.user, n, in.user, in.user});
        request.temperature = kSynthesisTemperature;
        request.num_predict = kSynthesisTokens;
        request.format = synthesis_schema();
        auto answer = co_await ctx.calls.chat_json(request);
        const Json* personas = answer ? get_member(*answer, "personas") : nullptr;
        if (personas && personas->is_array()) {
            // Looks only at the first `wanted` elements, and one without a name is dropped, not
            // replaced by a later one. For example, with 3 wanted and a nameless second element,
            // two are kept and the loop further down adds one built-in candidate.
            for (std::size_t k = 0; k < personas->size() && k < wanted; ++k)
                if (auto c = candidate_from_answer((*personas)[k])) made.push_back(std::move(*c));
        }
        // One usable persona from the model is enough to mark the whole result, even if the others
        // are built in.
        ai_powered = !made.empty();
    }
    // Candidates continue the numbering after those already made, and on an append after the
    // existing names. With three existing names an appended one gets k = 3, so it uses the fourth
    // profile and number 4.
    while (made.size() < wanted)
        made.push_back(builtin_candidate(made.size() + (append ? existing.size() : 0), in));
    for (Json& c : made) c["details"] = local_persona_card(ctx.doc, &c, display_name(c));

    // The shape was checked before the request, hence the direct dereference. The pointers are
    // taken only now so that none is held across the wait.
    PersonaStep at_step = *persona_step(ctx.doc);
    Json& step = *at_step.step;
    Json& candidates = step["personaCandidates"];
    // Appending leaves the active persona and the confirmation as they are. A new list makes both
    // obsolete, so it withdraws the confirmation and activates its first entry.
    if (append) {
        if (!candidates.is_array()) candidates = Json::array();
        for (Json& c : made) candidates.push_back(std::move(c));
    } else {
        candidates = Json::array();
        for (Json& c : made) candidates.push_back(std::move(c));
        step["personaConfirmed"] = false;
        activate_as_made(step, *at_step.fields, candidates[0]);
    }
    // Counted after the list was changed, so both notes speak of all candidates: appending to
    // three reports 4.
    const std::string total = std::to_string(candidates.size());
    append_step_note(
        step, append ? std::string(at::kAppendNoteValue) : fill_template(at::kSynthesisNoteValue, {total}),
        fill_template(at::kSynthesisNoteReply, {total}), ai_powered);
    co_return StepActionOutcome::save();
}

Awaitable<StepActionOutcome> select_persona_candidate(StepActionContext& ctx) {
    std::optional<PersonaStep> at_step = persona_step(ctx.doc);
    if (!at_step) co_return workshop_shape_error();
    const std::string id = ctx.trimmed("personaId");
    const Json* found = find_by_id(get_member(*at_step->step, "personaCandidates"), id);
    // An unknown id is not treated as an error; the document is left as it was and the action
    // succeeds.
    if (!found) co_return StepActionOutcome::save();
    // A copy, because it is still needed after the step has been rewritten and after the wait for
    // the cards.
    Json candidate = *found;
    activate_as_chosen(*at_step->step, *at_step->fields, candidate, id);
    const Json* details = member(candidate, "details");
    // Details stored with the candidate are reused, so choosing the same persona again needs no
    // new cards.
    if (details && details->is_object() && !details->empty()) {
        (*at_step->step)["personaDetails"] = *details;
        co_return StepActionOutcome::save();
    }
    const std::string name = display_name(candidate);
    PersonaCards cards = co_await compose_persona_cards(ctx.doc, &candidate, name, ctx.settings.model,
                                                        ctx.settings.port, ctx.calls);
    Json& step = *step_at(ctx.doc, kDefinitionStep);
    step["personaDetails"] = cards.details;
    if (!candidate.is_object()) candidate = Json::object();
    candidate["details"] = std::move(cards.details);
    // The place is searched again instead of reusing the earlier pointer. Keeping the cards on the
    // candidate is what lets the shortcut above work next time.
    if (Json* place = find_by_id(&step["personaCandidates"], id)) *place = std::move(candidate);
    co_return StepActionOutcome::save();
}

// Confirms the stage and makes sure a persona is active: if none was chosen, the first candidate
// is taken. With an empty list the stage is confirmed without one.
StepActionOutcome confirm_personas_stage(StepActionContext& ctx) {
    std::optional<PersonaStep> at_step = persona_step(ctx.doc);
    if (!at_step) return workshop_shape_error();
    Json& step = *at_step->step;
    step["personaConfirmed"] = true;
    const std::string* chosen = as_str(get_member(step, "personaChosen"));
    const Json* candidates = get_member(step, "personaCandidates");
    if ((!chosen || chosen->empty()) && candidates && candidates->is_array() && !candidates->empty()) {
        // Copied because activate_as_made writes into the same step that holds the list.
        const Json first = (*candidates)[0];
        activate_as_made(step, *at_step->fields, first);
    }
    append_step_note(step, at::kConfirmPersonasNoteValue, at::kConfirmPersonasNoteReply, false);
    return StepActionOutcome::save();
}

// Only withdraws the confirmation. The candidates, the active persona and the form keep their
// values.
StepActionOutcome reopen_personas_stage(StepActionContext& ctx) {
    Json* step = step_at(ctx.doc, kDefinitionStep);
    if (!step) return workshop_shape_error();
    (*step)["personaConfirmed"] = false;
    return StepActionOutcome::save();
}

// Sets a persona from free text instead of from the list. No candidate is passed on, and the
// active id and the form fields are left untouched.
Awaitable<StepActionOutcome> choose_persona_focus(StepActionContext& ctx) {
    if (!step_at(ctx.doc, kDefinitionStep)) co_return workshop_shape_error();
    const std::string focus = ctx.trimmed("focus");
    PersonaCards cards = co_await compose_persona_cards(ctx.doc, nullptr, focus, ctx.settings.model,
                                                        ctx.settings.port, ctx.calls);
    Json& step = *step_at(ctx.doc, kDefinitionStep);
    step["personaChosen"] = focus;
    step["personaDetails"] = std::move(cards.details);
    append_step_note(step, fill_template(at::kFocusNoteValue, {focus}), at::kFocusNoteReply,
                     cards.ai_powered);
    co_return StepActionOutcome::save();
}

// The candidate's ten texts as the model is shown them.
std::string current_persona(const Json& candidate) {
    Json shown = Json::object();
    for (std::string_view key : kPersonaTexts) {
        // The name goes through persona_name_value and not through the plain key like the others.
        // Values that are not strings are shown as empty text.
        const Json* value = key == "name" ? persona_name_value(&candidate) : member(candidate, key);
        shown[std::string(key)] = text_or_empty(value);
    }
    return dump_json(shown);
}

// Revises one candidate by the given feedback, makes it the active persona and renews its cards.
// The work is done on a copy that goes back into the list at the very end.
Awaitable<StepActionOutcome> iterate_single_persona(StepActionContext& ctx) {
    const std::string id = ctx.trimmed("personaId");
    const std::string feedback = ctx.trimmed("feedback");
    if (id.empty() || feedback.empty()) co_return StepActionOutcome::error(400, at::kIterateInputMissing);
    std::optional<PersonaStep> at_step = persona_step(ctx.doc);
    if (!at_step) co_return workshop_shape_error();
    const Json* found = find_by_id(get_member(*at_step->step, "personaCandidates"), id);
    if (!found) co_return StepActionOutcome::error(404, at::kPersonaNotFound);
    Json work = *found;
    // Candidates without a usable version count as version 1, so their first revision becomes 2.
    const std::uint64_t version = as_u64(get_member(work, "version")).value_or(1);
    const std::string old_name = display_name(work);

    bool ai_powered = false;
    if (ctx.has_model()) {
        ChatRequest request;
        request.port = ctx.settings.port;
        request.model = ctx.settings.model;
        request.system = facilitator_prompt();
        request.user = std::string(at::kIteratePromptIntro) + "\n" + std::string(at::kIteratePromptPersona) +
                       current_persona(work) + "\n" + std::string(at::kIteratePromptFeedback) + "\n" +
                       feedback + "\n" + std::string(at::kIteratePromptAnswer);
        request.temperature = kIterateTemperature;
        request.num_predict = kIterateTokens;
        request.format = schema_of_texts();
        auto answer = co_await ctx.calls.chat_json(request);
        // Any successful answer counts as the model's work. Texts it left empty or out keep their
        // earlier values, so a partial answer cannot blank the candidate.
        if (answer) {
            ai_powered = true;
            for (std::string_view key : kPersonaTexts) {
                const std::string text = trimmed_text(member(*answer, key));
                if (!text.empty()) work[std::string(key)] = text;
            }
        }
    }
    // Without an answer the feedback still leaves a trace: its first 60 characters are worked into
    // the summary, while the full text goes into the discussion notes.
    if (!ai_powered) {
        const std::string feedback_head(take_chars(feedback, kSummaryFeedbackChars));
        work["summary"] =
            fill_template(at::kIteratedSummary, {text_or_empty(get_member(work, "summary")), feedback_head});
    }
    const std::string next = std::to_string(version + 1);
    work["version"] = version + 1;
    work["discussionNotes"] = feedback;
    const std::string* name = as_str(get_member(work, "name"));
    // The name may be a stored display name that already includes the tag, so it is split again
    // before set_names joins the parts. As in candidate_from_answer, an explicit tagline wins over
    // the split-off tail.
    auto [head, tail] = short_title(name ? *name : old_name);
    std::string tag = trimmed_text(get_member(work, "tagline"));
    if (tag.empty()) tag = std::move(tail);
    set_names(work, std::move(head), std::move(tag));
    // Copied out because `work` is moved into the list before the notes are written.
    const std::string shown = work["name"].get<std::string>();

    std::optional<PersonaStep> fresh = persona_step(ctx.doc);
    if (!fresh) co_return workshop_shape_error();
    Json& step = *fresh->step;
    Json& fields = *fresh->fields;
    // The step and the form are updated before the cards are composed, so the document passed to
    // compose_persona_cards already describes the revised persona.
    step["activePersonaId"] = id;
    step["personaChosen"] = shown;
    fields[form_field(0)] = work["personName"];
    const Json* role = get_member(work, "role");
    fields[form_field(2)] = role ? *role : Json("");
    for (std::size_t k = 0; k < kFormTexts.size(); ++k) {
        const Json* value = get_member(work, kFormTexts[k]);
        fields[form_field_of_text(k)] = value ? *value : Json("");
    }
    const std::string focus = fill_template(at::kIterationFocus, {shown, feedback});
    PersonaCards cards = co_await compose_persona_cards(ctx.doc, &work, focus, ctx.settings.model,
                                                        ctx.settings.port, ctx.calls);
    Json& after = *step_at(ctx.doc, kDefinitionStep);
    // The details are copied into the candidate first and moved into the step second; the reverse
    // order would store emptied details in the candidate.
    work["details"] = cards.details;
    after["personaDetails"] = std::move(cards.details);
    if (Json* place = find_by_id(&after["personaCandidates"], id)) *place = std::move(work);
    append_step_note(after, fill_template(at::kIterateNoteValue, {shown, next}),
                     fill_template(at::kIterateNoteReply, {shown, next}), ai_powered);
    co_return StepActionOutcome::save();
}

// The first text among the candidate's value and the document's texts, else `fallback`.
std::string first_fact(const Json* value, const Json& doc, std::initializer_list<DocumentText> places,
                       std::string fallback) {
    // Any string value ends the search, even an empty one. The document is consulted only when the
    // candidate has no string, and its places are tried in the order given.
    if (const std::string* s = as_str(value)) return *s;
    for (DocumentText place : places)
        if (auto text = or_document_text(std::nullopt, doc, place)) return std::move(*text);
    return fallback;
}

// The id the photo actions work on: the request's, else the active persona's.
std::string photo_target(const StepActionContext& ctx) {
    const std::string given = ctx.trimmed("personaId");
    return or_active_persona_id(given.empty() ? std::nullopt : std::optional<std::string>(given), ctx.doc);
}

// Stores the portrait on the step and on the targeted candidate (when one has the id).
StepActionOutcome store_portrait(StepActionContext& ctx, const std::string& target, const std::string& url) {
    Json* step = step_at(ctx.doc, kDefinitionStep);
    if (!step) return workshop_shape_error();
    (*step)["personaPhoto"] = url;
    // A target that matches no candidate is not an error: the portrait then stands on the step
    // alone.
    if (Json* candidate = find_by_id(ptr_get_mut(*step, "/personaCandidates"), target))
        (*candidate)["photoDataUrl"] = url;
    return StepActionOutcome::save();
}

// Paints a portrait of the targeted persona and stores its data URL. A failed generation or an
// answer without a URL ends with status 502 before the document is changed, so the earlier
// portrait stays.
Awaitable<StepActionOutcome> generate_persona_photo(StepActionContext& ctx) {
    if (!step_at(ctx.doc, kDefinitionStep)) co_return workshop_shape_error();
    const std::string target = photo_target(ctx);
    // May be null, in which case the prompt is drawn from the document alone. The pointer is used
    // only before the wait.
    const Json* candidate = find_by_id(ptr_get(ctx.doc, "/steps/2/personaCandidates"), target);
    FluxImageRequest request;
    request.base_folder = ctx.state->base_dir;
    request.models_folder = ctx.state->models_dir;
    request.prompt = persona_portrait_prompt(ctx.doc, candidate);
    request.width = kPortraitSide;
    request.height = kPortraitSide;
    request.steps = kPortraitSteps;
    request.guidance_scale = 1.0;
    request.seed = random_image_seed();
    // Refers to `request` in this coroutine's frame, which stays alive because the call is awaited
    // on the next line.
    const std::function<Awaitable<JsonResult>()> paint = [&request] { return generate_flux_image(request); };
    JsonResult picture = co_await ctx.once("portrait", paint);
    if (!picture) co_return StepActionOutcome::error(502, picture.error());
    const std::string* url = as_str(get_member(*picture, "dataUrl"));
    if (!url || url->empty()) co_return StepActionOutcome::error(502, at::kPortraitMissing);
    co_return store_portrait(ctx, target, *url);
}

StepActionOutcome upload_persona_photo(StepActionContext& ctx) {
    return store_portrait(ctx, photo_target(ctx), ctx.trimmed("dataUrl"));
}

// Overwrites the portrait with empty text in both places and does not remove the keys.
StepActionOutcome delete_persona_photo(StepActionContext& ctx) {
    return store_portrait(ctx, photo_target(ctx), "");
}

} // namespace

std::string persona_portrait_prompt(const Json& doc, const Json* candidate) {
    // A candidate that is not an object is treated like none, so every fact below then comes from
    // the document or its fallback.
    const Json* c = candidate && candidate->is_object() ? candidate : nullptr;
    const auto value = [&](std::string_view key) { return c ? get_member(*c, key) : nullptr; };
    using D = DocumentText;
    // The order matters from here on: the role falls back to the name found here, and the
    // occupation falls back to the role.
    const std::string name =
        first_fact(c ? persona_name_value(c) : nullptr, doc, {D::persona_detail_name, D::persona_title},
                   std::string(at::kDefaultPersonaName));
    const std::string role = first_fact(value("role"), doc, {D::persona_target_user}, name);
    const std::string setting = first_fact(value("scene"), doc, {D::persona_scene}, "");
    const std::string gender =
        first_fact(c ? persona_gender_value(c) : nullptr, doc, {D::persona_detail_gender}, "");
    const std::string age = first_fact(c ? persona_age_value(c) : nullptr, doc, {D::persona_detail_age}, "");
    const std::string occupation =
        first_fact(c ? persona_role_value(c) : nullptr, doc, {D::persona_detail_role}, role);

    // A stated gender decides before any guess. The female word is tested first, so a text with
    // both words gives a woman. Without either, the guess is made from name, role and occupation,
    // and if that yields neither, the neutral subject stays.
    std::string_view subject = at::kPortraitPerson;
    if (gender.find(gt::kFemale) != std::string::npos) {
        subject = at::kPortraitWoman;
    } else if (gender.find(gt::kMale) != std::string::npos) {
        subject = at::kPortraitMan;
    } else {
        const std::string_view guessed = guess_gender(name + role + occupation);
        if (guessed == gt::kFemale) subject = at::kPortraitWoman;
        if (guessed == gt::kMale) subject = at::kPortraitMan;
    }
    // The first number in the age is used, then the first one in the role. An age of \"30-35\"
    // gives 30; with no number in either text the age phrase is left out of the prompt.
    std::optional<std::uint32_t> years = first_digit_run(age);
    if (!years) years = first_digit_run(role);
    const std::string age_phrase =
        years ? fill_template(at::kPortraitAge, {std::to_string(*years)}) : std::string();
    return fill_template(at::kPortraitPrompt, {age_phrase, subject, occupation, setting});
}

// Handlers that are coroutines are registered with `add`, those that return their outcome directly
// with `add_plain`. A handler that starts to wait for something has to change its registration
// too.
void register_persona_actions(StepActionTable& table) {
    table.add("synthesize_personas", synthesize_personas);
    table.add_plain("confirm_personas_stage", confirm_personas_stage);
    table.add_plain("reopen_personas_stage", reopen_personas_stage);
    table.add("select_persona_candidate", select_persona_candidate);
    table.add("choose_persona_focus", choose_persona_focus);
    table.add("iterate_single_persona", iterate_single_persona);
    table.add("generate_persona_photo", generate_persona_photo);
    table.add_plain("upload_persona_photo", upload_persona_photo);
    table.add_plain("delete_persona_photo", delete_persona_photo);
}

} // namespace zarn
