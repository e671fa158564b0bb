#pragma once
// The facilitator persona that nearly every guidance and step-action prompt sends as its system
// prompt, its English form, and `compose_step_reply`, the model call at the heart of a turn:
// one schema-shaped answer with the facilitator's short reply and the step's field values.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/blocking_pool.hpp"
#include "util/json.hpp"
#include "workflow/llm_calls.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

// The Chinese persona prompt.
std::string_view facilitator_prompt();
// The persona prompt followed by the instruction to answer in English.
std::string_view facilitator_prompt_english();

// The language choice of builders that decide from their own input text: English when the text
// has at least `min_letters` ASCII letters and more than twice as many of them as CJK ideographs.
bool prefers_english(std::string_view text, std::size_t min_letters);

struct StepReply {
    FieldPairs pairs;  // in the order of the target names, placeholders dropped, values trimmed
    std::string reply; // trimmed; may be empty
};

// One schema-shaped chat (temperature 0.2, 480 tokens) about `message` in the step `title`,
// with the fields copy as compact JSON and `names` as the target fields. English when the copy
// is an object whose `__lang` is exactly "en". Nothing when the model name is blank (no
// request) or the call or its parse fails; any parsed answer counts, even one with no pairs
// and an empty reply.
Awaitable<std::optional<StepReply>> compose_step_reply(std::string_view message, std::string_view title,
                                                       std::span<const std::string_view> names,
                                                       std::string_view model, const Json& fields_copy,
                                                       std::uint16_t port,
                                                       LlmCalls& calls = live_llm_calls());

// The JSON schema of a string-valued object with exactly `names`, all required, in that order.
Json string_object_schema(std::span<const std::string_view> names);
// The JSON schema {"type":"object","properties":{key:{"type":"array","items":{"type":"string"}}},
// "required":[key...],"additionalProperties":false} for list answers.
Json string_lists_schema(std::span<const std::string_view> keys);

// A prompt's optional line: `form` filled with `value`, or nothing when `value` is empty.
std::string optional_prompt_line(std::string_view form, std::string_view value);

// The non-blank trimmed strings of `/key` of an object answer, in order.
std::vector<std::string> trimmed_strings(const Json& answer, std::string_view key);

// The first `count` texts of `trimmed_strings(answer, key)` of a schema-shaped request; nothing
// when the call fails or gives fewer.
Awaitable<std::optional<std::vector<std::string>>>
first_listed_texts(LlmCalls& calls, const ChatRequest& request, std::string_view key, std::size_t count);

} // namespace zarn
