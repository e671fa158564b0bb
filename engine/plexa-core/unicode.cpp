/*
 * Walks UTF-8 text one sequence at a time to check, decode, trim, split or lower-case it. The
 * walks share decode_one, which gives a sequence's length and code point, or 0 where no valid
 * sequence starts. A loop that goes on after a 0 steps one byte, so bad input cannot stall it.
 * Trimming and splitting return views into the caller's text, which must outlive them, while
 * lower-casing builds a new string through lower_one and append_utf8.
 */
#include "plexa-core/unicode.hpp"

#include <algorithm>
#include <array>

namespace plexa {

namespace {

// A run covers count code points, stride apart, beginning at first; adding delta gives the lower
// case. With first 0x100, count 2, stride 2 and delta 1, 0x102 becomes 0x103, while 0x101 lies
// between the steps and stays.
struct LowerRun {
    char32_t first;
    std::uint32_t count;
    std::int32_t delta;
    std::uint32_t stride;
};

// The runs must be sorted by first, because lower_one finds its run by binary search and tests
// that one run alone.
constexpr LowerRun lower_runs[] = {
#include "plexa-core/unicode_lower_table.inc"
};

// Decodes one sequence at s[i]; returns its length (0 when it is not valid UTF-8).
std::size_t decode_one(std::string_view s, std::size_t i, char32_t& cp) {
    // Reads s[i] unchecked, so i must be below s.size(). When the result is 0, cp may be unset or
    // half built and must not be used.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else return 0;
    // Tested before the loop, so a sequence cut off by the end of the text is not read past it.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // min rejects overlong forms: C0 80 decodes to 0, below the 0x80 where two-byte sequences
    // begin. Surrogates and values above 0x10FFFF are no code points for UTF-8 either.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

char32_t lower_one(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    auto it = std::upper_bound(std::begin(lower_runs), std::end(lower_runs), cp,
                               [](char32_t c, const LowerRun& r) { return c < r.first; });
    if (it == std::begin(lower_runs)) return cp;
    // upper_bound gives the first run that starts after cp, so the run before it is the one
    // candidate.
    const LowerRun& r = *(it - 1);
    const char32_t offset = cp - r.first;
    if (offset % r.stride != 0 || offset / r.stride >= r.count) return cp;
    return static_cast<char32_t>(static_cast<std::int64_t>(cp) + r.delta);
}

} // namespace

std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    char32_t cp;
    return decode_one(s, i, cp);
}

bool is_valid_utf8(std::string_view s) {
    char32_t cp;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = decode_one(s, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::vector<char32_t> decode_utf8(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    char32_t cp;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = decode_one(s, i, cp);
        out.push_back(n ? cp : U'\uFFFD');
        i += n ? n : 1;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_unicode_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view s) {
    std::size_t begin = 0;
    char32_t cp;
    while (begin < s.size()) {
        const std::size_t n = decode_one(s, begin, cp);
        if (n == 0 || !is_unicode_white_space(cp)) break;
        begin += n;
    }
    // Scan forward so that multi-byte sequences are never split; remember the last non-blank end.
    std::size_t end = begin;
    for (std::size_t i = begin; i < s.size();) {
        const std::size_t n = decode_one(s, i, cp);
        i += n ? n : 1;
        // end moves past non-blank characters only, so blanks inside the text stay and trailing
        // ones fall off. An invalid byte counts as non-blank.
        if (n == 0 || !is_unicode_white_space(cp)) end = i;
    }
    return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_white_space(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = std::string_view::npos;
    char32_t cp;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = 1;
        bool blank;
        if (b < 0x80) {
            blank = b == ' ' || (b >= '\t' && b <= '\r');
        } else {
            n = decode_one(s, i, cp);
            blank = n != 0 && is_unicode_white_space(cp);
            if (n == 0) n = 1;
        }
        if (blank) {
            // A blank that follows a blank finds no open piece, so a run of blanks yields no empty
            // pieces.
            if (start != std::string_view::npos) out.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += n;
    }
    if (start != std::string_view::npos) out.push_back(s.substr(start));
    return out;
}

std::string to_lower_unicode(std::string_view s) {
    std::string out;
    // A hint, not a bound: U+0130 takes two bytes and its lower case three.
    out.reserve(s.size());
    char32_t cp;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = decode_one(s, i, cp);
        if (n == 0) {  // not UTF-8: keep the byte
            out += s[i++];
            continue;
        }
        i += n;
        if (cp == 0x130) {
            out += 'i';
            append_utf8(out, 0x307);
        } else {
            append_utf8(out, lower_one(cp));
        }
    }
    return out;
}

} // namespace plexa
