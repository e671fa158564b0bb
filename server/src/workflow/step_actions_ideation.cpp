// Step 04: the brainstorm (phase, SCAMPER seed and dimension, votes, the winning idea, three idea
// proposals), and the Crazy 8s sheets and Top-3 idea cards (idea_card_actions.cpp).
#include <limits>

#include "ollama/chat_client.hpp"
#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/idea_card_actions.hpp"
#include "workflow/ideation_builders.hpp"
#include "workflow/step_action_groups.hpp"
#include "workflow/step_action_helpers.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_context.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace {

namespace at = action_text;
namespace gt = guidance_text;

constexpr float kProposalTemperature = 0.65f;
constexpr std::int32_t kProposalTokens = 500;
// Both the least number of proposals accepted from the model and the number kept.
constexpr std::size_t kProposals = 3;

// The fallback is used only when the body yields no text for the key. The text is returned
// untrimmed, unlike the values read with ctx.trimmed.
std::string body_text_or(const StepActionContext& ctx, std::string_view key, std::string_view fallback) {
    const std::string* s = ctx.text(key);
    return s ? *s : std::string(fallback);
}

// Read from step 03 (index 2). A missing or non-text choice gives an empty string, so the prompts
// of this step can still be filled.
std::string hmw_choice(const Json& doc) {
    const std::string* s = as_str(ptr_get(doc, "/steps/2/hmwChoice"));
    return s ? *s : std::string();
}

// The brainstorm record of step 04, to write to.
Json* ideas_record(Json& doc) {
    Json* step = step_at(doc, kIdeationStep);
    return step ? writable_object(*step, "ideas") : nullptr;
}

// The phase is stored as sent and not checked against a list of known phases; a request without
// one returns the brainstorm to its start.
StepActionOutcome ideas_phase(StepActionContext& ctx) {
    Json* ideas = ideas_record(ctx.doc);
    if (!ideas) return workshop_shape_error();
    (*ideas)["phase"] = body_text_or(ctx, "phase", at::kPhaseStart);
    return StepActionOutcome::save();
}

// Takes a new seed from the request and combines it with the stored SCAMPER method, then moves the
// phase on. ideas_scamper_method is the counterpart: new method, stored seed.
Awaitable<StepActionOutcome> ideas_seed(StepActionContext& ctx) {
    // Checked before the model is asked, and relied on again by the dereference after the wait.
    if (!ideas_record(ctx.doc)) co_return workshop_shape_error();
    const std::string seed = ctx.trimmed("seed");
    const std::string* stored = as_str(ptr_get(ctx.doc, "/steps/3/ideas/method"));
    const std::string method = stored ? *stored : std::string(gt::kDefaultScamperMethod);
    const std::string hmw = hmw_choice(ctx.doc);
    // Seed, method and choice are local copies, so the question does not depend on pointers into
    // the document staying valid during the wait.
    ScamperQuestion question = co_await generate_scamper_question(seed, method, hmw, ctx.settings.model,
                                                                  ctx.settings.port, ctx.calls);
    // Seed, phase and question are written together after the question has arrived, so they always
    // belong to the same request.
    Json& ideas = *ideas_record(ctx.doc);
    ideas["seed"] = seed;
    ideas["phase"] = at::kPhaseScamper;
    ideas["scamperQuestion"] = std::move(question.question);
    co_return StepActionOutcome::save();
}

// Changes the method and asks for a new question about the stored seed. Seed and phase stay as
// they are, and without a stored seed the question is generated from an empty one.
Awaitable<StepActionOutcome> ideas_scamper_method(StepActionContext& ctx) {
    if (!ideas_record(ctx.doc)) co_return workshop_shape_error();
    const std::string method = body_text_or(ctx, "method", gt::kDefaultScamperMethod);
    const std::string* stored = as_str(ptr_get(ctx.doc, "/steps/3/ideas/seed"));
    const std::string seed = stored ? *stored : std::string();
    const std::string hmw = hmw_choice(ctx.doc);
    ScamperQuestion question = co_await generate_scamper_question(seed, method, hmw, ctx.settings.model,
                                                                  ctx.settings.port, ctx.calls);
    Json& ideas = *ideas_record(ctx.doc);
    ideas["method"] = method;
    ideas["scamperQuestion"] = std::move(question.question);
    co_return StepActionOutcome::save();
}

// Adds a signed number of votes to one idea, keyed by its exact, untrimmed text, so two texts that
// differ in a space are counted apart.
StepActionOutcome ideas_vote(StepActionContext& ctx) {
    const std::string text = body_text_or(ctx, "text", "");
    // A request without a usable delta counts as one vote; a negative delta takes votes back.
    const std::int64_t delta = as_i64(get_member(ctx.body, "delta")).value_or(1);
    // Only an existing votes object takes a vote; anything else is left as it is.
    Json* votes = ptr_get_mut(ctx.doc, "/steps/3/ideas/votes");
    if (!votes || !votes->is_object()) return StepActionOutcome::save();
    // An idea that has no count yet starts from 0, so its first vote creates the entry.
    const std::int64_t current = as_i64(get_member(*votes, text)).value_or(0);
    std::int64_t count = 0;
    // Keeps the count between 0 and the largest signed value. An overflowing addition stays at
    // that maximum, one running below the range becomes 0, and an ordinary negative sum is raised
    // to 0 on storing: 3 votes with a delta of -5 give -2, stored as 0.
    if (__builtin_add_overflow(current, delta, &count))
        count = delta > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
    (*votes)[text] = static_cast<std::uint64_t>(count > 0 ? count : 0);
    return StepActionOutcome::save();
}

// Writes the winning idea into the step's first required field and moves the brainstorm to its
// usage phase, so that the two change in one save.
StepActionOutcome ideas_select_winner(StepActionContext& ctx) {
    const std::string text = ctx.trimmed("text");
    Json* step = step_at(ctx.doc, kIdeationStep);
    // A null pointer is passed down this chain, so the single test of `ideas` covers a missing
    // step, unusable fields and an unusable brainstorm record, before anything is assigned.
    Json* fields = step ? writable_object(*step, "fields") : nullptr;
    Json* ideas = fields ? writable_object(*step, "ideas") : nullptr;
    if (!ideas) return workshop_shape_error();
    (*fields)[std::string(gt::kRequiredFields3[0])] = text;
    (*ideas)["phase"] = at::kPhaseUsage;
    append_step_note(*step, fill_template(at::kWinnerNoteValue, {text}),
                     fill_template(at::kWinnerNoteReply, {text}), false);
    return StepActionOutcome::save();
}

// The first proposal is built around the chosen question, the others are fixed texts; they serve
// whenever the model gives no full set.
std::vector<std::string> builtin_proposals(std::string_view hmw) {
    std::vector<std::string> out{fill_template(at::kIdeaProposalFirst, {hmw})};
    for (std::string_view p : at::kIdeaProposalsOthers) out.emplace_back(p);
    return out;
}

// Replaces the stored proposals with a new set, using the user's feedback as part of the context.
// The document is read completely before the wait and written only after it.
Awaitable<StepActionOutcome> regenerate_idea_suggestions(StepActionContext& ctx) {
    if (!step_at(ctx.doc, kIdeationStep)) co_return workshop_shape_error();
    const std::string feedback = ctx.trimmed("feedback");
    const std::string context = build_step_context(ctx.doc, kIdeationStep, feedback);
    const std::string hmw = hmw_choice(ctx.doc);
    std::string sketches;
    // Missing or unusable sketches count as none. value_or returns a vector by value here, which
    // the loop keeps alive until it ends.
    for (const std::string& s :
         text_elements(ptr_get(ctx.doc, "/steps/3/ideas/sketches")).value_or(std::vector<std::string>{})) {
        // Put in only between sketches: two sketches give one joiner, a single sketch none.
        if (!sketches.empty()) sketches += at::kSketchJoiner;
        sketches += s;
    }

    // The built-in set is in place from the start, so no model, a failed call and too short an
    // answer all end with usable proposals and need no branch of their own.
    std::vector<std::string> proposals = builtin_proposals(hmw);
    bool ai_powered = false;
    if (ctx.has_model()) {
        static constexpr std::array<std::string_view, 1> kKeys = {"proposals"};
        ChatRequest request;
        request.port = ctx.settings.port;
        request.model = ctx.settings.model;
        request.system = facilitator_prompt();
        request.user = fill_template(at::kIdeaPrompt, {hmw, sketches, context});
        request.temperature = kProposalTemperature;
        request.num_predict = kProposalTokens;
        request.format = string_lists_schema(kKeys);
        auto answer = co_await ctx.calls.chat_json(request);
        if (answer) {
            std::vector<std::string> taken = trimmed_strings(*answer, kKeys[0]);
            // Sets are never mixed: five proposals are cut to the first three, while two are
            // dropped altogether and the built-in ones stay, with the note marked as not made by
            // the model.
            if (taken.size() >= kProposals) {
                taken.resize(kProposals);
                proposals = std::move(taken);
                ai_powered = true;
            }
        }
    }
    Json& step = *step_at(ctx.doc, kIdeationStep);
    step["ideaProposals"] = proposals;
    append_step_note(step, feedback_note(feedback, at::kIdeaNote, at::kIdeaNoteFeedback), at::kIdeaNoteReply,
                     ai_powered);
    co_return StepActionOutcome::save();
}

} // namespace

// Fills one shared table: the sketch and idea card actions are added to it by the call at the end,
// so their names must not clash with those listed here.
void register_ideation_actions(StepActionTable& table) {
    table.add_plain("ideas_phase", ideas_phase);
    table.add("ideas_seed", ideas_seed);
    table.add("ideas_scamper_method", ideas_scamper_method);
    table.add_plain("ideas_vote", ideas_vote);
    table.add_plain("ideas_select_winner", ideas_select_winner);
    table.add("regenerate_idea_suggestions", regenerate_idea_suggestions);
    register_idea_card_actions(table);
}

} // namespace zarn
