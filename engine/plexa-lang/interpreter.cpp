/*
 * Sets up a run over a token list and a scene, and supplies the token check, the macro table
 * update, the variable refill and the reserved-name test.
 */
#include "plexa-lang/interpreter.hpp"

#include "plexa-core/scene.hpp"
#include "plexa-lang/call_tables.hpp"
#include "plexa-core/message.hpp"

namespace plexa {

PipeInterpreter::PipeInterpreter(std::vector<Token> toks, Scene& s) : tokens(std::move(toks)), scene(s) {
    // peek() falls back on tokens.back() and advance() indexes tokens[cursor], so the list must
    // hold at least one token.
    if (tokens.empty() || tokens.back().kind != TokenKind::Eof) tokens.push_back(Token{});
    reset_variables_from_scalars();
}

plexa::expected<void, std::string> PipeInterpreter::expect_token(TokenKind kind) {
    // On a mismatch the cursor stays where it is, on the token that the error describes.
    const Token& t = peek();
    if (t.kind == kind) {
        advance();
        return {};
    }
    return plexa::unexpected(fill_message("line {}: expected {}, got {}",
                                          {std::to_string(t.line), describe_kind(kind), describe_token(t)}));
}

// Defining a name again replaces its earlier parameters and body range.
void PipeInterpreter::define_macro(std::string name, MacroDef def) { macros.insert_or_assign(std::move(name), std::move(def)); }

void PipeInterpreter::reset_variables_from_scalars() {
    variables.clear();
    for (const auto& [name, value] : scene.scalars) variables.emplace(name, Value(value));
}

bool is_reserved_name(std::string_view name) {
    static constexpr std::string_view words[] = {"in", "pi", "PI", "def", "for", "true", "True", "range", "false", "False"};
    for (std::string_view w : words)
        if (w == name) return true;
    return find_builtin(name) != nullptr || find_op(name) != nullptr;
}

} // namespace plexa
