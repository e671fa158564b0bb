// The Plexa-Pipe lexer: token kinds, lines, significant line breaks and its three errors.
#include <gtest/gtest.h>

#include "plexa-lang/token.hpp"

namespace plexa {
namespace {

// Tokens as "Debug@line" joined by blanks, or "ERR <text>".
std::string lexed(std::string_view src) {
    auto r = lex_pipe(src);
    if (!r) return "ERR " + r.error();
    std::string out;
    for (const Token& t : *r) {
        if (!out.empty()) out += ' ';
        out += token_debug_text(t) + "@" + std::to_string(t.line);
    }
    return out;
}

struct LexCase {
    const char* src;
    const char* tokens;
};

TEST(PipeLexer, TokenStreams) {
    const LexCase cases[] = {
        {"", "Eof@1"},
        {"   # only a comment", "Eof@1"},
        {"\n\n\n", "Newline@4 Eof@4"},
        {"# a\n\n# b\n", "Newline@4 Eof@4"},
        {"a = box(1)", "Ident(\"a\")@1 Eq@1 Ident(\"box\")@1 LParen@1 Num(1.0)@1 RParen@1 Eof@1"},
        // A line that starts with '|' continues the chain, also after blank and comment lines.
        {"m\n  | flat()", "Ident(\"m\")@1 Pipe@2 Ident(\"flat\")@2 LParen@2 RParen@2 Eof@2"},
        {"m\n\n# c\n | flat()", "Ident(\"m\")@1 Pipe@4 Ident(\"flat\")@4 LParen@4 RParen@4 Eof@4"},
        // A bar at the end of a line does not continue it.
        {"m |\nflat()", "Ident(\"m\")@1 Pipe@1 Newline@2 Ident(\"flat\")@2 LParen@2 RParen@2 Eof@2"},
        // No Newline inside brackets, but lines still count.
        {"f(1,\n2)\nx", "Ident(\"f\")@1 LParen@1 Num(1.0)@1 Comma@1 Num(2.0)@2 RParen@2 Newline@3 Ident(\"x\")@3 Eof@3"},
        {"x = 1; y = 2", "Ident(\"x\")@1 Eq@1 Num(1.0)@1 Newline@1 Ident(\"y\")@1 Eq@1 Num(2.0)@1 Eof@1"},
        {";;", "Newline@1 Newline@1 Eof@1"},
        {"(;)", "LParen@1 Newline@1 RParen@1 Eof@1"},
        {"a \\\nb", "Ident(\"a\")@1 Ident(\"b\")@2 Eof@2"},
        {"'say \"hi\"' \"it's\"", "Str(\"say \\\"hi\\\"\")@1 Str(\"it's\")@1 Eof@1"},
        {"'a\\nb#c'", "Str(\"a\\\\nb#c\")@1 Eof@1"},
        // Lines inside a multi-line string count for the tokens after it.
        {"'a\nb' x", "Str(\"a\\nb\")@1 Ident(\"x\")@2 Eof@2"},
        {".5 5. 1.e3 1e-3 1E+2", "Num(0.5)@1 Num(5.0)@1 Num(1000.0)@1 Num(0.001)@1 Num(100.0)@1 Eof@1"},
        {"1-3", "Num(1.0)@1 Minus@1 Num(3.0)@1 Eof@1"},
        {"-5", "Minus@1 Num(5.0)@1 Eof@1"},
        {"2x", "Num(2.0)@1 Ident(\"x\")@1 Eof@1"},
        {"1e400 1e-400", "Num(inf)@1 Num(0.0)@1 Eof@1"},
        {"1e16 0.00001", "Num(1e16)@1 Num(1e-5)@1 Eof@1"},
        {"é' 'x", "ERR line 1: unexpected character 'é'"},
        {"'é'", "Str(\"é\")@1 Eof@1"},
        {")]", "RParen@1 RBracket@1 Eof@1"},
        {"+-*/,=|", "Plus@1 Minus@1 Star@1 Slash@1 Comma@1 Eq@1 Pipe@1 Eof@1"},
        {"a_1 _b", "Ident(\"a_1\")@1 Ident(\"_b\")@1 Eof@1"},
        // After a stray ')' the depth is negative: line breaks stay insignificant until it is back.
        {")\nx", "RParen@1 Ident(\"x\")@2 Eof@2"},
        {"x\r\ny", "Ident(\"x\")@1 Newline@2 Ident(\"y\")@2 Eof@2"},
    };
    for (const LexCase& c : cases) EXPECT_EQ(lexed(c.src), c.tokens) << "source: " << c.src;
}

TEST(PipeLexer, Errors) {
    const LexCase cases[] = {
        {"$", "ERR line 1: unexpected character '$'"},
        {"a\n.x", "ERR line 2: unexpected character '.'"},
        {"a \\\r\nb", "ERR line 1: unexpected character '\\'"},
        {"a \\", "ERR line 1: unexpected character '\\'"},
        {"{", "ERR line 1: unexpected character '{'"},
        {"x\n\n'abc", "ERR line 3: unterminated string literal"},
        {"1.2.3", "ERR line 1: invalid number '1.2.3'"},
        {"1e", "ERR line 1: invalid number '1e'"},
        {"2each", "ERR line 1: invalid number '2e'"},
        {"1..2", "ERR line 1: invalid number '1..2'"},
        {"\xff", "ERR line 1: unexpected character '\xEF\xBF\xBD'"},
    };
    for (const LexCase& c : cases) EXPECT_EQ(lexed(c.src), c.tokens) << "source: " << c.src;
}

TEST(PipeLexer, DescribeTexts) {
    auto first = [](std::string_view src) { return describe_token(lex_pipe(src)->front()); };
    EXPECT_EQ(first("box"), "identifier 'box'");
    EXPECT_EQ(first("2"), "number '2'");
    EXPECT_EQ(first("0.25"), "number '0.25'");
    EXPECT_EQ(first("1e21"), "number '1000000000000000000000'");
    EXPECT_EQ(first("'top'"), "string \"top\"");
    EXPECT_EQ(first("|"), "'|'");
    EXPECT_EQ(first(";"), "end of line");
    EXPECT_EQ(first(""), "end of input");
    EXPECT_EQ(describe_kind(TokenKind::RParen), "')'");
}

} // namespace
} // namespace plexa
