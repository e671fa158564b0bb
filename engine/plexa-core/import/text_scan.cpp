#include "plexa-core/import/text_scan.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "plexa-core/parallel.hpp"
#include "plexa-core/unicode.hpp"

namespace plexa {
namespace {

// The first position in [begin, end) where no UTF-8 sequence starts, scanning from `begin` (a
// sequence start) one sequence at a time; `end` when there is none.
std::size_t first_invalid_utf8(std::string_view text, std::size_t begin, std::size_t end) {
    const std::size_t n = text.size();
    std::size_t i = begin;
    while (i < end) {
        // Eight ASCII bytes at a time: model files are almost entirely ASCII.
        if (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, text.data() + i, 8);
            if ((w & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = utf8_sequence_length(text, i);
        if (!len) return i;
        i += len;
    }
    return end;
}

} // namespace

std::optional<std::string> describe_invalid_utf8(std::string_view text) {
    // A long text is checked in parts that start at a byte which is not a continuation byte: a
    // valid sequence never crosses such a byte, so a scan from the start reaches every part's
    // first byte, and the first part with a fault holds the first fault of the whole text.
    const std::size_t n = text.size();
    const std::size_t parts = parse_parts(n);
    std::vector<std::size_t> bounds(parts + 1, n);
    bounds[0] = 0;
    for (std::size_t k = 1; k < parts; ++k) {
        std::size_t b = std::max(bounds[k - 1], n / parts * k);
        while (b < n && (static_cast<unsigned char>(text[b]) & 0xC0) == 0x80) ++b;
        bounds[k] = b;
    }
    std::vector<std::size_t> fault(parts, n);
    run_parts(parts, [&](std::size_t k) {
        const std::size_t at = first_invalid_utf8(text, bounds[k], bounds[k + 1]);
        if (at < bounds[k + 1]) fault[k] = at;
    });
    for (std::size_t at : fault)
        if (at < n) return "invalid UTF-8 sequence at byte " + std::to_string(at);
    return std::nullopt;
}

std::vector<std::string_view> split_lines(std::string_view text, std::size_t parts) {
    std::vector<std::string_view> out;
    std::size_t begin = 0;
    for (std::size_t k = 1; k < parts && begin < text.size(); ++k) {
        std::size_t cut = begin + (text.size() - begin) / (parts - k + 1);
        const std::size_t nl = text.find('\n', cut);
        if (nl == std::string_view::npos) break;
        cut = nl + 1;
        out.push_back(text.substr(begin, cut - begin));
        begin = cut;
    }
    out.push_back(text.substr(begin));
    return out;
}

std::size_t parse_parts(std::size_t bytes) {
    constexpr std::size_t kBytesPerPart = 4 << 20;
    return parallel_parts(bytes, kBytesPerPart);
}

bool parse_face_index(std::string_view text, std::int64_t& value, std::string_view& reason) {
    if (text.empty()) {
        reason = "cannot parse integer from empty string";
        return false;
    }
    bool negative = false;
    std::string_view digits = text;
    if (digits[0] == '+' || digits[0] == '-') {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        reason = "invalid digit found in string";
        return false;
    }
    // Accumulate toward the sign's side so that the most negative value fits.
    std::int64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            reason = "invalid digit found in string";
            return false;
        }
        const int d = c - '0';
        if (negative) {
            if (v < (std::numeric_limits<std::int64_t>::min() + d) / 10) {
                reason = "number too small to fit in target type";
                return false;
            }
            v = v * 10 - d;
        } else {
            if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10) {
                reason = "number too large to fit in target type";
                return false;
            }
            v = v * 10 + d;
        }
    }
    value = v;
    return true;
}

} // namespace plexa
