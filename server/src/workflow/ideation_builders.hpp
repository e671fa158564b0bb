#pragma once
// Builders of steps 04 and 05 that the step actions call: the SCAMPER follow-up question on the
// seed idea, and the nine panels of the storyboard prototype. Each asks the model once at most
// and falls back to its built-in result; the flag tells which the caller got. Neither reads
// anything but its arguments nor fails.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/blocking_pool.hpp"
#include "ollama/engine_settings.hpp"
#include "util/json.hpp"
#include "workflow/llm_calls.hpp"

namespace zarn {

struct ScamperQuestion {
    std::string question;
    bool ai_powered = false;
};

// The hint question of a SCAMPER dimension label (`guidance_text::kScamperLabels`, byte for
// byte), or the general hint for any other label.
std::string_view scamper_hint(std::string_view method_label);

// One follow-up question about `seed_idea` for the dimension. The model is asked only when the
// seed idea is not empty (it is not trimmed for this) and the model name is not blank; otherwise,
// or when the answer is empty or fails, the label and its hint.
Awaitable<ScamperQuestion> generate_scamper_question(std::string_view seed_idea,
                                                     std::string_view method_label, std::string_view hmw,
                                                     std::string_view model, std::uint16_t port,
                                                     LlmCalls& calls = live_llm_calls());

struct StoryboardPanels {
    Json panels; // an array of exactly nine values
    bool ai_powered = false;
};

// The nine panels from step 01's situation, step 04's idea and step 05's purpose and picture
// description (strings as stored; anything else is empty). The model's first nine elements are
// taken unchanged when it answers an object whose `panels` holds nine or more; otherwise the
// built-in story arc.
Awaitable<StoryboardPanels> generate_storyboard_panels(const EngineSettings& settings, const Json& doc,
                                                       LlmCalls& calls = live_llm_calls());

} // namespace zarn
