#include "plexa-core/parse_number.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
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

} // namespace

plexa::expected<double, std::string> parse_f64(std::string_view text) {
    if (text.empty()) return plexa::unexpected(std::string("cannot parse float from empty string"));
    const std::string invalid = "invalid float literal";
    bool negative = false;
    std::string_view body = text;
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    double v;
    if (equals_lower(body, "inf") || equals_lower(body, "infinity")) {
        v = std::numeric_limits<double>::infinity();
    } else if (equals_lower(body, "nan")) {
        v = std::numeric_limits<double>::quiet_NaN();
    } else if (is_decimal(body)) {
        auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
        if (r.ec == std::errc::result_out_of_range) {
            // Overflow and underflow: strtod gives the correctly rounded ±inf or (sub)normal/0.
            v = std::strtod(std::string(body).c_str(), nullptr);
        } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
            return plexa::unexpected(invalid);
        }
    } else {
        return plexa::unexpected(invalid);
    }
    return negative ? -v : v;
}

} // namespace plexa
