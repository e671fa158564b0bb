// The turns of steps 04-06: the ideation phases with their spoken comment, the prototype's
// completion, the feedback flag and the feedback grid of the test step.
#include <array>

#include "util/text.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_builders.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/step_turn.hpp"

namespace zarn::turn {

namespace gt = guidance_text;

namespace {

// The comment is an extra on top of a status text that is already fixed, so the model gets a low
// temperature and at most 160 tokens for it.
constexpr float kCommentTemperature = 0.35f;
constexpr std::int32_t kCommentTokens = 160;

// The ideation phases that have a conversation, with their labels.
constexpr std::array<std::string_view, 4> kPhases = {"sketch", "scamper", "usage", "test"};

// The position found here is also the index into kPhaseLabels and the case number in
// ideation_turn, so the order of kPhases must match both. "start" and "ready" are not in the list
// and give nothing.
std::optional<std::size_t> phase_index(std::string_view phase) {
    for (std::size_t k = 0; k < kPhases.size(); ++k) {
        if (kPhases[k] == phase) return k;
    }
    return std::nullopt;
}

// The message after "label：" or "label:", else the whole message; trimmed.
std::string_view phase_content(std::string_view message, std::string_view label) {
    // Both sizes are byte counts, so a multi-byte colon is cut off whole. The label must open the
    // message and touch its colon: for a label L, "L: a" gives "a", while "L : a" stays as it is.
    const std::string full = std::string(label) + std::string(gt::kFullWidthColon);
    const std::string ascii = std::string(label) + ":";
    if (message.starts_with(full)) return trim(message.substr(full.size()));
    if (message.starts_with(ascii)) return trim(message.substr(ascii.size()));
    return trim(message);
}

// Does not create the list: when the key is missing or holds something else, ideas stays
// unchanged.
void append_if_array(Json& ideas, std::string_view key, Json value) {
    auto it = ideas.find(std::string(key));
    if (it != ideas.end() && it->is_array()) it->push_back(std::move(value));
}

} // namespace

Awaitable<std::expected<Json, std::string>> ideation_turn(Turn& t) {
    const Json* held = ptr_get(t.doc, "/steps/3");
    if (!held) co_return std::unexpected(std::string(gt::kNoSuchStep));
    Json& step = t.step();

    const std::string* stored = as_str(ptr_get(step, "/ideas/phase"));
    std::string phase = stored ? *stored : std::string("start");
    // The first message opens the sketch phase and is itself handled as a sketch below.
    if (phase == "start") {
        object_member(step, "ideas")["phase"] = "sketch";
        phase = "sketch";
    }
    auto which = phase_index(phase);
    // A phase outside the conversation, such as "ready", gets a fixed answer. This path returns
    // before finish, so it appends no note.
    if (!which) {
        Json out = Json::object();
        out["reply"] = gt::kPhaseNotInConversation;
        out["aiPowered"] = false;
        co_return out;
    }
    const std::string_view label = gt::kPhaseLabels[*which];
    const std::string content(phase_content(t.message, label));
    if (content.empty()) co_return std::unexpected(std::string(gt::kEmptyContent));

    Json& ideas = object_member(step, "ideas");
    std::string status;
    // Sketches and variants keep the phase, so a further message adds another entry. Usage moves
    // on to test, and test to ready, where the step is also marked as confirmable.
    switch (*which) {
    case 0:
        append_if_array(ideas, "sketches", content);
        status = gt::kSketchRecorded;
        break;
    case 1: {
        const std::string* method = as_str(get_member(ideas, "method"));
        const std::string chosen = method ? *method : std::string(gt::kDefaultScamperMethod);
        append_if_array(ideas, "variants", Json{{"method", chosen}, {"detail", content}});
        status = fill_template(gt::kVariantRecorded, {chosen});
        break;
    }
    case 2:
        write_step_field(step, gt::kRequiredFields3[1], content);
        ideas["phase"] = "test";
        status = gt::kUsageRecorded;
        break;
    default:
        write_step_field(step, gt::kRequiredFields3[2], content);
        ideas["phase"] = "ready";
        step["canConfirm"] = true;
        status = gt::kTestRecorded;
        break;
    }

    std::string reply = status;
    bool ai_powered = false;
    // The local phase still holds the value from before the switch. A usage message therefore gets
    // a comment although ideas already says "test", and the message recorded as the test gets
    // none.
    if (phase != "test" && t.has_model()) {
        ChatRequest request;
        request.port = t.port;
        request.model = t.model;
        request.system = std::string(facilitator_prompt());
        request.user = fill_template(gt::kIdeationCommentPrompt, {label, content, status});
        request.temperature = kCommentTemperature;
        request.num_predict = kCommentTokens;
        auto comment = co_await t.calls.chat(request);
        // The content was recorded before the call, so after a failed or blank comment the turn
        // still succeeds and replies with the status text.
        if (comment && !is_blank(*comment)) {
            reply = std::string(trim(*comment));
            ai_powered = true;
        }
    }
    co_return finish(t, std::move(reply), ai_powered);
}

// Raises "ready" once the test goal is filled in and the message holds one of the feedback
// markers. It never lowers the flag, and once that is true the message is not examined.
void feedback_flag(Turn& t) {
    Json& step = t.step();
    const std::string* goal =
        as_str(ptr_get(t.doc, "/steps/5/fields/" + std::string(gt::kRequiredFields5[0])));
    if (!goal || goal->empty() || is_true(get_member(step, "ready"))) return;
    if (mentions_any(t.message, gt::kFeedbackChineseMarkers, gt::kFeedbackEnglishMarkers))
        step["ready"] = true;
}

std::string complete_prototype(const Turn& t) {
    if (!t.model_reply.empty()) return fill_template(gt::kStep5DoneWithReply, {t.model_reply});
    return std::string(gt::kStep5Done);
}

Awaitable<std::string> complete_test(Turn& t) {
    EngineSettings settings{t.model, t.port};
    auto grid = co_await synthesize_feedback_grid(settings, t.doc, t.calls);
    // Only raised, never reset: a grid made without the model must not hide that an earlier part
    // of the turn used it. The grid is stored in both cases.
    if (grid.ai_powered) t.ai_powered = true;
    t.step()["feedbackGrid"] = std::move(grid.grid);
    if (!t.model_reply.empty()) co_return fill_template(gt::kStep6DoneWithReply, {t.model_reply});
    co_return std::string(gt::kStep6Done);
}

} // namespace zarn::turn
