// Statements: assignments, bare expressions and macro definitions.
#include <cmath>

#include "plexa-core/scene.hpp"
#include "plexa-lang/interpreter.hpp"
#include "plexa-core/message.hpp"

namespace plexa {

namespace {

using Status = plexa::expected<void, std::string>;

std::string line_text(std::uint64_t line) { return std::to_string(line); }

// Commits a mesh as a part; the commit's own error text ends the run unchanged.
plexa::expected<MeshHandle, std::string> commit_mesh(Scene& scene, const std::string& name, const MeshHandle& mesh) {
    // A copy is committed, since the handle may also be held by a variable or another part.
    auto stats = commit_part(scene, name, clone_mesh(*mesh));
    if (!stats) return plexa::unexpected(stats.error().text());
    // Returns the handle stored in the scene rather than the one passed in, so that a variable
    // bound to it refers to the committed part.
    return scene.parts.at(name);
}

// Expects the cursor on a name followed by '=', which run_pipe has checked. The right side is
// evaluated before anything is bound, so "a = a + 1" reads the old value and a failing expression
// leaves the name as it was.
Status run_assignment(PipeInterpreter& in) {
    const std::string name(in.advance().text);
    in.advance();  // '='
    auto value = eval_expr(in);
    if (!value) return plexa::unexpected(std::move(value.error()));
    // Names starting with an underscore live only among the variables: they add neither a part nor
    // a scalar to the scene.
    const bool local = name.starts_with('_');
    if (value->is_mesh() && !local) {
        auto committed = commit_mesh(in.scene, name, value->mesh());
        if (!committed) return plexa::unexpected(std::move(committed.error()));
        in.variables.insert_or_assign(name, Value(std::move(*committed)));
        return {};
    }
    // Non-finite numbers are kept out of the scene's scalars but still become variables on the
    // next line.
    if (value->is_num() && !local && std::isfinite(value->num())) in.scene.scalars.insert_or_assign(name, value->num());
    in.variables.insert_or_assign(name, std::move(*value));
    return {};
}

// Values other than a mesh are dropped; the expression is still evaluated, so its errors end the
// run.
Status run_expression(PipeInterpreter& in) {
    auto value = eval_expr(in);
    if (!value) return plexa::unexpected(std::move(value.error()));
    // A bare mesh becomes the part "result" only in a scene without parts.
    if (value->is_mesh() && in.scene.parts.empty()) {
        // No variable is set, yet later statements can use the name "result", because name lookup
        // also searches the scene's parts.
        auto committed = commit_mesh(in.scene, "result", value->mesh());
        if (!committed) return plexa::unexpected(std::move(committed.error()));
    }
    return {};
}

// The run of a default expression: up to the first ',' or ')' outside brackets opened in it.
std::size_t default_end(const PipeInterpreter& in, std::size_t from) {
    // In "a=(1, 2), b=3" the first comma lies inside a parenthesis and is passed over; the run
    // ends at the comma before b. The returned index is that of the stopping token, so the range
    // excludes it.
    int parens = 0, brackets = 0;
    std::size_t i = from;
    for (; i < in.tokens.size(); ++i) {
        const TokenKind k = in.tokens[i].kind;
        if (k == TokenKind::Eof) break;
        if ((k == TokenKind::Comma || k == TokenKind::RParen) && parens == 0 && brackets == 0) break;
        if (k == TokenKind::LParen) ++parens;
        else if (k == TokenKind::RParen) parens = parens > 0 ? parens - 1 : 0;
        else if (k == TokenKind::LBracket) ++brackets;
        else if (k == TokenKind::RBracket) brackets = brackets > 0 ? brackets - 1 : 0;
    }
    return i;
}

// Handles "def name(a, b=expr) = body". Defaults and body are only recorded as token ranges, not
// evaluated, and the macro is registered as the last step, so a rejected definition leaves no
// trace among the macros.
Status define_macro_statement(PipeInterpreter& in) {
    const std::uint64_t def_line = in.advance().line;
    const Token& name_tok = in.advance();
    if (name_tok.kind != TokenKind::Ident)
        return plexa::unexpected(fill_message("line {}: expected macro name after 'def', got {}", {line_text(def_line), describe_token(name_tok)}));
    const std::string name(name_tok.text);
    if (is_reserved_name(name))
        return plexa::unexpected(fill_message("line {}: cannot redefine built-in '{}'", {line_text(def_line), name}));
    if (auto r = in.expect_token(TokenKind::LParen); !r) return r;

    MacroDef def;
    // A comma before ')' is accepted, since the loop tests for the closing parenthesis again after
    // each comma. Reaching Eof leaves the loop too and is then reported by expect_token.
    while (in.peek().kind != TokenKind::RParen && in.peek().kind != TokenKind::Eof) {
        const std::uint64_t line = in.peek().line;
        const Token& p = in.advance();
        if (p.kind != TokenKind::Ident)
            return plexa::unexpected(fill_message("line {}: expected parameter name in macro '{}', got {}",
                                                  {line_text(line), name, describe_token(p)}));
        for (const MacroParam& q : def.params)
            if (q.name == p.text)
                return plexa::unexpected(fill_message("line {}: duplicate parameter '{}' in macro '{}'",
                                                      {line_text(line), p.text, name}));
        MacroParam param;
        param.name = p.text;
        if (in.peek().kind == TokenKind::Eq) {
            in.advance();
            // The range is half open, and the cursor jumps over it without evaluating the
            // expression.
            param.default_start = in.cursor;
            param.default_end = default_end(in, in.cursor);
            // Catches "a=," and "a=)", where the run stops on its first token.
            if (param.default_end == param.default_start)
                return plexa::unexpected(fill_message("line {}: missing default expression for parameter '{}' in macro '{}'",
                                                      {line_text(line), param.name, name}));
            param.has_default = true;
            in.cursor = param.default_end;
        } else if (!def.params.empty() && def.params.back().has_default) {
            // Looking at the last parameter is enough: once one has a default, each later one
            // without a default is refused here, so defaults always form the tail of the list.
            return plexa::unexpected(fill_message("line {}: non-default parameter '{}' follows default parameter in macro '{}'",
                                                  {line_text(line), param.name, name}));
        }
        def.params.push_back(std::move(param));
        if (in.peek().kind != TokenKind::Comma) break;
        in.advance();
    }
    if (auto r = in.expect_token(TokenKind::RParen); !r) return r;
    if (auto r = in.expect_token(TokenKind::Eq); !r) return r;

    // The body is the rest of the line. Delimiters are checked now, so that an unbalanced body is
    // reported at its definition and not at a later call.
    def.body_start = in.cursor;
    int parens = 0, brackets = 0;
    std::size_t i = in.cursor;
    // There is no test against the list size: the loop relies on a Newline or Eof token closing
    // the list.
    for (; in.tokens[i].kind != TokenKind::Newline && in.tokens[i].kind != TokenKind::Eof; ++i) {
        const Token& t = in.tokens[i];
        if (t.kind == TokenKind::LParen) {
            ++parens;
        } else if (t.kind == TokenKind::LBracket) {
            ++brackets;
        } else if (t.kind == TokenKind::RParen) {
            if (parens == 0)
                return plexa::unexpected(fill_message("line {}: unmatched ')' in macro '{}'", {line_text(t.line), name}));
            --parens;
        } else if (t.kind == TokenKind::RBracket) {
            if (brackets == 0)
                return plexa::unexpected(fill_message("line {}: unmatched ']' in macro '{}'", {line_text(t.line), name}));
            --brackets;
        }
    }
    if (parens != 0 || brackets != 0)
        return plexa::unexpected(fill_message("line {}: unclosed delimiter in macro '{}'", {line_text(def_line), name}));
    if (i == def.body_start)
        return plexa::unexpected(fill_message("line {}: macro '{}' requires a body expression after '='",
                                              {line_text(def_line), name}));
    def.body_end = i;
    // Leaves the cursor on the Newline or Eof, where run_pipe picks up again.
    in.cursor = i;
    in.define_macro(name, std::move(def));
    return {};
}

} // namespace

// Runs statements until Eof or the first error. What earlier statements did to the scene and the
// variables is not rolled back here.
plexa::expected<void, std::string> run_pipe(PipeInterpreter& in) {
    for (;;) {
        while (in.peek().kind == TokenKind::Newline) in.advance();
        const Token& first = in.peek();
        if (first.kind == TokenKind::Eof) return {};
        ++in.statement_count;
        // Zero means no limit. The check comes before the statement runs, so with a limit of 2 the
        // third statement fails without any effect. Blank lines are not counted.
        const std::uint64_t limit = in.scene.max_statements;
        if (limit != 0 && in.statement_count > limit)
            return plexa::unexpected(fill_message("script exceeds maximum statement limit ({})", {std::to_string(limit)}));
        const bool ident = first.kind == TokenKind::Ident;
        // Looking one token ahead keeps "def = 3" an ordinary assignment to a variable called def;
        // only a def without '=' behind it opens a macro.
        const bool eq_next = in.peek(1).kind == TokenKind::Eq;
        Status r;
        if (ident && first.text == "def" && !eq_next) r = define_macro_statement(in);
        else if (ident && eq_next) r = run_assignment(in);
        else r = run_expression(in);
        if (!r) return r;
    }
}

} // namespace plexa
