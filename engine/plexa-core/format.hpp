#pragma once
// Every number form the engine writes, in one place. The names follow the placeholder styles
// of the engine's texts:
//   format_plain          "{}"      shortest round-trip decimal, never an exponent: 2, 0.1,
//                                   1000000000000000000000, -0; NaN, inf, -inf
//   format_fixed          "{:.N}"   N decimals, ties to even on the exact binary value
//   format_fixed_signed   "{:+.N}"  the same with a sign always: +0.000, -1.250
//   format_exp            "{:.Ne}"  2.500e-3, 8.000e3, 0.000e0, 1e-9 (N = 0)
//   format_exp_shortest   "{:e}"    1e-9, 1.5e3
//   format_signed         "{:+}"    integers: +12, +0, -4
//   format_debug          "{:?}"    2.0, 0.0001, 1e16, 1e-5 (exponent below 1e-4 or from 1e16)
//   format_json_number              2.0, 0.00001, 4.999999873689376e-6, 1e16 (exponent below
//                                   1e-5 or from 1e16); null when not finite
// Non-finite values print as "NaN", "inf" and "-inf" (a sign form gives "+inf"; NaN no sign).
#include <cstdint>
#include <string>
#include <string_view>

namespace plexa {

std::string format_plain(double x);
std::string format_plain_f32(float x);
std::string format_fixed(double x, int decimals);
std::string format_fixed_signed(double x, int decimals);
std::string format_exp(double x, int decimals);
std::string format_exp_shortest(double x);
std::string format_signed(std::int64_t v);
std::string format_debug(double x);
std::string format_json_number(double x);

// A JSON string literal with quotes: '"', '\\' and control characters escaped
// (\b \f \n \r \t, others as \u00XX); everything else, UTF-8 included, as is.
std::string json_string(std::string_view s);
void append_json_string(std::string& out, std::string_view s);

} // namespace plexa
