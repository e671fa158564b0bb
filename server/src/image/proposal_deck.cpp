/*
 * Builds a slide deck from a workshop document, either from fixed templates or from a language
 * model's answer. The template deck is made first and serves as the safety net: each failure on
 * the way to an answer returns it whole, and an answer with too few slides is topped up from it.
 * The requested count goes through the same clamp in the deck, the prompt and the answer reader,
 * which keeps their slide positions aligned. Slides are numbered by position from 0, while titles
 * show the position plus one.
 */
#include "image/proposal_deck.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/http_client.hpp"
#include "image/image_texts.hpp"
#include "image/image_timings.hpp"
#include "image/step05.hpp"
#include "ollama/engine_http.hpp"
#include "util/text.hpp"
#include "workflow/step_action_helpers.hpp"

namespace zarn {

namespace {

Json slide(std::uint64_t index, std::string title, Json bullets, std::string_view notes,
           std::string_view layout, std::string_view image_prompt) {
    return Json{
        {"bullets", std::move(bullets)}, {"imagePrompt", image_prompt}, {"index", index}, {"layout", layout},
        {"speakerNotes", notes},         {"title", std::move(title)}};
}

// The two texts of a pointer pair that both the deck and the outline read.
std::string scene_of(const Json& doc) {
    return trimmed_text(doc, {"/steps/0/fields/具体场景", "/steps/2/fields/具体场景"});
}
// Stays optional because the callers differ on absence: the built-in deck puts in a default text,
// the outline prompt leaves the place empty.
std::optional<std::string> pain_of(const Json& doc) {
    return first_text(doc, {"/steps/1/fields/发现", "/steps/0/fields/遇到的问题"});
}

// A title that does not already carry its number loses its own leading digits, points, spaces
// and middle dots before it gets the number.
std::string numbered_title(std::string_view raw, const std::string& prefix) {
    // With no title there is nothing to number, so a stock title takes the prefix.
    if (raw.empty()) return fill_template(image_text::kDeckCoreTitle, {prefix});
    if (raw.starts_with(prefix)) return std::string(raw);
    std::string_view rest = raw;
    for (;;) {
        // With prefix "03", "3. Plan" loses "3", "." and " " and is joined as "03" and "Plan".
        // Leading digits that belong to the title go as well: "2024 Plan" also becomes "Plan".
        if (!rest.empty() && ((rest[0] >= '0' && rest[0] <= '9') || rest[0] == '.' || rest[0] == ' ')) {
            rest.remove_prefix(1);
        } else if (rest.starts_with("\u00B7")) {
            // The middle dot takes two bytes in UTF-8; removing one would leave a broken character
            // at the front.
            rest.remove_prefix(2);
        } else {
            break;
        }
    }
    return fill_template(image_text::kDeckTitleJoin, {prefix, rest});
}

// The position i supplies both index and title number, so whatever numbering the model wrote does
// not matter.
Json slide_from_answer(const Json& element, std::uint64_t i) {
    const std::string prefix = two_digit_label(i);
    const std::string notes = trimmed_member_text(element, "speakerNotes");
    Json bullets = Json::array();
    if (const Json* list = get_member(element, "bullets"); list && list->is_array()) {
        for (const Json& b : *list) {
            const std::string* s = as_str(b);
            // Entries that are not strings or are blank are dropped before the cap of five counts
            // them: seven entries with two blank ones still give five bullets.
            if (!s) continue;
            std::string_view t = trim(*s);
            if (t.empty()) continue;
            bullets.push_back(t);
            if (bullets.size() == 5) break;
        }
    }
    // Keeps the bullet list from being empty, even when the notes themselves are an empty text.
    if (bullets.empty()) bullets.push_back(notes);
    // The default layout stands in for a missing or non-string value; a blank string is kept as an
    // empty layout.
    const std::string* layout = as_str(get_member(element, "layout"));
    return slide(i, numbered_title(trimmed_member_text(element, "title"), prefix), std::move(bullets), notes,
                 layout ? std::string(trim(*layout)) : std::string("solution"),
                 trimmed_member_text(element, "imagePrompt"));
}

} // namespace

std::uint64_t deck_slide_count(std::uint64_t requested) {
    // 0 becomes 4 and 20 becomes 12, so callers may pass a raw request value.
    return std::clamp<std::uint64_t>(requested, 4, 12);
}

std::string two_digit_label(std::uint64_t position) {
    // Position 0 gives "01" and position 11 gives "12".
    return fmt::format("{:02}", position + 1);
}

ProposalDeck default_proposal_deck(const Json& doc, std::uint64_t count) {
    namespace t = image_text;
    const std::uint64_t n = deck_slide_count(count);
    const std::string topic =
        std::string(trim(first_text(doc, {"/title"}).value_or(std::string(t::kDeckDefaultTopic))));
    const std::string idea = trimmed_text(doc, {"/steps/3/fields/一句话点子"});
    const std::string hmw = trimmed_text(doc, {"/steps/2/hmwChoice"});
    const std::string persona = std::string(trim(
        first_text(doc, {"/steps/2/personaDetails/姓名"}).value_or(std::string(t::kDeckDefaultPersona))));
    const std::string pain = std::string(trim(pain_of(doc).value_or(std::string(t::kDeckDefaultPain))));

    ProposalDeck deck;
    // The idea makes the title when there is one, cut to 28 characters; otherwise the topic goes
    // into a template.
    deck.deck_title =
        idea.empty() ? fill_template(t::kDeckTitleTemplate, {topic}) : std::string(take_chars(idea, 28));
    deck.deck_subtitle = hmw.empty() ? std::string(t::kDeckDefaultSubtitle) : hmw;
    // The template follows from the position, so a smaller count drops slides from the end: with
    // 4, the slides at positions 4 and 5 are left out.
    for (std::uint64_t p = 0; p < n; ++p) {
        switch (p) {
        case 0: {
            const auto& r = t::kDeckSlide1;
            deck.slides.push_back(slide(
                p, std::string(r[0]),
                {fill_template(r[1], {idea.empty() ? topic : idea}), fill_template(r[2], {persona}), r[3]},
                r[4], r[5], r[6]));
            break;
        }
        case 1: {
            // The problem text is cut to 48 characters so that a long finding stays a short
            // bullet.
            const auto& r = t::kDeckSlide2;
            deck.slides.push_back(
                slide(p, std::string(r[0]),
                      {fill_template(r[1], {persona}), fill_template(r[2], {take_chars(pain, 48)}), r[3]},
                      r[4], r[5], r[6]));
            break;
        }
        case 2: {
            const auto& r = t::kDeckSlide3;
            deck.slides.push_back(
                slide(p, std::string(r[0]),
                      {fill_template(r[1], {hmw.empty() ? r[2] : std::string_view(hmw)}),
                       fill_template(r[3], {idea.empty() ? r[4] : std::string_view(idea)}), r[5]},
                      r[6], r[7], r[8]));
            break;
        }
        // These three slides use their rows as they are, with nothing taken from the document.
        case 3:
        case 4:
        case 5: {
            const auto& r = p == 3 ? t::kDeckSlide4 : p == 4 ? t::kDeckSlide5 : t::kDeckSlide6;
            deck.slides.push_back(slide(p, std::string(r[0]), {r[1], r[2], r[3]}, r[4], r[5], r[6]));
            break;
        }
        // Positions 6 to 11 share this text and differ in index and title number alone, "07" to
        // "12".
        default: {
            const auto& b = t::kDeckExtensionBullets;
            deck.slides.push_back(slide(p, fill_template(t::kDeckExtensionTitle, {two_digit_label(p)}),
                                        {b[0], b[1], b[2]}, t::kDeckExtensionNotes, t::kDeckExtensionLayout,
                                        t::kDeckExtensionImage));
        }
        }
    }
    return deck;
}

std::string ppt_outline_prompt(const Json& doc, std::uint64_t count, std::string_view style,
                               std::string_view extra) {
    const std::string n = std::to_string(deck_slide_count(count));
    // Any style name other than the warm one gets the modern text, so an unknown name is not an
    // error.
    const std::string style_text(style == image_text::kDeckStyleWarmName ? image_text::kDeckStyleWarm
                                                                         : image_text::kDeckStyleModern);
    std::string extra_section;
    // A blank extra request adds neither the section nor its line break.
    if (std::string_view e = trim(extra); !e.empty()) {
        // Appended rather than `"\n" + ...`: GCC 12 warns falsely (-Wrestrict) on that form.
        extra_section = "\n";
        extra_section += fill_template(image_text::kOutlineExtra, {e});
    }
    const std::string pain = std::string(trim(pain_of(doc).value_or("")));
    // The values fill the template by position, so this list and the template's slots must change
    // together. The slide count is passed twice, as first and last value.
    return fill_template(
        image_text::kOutlineUser,
        {n, trimmed_text(doc, {"/title"}), trimmed_text(doc, {"/steps/0/fields/目标用户"}),
         trimmed_text(doc, {"/steps/2/personaDetails/姓名"}), scene_of(doc), pain,
         trimmed_text(doc, {"/steps/2/fields/核心需求"}), trimmed_text(doc, {"/steps/2/hmwChoice"}),
         trimmed_text(doc, {"/steps/3/fields/一句话点子"}), trimmed_text(doc, {"/steps/3/fields/使用过程"}),
         trimmed_text(doc, {"/steps/4/fields/原型用途"}), style_text, extra_section, n});
}

// The schema sets the shape but not the number of slides: the prompt asks for the count, and
// deck_from_answer cuts or fills to it. There is no index property, since the index comes from the
// position.
Json ppt_outline_schema() {
    const Json string_type = Json{{"type", "string"}};
    Json slide_schema = {{"type", "object"},
                         {"required", {"title", "bullets", "speakerNotes", "layout", "imagePrompt"}},
                         {"additionalProperties", false},
                         {"properties",
                          {{"title", string_type},
                           {"bullets", {{"type", "array"}, {"items", string_type}}},
                           {"speakerNotes", string_type},
                           {"layout", string_type},
                           {"imagePrompt", string_type}}}};
    return Json{{"type", "object"},
                {"required", {"deckTitle", "deckSubtitle", "slides"}},
                {"additionalProperties", false},
                {"properties",
                 {{"deckTitle", string_type},
                  {"deckSubtitle", string_type},
                  {"slides", {{"type", "array"}, {"items", std::move(slide_schema)}}}}}};
}

// The fallback must hold at least the clamped count of slides, as one built from the same count
// does; otherwise the at() below throws.
ProposalDeck deck_from_answer(std::string_view content, const ProposalDeck& fallback, std::uint64_t count) {
    const std::uint64_t n = deck_slide_count(count);
    const std::string_view text = trim(content);
    // The whole answer, or its span from the first "{" to the last "}" (fences and prose around it).
    auto answer = extract_json_object(parse_json(text), text);
    if (!answer || !answer->is_object()) return fallback;
    const Json* slides = get_member(*answer, "slides");
    if (!slides || !slides->is_array() || slides->empty()) return fallback;

    ProposalDeck deck;
    const std::string title = trimmed_member_text(*answer, "deckTitle");
    // An empty title falls back, but a subtitle that is a string is taken even when empty.
    deck.deck_title = title.empty() ? fallback.deck_title : title;
    const std::string* subtitle = as_str(get_member(*answer, "deckSubtitle"));
    deck.deck_subtitle = subtitle ? std::string(trim(*subtitle)) : fallback.deck_subtitle;
    // Surplus slides are ignored. With a count of 6 and 4 slides in the answer, positions 4 and 5
    // come from the fallback.
    for (std::uint64_t i = 0; i < n && i < slides->size(); ++i)
        deck.slides.push_back(slide_from_answer((*slides)[i], i));
    for (std::uint64_t i = deck.slides.size(); i < n; ++i) {
        Json filler = fallback.slides.at(i);
        filler["index"] = i;
        deck.slides.push_back(std::move(filler));
    }
    return deck;
}

// The model, style and extra texts are taken by value so that they live in the coroutine across
// the wait; doc is a reference and is not copied.
Awaitable<ProposalDeck> generate_ppt_outline(const Json& doc, std::string model, std::uint16_t port,
                                             std::string style, std::string extra, std::uint64_t count) {
    const ProposalDeck fallback = default_proposal_deck(doc, count);
    // Without a model no request is sent.
    if (is_blank(model)) co_return fallback;

    Json body = Json::object();
    body["model"] = model;
    // Streaming is off so that the reply is one JSON document that a single parse can read.
    body["stream"] = false;
    body["think"] = false;
    body["format"] = ppt_outline_schema();
    body["messages"] =
        Json::array({Json{{"content", image_text::kOutlineSystem}, {"role", "system"}},
                     Json{{"content", ppt_outline_prompt(doc, count, style, extra)}, {"role", "user"}}});
    // num_predict caps the tokens the model may write, for the whole deck together.
    body["options"] = Json{{"num_predict", 2400}, {"temperature", 0.6}};
    // Its own client: unlike the engine client of the other calls it keeps the system's proxies.
    HttpClient client = default_http_client(build_client({.timeout = image_timings().outline_timeout}));
    HttpRequest request{.method = "POST",
                        .url = engine_url(port, "/api/chat"),
                        .headers = {{"Content-Type", "application/json"}},
                        .body = dump_json(body)};
    auto reply = co_await client.async_send(request);
    if (!reply) co_return fallback;
    auto parsed = parse_json(reply->body);
    if (!parsed) co_return fallback;
    // The reply's status is not tested here. A reply without this text, such as an error object,
    // passes on an empty answer, and that yields the fallback.
    const std::string* content = as_str(ptr_get(*parsed, "/message/content"));
    co_return deck_from_answer(content ? *content : std::string(), fallback, count);
}

} // namespace zarn
