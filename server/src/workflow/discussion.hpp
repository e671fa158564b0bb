#pragma once
// What a group's spoken or photographed discussion brings into a step: the step's empty fields
// filled from the discussion text (and, once step 01 or 02 is complete, its candidates or its
// interview guide), and the facilitator's summary of a timed discussion round. The board-photo
// jobs and the step actions call these; the caller saves the document.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/blocking_pool.hpp"
#include "util/json.hpp"
#include "workflow/llm_calls.hpp"

namespace zarn {

// Fills the still-empty fields of step `step` (0-5) from `text`, through the model's extraction
// (with a model) or the labelled statements of the text; a field holding any text, even a space,
// is kept. When that completes step 01 it stores three topic candidates (unless it has some),
// step 02 its first interview guide (unless it is ready, has a draft or no topic is chosen).
// Gives the names of the fields it filled, in that order. Never fails.
Awaitable<std::vector<std::string>> apply_transcript_to_step(Json& doc, std::uint64_t step,
                                                             std::string_view text, std::string_view model,
                                                             std::uint16_t port,
                                                             LlmCalls& calls = live_llm_calls());

// The names joined as the board-photo jobs and the step actions list them ("a、b").
std::string join_filled_fields(const std::vector<std::string>& names);

struct RoundSummary {
    std::string summary;
    bool ai_powered = false;
};

// The facilitator's summary of one discussion round of step `step` (6 and above: no particular
// step), from its material `text` (transcript and recognised photo text), its `label` and its
// length; the built-in summary when the text is blank or the model gives nothing. Reads the
// step's photo count, its logged rounds and the HMW question; changes nothing.
Awaitable<RoundSummary> summarize_discussion_round(const Json& doc, std::string_view text,
                                                   std::string_view label, std::string_view model,
                                                   std::uint64_t step, std::uint64_t duration_seconds,
                                                   std::uint16_t port, LlmCalls& calls = live_llm_calls());

} // namespace zarn
