/*
 * Checks the text helpers as plain functions from string to string, with literals on both sides.
 * Lengths and limits count code points rather than bytes, and Unicode white space is treated like
 * ASCII white space. Broken UTF-8 is part of the input range: the tests fix which helpers reject
 * it, which replace it and which let it through.
 */
#include <gtest/gtest.h>

#include "util/text.hpp"

namespace zarn {
namespace {

TEST(Text, TruncateChars) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    };
    const Case cases[] = {
        {"a  b\n\tc", 10, "a b c"},
        {"abcd", 3, "abc\u2026"},
        {"abc", 3, "abc"},
        {"\u4f60\u597d\u4e16\u754c", 2, "\u4f60\u597d\u2026"},
        {"   \t\n", 5, ""},
        {"abc", 0, "\u2026"},
        {"\u3000x\u00a0\u00a0y\u2029", 10, "x y"}, // ideographic and no-break spaces are white space
        {"a\u200bb", 10, "a\u200bb"},              // a zero-width space is not
    };
    // Runs of white space shrink to one space before counting, and the ellipsis comes on top of
    // the limit: "abcd" with 3 gives four characters.
    for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.in, c.max), c.out) << c.in;
    // Two ideographs and the ellipsis, three bytes each in UTF-8, make 9.
    EXPECT_EQ(truncate_chars("\u4f60\u597d\u4e16\u754c", 2).size(), 9u);
}

TEST(Text, TrimAndCount) {
    EXPECT_EQ(trim("\u3000 \t\u4e2d\u6587 x\u2003\n"), "\u4e2d\u6587 x");
    EXPECT_EQ(trim_start("\u0085a "), "a ");
    EXPECT_EQ(trim_end(" a\u202f"), " a");
    EXPECT_TRUE(is_blank("\u3000\u2028"));
    EXPECT_FALSE(is_blank("\u200b"));
    EXPECT_EQ(char_count("a\u4e2d\U0001F600"), 3u);
    EXPECT_EQ(take_chars("a\u4e2d\U0001F600b", 3), "a\u4e2d\U0001F600");
    EXPECT_EQ(take_chars("ab", 5), "ab");
}

TEST(Text, Utf8Validity) {
    EXPECT_TRUE(is_valid_utf8("plain \u4e2d \U0010FFFF"));
    const std::string bad[] = {"\xC0\xAF",         "\xE0\x80\xAF", "\xED\xA0\x80",
                               "\xF4\x90\x80\x80", "\xE4\xB8",     "\xFF"};
    for (const auto& b : bad) EXPECT_FALSE(is_valid_utf8(b)) << testing::PrintToString(b);
    // The literal is split because "\xFFb" would read as one hex escape. The cut sequence of two
    // bytes yields one replacement character, not two.
    EXPECT_EQ(to_valid_utf8("a\xFF"
                            "b\xE4\xB8"),
              "a\uFFFDb\uFFFD");
    EXPECT_EQ(to_valid_utf8("\xE4\xB8\xAD"), "\u4e2d");
}

TEST(Text, TemplatesAndLetters) {
    // Values fill the slots from the left; a slot without a value stays as "{}".
    EXPECT_EQ(fill_template("{}：{} ({})", {"a", "b"}), "a：b ({})");
    EXPECT_EQ(fill_template("no slot", {"a"}), "no slot");
    auto counts = count_letters("Hi 你好，world\u4e00\u9fff\u3400");
    // Two letters of "Hi" and five of "world".
    EXPECT_EQ(counts.ascii_letters, 7u);
    EXPECT_EQ(counts.cjk_ideographs, 4u); // U+3400 lies outside the unified block
    EXPECT_TRUE(contains_cjk_ideograph("abc \u4e00"));
    EXPECT_FALSE(contains_cjk_ideograph("abc \u3400 \xff"));
}

TEST(Text, LowerCaseAndQuotes) {
    const struct {
        const char* text;
        const char* lower;
    } cases[] = {
        {"SOS Lamp", "sos lamp"},
        {"\u212a", "k"},                              // the Kelvin sign lowers to an ASCII letter
        {"\u0416\u00c9\u03a3", "\u0436\u00e9\u03c3"}, // Cyrillic, Latin-1, Greek
        {"\uff33\u4e00", "\uff53\u4e00"},             // full-width letters; ideographs stay
        {"A\xff"
         "B",
         "a\xff"
         "b"}, // invalid bytes kept as they are
    };
    for (const auto& c : cases) EXPECT_EQ(to_lower_unicode(c.text), c.lower) << c.text;
    EXPECT_EQ(trim_quotes("  \"'desk lamp'\"\n"), "desk lamp");
    EXPECT_EQ(trim_quotes("'\"x\"'"), "\"x\""); // the double quotes come off first, outside only
    EXPECT_EQ(trim_quotes("\"\"''"), "");
}

} // namespace
} // namespace zarn
