#pragma once
// Lines and words of the text model formats (OBJ, ASCII STL). Lines end at "\n"; words are
// separated by runs of Unicode White_Space (so "\r", tabs, U+00A0 and U+3000 all separate).
// The text must already be valid UTF-8.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plexa-core/parallel.hpp"

namespace plexa {

// Where the first byte sequence that is not UTF-8 starts, with a short description; none when
// the whole text is valid.
std::optional<std::string> describe_invalid_utf8(std::string_view text);

// Length of the White_Space character at `p` (1 to 3 bytes), 0 when `p` starts anything else.
inline std::size_t white_space_length(const char* p, const char* end) {
    // By first byte: 0 no blank, 1 an ASCII blank, 2 the lead byte of a possible wider one.
    static constexpr auto kind = [] {
        std::array<std::uint8_t, 256> k{};
        for (int c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20}) k[c] = 1;
        for (int c : {0xC2, 0xE1, 0xE2, 0xE3}) k[c] = 2;
        return k;
    }();
    const auto b = static_cast<unsigned char>(*p);
    const std::uint8_t k = kind[b];
    if (k != 2) return k;
    const auto at = [&](std::ptrdiff_t i) { return p + i < end ? static_cast<unsigned char>(p[i]) : 0u; };
    if (b == 0xC2) return (at(1) == 0x85 || at(1) == 0xA0) ? 2 : 0;       // U+0085, U+00A0
    if (b == 0xE1) return (at(1) == 0x9A && at(2) == 0x80) ? 3 : 0;       // U+1680
    if (b == 0xE3) return (at(1) == 0x80 && at(2) == 0x80) ? 3 : 0;       // U+3000
    const unsigned b1 = at(1), b2 = at(2);                                  // 0xE2
    if (b1 == 0x80) return (b2 <= 0x8A && b2 >= 0x80) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
    return b1 == 0x81 && b2 == 0x9F ? 3 : 0;                              // U+205F
}

// The words of one line, left to right.
class WordScanner {
public:
    explicit WordScanner(std::string_view line) : p_(line.data()), end_(line.data() + line.size()) {}
    // The next word, or an empty view when none is left.
    std::string_view next() {
        skip_space();
        const char* start = p_;
        while (p_ < end_ && white_space_length(p_, end_) == 0) ++p_;
        return {start, std::size_t(p_ - start)};
    }
    // What is left after skipping white space (empty when the line is blank).
    std::string_view rest() {
        skip_space();
        return {p_, std::size_t(end_ - p_)};
    }

private:
    void skip_space() {
        while (p_ < end_) {
            const std::size_t n = white_space_length(p_, end_);
            if (!n) break;
            p_ += n;
        }
    }
    const char* p_;
    const char* end_;
};

// Lines split at "\n" (a "\r" before it is white space and falls away with the trimming).
class LineScanner {
public:
    explicit LineScanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}
    bool next(std::string_view& line) {
        if (p_ == nullptr) return false;
        const void* nl = p_ < end_ ? std::memchr(p_, '\n', std::size_t(end_ - p_)) : nullptr;
        if (nl) {
            const char* e = static_cast<const char*>(nl);
            line = {p_, std::size_t(e - p_)};
            p_ = e + 1;
        } else {
            line = {p_, std::size_t(end_ - p_)};
            p_ = nullptr;
        }
        return true;
    }

private:
    const char* p_;
    const char* end_;
};

// The text cut into at most `parts` pieces of whole lines (each but the last ends after a
// "\n"), about equal in size; one piece for a short text.
std::vector<std::string_view> split_lines(std::string_view text, std::size_t parts);

// How many pieces a text of this size is read in (1 below a few MiB).
std::size_t parse_parts(std::size_t bytes);

// Decimal i64 as OBJ face indices are written: an optional "+" or "-", then digits. The reason
// of a failure: "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", "number too small to fit in target type".
bool parse_face_index(std::string_view text, std::int64_t& value, std::string_view& reason);

} // namespace plexa
