#pragma once
// The project-proposal deck of step 05: the outline the LLM engine writes in one request (shaped
// by a JSON schema, completed slide by slide) and the built-in deck that stands in for it or
// fills it up. Neither fails. The slides are `DeckSlide` JSON objects:
// {bullets, imagePrompt, index, layout, speakerNotes, title}.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/blocking_pool.hpp"
#include "util/json.hpp"

namespace zarn {

struct ProposalDeck {
    std::string deck_title;
    std::string deck_subtitle;
    Json slides = Json::array(); // exactly the clamped count
};

// Slide counts are held to 4..12.
std::uint64_t deck_slide_count(std::uint64_t requested);

// The six templates (cover, problem, solution, flow, impact, closing) filled from the workshop,
// then the extension slide up to 12.
ProposalDeck default_proposal_deck(const Json& doc, std::uint64_t count);

// The deck from the engine at 127.0.0.1:`port` (its own client: 120 s, system proxies kept), or
// the built-in deck whenever the model is blank or the answer cannot be used. `doc` must stay
// alive while the call waits.
Awaitable<ProposalDeck> generate_ppt_outline(const Json& doc, std::string model, std::uint16_t port,
                                             std::string style, std::string extra, std::uint64_t count);

// The parts of the request, for tests: the user prompt, the schema and the deck made of an answer
// text (its `/message/content`).
std::string ppt_outline_prompt(const Json& doc, std::uint64_t count, std::string_view style,
                               std::string_view extra);
Json ppt_outline_schema();
ProposalDeck deck_from_answer(std::string_view content, const ProposalDeck& fallback, std::uint64_t count);

// "01".."12": a position plus one with at least two digits.
std::string two_digit_label(std::uint64_t position);

} // namespace zarn
