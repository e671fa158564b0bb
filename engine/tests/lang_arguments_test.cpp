// Keyword and positional checks, name suggestions and the argument conversions.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "plexa-lang/arguments.hpp"

namespace plexa {
namespace {

// Numbers, bools and nested lists all convert to Value here, so one call can mix them, as {1.0,
// true, 3.0} and the list of two points below do.
Value list(std::initializer_list<Value> items) { return Value(ValueList(items)); }

// The value is the same 1.0 for each name because the keyword checks under test are judged by
// names alone.
KeywordArgs kw(std::initializer_list<const char*> names) {
    KeywordArgs out;
    for (const char* n : names) out.emplace(n, Value(1.0));
    return out;
}

// The suggestion text is the hint followed by "; accepted: " and the list. Cutting at that marker
// leaves just the hint, or "" when the text starts with the marker, as for "xyz".
std::string hint_of(std::string_view name, std::span<const std::string_view> candidates) {
    const std::string s = suggest_name(name, candidates);
    return s.substr(0, s.find("; accepted: "));
}

// Letter case does not stop a match: "UV" to "uv" is two substitutions, the whole length of the
// name, and still gets its hint. "pattern_lin" lacks the three letters "ear", so it sits exactly
// on its threshold.
TEST(NameSuggestion, PicksClosestWithinThreshold) {
    const struct {
        const char* name;
        const char* hint;
    } cases[] = {
        {"bevl", " (did you mean 'bevel'?)"},
        {"Bevel", " (did you mean 'bevel'?)"},
        {"subdivde", " (did you mean 'subdiv'?)"},
        {"pattern_lin", " (did you mean 'pattern_linear'?)"},  // 11 bytes: threshold 3
        {"xyz", ""},
        {"UV", " (did you mean 'uv'?)"},
        {"cub", " (did you mean 'cut'?)"},  // ties with 'sub': byte order wins
        {"Move", " (did you mean 'move'?)"},
    };
    for (const auto& c : cases) EXPECT_EQ(hint_of(c.name, op_names()), c.hint) << c.name;
    EXPECT_EQ(hint_of("boxx", function_names()), " (did you mean 'box'?)");
}

// The text is compared whole, so adding, removing or reordering an operation changes this
// expectation.
TEST(NameSuggestion, ListsEveryCandidateInOrder) {
    const std::string s = suggest_name("bevl", op_names());
    EXPECT_EQ(s, " (did you mean 'bevel'?); accepted: add, union, cut, sub, diff, intersect, bevel, shell, "
                 "extrude, inset, subsurf, subdiv, move, translate, rot, rotate, scale, align_z0, align, on, "
                 "place_on, mat, material, color, mirror, pattern_linear, array, pattern_radial, radial, "
                 "decimate, lod, smooth, flat, solidify, deform, unwrap, uv, remesh, bisect");
    // The size and three fixed positions pin the function table; an entry inserted before "rad"
    // shifts both it and "add".
    EXPECT_EQ(function_names().size(), 85u);
    EXPECT_EQ(function_names()[0], "box");
    EXPECT_EQ(function_names()[45], "rad");
    EXPECT_EQ(function_names()[46], "add");
}

TEST(EditDistance, CountsCodePoints) {
    EXPECT_EQ(edit_distance("", "abc"), 3u);
    EXPECT_EQ(edit_distance("abc", ""), 3u);
    // Three edits: k becomes s, e becomes i, and g is appended.
    EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
    EXPECT_EQ(edit_distance("é", "e"), 1u);  // one code point, two bytes
}

// The name reported for {"zz", "aa"} is "aa", so the order in which a caller wrote the keywords
// does not decide which one is named. "thick" gets no hint because "thickness" is four insertions
// away.
TEST(KeywordCheck, ReportsFirstUnknownWithHint) {
    // The lookups are dereferenced unchecked, so each name used here has to exist in the operation
    // table.
    const KeywordList bevel = *op_keywords("bevel");
    const KeywordList shell = *op_keywords("shell");
    const KeywordList move = *op_keywords("move");
    const struct {
        KeywordArgs keywords;
        KeywordList list;
        const char* error;
    } cases[] = {
        {kw({"wdth"}), bevel,
         "ctx: unknown keyword argument 'wdth' — did you mean 'width'? (valid: edges, w, width, r, radius, segs, segments)"},
        {kw({"Width"}), bevel,
         "ctx: unknown keyword argument 'Width' — did you mean 'width'? (valid: edges, w, width, r, radius, segs, segments)"},
        {kw({"thick"}), shell, "ctx: unknown keyword argument 'thick' (valid: t, thickness, wall, open_top)"},
        {kw({"by"}), move, "ctx: unknown keyword argument 'by' (accepts positional arguments only)"},
        {kw({"zz", "aa"}), move, "ctx: unknown keyword argument 'aa' (accepts positional arguments only)"},
        {kw({"normall"}), *op_keywords("bisect"),
         "ctx: unknown keyword argument 'normall' — did you mean 'normal'? (valid: normal, offset, clear_inner)"},
        {kw({"unoin"}), *op_keywords("mirror"),
         "ctx: unknown keyword argument 'unoin' — did you mean 'union'? (valid: axis, union)"},
    };
    for (const auto& c : cases) {
        auto r = check_keywords(c.keywords, c.list, "ctx");
        // The assertion must come before error() is read, since a successful result holds no
        // error.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    // Short and long spellings are separate entries in the list, so "w" passes by itself. No
    // keywords at all pass even against an empty list.
    EXPECT_TRUE(check_keywords(kw({"w", "segs"}), bevel, "ctx"));
    EXPECT_TRUE(check_keywords({}, move, "ctx"));
}

TEST(PositionalLimit, AddsKeywordSuffixOnlyForNonEmptyLists) {
    // The arguments are the count given, whether a limit applies, the limit, the keyword list for
    // the suffix, and the context that opens the message.
    auto r = check_positional_limit(4, true, 3, *op_keywords("bevel"), "line 2: | bevel()");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "line 2: | bevel(): takes at most 3 positional argument(s), got 4; keywords: edges, "
                         "w, width, r, radius, segs, segments");
    r = check_positional_limit(1, true, 0, *op_keywords("flat"), "line 1: | flat()");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "line 1: | flat(): takes at most 0 positional argument(s), got 1");
    // With the flag false the limit is ignored, so 9 arguments pass against 0. The next check
    // shows that a count equal to the limit is still accepted.
    EXPECT_TRUE(check_positional_limit(9, false, 0, {}, "x"));
    EXPECT_TRUE(check_positional_limit(3, true, 3, {}, "x"));
}

TEST(CallTables, ListsAndLimits) {
    // An unknown name gives no list, while a known name without keywords gives an empty one.
    // Callers have to tell the two apart, because the first means the call itself does not exist.
    EXPECT_FALSE(op_keywords("Move"));
    EXPECT_TRUE(op_keywords("flat")->empty());
    EXPECT_TRUE(builtin_keywords("undo"));
    EXPECT_TRUE(builtin_keywords("undo")->empty());
    EXPECT_FALSE(builtin_keywords("bevel"));
    // An alias keeps its own entry but carries the shared operation name, so "diff" is carried out
    // as "cut".
    EXPECT_EQ(find_op("diff")->operation, "cut");
    EXPECT_EQ(find_op("pattern_radial")->positional_limit, 3u);
    EXPECT_EQ(find_builtin("arc_tube")->positional_limit, 7u);
    EXPECT_EQ(builtin_keywords("atan2")->size(), 2u);
}

TEST(Conversions, Counts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(*expect_count(Value(3.0), "c"), 3u);
    // Negative zero compares equal to zero, so it passes the lower bound and becomes 0.
    EXPECT_EQ(*expect_count(Value(-0.0), "c"), 0u);
    // The upper bound is inclusive: 1e9 passes and 1e9 + 1 is refused below, with the same text as
    // a fraction or a negative number.
    EXPECT_EQ(*expect_count(Value(1e9), "c"), 1000000000u);
    const struct {
        double x;
        const char* shown;
    } bad[] = {{2.5, "2.5"}, {-1, "-1"}, {nan, "NaN"}, {inf, "inf"}, {1e9 + 1, "1000000001"}};
    for (const auto& b : bad)
        EXPECT_EQ(expect_count(Value(b.x), "c").error(),
                  std::string("c: count arguments (segs, levels, n, degree) must be whole numbers >= 0 (got ") +
                      b.shown + ")");
    // Text is not parsed as a number, even when it consists of digits.
    EXPECT_EQ(expect_count(Value(std::string("3")), "c").error(), "c: expected number");
}

TEST(Conversions, VectorsPointsAndScalars) {
    EXPECT_EQ(*expect_vec3(list({1.0, 2.0, 3.0}), "c"), (Vec3{1, 2, 3}));
    EXPECT_EQ(expect_vec3(list({1.0, 2.0}), "c").error(), "c: expected 3-tuple (x, y, z)");
    // A bool inside a tuple is not taken as 0 or 1.
    EXPECT_EQ(expect_vec3(list({1.0, true, 3.0}), "c").error(), "c: expected number");

    // Three bare numbers are read as a single point, whereas a list of tuples gives one point per
    // tuple.
    EXPECT_EQ(expect_points(list({1.0, 2.0, 3.0}), "c")->size(), 1u);
    EXPECT_EQ(expect_points(list({list({1.0, 2.0, 3.0}), list({4.0, 5.0, 6.0})}), "c")->size(), 2u);
    EXPECT_TRUE(expect_points(list({}), "c")->empty());
    // Two bare numbers are taken as a badly sized point, so the error is the tuple one and not the
    // text for a value that is no list.
    EXPECT_EQ(expect_points(list({1.0, 2.0}), "c").error(), "c: expected 3-tuple (x, y, z)");
    EXPECT_EQ(expect_points(Value(5.0), "c").error(), "c: expected (x,y,z) or [(x,y,z), ...]");

    EXPECT_TRUE(*expect_bool(Value(true), "c"));
    EXPECT_FALSE(*expect_bool(Value(0.0), "c"));
    EXPECT_FALSE(*expect_bool(Value(-0.0), "c"));
    EXPECT_TRUE(*expect_bool(Value(0.001), "c"));
    // NaN counts as true because it does not compare equal to zero.
    EXPECT_TRUE(*expect_bool(Value(std::nan("")), "c"));
    EXPECT_EQ(expect_bool(Value(std::string("yes")), "c").error(), "c: expected bool");
    EXPECT_EQ(expect_string(Value(1.0), "c").error(), "c: expected string");
    EXPECT_EQ(expect_mesh(Value(1.0), "c").error(), "c: expected mesh");

    // The result is a whole code point with its case kept; the two-byte "é" comes back as one
    // character. Empty text and non-strings give the fallback instead of an error.
    EXPECT_EQ(first_char_or(Value(std::string("Yes")), U'z'), U'Y');
    EXPECT_EQ(first_char_or(Value(std::string("é")), U'z'), U'é');
    EXPECT_EQ(first_char_or(Value(std::string()), U'z'), U'z');
    EXPECT_EQ(first_char_or(Value(1.0), U'z'), U'z');
}

} // namespace
} // namespace plexa
