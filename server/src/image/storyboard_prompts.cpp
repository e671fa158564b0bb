/*
 * Writes picture prompts with the help of a chat model, and still returns usable ones when the
 * model is unset, fails or answers badly. edit_flux_prompt turns one description into a line-art
 * prompt, and finish_edited_prompt cleans the model's answer. generate_storyboard_prompts covers a
 * whole storyboard: line-art styles call edit_flux_prompt once per frame, the photorealistic style
 * sends one request for all frames and expects JSON back. In each path the fallback text is built
 * before the model is asked.
 */
#include "image/storyboard_prompts.hpp"

#include "image/image_texts.hpp"
#include "image/image_timings.hpp"
#include "ollama/chat_client.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace zarn {

namespace {

namespace t = image_text;

// The mark must not be empty: every text starts with an empty one, so the first loop would not
// end.
std::string_view strip_both(std::string_view s, std::string_view mark) {
    while (s.starts_with(mark)) s.remove_prefix(mark.size());
    while (!s.empty() && s.ends_with(mark)) s.remove_suffix(mark.size());
    return s;
}

} // namespace

bool english_mode(std::string_view lang) {
    return iequals_ascii(lang, "en");
}

std::string finish_edited_prompt(std::string_view answer, std::string_view fallback) {
    std::string_view s = trim(answer);
    // Each mark is stripped in one pass, in this order, so an answer wrapped in backticks with
    // double quotes inside them loses both.
    for (std::string_view mark :
         {std::string_view("`"), std::string_view("\""), t::kCurlyQuotes[0], t::kCurlyQuotes[1]})
        s = strip_both(s, mark);
    const std::string cleaned = collapse_white_space(s);
    // Counts bytes, not characters. An answer of 29 bytes or fewer is taken as no real prompt; ten
    // Chinese characters of three UTF-8 bytes each make 30 and pass.
    if (cleaned.size() <= 29) return std::string(fallback);
    if (cleaned.starts_with(t::kLineArtOpening)) return cleaned;
    // An opening in other letter case counts too, which avoids putting a second one in front.
    if (to_lower_ascii(cleaned).starts_with(t::kLineArtMarkerLower)) return cleaned;
    return std::string(t::kLineArtOpening) + " " + cleaned;
}

Awaitable<std::string> edit_flux_prompt(std::string description, std::string lang, std::string model,
                                        std::uint16_t port) {
    const std::string scene(trim(description));
    // These two cases return before the model is asked: an empty scene gives the bare opening, and
    // a scene that already starts with the marker is kept as written.
    if (scene.empty()) co_return std::string(t::kLineArtOpening);
    if (scene.starts_with(t::kLineArtMarker)) co_return scene;
    // Shared by the three ways out without a good answer: a blank model name, a failed chat and an
    // answer that finish_edited_prompt finds too short.
    const std::string fallback = std::string(t::kLineArtOpening) + std::string(t::kEditFallbackMiddle) +
                                 scene + std::string(t::kEditFallbackEnd);
    if (is_blank(model)) co_return fallback;

    ChatRequest request;
    request.port = port;
    request.model = model;
    if (english_mode(lang)) {
        const auto& u = t::kEditUserEn;
        request.system = t::kEditSystemEn;
        request.user = std::string(u[0]) + '"' + std::string(t::kLineArtOpening) + '"' + std::string(u[1]) +
                       '"' + std::string(u[2]) + '"' + std::string(u[3]) + scene;
    } else {
        const auto& u = t::kEditUserZh;
        request.system = t::kEditSystemZh;
        request.user = std::string(u[0]) + std::string(t::kLineArtOpening) + std::string(u[1]) + scene;
    }
    request.temperature = 0.25f;
    request.num_predict = 320;
    auto answer = co_await chat(request, image_timings().edit_prompt_limit);
    if (!answer) co_return fallback;
    co_return finish_edited_prompt(*answer, fallback);
}

// Returns one prompt per frame in frame order, in both styles. A chat failure is not reported; the
// caller gets the fallback prompts instead.
Awaitable<StoryboardPrompts>
generate_storyboard_prompts(std::vector<std::pair<std::string, std::string>> frames, std::string idea,
                            std::string purpose, std::string hmw, std::string style, std::string lang,
                            std::string model, std::uint16_t port) {
    const bool en = english_mode(lang);
    const std::string n = std::to_string(frames.size());
    StoryboardPrompts out;

    if (style != "photorealistic") {
        // The subject is the idea, or `hmw` when the idea is blank.
        std::string_view subject = trim(idea).empty() ? trim(hmw) : trim(idea);
        out.anchor = fill_template(en ? t::kAnchorEn : t::kAnchorZh, {subject});
        for (std::size_t k = 0; k < frames.size(); ++k) {
            std::string scene = fill_template(en ? t::kPanelEn : t::kPanelZh,
                                              {std::to_string(k + 1), n, trim(frames[k].first),
                                               trim(frames[k].second), trim(idea), trim(purpose)});
            // Waits for each frame before starting the next, so the prompts stay in frame order
            // and the total time grows with the number of frames.
            std::string prompt = co_await edit_flux_prompt(std::move(scene), lang, model, port);
            out.prompts.push_back(std::move(prompt));
        }
        co_return out;
    }

    const std::string_view suffix = en ? t::kPhotoSuffixEn : t::kPhotoSuffixZh;
    std::string steps;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const std::string number = std::to_string(k + 1);
        // Fills the list with fallbacks first, so each early return below already carries a prompt
        // for every frame.
        out.prompts.push_back(fill_template(en ? t::kPhotoFallbackEn : t::kPhotoFallbackZh,
                                            {number, frames[k].first, frames[k].second, suffix}));
        if (k > 0) steps += "\n";
        steps += fill_template(t::kPhotoStepLine, {number, frames[k].first, frames[k].second});
    }
    if (is_blank(model) || frames.empty()) co_return out;

    const auto& u = en ? t::kPhotoUserEn : t::kPhotoUserZh;
    ChatRequest request;
    request.port = port;
    request.model = model;
    request.system = en ? t::kPhotoSystemEn : t::kPhotoSystemZh;
    request.user = std::string(u[0]) + hmw + std::string(u[1]) + idea + std::string(u[2]) + purpose +
                   std::string(u[3]) + steps + std::string(u[4]) + std::string(u[5]);
    request.temperature = 0.3f;
    request.num_predict = 1600;
    auto answer = co_await chat(request, image_timings().storyboard_prompt_limit);
    if (!answer) co_return out;

    std::string_view text = trim(*answer);
    // Cuts from the first opening brace to the last closing one, to drop prose or code fences
    // around the object: `Here: {"anchor":"x"} done` becomes `{"anchor":"x"}`. Without such a pair
    // the whole text goes to the parser.
    if (auto open = text.find('{'); open != std::string_view::npos) {
        if (auto close = text.rfind('}'); close != std::string_view::npos && close > open)
            text = text.substr(open, close - open + 1);
    }
    auto parsed = parse_json(text);
    if (!parsed) co_return out;
    if (const std::string* anchor = as_str(get_member(*parsed, "anchor"))) out.anchor = trim(*anchor);
    if (const Json* prompts = get_member(*parsed, "prompts"); prompts && prompts->is_array()) {
        const std::string_view join = en ? t::kPhotoJoins[0] : t::kPhotoJoins[1];
        // Bounded by both lists: with four frames, six answers use the first four, and two answers
        // leave frames 3 and 4 on their fallbacks.
        for (std::size_t j = 0; j < prompts->size() && j < out.prompts.size(); ++j) {
            const std::string* s = as_str((*prompts)[j]);
            // A skipped entry keeps its fallback and its place, so later answers still belong to
            // their own frames.
            if (!s || is_blank(*s)) continue;
            out.prompts[j] = std::string(trim(*s)) + std::string(join) + std::string(suffix);
        }
    }
    co_return out;
}

} // namespace zarn
