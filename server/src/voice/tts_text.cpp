/*
 * Prepares text for speech and decides its language by counting letters. Cleaning removes whole
 * markers first and single characters after, and shortens last, so removed marks use up none of
 * the limit.
 */
#include "voice/tts_text.hpp"

#include <algorithm>

#include "util/text.hpp"
#include "voice/voice_texts.hpp"

namespace zarn {

namespace {

// Copies the pieces between matches into a new string, so inserted text is not searched again.
// `from` must not be empty: an empty match would not advance `pos` and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = text.find(from, pos);
        if (at == std::string::npos) break;
        out.append(text, pos, at - pos);
        out.append(to);
        pos = at + from.size();
    }
    out.append(text, pos);
    text = std::move(out);
}

std::string drop_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        auto c = decode_utf8(text, pos);
        if (!c) ++pos;
        if (c &&
            std::ranges::find(voice_text::kDroppedCharacters, *c) != voice_text::kDroppedCharacters.end())
            continue;
        out.append(text.substr(start, pos - start));
    }
    return out;
}

} // namespace

std::string clean_tts_text(std::string_view text, std::size_t limit) {
    std::string t = collapse_white_space(text);
    for (std::string_view marker : voice_text::kStepMarkers) replace_all(t, marker, "");
    replace_all(t, voice_text::kArrow, voice_text::kPause);
    replace_all(t, voice_text::kSpacedMiddleDot, voice_text::kPause);
    // Dropped characters can leave two spaces side by side, hence the second collapse.
    t = collapse_white_space(drop_characters(t));
    if (char_count(t) <= limit) return t;
    std::string_view kept = take_chars(t, limit);
    std::size_t cut = std::string_view::npos;
    for (std::string_view end : voice_text::kSentenceEnds) {
        std::size_t at = kept.rfind(end);
        // The end that reaches furthest wins: ends finishing at bytes 9 and 13 give a cut at 13,
        // end mark included.
        if (at != std::string_view::npos && (cut == std::string_view::npos || at + end.size() > cut))
            cut = at + end.size();
    }
    return std::string(cut == std::string_view::npos ? kept : kept.substr(0, cut));
}

bool counts_as_english(std::string_view text) {
    // With 13 ASCII letters, 4 ideographs still count as English (13 > 12) but 5 do not (13 < 15).
    const LetterCounts counts = count_letters(text);
    return counts.ascii_letters >= 13 && counts.ascii_letters > 3 * counts.cjk_ideographs;
}

} // namespace zarn
