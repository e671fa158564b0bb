/*
 * Trims, counts, cuts, cleans and rewrites UTF-8 text without assuming that it is valid. Most of
 * it rests on decode_utf8, which moves the position only past a whole valid sequence, so a loop
 * that meets a bad byte must step over it or stop. The trimming, cutting and line functions return
 * views into the caller's text, which must outlive them; functions that change text return new
 * strings. The case-insensitive ASCII comparisons and percent_encode work on single bytes and need
 * no decoding.
 */
#include "util/text.hpp"

#include <locale.h>
#include <wctype.h>

namespace zarn {

bool is_white_space(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Returns nullopt at the end of the text as well as on a broken sequence, and leaves pos alone in
// both cases. E2 82 AC decodes as 0x2, then 0x82, then 0x20AC, the euro sign, and moves pos by 3.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& pos) {
    if (pos >= s.size()) return std::nullopt;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len;
    char32_t cp;
    // The smallest code point that needs this length. It exposes overlong forms: C0 80 would give
    // 0, which is below 0x80.
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (pos + len > s.size()) return std::nullopt;
    for (std::size_t i = 1; i < len; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Surrogates and values above 0x10FFFF are not characters, even when the bits are well formed.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    pos += len;
    return cp;
}

// Picks the shortest form and does not check the value, so the caller must pass a real code point.
// 0xE9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!decode_utf8(text, pos)) return false;
    }
    return true;
}

namespace {

// Length of the longest prefix at `pos` that could start a valid sequence (at least 1), so
// that a broken sequence is replaced by one U+FFFD as the WHATWG/Unicode practice says.
std::size_t invalid_run(std::string_view s, std::size_t pos) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = b(pos);
    std::size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 1;
    // These lead bytes cannot start any valid sequence, so they are replaced alone.
    if (len == 1 || b0 == 0xC0 || b0 == 0xC1 || b0 > 0xF4) return 1;
    std::size_t i = 1;
    for (; i < len && pos + i < s.size(); ++i) {
        unsigned char c = b(pos + i);
        unsigned char lo = 0x80, hi = 0xBF;
        // Only the second byte has a narrower range, which rules out overlong forms, surrogates
        // and values above 0x10FFFF. E2 82 followed by "A" is a run of 2, while ED A0 is a run of
        // 1 because A0 is above 9F.
        if (i == 1) {
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        }
        if (c < lo || c > hi) break;
    }
    return i;
}

// Sets cut to where the last character starts, but only when that character is white space. For
// "a" followed by U+3000 (E3 80 80) it walks back two bytes and sets cut to 1.
bool space_at_end(std::string_view s, std::size_t& cut) {
    // Walk back over continuation bytes to the start of the last character.
    if (s.empty()) return false;
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
        --start;
    std::size_t pos = start;
    auto c = decode_utf8(s, pos);
    // The pos check refuses stray continuation bytes: in 20 80 the walk back reaches the space,
    // but decoding it ends one byte short of the end.
    if (!c || pos != s.size() || !is_white_space(*c)) return false;
    cut = start;
    return true;
}

} // namespace

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        if (auto c = decode_utf8(text, pos)) {
            out.append(text.substr(start, pos - start));
        } else {
            // U+FFFD in UTF-8. decode_utf8 left pos at the broken sequence, and invalid_run
            // returns at least 1, so the loop moves on.
            out += "\xEF\xBF\xBD";
            pos += invalid_run(text, pos);
        }
    }
    return out;
}

std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        auto c = decode_utf8(text, next);
        if (!c || !is_white_space(*c)) break;
        pos = next;
    }
    return text.substr(pos);
}

// Strips one character per round from the end. A broken sequence there counts as text and stops
// the trimming.
std::string_view trim_end(std::string_view text) {
    std::size_t cut;
    while (space_at_end(text, cut)) text = text.substr(0, cut);
    return text;
}

std::string_view trim(std::string_view text) {
    return trim_end(trim_start(text));
}

bool is_blank(std::string_view text) {
    return trim(text).empty();
}

// Counts code points, with each byte that cannot be decoded as one. take_chars steps in the same
// way, so the two agree on broken text.
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!decode_utf8(text, pos)) ++pos;
        ++n;
    }
    return n;
}

std::string_view take_chars(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n && pos < text.size(); ++i) {
        if (!decode_utf8(text, pos)) ++pos;
    }
    return text.substr(0, pos);
}

std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    bool pending_space = false;
    while (pos < text.size()) {
        std::size_t start = pos;
        auto c = decode_utf8(text, pos);
        if (!c) ++pos;
        if (c && is_white_space(*c)) {
            // A space is only remembered here and written before the next character. White space
            // at the start or end of the text therefore leaves nothing behind.
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        out.append(text.substr(start, pos - start));
    }
    return out;
}

// A final line break does not start another line: "a\r\nb\n" gives "a" and "b", and empty text
// gives no lines. A "\r" is removed only in front of a "\n".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// The limit applies after white space is collapsed, and the ellipsis comes on top of it: "ab
// cdef" with a limit of 3 gives "ab " and the ellipsis, 4 characters.
std::string truncate_chars(std::string_view text, std::size_t max_chars) {
    std::string normalised = collapse_white_space(text);
    if (char_count(normalised) <= max_chars) return normalised;
    std::string out(take_chars(normalised, max_chars));
    out += "\xE2\x80\xA6";
    return out;
}

std::string fill_template(std::string_view text, std::initializer_list<std::string_view> args) {
    return fill_template(text, std::span<const std::string_view>(args.begin(), args.size()));
}

// Fills the slots from left to right. Only the template is searched, so a "{}" inside an argument
// stays as it is. Slots without an argument remain, and surplus arguments are dropped: "{} of {}"
// with just "3" gives "3 of {}".
std::string fill_template(std::string_view text, std::span<const std::string_view> args) {
    std::string out;
    auto arg = args.begin();
    std::size_t pos = 0;
    while (true) {
        auto slot = text.find("{}", pos);
        if (slot == std::string_view::npos || arg == args.end()) break;
        out.append(text.substr(pos, slot - pos));
        out.append(*arg++);
        pos = slot + 2;
    }
    out.append(text.substr(pos));
    return out;
}

std::string percent_encode(std::string_view text, std::string_view keep) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The loop variable is unsigned so that bytes from 0x80 up index kHex correctly. Each byte of
    // a longer character is escaped on its own: C3 A9 becomes "%C3%A9".
    for (unsigned char c : text) {
        if (is_ascii_alnum(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Double quotes go first, then single ones, once each. '"a"' in single quotes outside therefore
// keeps its inner double quotes, and white space inside the quotes stays.
std::string_view trim_quotes(std::string_view text) {
    std::string_view s = trim(text);
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    while (!s.empty() && s.front() == '\'') s.remove_prefix(1);
    while (!s.empty() && s.back() == '\'') s.remove_suffix(1);
    return s;
}

bool contains_cjk_ideograph(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        auto c = decode_utf8(text, pos);
        if (!c) {
            ++pos;
            continue;
        }
        if (is_cjk_ideograph(*c)) return true;
    }
    return false;
}

std::string to_lower_unicode(std::string_view text) {
    // A locale object of its own: lookups through it are thread-safe and ignore setlocale.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = static_cast<unsigned char>(text[pos]);
        // ASCII takes a short path without decoding or a locale lookup.
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            ++pos;
            continue;
        }
        std::optional<char32_t> scalar = decode_utf8(text, pos);
        if (!scalar) {
            // A byte that cannot be decoded is copied unchanged, so invalid input stays invalid in
            // the output.
            out += text[pos++];
            continue;
        }
        char32_t lower = *scalar;
        // If the locale could not be created, only ASCII letters are lowered. The mapping is one
        // character to one, but the UTF-8 length may change.
        if (utf8) lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(*scalar), utf8));
        append_utf8(out, lower);
    }
    return out;
}

// Only A to Z are folded; other bytes must be identical, so accented letters in different case do
// not match.
bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The size check comes first, so substr yields exactly as many bytes as the prefix has.
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

// Counts two kinds of character in one pass; everything else, including broken bytes, adds to
// neither count.
LetterCounts count_letters(std::string_view text) {
    LetterCounts counts;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto c = decode_utf8(text, pos);
        if (!c) {
            ++pos;
            continue;
        }
        if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z')) ++counts.ascii_letters;
        if (is_cjk_ideograph(*c)) ++counts.cjk_ideographs;
    }
    return counts;
}

} // namespace zarn
