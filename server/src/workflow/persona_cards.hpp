#pragma once
// The content of one "A1" persona card of step 03 for one persona candidate: nine short facts and
// six boards of six phrases. A complete card is always built locally first (from the candidate,
// the fields of steps 01 to 03 and the built-in phrases); with a model the card the model writes
// is normalised key by key against it and used only when every board reaches six phrases.
// Writes nothing into the document: the step actions store the card.
#include <cstdint>
#include <string_view>

#include "core/blocking_pool.hpp"
#include "util/json.hpp"
#include "workflow/llm_calls.hpp"

namespace zarn {

struct PersonaCards {
    Json details; // the 15 keys of `guidance_text::kPersonaKeys`
    bool ai_powered = false;
};

// `candidate` may be null or not an object (then every candidate key counts as missing). `focus`
// goes into the prompt and is the last source of the persona's name. A blank model gives the
// local card without a request.
Awaitable<PersonaCards> compose_persona_cards(const Json& workshop, const Json* candidate,
                                              std::string_view focus, std::string_view model,
                                              std::uint16_t port, LlmCalls& calls = live_llm_calls());

// The card built without a model (what a blank model gives).
Json local_persona_card(const Json& workshop, const Json* candidate, std::string_view focus);

} // namespace zarn
