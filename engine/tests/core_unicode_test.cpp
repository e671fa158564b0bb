// UTF-8 checks, White_Space trimming and splitting, and lower-casing.
#include <gtest/gtest.h>

#include "plexa-core/unicode.hpp"

namespace plexa {
namespace {

TEST(Unicode, ValidatesUtf8) {
    EXPECT_TRUE(is_valid_utf8("plain — ünïcode 字"));
    EXPECT_FALSE(is_valid_utf8("\xff"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
    EXPECT_FALSE(is_valid_utf8("\xE2\x80"));      // cut short
    // Decoding goes on after a bad byte: 0xff becomes one U+FFFD and the é behind it is still read
    // whole.
    EXPECT_EQ(decode_utf8("a\xffé"), (std::vector<char32_t>{U'a', U'\uFFFD', U'é'}));
}

TEST(Unicode, TrimsWhiteSpaceProperty) {
    EXPECT_EQ(trim_unicode_white_space(" \t Scene \n"), "Scene");
    // These blanks take two or three bytes each in UTF-8, so trimming has to work on whole
    // characters.
    EXPECT_EQ(trim_unicode_white_space("\u3000uv\u00A0\u2003"), "uv");
    EXPECT_EQ(trim_unicode_white_space("a b"), "a b");
    EXPECT_EQ(trim_unicode_white_space("   "), "");
    EXPECT_EQ(trim_unicode_white_space("\u200Bx"), "\u200Bx");  // zero width space is no White_Space
}

TEST(Unicode, SplitsAtWhiteSpaceRuns) {
    using Words = std::vector<std::string_view>;
    // Outer blanks and runs of blanks give no empty words. The words are views, so the text they
    // point into must outlive them.
    EXPECT_EQ(split_unicode_white_space("  box\t a \u30001\u00A0\u2003 2\r"), (Words{"box", "a", "1", "2"}));
    EXPECT_EQ(split_unicode_white_space(" \n\u3000 "), Words{});
    EXPECT_EQ(split_unicode_white_space("字\u200Bx é"), (Words{"字\u200Bx", "é"}));
    EXPECT_EQ(split_unicode_white_space("a\xff b"), (Words{"a\xff", "b"}));  // a stray byte is no blank
}

TEST(Unicode, LowerCases) {
    EXPECT_EQ(to_lower_unicode("UVS"), "uvs");
    EXPECT_EQ(to_lower_unicode("ÉΣΑ Ǆ Ω"), "éσα ǆ ω");
    // One character may become two: U+0130 turns into i and a combining dot, three bytes instead
    // of two, so the result can be longer than the input.
    EXPECT_EQ(to_lower_unicode("İ"), "i\u0307");
    EXPECT_EQ(to_lower_unicode("ＡＢ"), "ａｂ");
    EXPECT_EQ(to_lower_unicode("Ā"), "ā");
    EXPECT_EQ(to_lower_unicode("ā"), "ā");
}

} // namespace
} // namespace plexa
