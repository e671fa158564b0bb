#pragma once
// Axis arguments of the part operations: one character, an ASCII upper-case letter folded to
// lower case; only x, y and z are axes. Error texts quote the character as the caller gave it.
#include <optional>
#include <string>

#include "plexa-core/unicode.hpp"

namespace plexa {

inline std::optional<int> axis_index(char32_t c) {
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
    if (c == U'x') return 0;
    if (c == U'y') return 1;
    if (c == U'z') return 2;
    return std::nullopt;
}

inline std::string axis_text(char32_t c) {
    std::string s;
    append_utf8(s, c);
    return s;
}

} // namespace plexa
