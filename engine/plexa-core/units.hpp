#pragma once
// The scene's length unit: a label on the scene's coordinates. Operations never convert them;
// only files whose format fixes a unit (GLB: metres) are converted on the way out and in.
#include <cstdint>
#include <string>
#include <string_view>

#include "plexa-core/result.hpp"

namespace plexa {

enum class Unit : std::uint8_t { um, mm, cm, m, in, ft };

// Trimmed and lower-cased, then one of the accepted spellings; else
// "unknown unit '{}' (valid: m, cm, mm, um, in, ft)" with the trimmed, lower-cased text.
plexa::expected<Unit, std::string> parse_unit(std::string_view text);
// "um", "mm", "cm", "m", "in", "ft": the form a Unit takes wherever it is written as text.
std::string_view unit_display(Unit unit);
// The unit names of 3MF files: "micron", "millimeter", "centimeter", "meter", "inch", "foot".
std::string_view unit_3mf_name(Unit unit);
// Metres in one unit: um 1e-6, mm 0.001, cm 0.01, m 1, in 0.0254, ft 0.3048.
double metres_per_unit(Unit unit);

} // namespace plexa
