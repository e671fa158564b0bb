/*
 * Turns script text into a flat token list in one left-to-right pass and words tokens for error
 * messages and debug output. The scanner keeps a position, a line counter and a bracket depth; the
 * depth decides whether a line feed ends a statement or is mere spacing. The literal readers leave
 * their message in a shared error field and return false, and the main loop then hands that
 * message on. The first error ends the scan, and a successful scan ends with an Eof token.
 */
#include <algorithm>
#include <cstdio>

#include "plexa-core/format.hpp"
#include "plexa-core/parse_number.hpp"
#include "plexa-core/message.hpp"
#include "plexa-lang/token.hpp"

namespace plexa {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }

// The UTF-8 sequence of the character starting at i (one replacement character for a byte
// that starts no valid sequence), for the unexpected-character message.
std::string character_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The leading bits give the length: 0xC3 >> 5 is 0x6, so two bytes, while a stray continuation
    // byte such as 0x80 matches no pattern and gives 0.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end of the text is replaced as well, which keeps the loop below
    // within s.
    if (len == 0 || i + len > s.size()) return "\xEF\xBF\xBD";
    for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return "\xEF\xBF\xBD";
    return std::string(s.substr(i, len));
}

class Lexer {
public:
    // About one token per three bytes in real scripts; reserving avoids copying the list.
    explicit Lexer(std::string_view src) : s_(src) { tokens_.reserve(std::min<std::size_t>(src.size() / 3 + 2, 1u << 20)); }

    plexa::expected<std::vector<Token>, std::string> run() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            switch (c) {
            case ' ': case '\t': case '\r': ++i_; break;
            case '\n': line_break(); break;
            case '#': skip_comment(); break;
            case '\\':
                // Joins two lines: no Newline token is made, but the line still counts. The line
                // feed must follow the backslash directly; even a space between them makes the
                // backslash an unexpected character.
                if (i_ + 1 < s_.size() && s_[i_ + 1] == '\n') {
                    i_ += 2;
                    ++line_;
                    break;
                }
                return unexpected_char();
            case '"': case '\'':
                if (!string_literal(c)) return plexa::unexpected(error_);
                break;
            // While the depth is not zero, line_break() only counts lines, so a call or list can
            // span several of them.
            case '(': push(TokenKind::LParen); ++depth_; ++i_; break;
            case '[': push(TokenKind::LBracket); ++depth_; ++i_; break;
            case ')': push(TokenKind::RParen); --depth_; ++i_; break;
            case ']': push(TokenKind::RBracket); --depth_; ++i_; break;
            case ',': push(TokenKind::Comma); ++i_; break;
            case '=': push(TokenKind::Eq); ++i_; break;
            case '|': push(TokenKind::Pipe); ++i_; break;
            case '+': push(TokenKind::Plus); ++i_; break;
            case '-': push(TokenKind::Minus); ++i_; break;
            case '*': push(TokenKind::Star); ++i_; break;
            case '/': push(TokenKind::Slash); ++i_; break;
            // Unlike a line feed, a semicolon gives a Newline token even inside brackets or before
            // a '|', and it carries its own line.
            case ';': push(TokenKind::Newline); ++i_; break;
            default:
                // A dot starts a number only when a digit follows, so .5 is a number and a lone
                // dot is an unexpected character.
                if (is_digit(c) || (c == '.' && i_ + 1 < s_.size() && is_digit(s_[i_ + 1]))) {
                    if (!number_literal()) return plexa::unexpected(error_);
                } else if (is_ident_start(c)) {
                    const std::size_t start = i_;
                    while (i_ < s_.size() && is_ident_char(s_[i_])) ++i_;
                    push(TokenKind::Ident).text = s_.substr(start, i_ - start);
                } else {
                    return unexpected_char();
                }
            }
        }
        push(TokenKind::Eof);
        // Moves the list out of the lexer, so run() serves one scan per object; lex_pipe() makes a
        // new Lexer for each source.
        return std::move(tokens_);
    }

private:
    // Callers fill in text or number through the returned reference at once, because the next push
    // may reallocate the list and leave it dangling.
    Token& push(TokenKind kind) {
        Token& t = tokens_.emplace_back();
        t.kind = kind;
        t.line = line_;
        return t;
    }

    void skip_comment() {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
    }

    // A significant line break gives one Newline token carrying the line of the next
    // significant character, unless that character is '|' (the chain goes on).
    void line_break() {
        ++i_;
        ++line_;
        if (depth_ != 0) return;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\n') {
                ++line_;
                ++i_;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++i_;
            } else if (c == '#') {
                skip_comment();
            } else {
                break;
            }
        }
        // The '|' itself is left for the main loop. At the end of the text this test fails, so a
        // trailing line feed still gives a Newline before Eof.
        if (i_ < s_.size() && s_[i_] == '|') return;
        push(TokenKind::Newline);
    }

    // No escapes; line feeds inside are content but still count as lines for later tokens.
    bool string_literal(char quote) {
        const std::uint64_t open_line = line_;
        const std::size_t start = ++i_;
        // Counted apart from line_ so that the Str token and the unterminated error both carry the
        // line of the opening quote.
        std::uint64_t inner_lines = 0;
        while (i_ < s_.size() && s_[i_] != quote) {
            if (s_[i_] == '\n') ++inner_lines;
            ++i_;
        }
        if (i_ >= s_.size()) {
            error_ = fill_message("line {}: unterminated string literal", {std::to_string(open_line)});
            return false;
        }
        push(TokenKind::Str).text = s_.substr(start, i_ - start);
        ++i_;
        line_ += inner_lines;
        return true;
    }

    bool number_literal() {
        const std::size_t start = i_;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (is_digit(c) || c == '.' || c == 'e' || c == 'E') {
                // Takes digits, dots and exponent letters in any order, so 1.2.3 is one run and
                // parse_f64() judges it as a whole.
                ++i_;
            } else if ((c == '+' || c == '-') && i_ > start && (s_[i_ - 1] == 'e' || s_[i_ - 1] == 'E')) {
                ++i_;
            } else {
                break;
            }
        }
        const std::string_view run = s_.substr(start, i_ - start);
        // Most literals are short whole numbers: exact without the general parser.
        if (run.size() <= 15 && std::all_of(run.begin(), run.end(), is_digit)) {
            // At most 15 digits stay below 2^53, so neither the integer sum nor the conversion to
            // double loses anything; "120" builds up as 1, 12, 120.
            std::int64_t v = 0;
            for (const char c : run) v = v * 10 + (c - '0');
            push(TokenKind::Num).number = static_cast<double>(v);
            return true;
        }
        auto value = parse_f64(run);
        if (!value) {
            error_ = fill_message("line {}: invalid number '{}'", {std::to_string(line_), run});
            return false;
        }
        push(TokenKind::Num).number = *value;
        return true;
    }

    plexa::unexpected<std::string> unexpected_char() const {
        return plexa::unexpected(fill_message("line {}: unexpected character '{}'",
                                              {std::to_string(line_), character_at(s_, i_)}));
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::uint64_t line_ = 1;
    // Brackets opened minus brackets closed, with round and square ones counted together.
    std::int32_t depth_ = 0;
    std::vector<Token> tokens_;
    // Set by string_literal() and number_literal() just before they return false.
    std::string error_;
};

void append_debug_string(std::string& out, std::string_view s) {
    out += '"';
    for (const char ch : s) {
        // Where plain char is signed, bytes from 0x80 up would be negative and pass the c < 0x20
        // test below; as unsigned they are copied unchanged, which keeps UTF-8 text whole.
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[12];
                std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

} // namespace

plexa::expected<std::vector<Token>, std::string> lex_pipe(std::string_view source) {
    return Lexer(source).run();
}

std::string describe_kind(TokenKind kind) {
    switch (kind) {
    case TokenKind::Ident: return "identifier";
    case TokenKind::Num: return "number";
    case TokenKind::Str: return "string";
    case TokenKind::LParen: return "'('";
    case TokenKind::RParen: return "')'";
    case TokenKind::LBracket: return "'['";
    case TokenKind::RBracket: return "']'";
    case TokenKind::Comma: return "','";
    case TokenKind::Eq: return "'='";
    case TokenKind::Pipe: return "'|'";
    case TokenKind::Plus: return "'+'";
    case TokenKind::Minus: return "'-'";
    case TokenKind::Star: return "'*'";
    case TokenKind::Slash: return "'/'";
    case TokenKind::Newline: return "end of line";
    case TokenKind::Eof: return "end of input";
    }
    // Reached only for a value outside the enumerators; with no default label, a compiler can warn
    // when a new kind lacks its wording.
    return {};
}

std::string describe_token(const Token& token) {
    switch (token.kind) {
    case TokenKind::Ident: return fill_message("identifier '{}'", {token.text});
    case TokenKind::Num: return "number '" + format_plain(token.number) + "'";
    case TokenKind::Str: return fill_message("string \"{}\"", {token.text});
    // Kinds without content of their own read the same as in describe_kind(), so both halves of an
    // "expected, got" message match in style.
    default: return describe_kind(token.kind);
    }
}

std::string token_debug_text(const Token& token) {
    // Indexed by the numeric value of the kind, so the order here must follow the TokenKind
    // enumerators, and a new kind needs an entry at the same place.
    static constexpr std::string_view names[] = {
        "Ident", "Num", "Str", "LParen", "RParen", "LBracket", "RBracket", "Comma",
        "Eq", "Pipe", "Plus", "Minus", "Star", "Slash", "Newline", "Eof",
    };
    std::string out(names[static_cast<std::size_t>(token.kind)]);
    if (token.kind == TokenKind::Num) {
        out += '(';
        out += format_debug(token.number);
        out += ')';
    } else if (token.kind == TokenKind::Ident || token.kind == TokenKind::Str) {
        out += '(';
        append_debug_string(out, token.text);
        out += ')';
    }
    return out;
}

} // namespace plexa
