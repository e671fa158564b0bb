/*
 * Sorts the feedback on a prototype into four cells, using the texts stored in the workshop
 * document. The built-in grid is put together first, so that every early exit has a complete
 * result to return. Only then is the model asked, with a schema naming the same four cells, and a
 * usable answer replaces the built-in grid as a whole; the two are not merged.
 */
#include "util/text.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_builders.hpp"
#include "workflow/guidance_texts.hpp"

namespace zarn {

namespace gt = guidance_text;

namespace {

constexpr float kTemperature = 0.25f;
constexpr std::int32_t kTokens = 450;

std::string text_at(const Json& doc, std::string_view field) {
    // The path counts steps from 0, so index 5 is step 06. A missing step, a missing field and a
    // non-string value all read as empty text.
    const Json* fields = ptr_get(doc, "/steps/5/fields");
    const std::string* s = fields ? as_str(get_member(*fields, field)) : nullptr;
    return s ? *s : std::string();
}

} // namespace

Awaitable<FeedbackGridResult> synthesize_feedback_grid(const EngineSettings& settings, const Json& doc,
                                                       LlmCalls& calls) {
    const std::string feedback = text_at(doc, gt::kRequiredFields5[1]);
    const std::string improvements = text_at(doc, gt::kRequiredFields5[2]);
    FeedbackGridResult built_in;
    built_in.grid = Json::object();
    built_in.grid["positive"] = fill_template(
        gt::kGridPositive, {feedback.empty() ? gt::kGridPositiveDefault : std::string_view(feedback)});
    built_in.grid["negative"] = gt::kGridNegative;
    built_in.grid["question"] = gt::kGridQuestion;
    built_in.grid["newIdea"] = improvements.empty() ? std::string(gt::kGridNewIdeaDefault)
                                                    : fill_template(gt::kGridNewIdea, {improvements});
    // Improvements alone do not lead to a request, but they still shape the built-in `newIdea`
    // cell.
    if (is_blank(settings.model) || feedback.empty()) co_return built_in;

    static constexpr std::array<std::string_view, 4> kCells = {"positive", "negative", "question", "newIdea"};
    const ChatRequest request{
        .port = settings.port,
        .model = settings.model,
        .system = std::string(facilitator_prompt()),
        .user = fill_template(gt::kGridPrompt, {feedback, improvements}),
        .temperature = kTemperature,
        .num_predict = kTokens,
        .format = string_object_schema(kCells),
    };
    auto answer = co_await calls.chat_json(request);
    // A string under `positive` is what marks the object as usable.
    if (!answer || !answer->is_object() || answer->empty() || !as_str(get_member(*answer, "positive")))
        co_return built_in;
    co_return FeedbackGridResult{std::move(*answer), true};
}

} // namespace zarn
