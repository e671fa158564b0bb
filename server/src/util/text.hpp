#pragma once
// UTF-8 text helpers shared by every area of the server. Characters are Unicode scalar
// values; white space is the Unicode White_Space property (which includes U+3000).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// True for the code points of the Unicode White_Space property.
bool is_white_space(char32_t c);

// CJK unified ideographs U+4E00..U+9FFF.
constexpr bool is_cjk_ideograph(char32_t c) {
    return c >= 0x4E00 && c <= 0x9FFF;
}

// Decodes one scalar value at `pos` and advances it; nullopt (pos unchanged) on an invalid
// sequence. Overlong forms, surrogates and values above U+10FFFF are invalid.
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view text);
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string to_valid_utf8(std::string_view text);

// Trimming by White_Space. The input must be valid UTF-8 for non-ASCII spaces to be seen.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
bool is_blank(std::string_view text);
// The text trimmed, then stripped of every leading and trailing '"', then of every leading and
// trailing '\'' (the quotes a model puts around a short answer).
std::string_view trim_quotes(std::string_view text);

// Number of scalar values (an invalid byte counts as one).
std::size_t char_count(std::string_view text);
// The first `n` characters (the whole text when it is shorter).
std::string_view take_chars(std::string_view text, std::size_t n);

// Runs of white space become one ASCII space, the ends trimmed (an invalid byte is kept as it is).
std::string collapse_white_space(std::string_view text);

// The lines of a text, split at line feeds, a carriage return before one dropped; a final line
// feed ends the last line rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text);

// Runs of white space become one ASCII space, ends trimmed; texts longer than `max_chars`
// characters are cut to `max_chars` characters followed by "…".
std::string truncate_chars(std::string_view text, std::size_t max_chars);

// Fills each "{}" of a fixed message text with the next argument, in order.
std::string fill_template(std::string_view text, std::initializer_list<std::string_view> args);
std::string fill_template(std::string_view text, std::span<const std::string_view> args);

constexpr bool is_ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
// Every byte but ASCII letters, digits and the characters of `keep` as "%XX" (upper-case
// hexadecimal): a path segment keeps "-_.~", a file address "/-_.~" as well.
std::string percent_encode(std::string_view text, std::string_view keep = {});

std::string to_lower_ascii(std::string_view text);
// Every scalar value mapped to its Unicode lower case (the simple one-to-one mapping, as the C.UTF-8
// locale has it; ASCII only when that locale is missing); invalid bytes are kept as they are.
std::string to_lower_unicode(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);

// Counts of ASCII letters and CJK ideographs, for the language choices of the prompts.
struct LetterCounts {
    std::size_t ascii_letters = 0;
    std::size_t cjk_ideographs = 0;
};
LetterCounts count_letters(std::string_view text);
// True when the text holds a CJK unified ideograph (U+4E00..U+9FFF).
bool contains_cjk_ideograph(std::string_view text);

} // namespace zarn
