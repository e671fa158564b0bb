#include "plexa-core/parse_number.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace plexa {

namespace {

bool equals_lower(std::string_view s, std::string_view word) {
    if (s.size() != word.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != word[i]) return false;
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits, optional point and digits (at least one digit in all), optional exponent with digits.
bool is_decimal(std::string_view s) {
    std::size_t i = 0, digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

// Clinger's fast path: a decimal whose digits form an integer m ≤ 2^53 and whose power of ten
// is at most 22 in size is m·10^e or m/10^-e with both operands exact, so one correctly
// rounded operation gives the correctly rounded value. Model files are almost all such
// numbers; anything else (or anything malformed) is left to the general parse.
bool fast_decimal(std::string_view s, double& out) {
    static constexpr double pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const std::size_t n = s.size();
    std::size_t i = 0, digits = 0, significant = 0;
    std::uint64_t m = 0;
    std::int64_t exp10 = 0;
    // Leading zeros only move the point; after them every digit is significant.
    while (i < n && s[i] == '0') ++i, ++digits;
    const std::size_t int_start = i;
    while (i < n && is_digit(s[i])) m = m * 10 + std::uint64_t(s[i++] - '0');
    significant = i - int_start;
    digits += significant;
    if (i < n && s[i] == '.') {
        ++i;
        if (significant == 0)
            while (i < n && s[i] == '0') ++i, ++digits, --exp10;
        const std::size_t frac_start = i;
        while (i < n && is_digit(s[i])) m = m * 10 + std::uint64_t(s[i++] - '0');
        significant += i - frac_start;
        digits += i - frac_start;
        exp10 -= std::int64_t(i - frac_start);
    }
    if (digits == 0 || significant > 19) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
        std::int64_t e = 0;
        const std::size_t start = i;
        while (i < s.size() && is_digit(s[i])) {
            if (e < 100000) e = e * 10 + (s[i] - '0');
            ++i;
        }
        if (i == start) return false;
        exp10 += negative ? -e : e;
    }
    if (i != s.size() || m > (std::uint64_t{1} << 53) || exp10 < -22 || exp10 > 22) return false;
    const double v = static_cast<double>(m);
    out = exp10 < 0 ? v / pow10[-exp10] : v * pow10[exp10];
    return true;
}

} // namespace

plexa::expected<double, std::string> parse_f64(std::string_view text) {
    if (text.empty()) return plexa::unexpected(std::string("cannot parse float from empty string"));
    bool negative = false;
    std::string_view body = text;
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    double v;
    if (fast_decimal(body, v)) {
        // nothing more to do
    } else if (equals_lower(body, "inf") || equals_lower(body, "infinity")) {
        v = std::numeric_limits<double>::infinity();
    } else if (equals_lower(body, "nan")) {
        v = std::numeric_limits<double>::quiet_NaN();
    } else if (is_decimal(body)) {
        auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
        if (r.ec == std::errc::result_out_of_range) {
            // Overflow and underflow: strtod gives the correctly rounded ±inf or (sub)normal/0.
            v = std::strtod(std::string(body).c_str(), nullptr);
        } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
            return plexa::unexpected(std::string("invalid float literal"));
        }
    } else {
        return plexa::unexpected(std::string("invalid float literal"));
    }
    return negative ? -v : v;
}

} // namespace plexa
