/*
 * Gets one SCAMPER question about a seed idea from the model. The hint for the method goes into
 * both the prompt and a ready-made fallback question, which is returned with a false flag when the
 * idea is empty, the model name is blank, or the call gives no text.
 */
#include <algorithm>

#include "util/text.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/ideation_builders.hpp"

namespace zarn {

namespace gt = guidance_text;

namespace {

constexpr float kTemperature = 0.5f;
constexpr std::int32_t kTokens = 160;

} // namespace

// Labels and hints are parallel tables: the position of an exact match in the first indexes the
// second, so both must keep the same order.
std::string_view scamper_hint(std::string_view method_label) {
    const auto it = std::find(gt::kScamperLabels.begin(), gt::kScamperLabels.end(), method_label);
    if (it == gt::kScamperLabels.end()) return gt::kScamperDefaultHint;
    return gt::kScamperHints[static_cast<std::size_t>(it - gt::kScamperLabels.begin())];
}

Awaitable<ScamperQuestion> generate_scamper_question(std::string_view seed_idea,
                                                     std::string_view method_label, std::string_view hmw,
                                                     std::string_view model, std::uint16_t port,
                                                     LlmCalls& calls) {
    const std::string_view hint = scamper_hint(method_label);
    ScamperQuestion fallback{fill_template(gt::kScamperFallback, {method_label, hint}), false};
    if (seed_idea.empty() || is_blank(model)) co_return fallback;
    const ChatRequest request{
        .port = port,
        .model = std::string(model),
        .system = std::string(facilitator_prompt()),
        .user = fill_template(gt::kScamperPrompt, {hmw, seed_idea, method_label, hint}),
        .temperature = kTemperature,
        .num_predict = kTokens,
        .format = std::nullopt,
    };
    auto answer = co_await calls.chat(request);
    if (!answer) co_return fallback;
    const std::string_view question = trim(*answer);
    // A successful call can still hold nothing but whitespace, which counts as no question.
    if (question.empty()) co_return fallback;
    co_return ScamperQuestion{std::string(question), true};
}

} // namespace zarn
