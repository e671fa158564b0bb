#pragma once
// The tokens of a Plexa-Pipe script and the lexer that makes them. Line breaks are tokens only
// where they end a statement: inside brackets, after a backslash and before a line that starts
// with '|' they are skipped, so calls and pipe chains can span lines.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plexa-core/result.hpp"

namespace plexa {

enum class TokenKind : std::uint8_t {
    Ident, Num, Str, LParen, RParen, LBracket, RBracket, Comma, Eq, Pipe,
    Plus, Minus, Star, Slash, Newline, Eof,
};

// Ident and Str tokens refer into the source text, which must outlive the tokens.
struct Token {
    TokenKind kind = TokenKind::Eof;
    std::uint64_t line = 1;
    double number = 0.0;    // Num
    std::string_view text;  // Ident name, Str content
};

// Always ends in exactly one Eof token. Errors: unterminated string, unexpected character,
// invalid number, each with its line.
plexa::expected<std::vector<Token>, std::string> lex_pipe(std::string_view source);

// "identifier 'box'", "number '2'", "string \"top\"", "')'", "end of line", ...
std::string describe_token(const Token& token);
// The describe text of a kind without payload (for "expected ')'").
std::string describe_kind(TokenKind kind);
// Ident("box"), Num(2.0), Str("top"), RParen, ...
std::string token_debug_text(const Token& token);

} // namespace plexa
