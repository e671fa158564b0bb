/*
 * Reads and writes UTF-8 one code point at a time and builds trimming, counting and lower-casing
 * on that. decode_utf8 is the common step: it reports the code point, the bytes used and whether
 * they were valid, and bad input still advances by one byte, so the loops here end on any string.
 * Lower-casing and the cased-letter tests look code points up in sorted tables by binary search.
 */
#include "plexa-core/text.hpp"

#include <algorithm>

#include "plexa-core/unicode_tables.hpp"

namespace plexa {

namespace {

// Expects ranges sorted by first and not overlapping. The search finds the first range that starts
// after cp, so only the one before it can hold cp. With 65-90 and 97-122, 95 lands on the second
// range, and the first ends at 90, so the answer is false.
bool in_ranges(const unicode::Range* ranges, std::size_t n, char32_t cp) {
    const unicode::Range* end = ranges + n;
    const unicode::Range* r =
        std::upper_bound(ranges, end, cp, [](char32_t c, const unicode::Range& x) { return c < x.first; });
    return r != ranges && cp <= (r - 1)->last;
}

bool is_cased(char32_t cp) { return in_ranges(unicode::kCased, unicode::kCasedCount, cp); }
bool is_case_ignorable(char32_t cp) { return in_ranges(unicode::kCaseIgnorable, unicode::kCaseIgnorableCount, cp); }

// Last code point that starts before byte `end`.
Utf8Step decode_before(std::string_view s, std::size_t end, std::size_t& start) {
    // Requires end > 0. Steps back over at most three continuation bytes, the most a character can
    // have, then decodes forward to confirm. For the bytes 61 C3 A9 and end 3 it steps from 2 to
    // 1, and 1 + 2 = 3 matches.
    std::size_t i = end - 1;
    std::size_t back = 0;
    while (i > 0 && back < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i, ++back;
    Utf8Step st = decode_utf8(s, i);
    if (i + st.size != end) {  // not a whole character ending at `end`: the byte alone
        i = end - 1;
        st = {static_cast<unsigned char>(s[i]), 1, false};
    }
    start = i;
    return st;
}

// Final_Sigma: a cased letter before (skipping case-ignorables) and none after.
bool is_final_sigma(std::string_view s, std::size_t at, std::size_t size) {
    bool before = false;
    for (std::size_t end = at; end > 0;) {
        std::size_t start;
        const Utf8Step st = decode_before(s, end, start);
        if (!is_case_ignorable(st.cp)) {
            before = is_cased(st.cp);
            break;
        }
        end = start;
    }
    // Without a cased letter before it, as in a lone sigma, the ordinary form is used.
    if (!before) return false;
    for (std::size_t i = at + size; i < s.size();) {
        const Utf8Step st = decode_utf8(s, i);
        // The first character that is not case-ignorable decides: a space after the sigma makes it
        // final, a letter does not.
        if (!is_case_ignorable(st.cp)) return !is_cased(st.cp);
        i += st.size;
    }
    return true;
}

} // namespace

bool is_unicode_whitespace(char32_t c) {
    // Zero-width space, U+200B, lies just outside the range ending at 0x200A and is not trimmed.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

Utf8Step decode_utf8(std::string_view s, std::size_t at) {
    // The caller guarantees at < s.size().
    const unsigned char b0 = static_cast<unsigned char>(s[at]);
    const Utf8Step invalid{b0, 1, false};
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t n;
    char32_t cp;
    // C0 and C1 could only start overlong forms, and F5 and above only values beyond U+10FFFF, so
    // they are refused as lead bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) n = 2, cp = b0 & 0x1F;
    else if (b0 >= 0xE0 && b0 <= 0xEF) n = 3, cp = b0 & 0x0F;
    else if (b0 >= 0xF0 && b0 <= 0xF4) n = 4, cp = b0 & 0x07;
    else return invalid;
    if (at + n > s.size()) return invalid;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char b = static_cast<unsigned char>(s[at + k]);
        if ((b & 0xC0) != 0x80) return invalid;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return invalid;
    return {cp, n, true};
}

void append_utf8(std::string& out, char32_t cp) {
    // Expects a code point up to U+10FFFF and does no checking itself.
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

std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Step st = decode_utf8(s, i);
        // An invalid byte enters the list as its own value, and code_point_count likewise counts
        // it as one.
        out.push_back(st.cp);
        i += st.size;
    }
    return out;
}

std::size_t code_point_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += decode_utf8(s, i).size) ++n;
    return n;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Step st = decode_utf8(s, i);
        if (!st.valid) return false;
        i += st.size;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        const Utf8Step st = decode_utf8(s, b);
        if (!st.valid || !is_unicode_whitespace(st.cp)) break;
        b += st.size;
    }
    std::size_t e = s.size();
    // Stopping at b makes an all-whitespace string yield an empty view. The result points into s
    // and lives no longer than its buffer.
    while (e > b) {
        std::size_t start;
        const Utf8Step st = decode_before(s, e, start);
        if (!st.valid || !is_unicode_whitespace(st.cp) || start < b) break;
        e = start;
    }
    return s.substr(b, e - b);
}

char32_t to_lower_code_point(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    const unicode::LowerRun* runs = unicode::kLowerRuns;
    const unicode::LowerRun* end = runs + unicode::kLowerRunCount;
    const unicode::LowerRun* r = std::upper_bound(
        runs, end, cp, [](char32_t c, const unicode::LowerRun& x) { return c < x.start; });
    if (r == runs) return cp;
    --r;
    const char32_t off = cp - r->start;
    // A stride lets one run cover alternating upper and lower case: start 0x100, stride 2 and
    // count 3 cover 0x100, 0x102 and 0x104, while 0x101 fails the remainder test and is returned
    // as it is. The sum is signed because delta may be negative.
    if (off % r->stride == 0 && off / r->stride < r->count) return static_cast<char32_t>(static_cast<std::int64_t>(cp) + r->delta);
    return cp;
}

std::string to_lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Step st = decode_utf8(s, i);
        if (!st.valid) {
            // Invalid bytes are copied through unchanged, so the output is valid UTF-8 only if the
            // input was.
            out += s[i];
        } else if (st.cp == 0x130) {
            out += "i\xCC\x87";  // İ lower-cases to i + combining dot above
        } else if (st.cp == 0x3A3) {
            out += is_final_sigma(s, i, st.size) ? "\xCF\x82" : "\xCF\x83";
        } else {
            append_utf8(out, to_lower_code_point(st.cp));
        }
        i += st.size;
    }
    return out;
}

} // namespace plexa
