#pragma once
// Decimal floating-point text to f64 with the engine's error texts. Accepted: an optional sign,
// then digits with an optional fraction and exponent (".5" and "5." included), or inf, infinity,
// nan in any letter case. Refused: blanks anywhere, hexadecimal, digit separators, "nan(...)".
// Out-of-range values become ±inf or ±0, as a correctly rounded parse gives them.
#include <string>
#include <string_view>

#include "plexa-core/result.hpp"

namespace plexa {

// Errors: "cannot parse float from empty string", "invalid float literal".
plexa::expected<double, std::string> parse_f64(std::string_view text);

} // namespace plexa
