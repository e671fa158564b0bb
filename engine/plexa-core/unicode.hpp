#pragma once
// The little Unicode the engine needs: UTF-8 checks and decoding, the White_Space property for
// trimming, and lower-casing (names, topics, units and modes are matched in lower case).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plexa {

bool is_valid_utf8(std::string_view s);
// The length (1 to 4) of the valid UTF-8 sequence that starts at s[i], 0 when none does.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);
// Code points of s; a byte that starts no valid sequence decodes as U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view s);
void append_utf8(std::string& out, char32_t cp);

bool is_unicode_white_space(char32_t cp);
// s without leading and trailing White_Space characters.
std::string_view trim_unicode_white_space(std::string_view s);

// The pieces of s between runs of White_Space characters (none for a blank text).
std::vector<std::string_view> split_unicode_white_space(std::string_view s);
// Full lower case, character by character (U+0130 becomes "i" + U+0307).
std::string to_lower_unicode(std::string_view s);

} // namespace plexa
