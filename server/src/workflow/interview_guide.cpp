/*
 * Produces the two-column interview guide, either from one model request or from fixed built-in
 * texts. The built-in guide is made first, so each early exit (blank model name, failed call,
 * answer of the wrong shape, too few questions) can return it whole. A question given by the
 * student stands first among the main questions on both routes.
 */
#include "util/text.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_builders.hpp"
#include "workflow/guidance_texts.hpp"

namespace zarn {

namespace gt = guidance_text;

namespace {

constexpr float kTemperature = 0.35f;
constexpr std::int32_t kTokens = 600;
constexpr std::size_t kEnglishLetters = 12;
constexpr std::size_t kMinQuestions = 2;

// Compares addresses, not texts, to find the first line, so a repeated text still gets its
// separator: {"a", "a"} gives "a\na". An empty list gives an empty string.
std::string joined_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        if (&l != &lines.front()) out += '\n';
        out += l;
    }
    return out;
}

Json guide_of(std::string main, std::string follow_up) {
    Json guide = Json::object();
    guide[std::string(gt::kGuideColumns[0])] = std::move(main);
    guide[std::string(gt::kGuideColumns[1])] = std::move(follow_up);
    return guide;
}

} // namespace

Awaitable<InterviewGuideResult> generate_interview_guide(std::string_view topic, std::string_view interviewee,
                                                         std::string_view goal, std::string_view question,
                                                         std::string_view model, std::uint16_t port,
                                                         LlmCalls& calls, std::string_view goal_context) {
    std::string student_line = question.empty() ? std::string() : std::string(question) + "\n";
    // Only the built-in text uses the default topic; the language sample and the prompts below get
    // `topic` as passed, even when it is empty.
    std::string_view shown_topic = topic.empty() ? gt::kGuideDefaultTopic : topic;
    InterviewGuideResult built_in;
    built_in.guide = guide_of(student_line + fill_template(gt::kGuideBuiltInMain, {shown_topic, goal}),
                              std::string(gt::kGuideBuiltInFollowUp));
    if (is_blank(model)) co_return built_in;

    // The goal as the model reads it: with the step's context below it.
    const std::string asked_goal =
        goal_context.empty() ? std::string(goal) : std::string(goal) + "\n" + std::string(goal_context);

    static constexpr std::array<std::string_view, 2> kKeys = {"main_questions", "followup_questions"};
    // The sample uses `asked_goal`, so the language of the step's context counts as well as that
    // of the goal itself.
    const bool english = prefers_english(
        fill_template(gt::kGuideLanguageSample, {topic, interviewee, asked_goal}), kEnglishLetters);
    ChatRequest request;
    request.port = port;
    request.model = std::string(model);
    if (english) {
        const std::string line = optional_prompt_line(gt::kGuideQuestionLineEnglish, question);
        request.system = std::string(facilitator_prompt_english());
        request.user = fill_template(gt::kGuidePromptEnglish, {topic, interviewee, asked_goal, line});
    } else {
        const std::string line = optional_prompt_line(gt::kGuideQuestionLineChinese, question);
        request.system = std::string(facilitator_prompt());
        request.user = fill_template(gt::kGuidePromptChinese, {topic, interviewee, asked_goal, line});
    }
    request.temperature = kTemperature;
    request.num_predict = kTokens;
    request.format = string_lists_schema(kKeys);
    auto answer = co_await calls.chat_json(request);
    if (!answer || !answer->is_object()) co_return built_in;
    std::vector<std::string> main = trimmed_strings(*answer, kKeys[0]);
    std::vector<std::string> follow_up = trimmed_strings(*answer, kKeys[1]);
    // Counted before the student's question is inserted, so that question cannot make up the
    // number: one main question from the model plus the student's own still gives the built-in
    // guide.
    if (main.size() < kMinQuestions || follow_up.size() < kMinQuestions) co_return built_in;
    if (!question.empty()) main.insert(main.begin(), std::string(question));
    co_return InterviewGuideResult{guide_of(joined_lines(main), joined_lines(follow_up)), true};
}

} // namespace zarn
