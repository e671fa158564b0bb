#pragma once
// One conversation turn of a workshop step: the engine behind POST .../steps/:idx/message. It
// reads the student's message against the step's state in the document, changes the document
// in place (fields, candidates, guide, ideas, flags, a note), and gives the facilitator's reply.
// The caller loads the document before and saves it after a successful turn; after an error
// nothing may be saved.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/blocking_pool.hpp"
#include "util/json.hpp"
#include "workflow/llm_calls.hpp"

namespace zarn {

struct TurnError {
    int status = 400; // 400: the turn refused the message; 500: the document has the wrong shape
    std::string text;
};

// The reply object ({"reply", "aiPowered"} and what a step flow adds), or the error.
using TurnResult = std::expected<Json, TurnError>;

// `message` is trimmed here; `model` is passed on untrimmed (blank means no model: built-in
// answers only). Model calls go through `calls`; a failing model never fails the turn.
Awaitable<TurnResult> process_step_message(Json& doc, std::uint64_t step, std::string_view message,
                                           std::string_view model, std::uint16_t port,
                                           LlmCalls& calls = live_llm_calls());

} // namespace zarn
