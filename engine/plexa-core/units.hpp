#pragma once
// The scene's length unit: a label only; no operation converts coordinates.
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

} // namespace plexa
