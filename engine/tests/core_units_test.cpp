/*
 * Checks the parsing of unit names, the names given back for display and for 3MF, and the length
 * of each unit in metres. Parsing trims Unicode blanks and ignores case before it looks up the
 * spelling.
 */
#include <gtest/gtest.h>

#include "plexa-core/units.hpp"

using namespace plexa;

TEST(Units, Spellings) {
    struct Case {
        const char* text;
        Unit unit;
    };
    for (const Case& c : {Case{"Feet", Unit::ft}, Case{"Inch", Unit::in}, Case{"METRES", Unit::m},
                          Case{"  cm\t", Unit::cm}, Case{" MM ", Unit::mm}, Case{"Millimetres", Unit::mm},
                          Case{"microns", Unit::um}, Case{"micrometre", Unit::um}, Case{"\u3000m\u00a0", Unit::m}}) {
        auto u = parse_unit(c.text);
        ASSERT_TRUE(u.has_value()) << c.text;
        EXPECT_EQ(*u, c.unit) << c.text;
    }
    // The error quotes the text after trimming and lower-casing, not as it was typed.
    EXPECT_EQ(parse_unit(" Kilometer ").error(), "unknown unit 'kilometer' (valid: m, cm, mm, um, in, ft)");
    EXPECT_EQ(parse_unit("").error(), "unknown unit '' (valid: m, cm, mm, um, in, ft)");
    EXPECT_FALSE(parse_unit("\u00b5m").has_value());
    EXPECT_FALSE(parse_unit("mm.").has_value());
    EXPECT_EQ(parse_unit("KILOMÈTRE").error(), "unknown unit 'kilomètre' (valid: m, cm, mm, um, in, ft)");
}

TEST(Units, DisplayNamesRoundTrip) {
    const Unit all[] = {Unit::um, Unit::mm, Unit::cm, Unit::m, Unit::in, Unit::ft};
    const char* names[] = {"um", "mm", "cm", "m", "in", "ft"};
    const char* names_3mf[] = {"micron", "millimeter", "centimeter", "meter", "inch", "foot"};
    // The three arrays are matched by index, so a new unit needs an entry at the same place in
    // each and a higher count here.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(unit_display(all[i]), names[i]);
        EXPECT_EQ(unit_3mf_name(all[i]), names_3mf[i]);
        EXPECT_EQ(parse_unit(unit_display(all[i])).value(), all[i]);
    }
}

TEST(Units, MetresPerUnit) {
    // The comparison is exact, so a factor that is off by one rounding step fails.
    for (auto [unit, s] : {std::pair{Unit::um, 0.000001}, {Unit::mm, 0.001}, {Unit::cm, 0.01}, {Unit::m, 1.0},
                           {Unit::in, 0.0254}, {Unit::ft, 0.3048}})
        EXPECT_EQ(metres_per_unit(unit), s);
}
