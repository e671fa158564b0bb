#include "plexa-core/import/text_scan.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <system_error>
#include <thread>

#include "plexa-core/unicode.hpp"

namespace plexa {
std::optional<std::string> describe_invalid_utf8(std::string_view text) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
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
        if (!len) return "invalid UTF-8 sequence at byte " + std::to_string(i);
        i += len;
    }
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
    const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
    return std::max<std::size_t>(1, std::min({hw, std::size_t(8), bytes / kBytesPerPart}));
}

void run_parts(std::size_t count, const std::function<void(std::size_t)>& task) {
    if (count <= 1) {
        if (count == 1) task(0);
        return;
    }
    std::vector<std::exception_ptr> faults(count);
    std::vector<char> started(count, 0);
    {
        std::vector<std::jthread> workers;
        for (std::size_t i = 1; i < count; ++i) {
            try {
                workers.emplace_back([&, i] {
                    try {
                        task(i);
                    } catch (...) {
                        faults[i] = std::current_exception();
                    }
                });
                started[i] = 1;
            } catch (const std::system_error&) {
                break;  // no more threads: the rest run here
            }
        }
        try {
            task(0);
        } catch (...) {
            faults[0] = std::current_exception();
        }
        for (std::size_t i = 1; i < count; ++i)
            if (!started[i]) {
                try {
                    task(i);
                } catch (...) {
                    faults[i] = std::current_exception();
                }
            }
    }
    for (const std::exception_ptr& f : faults)
        if (f) std::rethrow_exception(f);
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
