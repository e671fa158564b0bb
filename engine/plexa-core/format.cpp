/*
 * Turns doubles, floats and integers into text, and strings into JSON literals. The double and
 * float formatters deal with non-finite values first, so the digit code below them sees finite
 * input only. Digits then come from std::to_chars by one of two routes: chars() for a given
 * format, with tidy_exponent() trimming scientific output, or plain_shortest() for exponent-free
 * text. The debug and JSON number forms choose between the routes by magnitude. No state is shared
 * between calls.
 */
#include "plexa-core/format.hpp"

#include <charconv>
#include <cmath>

namespace plexa {

namespace {

// Large enough for every fixed form of a double (5e-324 has 327 characters) plus decimals.
constexpr std::size_t kBuf = 400;

// Null means finite, so callers can test and return in one line.
const char* non_finite(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    return nullptr;
}

template <class... A> std::string chars(double x, A... a) {
    char buf[kBuf + 64];
    // The result's error code is not checked, so the buffer must fit every call: the largest
    // double in fixed form has 309 integer digits, and callers cap decimals at 60.
    auto r = std::to_chars(buf, buf + sizeof buf, x, a...);
    return std::string(buf, r.ptr);
}

// "2.500e-03" -> "2.500e-3", "1e+16" -> "1e16": no plus sign, no zero padding.
std::string tidy_exponent(std::string s) {
    const std::size_t e = s.find('e');
    if (e == std::string::npos) return s;
    std::string mant = s.substr(0, e + 1);
    std::size_t i = e + 1;
    // The loop below stops before the last digit, so "e+00" becomes "e0" rather than a bare "e".
    if (s[i] == '+') ++i;
    else if (s[i] == '-') { mant += '-'; ++i; }
    while (i + 1 < s.size() && s[i] == '0') ++i;
    return mant + s.substr(i);
}

// The shortest round-trip digits written out without an exponent. to_chars' fixed form would
// pick the exact binary value's digits for large numbers (1e23 -> 99999999999999991611392);
// the plain form keeps the shortest digits and pads with zeros (100000000000000000000000).
template <class F> std::string plain_shortest(F x) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view sci(buf, r.ptr - buf);
    std::string out;
    std::size_t i = 0;
    if (sci[0] == '-') { out += '-'; i = 1; }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (std::size_t k = i; k < e; ++k)
        if (sci[k] != '.') digits += sci[k];
    int exp = 0;
    // from_chars accepts a minus sign but rejects a plus, so a plus is stepped over.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exp);
    const int n = static_cast<int>(digits.size());
    // The digits end at or left of the point: 1.5e+03 gives "15" with exp 3, so two zeros follow,
    // "1500". Zero also lands here, as "0".
    if (exp >= n - 1) {
        out += digits;
        out.append(static_cast<std::size_t>(exp - (n - 1)), '0');
    } else if (exp < 0) {
        out += "0.";
        // 2.5e-03 has exp -3, so two zeros precede the digits: "0.0025".
        out.append(static_cast<std::size_t>(-exp - 1), '0');
        out += digits;
    } else {
        // The point falls inside the digits: 1.25e+01 splits "125" after two, giving "12.5".
        out.append(digits, 0, static_cast<std::size_t>(exp + 1));
        out += '.';
        out.append(digits, static_cast<std::size_t>(exp + 1));
    }
    return out;
}

std::string with_point(std::string s) {
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

} // namespace

std::string format_plain(double x) {
    if (const char* t = non_finite(x)) return t;
    return plain_shortest(x);
}

// Kept as float throughout: widened to double, 0.1f would print as 0.10000000149011612.
std::string format_plain_f32(float x) {
    if (const char* t = non_finite(x)) return t;
    return plain_shortest(x);
}

std::string format_fixed(double x, int decimals) {
    if (const char* t = non_finite(x)) return t;
    if (decimals > 60) decimals = 60;
    return chars(x, std::chars_format::fixed, decimals < 0 ? 0 : decimals);
}

std::string format_fixed_signed(double x, int decimals) {
    if (std::isnan(x)) return "NaN";
    std::string s = std::isinf(x) ? std::string(x < 0 ? "-inf" : "inf") : format_fixed(x, decimals);
    // Negative zero, and negatives that round to zero, already carry a minus and keep it:
    // "-0.000".
    if (s[0] != '-') s.insert(s.begin(), '+');
    return s;
}

std::string format_exp(double x, int decimals) {
    if (const char* t = non_finite(x)) return t;
    if (decimals > 60) decimals = 60;
    return tidy_exponent(chars(x, std::chars_format::scientific, decimals < 0 ? 0 : decimals));
}

std::string format_exp_shortest(double x) {
    if (const char* t = non_finite(x)) return t;
    return tidy_exponent(chars(x, std::chars_format::scientific));
}

std::string format_signed(std::int64_t v) {
    std::string s = std::to_string(v);
    if (v >= 0) s.insert(s.begin(), '+');
    return s;
}

std::string format_debug(double x) {
    if (const char* t = non_finite(x)) return t;
    const double a = std::fabs(x);
    // Zero is excluded by hand, as it would otherwise count as below 1e-4 and print as "0e0".
    if (a != 0.0 && (a < 1e-4 || a >= 1e16)) return format_exp_shortest(x);
    return with_point(plain_shortest(x));
}

std::string format_json_number(double x) {
    if (!std::isfinite(x)) return "null";
    const double a = std::fabs(x);
    if (a != 0.0 && (a < 1e-5 || a >= 1e16)) return format_exp_shortest(x);
    return with_point(plain_shortest(x));
}

void append_json_string(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        // Where char is signed, UTF-8 bytes would be negative and pass the control character test
        // below.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

std::string json_string(std::string_view s) {
    std::string out;
    append_json_string(out, s);
    return out;
}

} // namespace plexa
