/*
 * Turns text into a Unit, and a Unit into its short name, its 3MF name or its length in metres.
 * parse_unit looks the cleaned-up text up in the spelling table, and the other three functions are
 * switches over the enumerators. The switches have no default case, so a new unit needs a case in
 * each of them besides its spellings.
 */
#include "plexa-core/units.hpp"

#include "plexa-core/unicode.hpp"

namespace plexa {

namespace {

struct Spelling {
    std::string_view text;
    Unit unit;
};

// The spellings must be in lower case, since the key they are compared with is lower-cased.
constexpr Spelling kSpellings[] = {
    {"m", Unit::m},          {"meter", Unit::m},          {"meters", Unit::m},
    {"metre", Unit::m},      {"metres", Unit::m},         {"mm", Unit::mm},
    {"millimeter", Unit::mm}, {"millimeters", Unit::mm},  {"millimetre", Unit::mm},
    {"millimetres", Unit::mm}, {"cm", Unit::cm},          {"centimeter", Unit::cm},
    {"centimeters", Unit::cm}, {"centimetre", Unit::cm},  {"centimetres", Unit::cm},
    {"um", Unit::um},        {"micron", Unit::um},        {"microns", Unit::um},
    {"micrometer", Unit::um}, {"micrometers", Unit::um},  {"micrometre", Unit::um},
    {"micrometres", Unit::um}, {"in", Unit::in},          {"inch", Unit::in},
    {"inches", Unit::in},    {"ft", Unit::ft},            {"foot", Unit::ft},
    {"feet", Unit::ft},
};

} // namespace

plexa::expected<Unit, std::string> parse_unit(std::string_view text) {
    // " Inches " becomes "inches" and gives Unit::in. The whole key must match, so "10 mm" is an
    // error.
    const std::string key = to_lower_unicode(trim_unicode_white_space(text));
    for (const Spelling& s : kSpellings)
        if (s.text == key) return s.unit;
    return plexa::unexpected("unknown unit '" + key + "' (valid: m, cm, mm, um, in, ft)");
}

std::string_view unit_display(Unit unit) {
    switch (unit) {
    case Unit::um: return "um";
    case Unit::mm: return "mm";
    case Unit::cm: return "cm";
    case Unit::m: return "m";
    case Unit::in: return "in";
    case Unit::ft: return "ft";
    }
    // Reached only by a value outside the enumerators, which counts as metres here and in the two
    // functions below.
    return "m";
}

std::string_view unit_3mf_name(Unit unit) {
    switch (unit) {
    case Unit::um: return "micron";
    case Unit::mm: return "millimeter";
    case Unit::cm: return "centimeter";
    case Unit::m: return "meter";
    case Unit::in: return "inch";
    case Unit::ft: return "foot";
    }
    return "meter";
}

double metres_per_unit(Unit unit) {
    switch (unit) {
    case Unit::um: return 0.000001;
    case Unit::mm: return 0.001;
    case Unit::cm: return 0.01;
    case Unit::m: return 1.0;
    case Unit::in: return 0.0254;
    case Unit::ft: return 0.3048;
    }
    return 1.0;
}

} // namespace plexa
