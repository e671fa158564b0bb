// Step 02's user-discovery card of the active interview: the transcript and its candidate quotes,
// a suggested quote with a coaching reason, the chosen quote, situation and behaviour, the photo.
// Every change goes into the step's flat places and then into the active interview record.
#include <array>

#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/interview_records.hpp"
#include "workflow/step_action_groups.hpp"
#include "workflow/step_action_helpers.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace {

namespace at = action_text;
namespace gt = guidance_text;

// Limits the model's quotes only. When submit_interview_recording falls back to split_sentences,
// the list is stored at whatever length that call returns.
constexpr std::size_t kMostQuotes = 5;
// Applied only to the built-in quote of suggest_quote_hint; a quote taken from the model's answer
// is not shortened.
constexpr std::size_t kFallbackQuoteChars = 80;
const std::string_view kQuote = gt::kInterviewFields[0];
const std::string_view kSituation = gt::kInterviewFields[1];
const std::string_view kBehaviour = gt::kInterviewFields[2];

// Turns an empty name into "no name given", so ensure_interview_list is never handed an empty
// string as a name. The returned view points into the argument, so the caller's string has to
// outlive its use; the callers here pass named locals.
std::optional<std::string_view> name_if_given(const std::string& name) {
    if (name.empty()) return std::nullopt;
    return name;
}

// Gives an empty string when the topic is missing or is not text, so the prompts can be filled in
// either case.
std::string topic_of(const Json& doc) {
    const std::string* s = as_str(ptr_get(doc, "/steps/0/chosen"));
    return s ? *s : std::string();
}

// Asks the stored step, not the request, so it also sees values written by earlier actions.
bool field_filled(const Json& step, std::string_view name) {
    return !read_step_field(step, name).empty();
}

// The interview step with writable fields, or nullptr (the wrong shape).
Json* card_step(Json& doc) {
    Json* step = step_at(doc, kInterviewStep);
    return step && writable_fields(*step) ? step : nullptr;
}

// Stores a transcript with its candidate quotes. The empty text and the document's shape are
// checked before the model is asked, so a request that cannot be stored costs no model call; the
// document's transcript and quotes are written only after the answer is in.
Awaitable<StepActionOutcome> submit_interview_recording(StepActionContext& ctx) {
    const std::string transcript = ctx.trimmed("transcript");
    if (transcript.empty()) co_return StepActionOutcome::error(400, at::kEmptyRecording);
    if (!card_step(ctx.doc)) co_return workshop_shape_error();
    const std::string topic = topic_of(ctx.doc);
    std::string interviewee = ctx.trimmed("interviewee");
    // The name in the request wins over the stored one. It can still be empty after this, which is
    // why the note below has its own wording for an unnamed interviewee.
    if (interviewee.empty()) interviewee = or_interviewee_field(std::nullopt, ctx.doc);

    std::vector<std::string> quotes;
    bool ai_powered = false;
    // Without a model, with a failed call or with an answer holding no usable quotes, the list
    // stays empty and the sentence split further down fills it.
    if (ctx.has_model()) {
        ChatRequest request;
        request.port = ctx.settings.port;
        request.model = ctx.settings.model;
        request.system = facilitator_prompt();
        request.user = fill_template(at::kQuotePrompt, {topic, interviewee, transcript});
        request.temperature = 0.2f;
        request.num_predict = 500;
        const std::array<std::string_view, 1> keys = {"quotes"};
        // The schema asks for the same key that trimmed_strings reads below; the two names have to
        // change together.
        request.format = string_lists_schema(keys);
        auto answer = co_await ctx.calls.chat_json(request);
        if (answer) {
            quotes = trimmed_strings(*answer, "quotes");
            // An answer with seven quotes keeps the first five, in the model's order.
            if (quotes.size() > kMostQuotes) quotes.resize(kMostQuotes);
            // Set only here, so quotes that come from the sentence split are noted as not made by
            // the model.
            ai_powered = !quotes.empty();
        }
    }
    if (quotes.empty()) quotes = split_sentences(transcript);

    // The dereference relies on the card_step check made before the model call.
    Json& step = *step_at(ctx.doc, kInterviewStep);
    step["interviewTranscript"] = transcript;
    step["interviewQuotes"] = quotes;
    // Has to follow the two writes above: it takes the step's flat values into the active record,
    // so running it earlier would leave this transcript and its quotes out of that record.
    if (!ensure_interview_list(ctx.doc, name_if_given(interviewee))) co_return workshop_shape_error();
    // The step is looked up afresh because ensure_interview_list was given the whole document to
    // work on. The reply reports the number of quotes actually stored, after the cut or the
    // fallback.
    append_step_note(
        *step_at(ctx.doc, kInterviewStep),
        fill_template(at::kRecordingNoteValue,
                      {interviewee.empty() ? at::kCurrentInterviewee : std::string_view(interviewee)}),
        fill_template(at::kRecordingNoteReply, {std::to_string(quotes.size())}), ai_powered);
    co_return StepActionOutcome::save();
}

// Answers with a suggestion and writes nothing to the document; a suggested quote is stored only
// when select_interview_quote or save_discovery_card is called with it.
Awaitable<StepActionOutcome> suggest_quote_hint(StepActionContext& ctx) {
    std::string transcript = ctx.trimmed("transcript");
    // A transcript in the request takes precedence over the stored one, so a hint can be given for
    // text that has not been saved yet. The 400 below is returned only when both are empty.
    if (transcript.empty()) transcript = or_interview_transcript(std::nullopt, ctx.doc);
    if (transcript.empty()) co_return StepActionOutcome::error(400, at::kHintNeedsTranscript);
    const std::string topic = topic_of(ctx.doc);
    std::string interviewee = ctx.trimmed("interviewee");
    if (interviewee.empty()) interviewee = or_interviewee_or_default(std::nullopt, ctx.doc);

    // Asked even without a model: the call then fails at once and the fallback answers.
    ChatRequest request;
    request.port = ctx.settings.port;
    request.model = ctx.settings.model;
    request.system = at::kHintSystem;
    request.user = fill_template(at::kHintPrompt, {interviewee, topic, transcript});
    request.temperature = 0.35f;
    request.num_predict = 320;
    // This is the plain chat call without a format schema, unlike submit_interview_recording, so
    // the answer may be JSON with other text around it and has to be searched for an object.
    auto answer = co_await ctx.calls.chat(request);
    std::string quote;
    std::string reason;
    if (answer) {
        const std::string_view text = trim(*answer);
        const JsonResult whole = parse_json(text);
        if (auto object = extract_json_object(whole, text)) {
            // The two members are read independently. An answer with a reason but no quote keeps
            // its reason next to the built-in quote, and one with only a quote gets the default
            // reason.
            if (const std::string* q = as_str(get_member(*object, "quote")))
                quote = trim_quote_marks(trim(*q));
            if (const std::string* r = as_str(get_member(*object, "reason"))) reason = trim(*r);
        }
    }
    // Must be taken before the fallback fills the quote; afterwards the quote would no longer tell
    // whether the model supplied it.
    const bool ai_powered = !quote.empty();
    if (quote.empty()) {
        // The fallback is the first long sentence, or the transcript itself when there is none,
        // cut to 80 characters: a first sentence of 200 characters is returned as its first 80.
        const std::vector<std::string> sentences = long_sentences(transcript);
        quote = take_chars(sentences.empty() ? std::string_view(transcript) : sentences.front(),
                           kFallbackQuoteChars);
    }
    if (reason.empty()) reason = at::kHintReasonDefault;
    co_return StepActionOutcome::reply(
        Json{{"ok", true}, {"quote", quote}, {"reason", reason}, {"aiPowered", ai_powered}});
}

// Stores the chosen quote, which may be any non-empty text; it is not compared with the stored
// candidate quotes.
StepActionOutcome select_interview_quote(StepActionContext& ctx) {
    const std::string quote = ctx.trimmed("quote");
    if (quote.empty()) return StepActionOutcome::error(400, at::kSelectQuoteEmpty);
    Json* step = card_step(ctx.doc);
    if (!step) return workshop_shape_error();
    write_step_field(*step, kQuote, quote);
    // No name is passed because choosing a quote says nothing about who was interviewed.
    if (!ensure_interview_list(ctx.doc, std::nullopt)) return workshop_shape_error();
    // Fetched again after the list was brought up to date. The quote was written just above and is
    // not empty, so only the situation is still tested for the confirm flag; a complete interview
    // in the list also allows confirming.
    step = step_at(ctx.doc, kInterviewStep);
    (*step)["canConfirm"] = field_filled(*step, kSituation) || has_complete_interview(ctx.doc);
    append_step_note(*step, fill_template(at::kSelectQuoteNoteValue, {quote}), at::kSelectQuoteNoteReply,
                     false);
    return StepActionOutcome::save();
}

// Shared by upload and delete, where an empty string means no photo. It needs the step but not its
// fields, hence step_at instead of card_step.
StepActionOutcome set_discovery_photo(StepActionContext& ctx, std::string photo) {
    Json* step = step_at(ctx.doc, kInterviewStep);
    if (!step) return workshop_shape_error();
    (*step)["discoveryPhoto"] = std::move(photo);
    // Carries the new photo, or its removal, into the active record; without this the record would
    // keep the earlier one.
    if (!ensure_interview_list(ctx.doc, std::nullopt)) return workshop_shape_error();
    return StepActionOutcome::save();
}

StepActionOutcome upload_discovery_photo(StepActionContext& ctx) {
    // Stored exactly as sent: the front end sends a data URL.
    const std::string* photo = ctx.text("dataUrl");
    // A request without the data URL therefore has the same effect as deleting the photo.
    return set_discovery_photo(ctx, photo ? *photo : std::string());
}

// The key stays in the step with an empty string; it is not erased.
StepActionOutcome delete_discovery_photo(StepActionContext& ctx) {
    return set_discovery_photo(ctx, std::string());
}

// Accepts a partial description: an empty scene or behaviour leaves the stored value as it is, so
// neither can be cleared here, and a request with both empty is still saved with a note.
StepActionOutcome submit_discovery_description(StepActionContext& ctx) {
    const std::string scene = ctx.trimmed("scene");
    const std::string behaviour = ctx.trimmed("behavior");
    const std::string interviewee = ctx.trimmed("interviewee");
    Json* step = card_step(ctx.doc);
    if (!step) return workshop_shape_error();
    if (!scene.empty()) write_step_field(*step, kSituation, scene);
    if (!behaviour.empty()) write_step_field(*step, kBehaviour, behaviour);
    if (!ensure_interview_list(ctx.doc, name_if_given(interviewee))) return workshop_shape_error();
    // Both quote and situation are read back from the step, since this request brings no quote and
    // may bring no scene. A quote stored earlier plus a scene sent now is enough to confirm.
    step = step_at(ctx.doc, kInterviewStep);
    (*step)["canConfirm"] =
        (field_filled(*step, kQuote) && field_filled(*step, kSituation)) || has_complete_interview(ctx.doc);
    append_step_note(*step, at::kDescriptionNoteValue, at::kDescriptionNoteReply, false);
    return StepActionOutcome::save();
}

// Saves the whole card in one request. Either a quote or an observation is enough to be accepted,
// and each empty part leaves its stored value alone.
StepActionOutcome save_discovery_card(StepActionContext& ctx) {
    const std::string quote = ctx.trimmed("quote");
    // The member's presence decides, not its content: "context" is read only when the body has no
    // "observation", so a blank observation does not fall back to it.
    const std::string observation =
        ctx.trimmed(get_member(ctx.body, "observation") ? "observation" : "context");
    const std::string interviewee = ctx.trimmed("interviewee");
    const std::string transcript = ctx.trimmed("transcript");
    const std::string photo = ctx.trimmed("photoDataUrl");
    if (quote.empty() && observation.empty()) return StepActionOutcome::error(400, at::kCardIncomplete);
    Json* step = card_step(ctx.doc);
    if (!step) return workshop_shape_error();
    if (!quote.empty()) write_step_field(*step, kQuote, quote);
    // One observation fills both fields and so replaces a behaviour and a situation that were
    // entered separately through submit_discovery_description.
    if (!observation.empty()) {
        write_step_field(*step, kBehaviour, observation);
        write_step_field(*step, kSituation, observation);
    }
    // An empty transcript or photo means "not sent"; removing a photo takes
    // delete_discovery_photo.
    if (!transcript.empty()) (*step)["interviewTranscript"] = transcript;
    if (!photo.empty()) (*step)["discoveryPhoto"] = photo;
    if (!ensure_interview_list(ctx.doc, name_if_given(interviewee))) return workshop_shape_error();
    // Here only a complete interview in the list sets the confirm flag, so it has to be worked out
    // after ensure_interview_list has put this card into its record.
    step = step_at(ctx.doc, kInterviewStep);
    (*step)["canConfirm"] = has_complete_interview(ctx.doc);
    // A list that cannot be counted is reported as 0 in the note instead of failing a card that is
    // already written.
    const std::size_t complete = count_complete_interviews(get_member(*step, "interviews")).value_or(0);
    // Only the note uses this name; the record received the name from the request, or none,
    // through name_if_given above.
    const std::string name =
        or_current_interviewee(interviewee.empty() ? std::nullopt : std::optional(interviewee));
    append_step_note(*step, fill_template(at::kCardNoteValue, {name}),
                     fill_template(at::kCardNoteReply, {name, std::to_string(complete)}), false);
    return StepActionOutcome::save();
}

} // namespace

// Handlers returning an Awaitable go through add, those returning their outcome directly through
// add_plain. A plain handler that starts to wait for the model has to change both its return type
// and its registration.
void register_discovery_actions(StepActionTable& table) {
    table.add("submit_interview_recording", submit_interview_recording);
    table.add("suggest_quote_hint", suggest_quote_hint);
    table.add_plain("select_interview_quote", select_interview_quote);
    table.add_plain("upload_discovery_photo", upload_discovery_photo);
    table.add_plain("delete_discovery_photo", delete_discovery_photo);
    table.add_plain("submit_discovery_description", submit_discovery_description);
    table.add_plain("save_discovery_card", save_discovery_card);
}

} // namespace zarn
