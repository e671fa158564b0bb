#pragma once
// UTF-8 text helpers: Unicode White_Space trimming, full Unicode lower-casing (with the final
// sigma rule), code-point iteration. Bytes that are not valid UTF-8 pass through unchanged
// (each counts as one code point of its own).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace plexa {

bool is_unicode_whitespace(char32_t cp);
std::string_view trim(std::string_view text);
std::string to_lower(std::string_view text);
char32_t to_lower_code_point(char32_t cp);  // simple one-to-one mapping

struct Utf8Step {
    char32_t cp;       // the code point, or the byte's value when invalid
    std::size_t size;  // bytes taken (1 for an invalid byte)
    bool valid;
};
// Decodes the code point that starts at byte `at` (< text.size()).
Utf8Step decode_utf8(std::string_view text, std::size_t at);
std::vector<char32_t> code_points(std::string_view text);
std::size_t code_point_count(std::string_view text);
void append_utf8(std::string& out, char32_t cp);
bool is_valid_utf8(std::string_view text);

} // namespace plexa
