#pragma once
// Part lists: the LLM designs a small assembly of primitives (millimetres, Z up) as JSON under a
// schema; the user's size phrases scale it; fixed statement templates with defaults and clamps
// turn it into a Plexa-Pipe script. Also the code inside a fenced block of an LLM reply.
#include <optional>
#include <string>
#include <string_view>

#include "core/blocking_pool.hpp"
#include "ollama/engine_settings.hpp"
#include "util/json.hpp"

namespace zarn {

struct PartDesignRequest {
    std::optional<std::string> base_text;
    std::string idea;
    std::string purpose;
    std::string design_note;
    std::string iteration_note;
    std::optional<Json> previous_parts; // the list to modify
    EngineSettings engine_settings;
};

// The answer format sent with the part-list request.
Json part_list_schema();

// The user prompt of the request: a modification of `previous_parts`, a design on the base text,
// or a design from the idea alone, in that order of precedence.
std::string part_design_prompt(const PartDesignRequest& request);

// The part list the LLM designed (an array of at least two elements, unchecked), or nothing for
// every failure: no model, the engine unreachable or refusing, an answer that is not a JSON object
// with such a "parts" array. Keep `request` alive until it returns.
Awaitable<std::optional<Json>> design_parts_with_llm(const PartDesignRequest& request);

// Scales the "size" and "pos" arrays of the parts by the height, width and overall factors that
// the note's phrases ask for (substring tests on the lower-cased note).
void apply_size_phrases(Json& parts, std::string_view note);

// The script of at most the first 24 parts (empty for an empty list).
std::string parts_to_plexa_script(const Json& parts);

// The code inside the first fenced block (its info line dropped; an unclosed block runs to the
// end), or the whole text when there is no fence; trimmed either way.
std::string extract_fenced_block(std::string_view text);

} // namespace zarn
