#pragma once
// Small text functions that turn the free text of persona candidates and model answers into the
// short items of a persona card. Characters are Unicode scalar values; trimming is by Unicode
// white space (U+3000 included); texts compare by exact equality. Pure, and none fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn {

// A persona title split into the name and its label at the first separator of
// `guidance_text::kTitleSeparators` that leaves a non-empty head, tried in the list's order
// (not by position in the text). The tail loses its trailing closing brackets. No separator with
// a head: the trimmed text and an empty tail.
std::pair<std::string, std::string> short_title(std::string_view text);

// `kFemale` when the text holds one of `kFemaleMarkers`, else `kMale` for one of `kMaleMarkers`,
// else empty (the female list is searched first).
std::string_view guess_gender(std::string_view text);

// The first run of ASCII digits read as an unsigned 32-bit number, when it is a plausible age
// (3 to 110); nothing for no digit, a run too large for 32 bits or a value out of range. Later
// runs are never looked at.
std::optional<std::uint32_t> first_digit_run(std::string_view text);

// The next phrase of a pass over `text` from `pos` (advanced past it): the piece up to the next
// separator (line feed or one of `kTraitSeparators`), trimmed; pieces of 3 characters or fewer
// are skipped and longer ones cut to their first 16 characters. Nothing when the text is used up.
std::optional<std::string> next_trait_phrase(std::string_view text, std::size_t& pos);

// Every phrase of the text in order (duplicates stay).
std::vector<std::string> split_trait_phrases(std::string_view text);

using TraitSet = std::set<std::string, std::less<>>;

// Up to six phrases: the candidates of `primary`, then `secondary`, then `defaults`, each
// trimmed and taken when it has 4 to 18 characters and is not in `used` yet; a taken phrase joins
// `used`. Stops at the sixth: later candidates are not looked at.
std::vector<std::string> merge_trait_list(const std::vector<std::string>& primary,
                                          const std::vector<std::string>& secondary,
                                          const std::vector<std::string>& defaults, TraitSet& used);

} // namespace zarn
