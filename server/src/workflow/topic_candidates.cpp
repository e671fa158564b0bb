/*
 * Builds three suggested topics from the user, scene and problem fields, either by asking the
 * model or by filling fixed templates. The template set is made first, so a blank model name or a
 * reply without a usable list still gives a result. A field that is missing or not a string counts
 * as empty text and does not stop the run.
 */
#include <array>

#include "util/text.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_builders.hpp"
#include "workflow/guidance_texts.hpp"

namespace zarn {

namespace gt = guidance_text;

namespace {

constexpr float kTemperature = 0.5f;
constexpr std::int32_t kTokens = 450;
constexpr std::size_t kCount = 3;

std::string field_text(const Json& fields, std::string_view name) {
    const std::string* s = as_str(get_member(fields, name));
    return s ? *s : std::string();
}

} // namespace

Awaitable<TopicCandidates> generate_topic_candidates(const Json& fields, std::string_view additional,
                                                     std::string_view model, std::uint16_t port,
                                                     LlmCalls& calls) {
    const std::string user = field_text(fields, gt::kRequiredFields0[0]);
    const std::string scene = field_text(fields, gt::kRequiredFields0[1]);
    const std::string problem = field_text(fields, gt::kRequiredFields0[2]);
    TopicCandidates built_in;
    // Each template takes its arguments in its own order, and the third uses no scene.
    built_in.topics = {
        fill_template(gt::kTopicTemplate1, {user, scene, problem}),
        fill_template(gt::kTopicTemplate2, {scene, user, problem}),
        fill_template(gt::kTopicTemplate3, {problem, user}),
    };
    if (is_blank(model)) co_return built_in;

    // The same key shapes the reply schema and later picks the list out of the reply, so both must
    // stay in step.
    static constexpr std::array<std::string_view, 1> kKeys = {"candidates"};
    const std::string extra = optional_prompt_line(gt::kTopicExtra, trim(additional));
    const ChatRequest request{
        .port = port,
        .model = std::string(model),
        .system = std::string(facilitator_prompt()),
        .user = fill_template(gt::kTopicPrompt, {user, scene, problem, extra}),
        .temperature = kTemperature,
        .num_predict = kTokens,
        .format = string_lists_schema(kKeys),
    };
    auto topics = co_await first_listed_texts(calls, request, kKeys[0], kCount);
    if (!topics) co_return built_in;
    // The true flag is set only for topics that came from the model; the built-in set leaves that
    // member at its default.
    co_return TopicCandidates{std::move(*topics), true};
}

} // namespace zarn
