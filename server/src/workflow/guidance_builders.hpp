#pragma once
// The builders the step conversation and the step actions share: topic candidates (step 01),
// the two-column interview guide (step 02), HMW rewrites (step 03) and the feedback grid
// (step 06). Each asks the local model once and falls back to its built-in result when the
// model name is blank (no request is made) or the answer is unusable; the flag tells which one
// the caller got (it becomes the `aiPowered` of the caller's reply or note). None fails.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/blocking_pool.hpp"
#include "ollama/engine_settings.hpp"
#include "util/json.hpp"
#include "workflow/llm_calls.hpp"

namespace zarn {

struct TopicCandidates {
    std::vector<std::string> topics; // always three
    bool ai_powered = false;
};

// From step 01's `fields` (target user, situation, problem; non-strings read as empty) and the
// caller's extra text (the recent-step context, or empty).
Awaitable<TopicCandidates> generate_topic_candidates(const Json& fields, std::string_view additional,
                                                     std::string_view model, std::uint16_t port,
                                                     LlmCalls& calls = live_llm_calls());

struct InterviewGuideResult {
    Json guide; // the main and follow-up columns (`guidance_text::kGuideColumns`), one question a line
    bool ai_powered = false;
};

// English prompts when topic, interviewee and goal together read as English (12 letters or
// more); the built-in guide is always Chinese. A non-empty students' question comes first in
// the main column. A non-empty `goal_context` (the step's context for the model) follows the
// goal on a line of its own wherever the model sees the goal; the built-in questions, which the
// students read, name the goal as the group wrote it.
Awaitable<InterviewGuideResult> generate_interview_guide(std::string_view topic, std::string_view interviewee,
                                                         std::string_view goal, std::string_view question,
                                                         std::string_view model, std::uint16_t port,
                                                         LlmCalls& calls = live_llm_calls(),
                                                         std::string_view goal_context = {});

struct HmwRewrites {
    std::vector<std::string> rewrites; // always three
    bool ai_powered = false;
};

// English when the draft itself reads as English (8 letters or more). `fields` is step 03's.
Awaitable<HmwRewrites> rewrite_hmw(std::string_view draft, std::string_view additional, const Json& fields,
                                   std::string_view model, std::uint16_t port,
                                   LlmCalls& calls = live_llm_calls());

struct FeedbackGridResult {
    Json grid; // the built-in four cells, or the model's object unchanged
    bool ai_powered = false;
};

// From step 06's live feedback and improvements; the model is asked only when the feedback
// text is not empty (spaces count as text).
Awaitable<FeedbackGridResult> synthesize_feedback_grid(const EngineSettings& settings, const Json& doc,
                                                       LlmCalls& calls = live_llm_calls());

} // namespace zarn
