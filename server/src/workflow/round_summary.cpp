/*
 * Sums up one discussion round of a step, with the model's text when it gives a usable one and a
 * fixed template otherwise. The document is only read, for counts and the HMW text that fill the
 * prompts, and the flag in the result is true only for the model's text. Empty material returns
 * before a request is built, while a blank model name, a failed call or a blank answer falls
 * through to the excerpt at the end.
 */
#include "util/text.hpp"
#include "workflow/discussion.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace gt = guidance_text;

namespace {

constexpr float kTemperature = 0.35f;
constexpr std::int32_t kBrainstormTokens = 850;
constexpr std::int32_t kRoundTokens = 560;
constexpr std::size_t kFallbackChars = 180;

// A missing member and one that is not an array both count as 0.
std::size_t array_size_at(const Json& doc, const std::string& pointer) {
    const Json* list = ptr_get(doc, pointer);
    return list && list->is_array() ? list->size() : 0;
}

} // namespace

Awaitable<RoundSummary> summarize_discussion_round(const Json& doc, std::string_view text,
                                                   std::string_view label, std::string_view model,
                                                   std::uint64_t step, std::uint64_t duration_seconds,
                                                   std::uint16_t port, LlmCalls& calls) {
    const bool known_step = step < kStepCount;
    const std::string title(known_step ? step_title(step) : gt::kNoStepTitle);
    const std::string focus = join_field_names(step_required_fields(step));
    const std::string base = "/steps/" + std::to_string(step);
    const std::string photos = std::to_string(array_size_at(doc, base + "/boardPhotos"));
    const Json* logs = ptr_get(doc, base + "/activityLogs");
    // One past the logs already stored: two logs make this round 3, and a missing list makes it
    // round 1.
    const std::string round = std::to_string(logs && logs->is_array() ? logs->size() + 1 : 1);
    const std::string* hmw_field = as_str(ptr_get(doc, gt::kRoundHmwPointer));
    const std::string hmw(hmw_field ? trim(*hmw_field) : std::string_view());
    // Whole minutes rounded down, but at least 1: 45 seconds gives 1 and 150 gives 2.
    const std::string minutes = std::to_string(std::max<std::uint64_t>(duration_seconds / 60, 1));
    // A view into the caller's text that is read again after the chat call, so that text must
    // outlive the coroutine.
    const std::string_view material = trim(text);
    const std::string photo_line =
        photos != "0" ? fill_template(gt::kPhotoLineSome, {photos}) : std::string(gt::kPhotoLineNone);

    if (material.empty())
        co_return RoundSummary{fill_template(gt::kRoundTimerSummary, {label, photo_line}), false};

    const bool brainstorm = step == kIdeationStep;
    const ChatRequest request{
        .port = port,
        .model = std::string(model),
        .system = std::string(facilitator_prompt()),
        .user = brainstorm ? fill_template(gt::kBrainstormPrompt, {round, label, minutes, photos, hmw,
                                                                   material, round, label, photos})
                           : fill_template(gt::kRoundPrompt, {title, round, label, minutes, photos, focus,
                                                              material, focus, photos}),
        .temperature = kTemperature,
        .num_predict = brainstorm ? kBrainstormTokens : kRoundTokens,
        .format = std::nullopt,
    };
    if (!is_blank(model)) {
        auto answer = co_await calls.chat(request);
        if (answer && !is_blank(*answer)) co_return RoundSummary{std::string(trim(*answer)), true};
    }
    // Exactly 180 characters pass whole and without the ellipsis; from 181 on the excerpt is cut
    // and marked.
    const bool cut = char_count(material) > kFallbackChars;
    co_return RoundSummary{
        fill_template(gt::kRoundFallback, {label, take_chars(material, kFallbackChars),
                                           cut ? gt::kEllipsis : std::string_view(), focus, photo_line}),
        false};
}

} // namespace zarn
