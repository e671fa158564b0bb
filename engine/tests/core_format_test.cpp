/*
 * Checks number formatting, JSON string escaping and number parsing against tables of exact
 * results, then compares parsing with strtod bit by bit on 200000 generated decimals. The last
 * tests cover the ordering, minimum, maximum and cast helpers on NaN, infinities and signed zeros.
 * Two kinds of value need care throughout: NaN is unequal to itself, so it is tested with isnan or
 * by its text, and -0.0 equals 0.0, so the sign is read from the text, the sign bit or the raw
 * bits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <random>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "plexa-core/determinism.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/parse_number.hpp"

using namespace plexa;

namespace {
const double kInf = std::numeric_limits<double>::infinity();
// Its sign bit is clear, which the sorting test relies on to find this NaN behind +infinity.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
} // namespace

TEST(NumberFormat, Table) {
    // form is only a label for the failure message; fn does the work. As fn is a plain function
    // pointer taking one double, formatters with a precision need the wrappers below.
    struct Case {
        const char* form;
        std::string (*fn)(double);
        double x;
        const char* out;
    };
    // These lambdas capture nothing, which is what lets them convert to the function pointer in
    // Case. A capture would stop the table from compiling.
    auto fixed2 = [](double x) { return format_fixed(x, 2); };
    auto fixed3 = [](double x) { return format_fixed(x, 3); };
    auto signed3 = [](double x) { return format_fixed_signed(x, 3); };
    auto exp3 = [](double x) { return format_exp(x, 3); };
    auto exp1 = [](double x) { return format_exp(x, 1); };
    auto exp0 = [](double x) { return format_exp(x, 0); };
    // Plain form writes no exponent even for 1e23. Exact ties go to the even digit: 0.125 gives
    // 0.12 but 0.375 gives 0.38. Debug form turns to an exponent at 1e16 and below 0.0001, while
    // the JSON form still writes 1e-5 out in full. The integer 9007199254740993 is 2^53 + 1, which
    // no double holds, so it prints as ...992.0. JSON has no NaN or infinity, so both become null.
    const std::vector<Case> cases = {
        {"{}", format_plain, 2.0, "2"},
        {"{}", format_plain, 0.1, "0.1"},
        {"{}", format_plain, -2.5, "-2.5"},
        {"{}", format_plain, 1e21, "1000000000000000000000"},
        {"{}", format_plain, 1e23, "100000000000000000000000"},
        {"{}", format_plain, 123.456, "123.456"},
        {"{}", format_plain, 1e-7, "0.0000001"},
        {"{}", format_plain, 0.30000000000000004, "0.30000000000000004"},
        {"{}", format_plain, -0.0, "-0"},
        {"{}", format_plain, kNaN, "NaN"},
        {"{}", format_plain, kInf, "inf"},
        {"{}", format_plain, -kInf, "-inf"},
        {"{:.2}", fixed2, 1.0, "1.00"},
        {"{:.2}", fixed2, 0.125, "0.12"},  // exact tie: to even
        {"{:.2}", fixed2, 0.375, "0.38"},
        {"{:.2}", fixed2, 2.675, "2.67"},  // 2.67499999... in binary
        {"{:.2}", fixed2, -0.001, "-0.00"},
        {"{:.2}", fixed2, kNaN, "NaN"},
        {"{:.3}", fixed3, 8.0, "8.000"},
        {"{:.3}", fixed3, 1e20, "100000000000000000000.000"},
        {"{:.3}", fixed3, -kInf, "-inf"},
        {"{:+.3}", signed3, 0.0, "+0.000"},
        {"{:+.3}", signed3, 1.5, "+1.500"},
        {"{:+.3}", signed3, -4.0, "-4.000"},
        {"{:+.3}", signed3, kInf, "+inf"},
        {"{:+.3}", signed3, kNaN, "NaN"},
        {"{:.3e}", exp3, 0.0, "0.000e0"},
        {"{:.3e}", exp3, 0.0025, "2.500e-3"},
        {"{:.3e}", exp3, 8000.0, "8.000e3"},
        {"{:.3e}", exp3, -1.23456e100, "-1.235e100"},
        {"{:.3e}", exp3, kNaN, "NaN"},
        {"{:.3e}", exp3, -kInf, "-inf"},
        {"{:.1e}", exp1, 0.0, "0.0e0"},
        {"{:.1e}", exp1, 0.0123, "1.2e-2"},
        {"{:.0e}", exp0, 1e-9, "1e-9"},
        {"{:e}", format_exp_shortest, 1500.0, "1.5e3"},
        {"{:e}", format_exp_shortest, 1e-9, "1e-9"},
        {"{:?}", format_debug, 2.0, "2.0"},
        {"{:?}", format_debug, 1e16, "1e16"},
        {"{:?}", format_debug, 1e15, "1000000000000000.0"},
        {"{:?}", format_debug, 1e-5, "1e-5"},
        {"{:?}", format_debug, 0.0001, "0.0001"},
        {"{:?}", format_debug, 0.0, "0.0"},
        {"{:?}", format_debug, -1.5e-7, "-1.5e-7"},
        {"json", format_json_number, 2.0, "2.0"},
        {"json", format_json_number, 0.0, "0.0"},
        {"json", format_json_number, -0.0, "-0.0"},
        {"json", format_json_number, 0.1, "0.1"},
        {"json", format_json_number, 1e-5, "0.00001"},
        {"json", format_json_number, 4.999999873689376e-6, "4.999999873689376e-6"},
        {"json", format_json_number, 1e16, "1e16"},
        {"json", format_json_number, 9007199254740993.0, "9007199254740992.0"},
        {"json", format_json_number, 1e300, "1e300"},
        {"json", format_json_number, static_cast<double>(0.8f), "0.800000011920929"},
        {"json", format_json_number, kNaN, "null"},
        {"json", format_json_number, -kInf, "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.fn(c.x), c.out) << c.form << " of " << c.x;

    // The digits are the shortest that identify the float itself. Widened to double first, 0.78f
    // would print as 0.77999997 and more digits, as the 0.8f row above shows for the JSON form.
    EXPECT_EQ(format_plain_f32(0.78f), "0.78");
    EXPECT_EQ(format_plain_f32(1e-7f), "0.0000001");
    EXPECT_EQ(format_plain_f32(1.0f), "1");
    EXPECT_EQ(format_plain_f32(1e30f), "1000000000000000000000000000000");
    EXPECT_EQ(format_signed(12), "+12");
    // Zero takes a plus sign too.
    EXPECT_EQ(format_signed(0), "+0");
    EXPECT_EQ(format_signed(-4), "-4");
}

TEST(NumberFormat, JsonStringEscapes) {
    EXPECT_EQ(json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(json_string("\n\r\t\b\f"), "\"\\n\\r\\t\\b\\f\"");
    EXPECT_EQ(json_string(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001f\x7f\"");
    // Bytes of multi-byte UTF-8 characters and the slash are copied as they are.
    EXPECT_EQ(json_string("héllo/ü"), "\"héllo/ü\"");
}

TEST(NumberParse, Table) {
    struct Case {
        const char* text;
        double value;  // NaN: expect NaN
    };
    // Digits may be absent on one side of the point, and inf and nan are matched in any case. A
    // value out of range is no error: 1e400 becomes infinity and 1e-400 becomes 0, while 4.9e-324,
    // the smallest positive double, must survive.
    for (const Case& c : std::vector<Case>{{"2.5", 2.5}, {"+3", 3}, {"-1e3", -1000}, {".5", 0.5}, {"5.", 5},
                                           {"1.e2", 100}, {"1E-2", 0.01}, {"1e+2", 100}, {"inf", kInf},
                                           {"-Infinity", -kInf}, {"INF", kInf}, {"nan", kNaN}, {"NaN", kNaN},
                                           {"1e400", kInf}, {"-1e400", -kInf}, {"1e-400", 0},
                                           {"4.9e-324", 4.9e-324}, {"007", 7}}) {
        auto r = parse_f64(c.text);
        ASSERT_TRUE(r.has_value()) << c.text;
        // EXPECT_EQ would fail even for a correct NaN, because NaN equals nothing.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(*r)) << c.text;
        } else {
            EXPECT_EQ(*r, c.value) << c.text;
        }
    }
    EXPECT_EQ(parse_f64("").error(), "cannot parse float from empty string");
    // The whole text must be a number: blanks are not trimmed, and a valid start such as "1.2" in
    // "1.2.3" is not enough. Forms that strtod takes, such as 0x10 and nan(1), are refused as
    // well.
    for (const char* bad : {" 1", "1 ", "abc", ".", "+", "-", "e5", "1e", "1e+", "0x10", "1_000", "nan(1)",
                            "infinit", "--1", "1.2.3", "1,5"})
        EXPECT_EQ(parse_f64(bad).error(), "invalid float literal") << bad;
}

// Short decimals take a fast path of one exact multiplication or division: every result must be
// the correctly rounded value strtod gives, signed zeros and edge digits included.
TEST(NumberParse, ShortDecimalsAreCorrectlyRounded) {
    // The fixed seed gives the same texts in each run, so a failure can be repeated.
    std::mt19937_64 rng(12345);
    char text[64];
    for (int i = 0; i < 200000; ++i) {
        // About one value in twenty is 2^53 - 1, 2^53 or 2^53 + 1, around the limit up to which a
        // double holds every integer exactly. The others stay below 10^11.
        const std::uint64_t digits = rng() % 20 == 0 ? (std::uint64_t{1} << 53) + rng() % 3 - 1 : rng() % 100000000000ull;
        const int point = int(rng() % 12);
        const int exp10 = int(rng() % 50) - 25;
        const std::string all = std::to_string(digits);
        std::string d;
        // point counts the digits behind the decimal point. For 12345 and point 2, cut is 3 and
        // the text is 123.45; with point 0 it is "12345.", which keeps a trailing point. With too
        // few digits the point is left out.
        if (point < int(all.size())) {
            const std::size_t cut = all.size() - std::size_t(point);
            d.append(all, 0, cut);
            d += '.';
            d.append(all, cut, std::string::npos);
        } else {
            d = all;
        }
        std::snprintf(text, sizeof text, "%s%se%d", rng() % 2 ? "-" : "", d.c_str(), exp10);
        const auto r = parse_f64(text);
        ASSERT_TRUE(r.has_value()) << text;
        const double want = std::strtod(text, nullptr);
        // Comparing bits catches a lost minus sign on zero and an error in the last digit, where
        // == would accept the former.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(*r), std::bit_cast<std::uint64_t>(want)) << text;
    }
    // 1e22 is the largest power of ten that a double holds exactly, and 1e23 is the first that
    // must be rounded. Other rows have more digits than 64 bits can hold, or many zeros that add
    // nothing to the value.
    for (const char* t : {"0.000025", "-0", "-0.0e5", "9007199254740993", "123456789012345678901", "0.1e-22", "1e22",
                          "1e23", "0000000000000000000001.5", "1.00000000000000000000"})
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*parse_f64(t)), std::bit_cast<std::uint64_t>(std::strtod(t, nullptr))) << t;
}

TEST(Determinism, TotalOrderSortsNaNAndSignedZero) {
    // Negation flips only the sign bit, giving a NaN that must sort before -infinity.
    const double neg_nan = -std::numeric_limits<double>::quiet_NaN();
    std::vector<double> v = {1.0, kNaN, -0.0, -kInf, 0.0, neg_nan, kInf, -1.0};
    // Plain < is no valid order for std::sort once NaN is present, as NaN would count as
    // equivalent to every number. The total order gives each of these eight values its own place.
    std::sort(v.begin(), v.end(), TotalOrderLess{});
    EXPECT_TRUE(std::isnan(v[0]) && std::signbit(v[0]));
    EXPECT_EQ(v[1], -kInf);
    EXPECT_EQ(v[2], -1.0);
    EXPECT_TRUE(v[3] == 0.0 && std::signbit(v[3]));
    EXPECT_TRUE(v[4] == 0.0 && !std::signbit(v[4]));
    EXPECT_EQ(v[5], 1.0);
    EXPECT_EQ(v[6], kInf);
    EXPECT_TRUE(std::isnan(v[7]) && !std::signbit(v[7]));
    EXPECT_EQ(total_order_compare(0.0, 0.0), 0);
    EXPECT_EQ(total_order_compare(-0.0, 0.0), -1);
}

TEST(Determinism, MinimaIgnoreNaNAndCastsSaturate) {
    // The NaN stands first here and second in the next line, so the result does not depend on the
    // argument order.
    EXPECT_EQ(min_ignoring_nan(kNaN, 3.0), 3.0);
    EXPECT_EQ(max_ignoring_nan(2.0, kNaN), 2.0);
    // A plain cast of NaN or of a value outside the target's range is undefined in C++. Here NaN
    // gives 0 and values outside go to the nearest limit.
    EXPECT_EQ(saturating_cast<std::int32_t>(kNaN), 0);
    EXPECT_EQ(saturating_cast<std::int32_t>(3e10), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(saturating_cast<std::int32_t>(-kInf), std::numeric_limits<std::int32_t>::min());
    // The fraction is cut off towards zero; rounding down would give -3.
    EXPECT_EQ(saturating_cast<std::int32_t>(-2.9), -2);
    EXPECT_EQ(saturating_cast<std::uint64_t>(-5.0), 0u);
    EXPECT_EQ(saturating_cast<std::uint64_t>(1e30), std::numeric_limits<std::uint64_t>::max());
    // The signed 64-bit maximum is about 9.22e18, so 9.3e18 lies just beyond it.
    EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturating_cast<std::int64_t>(-9.3e18), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(saturating_cast<std::uint16_t>(70000.5f), 65535);
    // Cutting the fraction already gives 255, the type's maximum, where rounding to 256 would not
    // fit.
    EXPECT_EQ(saturating_cast<std::uint8_t>(255.9), 255);
}
