/*
 * Cuts free text into short pieces by searching marker and separator tables, and filters those
 * pieces into lists. `split_trait_phrases` repeats `next_trait_phrase` until the text is used up,
 * and `merge_trait_list` then picks from such lists. The caller holds the state: a position within
 * one text and a set of phrases taken so far.
 */
#include "workflow/persona_text.hpp"

#include <algorithm>
#include <limits>

#include "util/text.hpp"
#include "workflow/guidance_texts.hpp"

namespace zarn {

namespace gt = guidance_text;

namespace {

// These limits fit together: a phrase cut to 16 characters lies within the accepted 4 to 18,
// unless trimming shortens it.
constexpr std::size_t kMinPhraseChars = 4;
constexpr std::size_t kMaxPhraseChars = 18;
constexpr std::size_t kPhraseCut = 16;
constexpr std::size_t kListSize = 6;
constexpr std::uint32_t kMinAge = 3;
constexpr std::uint32_t kMaxAge = 110;

template <class List> bool contains_any(std::string_view text, const List& markers) {
    return std::any_of(markers.begin(), markers.end(),
                       [&](std::string_view m) { return text.find(m) != std::string_view::npos; });
}

std::string_view strip_closing_brackets(std::string_view text) {
    // Repeats because several brackets may close at the end. The table must not hold an empty
    // entry: it would match forever without shortening the text.
    for (;;) {
        auto bracket = std::find_if(gt::kClosingBrackets.begin(), gt::kClosingBrackets.end(),
                                    [&](std::string_view b) { return text.ends_with(b); });
        if (bracket == gt::kClosingBrackets.end()) return text;
        text.remove_suffix(bracket->size());
    }
}

// The length of the separator at `pos`, 0 when there is none.
std::size_t separator_at(std::string_view text, std::size_t pos) {
    // `pos` must lie inside the text. Among the separators the first match in the list wins, so
    // one that begins another has to come after it.
    if (text[pos] == '\n') return 1;
    for (std::string_view s : gt::kTraitSeparators)
        if (text.substr(pos).starts_with(s)) return s.size();
    return 0;
}

} // namespace

std::pair<std::string, std::string> short_title(std::string_view text) {
    const std::string_view t = trim(text);
    for (std::string_view separator : gt::kTitleSeparators) {
        const std::size_t at = t.find(separator);
        if (at == std::string_view::npos) continue;
        const std::string_view head = trim(t.substr(0, at));
        // Goes on to the next separator in the list, not to a later place where the same one
        // occurs.
        if (head.empty()) continue;
        const std::string_view tail = trim(strip_closing_brackets(trim(t.substr(at + separator.size()))));
        return {std::string(head), std::string(tail)};
    }
    return {std::string(t), std::string()};
}

std::string_view guess_gender(std::string_view text) {
    if (contains_any(text, gt::kFemaleMarkers)) return gt::kFemale;
    if (contains_any(text, gt::kMaleMarkers)) return gt::kMale;
    return {};
}

std::optional<std::uint32_t> first_digit_run(std::string_view text) {
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto first = std::find_if(text.begin(), text.end(), is_digit);
    if (first == text.end()) return std::nullopt;
    std::uint64_t value = 0;
    for (auto it = first; it != text.end() && is_digit(*it); ++it) {
        value = value * 10 + static_cast<std::uint64_t>(*it - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the run is.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    // "2024" gives nothing here, even when a plausible age follows it.
    if (value < kMinAge || value > kMaxAge) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<std::string> next_trait_phrase(std::string_view text, std::size_t& pos) {
    // A position equal to the size is still valid: for "abcd" and a line feed, the first call
    // stops at 5, and the second reads an empty piece, moves to 6 and returns nothing.
    while (pos <= text.size()) {
        std::size_t end = pos;
        std::size_t separator = 0;
        while (end < text.size() && (separator = separator_at(text, end)) == 0) ++end;
        const std::string_view piece = trim(text.substr(pos, end - pos));
        // Past the end once the last piece (after the last separator, or the whole text) is read.
        pos = end < text.size() ? end + separator : text.size() + 1;
        if (char_count(piece) > 3) return std::string(take_chars(piece, kPhraseCut));
    }
    return std::nullopt;
}

std::vector<std::string> split_trait_phrases(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (auto phrase = next_trait_phrase(text, pos)) out.push_back(std::move(*phrase));
    return out;
}

std::vector<std::string> merge_trait_list(const std::vector<std::string>& primary,
                                          const std::vector<std::string>& secondary,
                                          const std::vector<std::string>& defaults, TraitSet& used) {
    std::vector<std::string> out;
    for (const auto* list : {&primary, &secondary, &defaults}) {
        for (const std::string& candidate : *list) {
            // Tested before the candidate is looked at, so a seventh phrase is not marked as used
            // and stays free for a later list.
            if (out.size() == kListSize) return out;
            const std::string_view t = trim(candidate);
            const std::size_t n = char_count(t);
            // Phrases over 18 characters are refused, not cut; callers with longer text must
            // shorten it first.
            if (n < kMinPhraseChars || n > kMaxPhraseChars || used.contains(t)) continue;
            used.emplace(t);
            out.emplace_back(t);
        }
    }
    return out;
}

} // namespace zarn
