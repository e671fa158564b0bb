// Expressions, evaluated as they are parsed from the token list.
#include <cmath>

#include "plexa-core/format.hpp"
#include "plexa-core/scene.hpp"
#include "plexa-lang/builtins.hpp"
#include "plexa-lang/interpreter.hpp"
#include "plexa-core/message.hpp"
#include "plexa-lang/pipe_ops.hpp"

namespace plexa {

namespace {

using Result = plexa::expected<Value, std::string>;

std::string line_text(std::uint64_t line) { return std::to_string(line); }

// Counts one nesting level for as long as it lives.
class DepthGuard {
public:
    // Counts before the check, so a caller constructs the guard first and then asks exceeded(); a
    // depth equal to kMaxExprDepth is still allowed. The destructor gives the level back on every
    // return path, errors included.
    explicit DepthGuard(PipeInterpreter& in) : in_(in) { ++in_.expr_depth; }
    ~DepthGuard() {
        if (in_.expr_depth > 0) --in_.expr_depth;
    }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool exceeded() const { return in_.expr_depth > kMaxExprDepth; }
    plexa::unexpected<std::string> error() const {
        return plexa::unexpected(fill_message("line {}: expression nesting exceeds limit ({})",
                                              {line_text(in_.peek().line), std::to_string(kMaxExprDepth)}));
    }

private:
    PipeInterpreter& in_;
};

// left = left (op) right: both operands must be numbers and the result finite; on failure left
// holds the error. Works in place so that the hot path moves no values.
void arithmetic(TokenKind op, Result& left, const Value& b) {
    // Refers to the value inside left, so it is gone once left takes an error; that is why both
    // failure branches return at once.
    const Value& a = *left;
    if (!a.is_num() || !b.is_num()) {
        left = plexa::unexpected(fill_message("{}: expected number", {"arithmetic"}));
        return;
    }
    double r = 0.0;
    switch (op) {
    case TokenKind::Plus: r = a.num() + b.num(); break;
    case TokenKind::Minus: r = a.num() - b.num(); break;
    case TokenKind::Star: r = a.num() * b.num(); break;
    // Division: the callers pass only the four operators. A zero divisor needs no test of its own,
    // because 1/0 gives infinity and 0/0 gives NaN, and both are refused below.
    default: r = a.num() / b.num(); break;
    }
    if (!std::isfinite(r)) {
        left = plexa::unexpected(fill_message("{}: non-finite numeric result ({})", {"arithmetic", format_plain(r)}));
        return;
    }
    left->data = r;
}

// Words that may be written without quotes. They evaluate to their own text, but only when no
// variable or part has that name.
constexpr std::string_view bare_words[] = {
    "x", "y", "z", "rim", "all", "top", "min", "mid", "max", "back", "left", "side", "sharp", "front",
    "right", "sides", "bottom", "center", "top_rim", "vertical", "boundary", "outer_rim", "horizontal",
    "bottom_rim",
};

// Lookup order is constants, variables, scene parts, bare words. Constants come first, so
// assigning to "pi" does not change what "pi" reads as.
Result name_value(PipeInterpreter& in, const Token& t) {
    const std::string_view name = t.text;
    const char c = name.empty() ? '\0' : name[0];
    // A cheap filter that spares most names the six comparisons. A new constant with another first
    // letter must be added here as well, or it is never reached.
    if (c == 'p' || c == 'P' || c == 't' || c == 'T' || c == 'f' || c == 'F') {
        if (name == "pi" || name == "PI") return Value(3.141592653589793);
        if (name == "true" || name == "True") return Value(true);
        if (name == "false" || name == "False") return Value(false);
    }
    if (auto it = in.variables.find(name); it != in.variables.end()) return it->second;
    if (auto it = in.scene.parts.find(std::string(name)); it != in.scene.parts.end()) return Value(it->second);
    // Last in the order, so a loop variable named x hides the word "x" while it is bound.
    for (std::string_view w : bare_words)
        if (w == name) return Value(std::string(name));
    return plexa::unexpected(fill_message("line {}: unknown identifier '{}'", {line_text(t.line), name}));
}

// Called with '(' already consumed. "()" is an empty list, "(a)" is just a, "(a,)" is a list of
// one and "(a, b)" a list of two.
Result paren_or_tuple(PipeInterpreter& in) {
    if (in.peek().kind == TokenKind::RParen) {
        in.advance();
        return Value(ValueList{});
    }
    auto first = eval_expr(in);
    if (!first) return first;
    if (in.peek().kind != TokenKind::Comma) {
        if (auto r = in.expect_token(TokenKind::RParen); !r) return plexa::unexpected(std::move(r.error()));
        return first;
    }
    ValueList items;
    items.push_back(std::move(*first));
    while (in.peek().kind == TokenKind::Comma) {
        in.advance();
        // Lets a trailing comma end the tuple.
        if (in.peek().kind == TokenKind::RParen) break;
        auto v = eval_expr(in);
        if (!v) return v;
        items.push_back(std::move(*v));
    }
    if (auto r = in.expect_token(TokenKind::RParen); !r) return plexa::unexpected(std::move(r.error()));
    return Value(std::move(items));
}

// Called with '[' already consumed. A trailing comma is accepted, and running into Eof is reported
// as a missing ']'.
Result list_literal(PipeInterpreter& in) {
    ValueList items;
    while (in.peek().kind != TokenKind::RBracket && in.peek().kind != TokenKind::Eof) {
        auto v = eval_expr(in);
        if (!v) return v;
        items.push_back(std::move(*v));
        if (in.peek().kind != TokenKind::Comma) break;
        in.advance();
    }
    if (auto r = in.expect_token(TokenKind::RBracket); !r) return plexa::unexpected(std::move(r.error()));
    return Value(std::move(items));
}

// Puts a name's earlier binding back when it goes out of scope.
class BindingRestore {
public:
    // Has to be constructed before the name is rebound, since it copies the binding found at that
    // moment.
    BindingRestore(PipeInterpreter& in, std::string name) : in_(in), name_(std::move(name)) {
        if (auto it = in_.variables.find(name_); it != in_.variables.end()) saved_ = it->second;
    }
    // Runs on error returns too. A name that had no binding before is removed, so the loop
    // variable does not leak out of the comprehension.
    ~BindingRestore() {
        if (saved_) in_.variables.insert_or_assign(name_, std::move(*saved_));
        else in_.variables.erase(name_);
    }
    BindingRestore(const BindingRestore&) = delete;
    BindingRestore& operator=(const BindingRestore&) = delete;

private:
    PipeInterpreter& in_;
    std::string name_;
    std::optional<Value> saved_;
};

// [element for name in range(args)]; `for_index` is the position of `for`, the cursor is just
// after '['.
Result list_comprehension(PipeInterpreter& in, std::uint64_t open_line, std::size_t for_index) {
    const std::string ctx = fill_message("line {}: list comprehension", {line_text(open_line)});
    // The element stands before the loop header in the text, so the header is read first and the
    // cursor then jumps back here for each item.
    const std::size_t element_start = in.cursor;
    if (element_start == for_index)
        return plexa::unexpected(fill_message("{}: missing expression before 'for'", {ctx}));
    in.cursor = for_index + 1;
    const Token& var_tok = in.advance();
    if (var_tok.kind != TokenKind::Ident || var_tok.text == "in" || var_tok.text == "for" || var_tok.text == "def")
        return plexa::unexpected(fill_message("{}: expected loop variable name after 'for', got {}", {ctx, describe_token(var_tok)}));
    const std::string var(var_tok.text);
    const Token& in_tok = in.advance();
    if (in_tok.kind != TokenKind::Ident || in_tok.text != "in")
        return plexa::unexpected(fill_message("{}: expected 'in' after '{}', got {}", {ctx, var, describe_token(in_tok)}));
    const Token& range_tok = in.advance();
    if (range_tok.kind != TokenKind::Ident || range_tok.text != "range")
        return plexa::unexpected(fill_message("{}: expected 'range(...)' after 'in', got {}", {ctx, describe_token(range_tok)}));
    // Evaluated once, before the loop variable is bound, so the arguments see an outer variable of
    // the same name.
    auto args = parse_call_args(in);
    if (!args) return plexa::unexpected(std::move(args.error()));
    if (!args->keywords.empty())
        return plexa::unexpected(fill_message("{}: range() accepts positional arguments only", {ctx}));
    const std::size_t n = args->positional.size();
    if (n < 1 || n > 3)
        return plexa::unexpected(fill_message("{}: range() takes 1 to 3 arguments, got {}", {ctx, std::to_string(n)}));
    // Start, stop and step with their defaults. A single argument is the stop and goes to slot 1:
    // range(5) gives 0, 5, 1, while range(2, 8, 3) fills all three slots in order.
    std::int64_t bounds[3] = {0, 0, 1};
    for (std::size_t k = 0; k < n; ++k) {
        const Value& a = args->positional[k];
        if (!a.is_num()) return plexa::unexpected(fill_message("{}: expected number", {ctx}));
        auto b = check_range_args(a.num(), ctx);
        if (!b) return plexa::unexpected(std::move(b.error()));
        bounds[n == 1 ? 1 : k] = *b;
    }
    const std::int64_t start = bounds[0], stop = bounds[1], step = bounds[2];
    if (step == 0) return plexa::unexpected(fill_message("{}: range() step must not be 0", {ctx}));
    if (auto r = in.expect_token(TokenKind::RBracket); !r) return plexa::unexpected(std::move(r.error()));
    // Each pass moves the cursor back, so the position behind ']' is kept for the end.
    const std::size_t after = in.cursor;

    // The span divided by the step, rounded up. range(0, 10, 3) gives (10 + 2) / 3 = 4 items: 0,
    // 3, 6, 9. range(5, 0, -2) gives (5 + 2 - 1) / 2 = 3 items: 5, 3, 1. check_range_args keeps
    // each bound within 1e9, so the 64-bit sums cannot overflow.
    std::int64_t count;
    if (step > 0) count = start >= stop ? 0 : (stop - start + step - 1) / step;
    else count = start <= stop ? 0 : (start - stop - step - 1) / (-step);
    // Checked before memory is reserved for the items.
    if (count > kMaxRangeCount)
        return plexa::unexpected(fill_message("{}: range count ({}) exceeds limit ({})",
                                              {ctx, std::to_string(count), std::to_string(kMaxRangeCount)}));

    ValueList items;
    items.reserve(static_cast<std::size_t>(count));
    {
        // The inner block ends the binding before the function returns its list.
        BindingRestore restore(in, var);
        for (std::int64_t i = 0; i < count; ++i) {
            // The counter belongs to the interpreter, so nested comprehensions add up: 10 outer
            // passes with 10 inner ones each count as 110.
            if (++in.comprehension_iterations > kMaxComprehensionIterations) {
                return plexa::unexpected(fill_message("{}: total list comprehension iterations exceed limit ({})",
                                                      {ctx, std::to_string(kMaxComprehensionIterations)}));
            }
            in.variables.insert_or_assign(var, Value(static_cast<double>(start + step * i)));
            in.cursor = element_start;
            auto v = eval_expr(in);
            if (!v) return v;
            // The element must end exactly at "for"; in "[1 2 for i in range(3)]" evaluation stops
            // at the 2. An empty range never evaluates the element, so this is not checked then.
            if (in.cursor != for_index) {
                const Token& t = in.peek();
                return plexa::unexpected(fill_message("line {}: unexpected {} before 'for' in list comprehension",
                                                      {line_text(t.line), describe_token(t)}));
            }
            items.push_back(std::move(*v));
        }
    }
    in.cursor = after;
    return Value(std::move(items));
}

// After '[': a comprehension when a `for` stands outside any brackets opened after the '['
// before the first such ',' or ']'.
Result list_or_comprehension(PipeInterpreter& in, std::uint64_t open_line) {
    // Only looks ahead and leaves the cursor alone. In "[[i for i in range(3)], 4]" the inner
    // "for" is one bracket deep and ignored, and the comma after it makes the outer list a plain
    // one.
    int parens = 0, brackets = 0;
    for (std::size_t i = in.cursor; i < in.tokens.size(); ++i) {
        const Token& t = in.tokens[i];
        const bool outer = parens == 0 && brackets == 0;
        if (t.kind == TokenKind::Eof) break;
        if (outer && (t.kind == TokenKind::Comma || t.kind == TokenKind::RBracket)) break;
        if (outer && t.kind == TokenKind::Ident && t.text == "for") return list_comprehension(in, open_line, i);
        if (t.kind == TokenKind::LParen) ++parens;
        else if (t.kind == TokenKind::RParen) parens = parens > 0 ? parens - 1 : 0;
        else if (t.kind == TokenKind::LBracket) ++brackets;
        else if (t.kind == TokenKind::RBracket) brackets = brackets > 0 ? brackets - 1 : 0;
    }
    return list_literal(in);
}

} // namespace

namespace {

// The additive level and the pipe chain. Every exit returns `left`, so that the result is
// built in place (the evaluator runs this for every sub-expression).
Result additive_and_pipes(PipeInterpreter& in) {
    // Operators group from the left, so 10 - 2 - 3 is 5. The loops test left first, so an error
    // stops the chain at once.
    Result left = eval_term(in);
    while (left && (in.peek().kind == TokenKind::Plus || in.peek().kind == TokenKind::Minus)) {
        const TokenKind op = in.advance().kind;
        Result right = eval_term(in);
        if (!right) left = std::move(right);
        else arithmetic(op, left, *right);
    }
    // Pipes are taken after all sums, so they bind loosest. Each result becomes the input of the
    // next pipe.
    while (left && in.peek().kind == TokenKind::Pipe) {
        in.advance();
        const Token& op = in.advance();
        if (op.kind != TokenKind::Ident) {
            left = plexa::unexpected(fill_message("line {}: expected op name after '|', got {}",
                                                  {line_text(op.line), token_debug_text(op)}));
            break;
        }
        const std::string_view name = op.text;
        const std::uint64_t line = op.line;
        // The parentheses are required even without arguments. Arguments are evaluated before the
        // left side is tested for being a mesh, so their errors come first. The operation then
        // gets a clone, because a variable or part may share the mesh on the left.
        auto args = parse_call_args(in);
        if (!args) {
            left = plexa::unexpected(std::move(args.error()));
        } else if (!left->is_mesh()) {
            left = plexa::unexpected(fill_message("{}: expected mesh",
                                                  {fill_message("line {}: pipe into '{}'", {line_text(line), name})}));
        } else if (auto mesh = apply_pipe_op(in.scene, clone_mesh(*left->mesh()), name, std::move(args->positional),
                                             std::move(args->keywords), line)) {
            left = Value::from_mesh(std::move(*mesh));
        } else {
            left = plexa::unexpected(std::move(mesh.error()));
        }
    }
    return left;
}

} // namespace

// A lone number, string or name followed by ',', ')', ']' or the end of the statement: what the
// full descent would give, without walking through the term and unary levels.
bool is_simple_atom(const PipeInterpreter& in) {
    const Token& t = in.peek();
    if (t.kind != TokenKind::Num && t.kind != TokenKind::Str && t.kind != TokenKind::Ident) return false;
    // A name followed by '(' is a call and takes the full path, as does any token with an operator
    // behind it.
    switch (in.peek(1).kind) {
    case TokenKind::Comma: case TokenKind::RParen: case TokenKind::RBracket: case TokenKind::Newline:
    case TokenKind::Eof: return true;
    default: return false;
    }
}

Result eval_expr(PipeInterpreter& in) {
    DepthGuard depth(in);
    if (depth.exceeded()) return depth.error();
    // The unary level would add one more to the depth; only take the short way when it fits.
    if (in.expr_depth + 1 <= kMaxExprDepth && is_simple_atom(in)) return eval_atom(in);
    return additive_and_pipes(in);
}

// Multiplication and division, grouped from the left: 8 / 2 * 3 is 12. The operands come from
// eval_unary, so a sign binds tighter than either operator.
Result eval_term(PipeInterpreter& in) {
    Result left = eval_unary(in);
    while (left && (in.peek().kind == TokenKind::Star || in.peek().kind == TokenKind::Slash)) {
        const TokenKind op = in.advance().kind;
        Result right = eval_unary(in);
        if (!right) left = std::move(right);
        else arithmetic(op, left, *right);
    }
    return left;
}

Result eval_unary(PipeInterpreter& in) {
    // Each sign costs one level, so a long run of signs meets the nesting limit instead of
    // exhausting the stack.
    DepthGuard depth(in);
    if (depth.exceeded()) return depth.error();
    if (in.peek().kind == TokenKind::Plus) {
        in.advance();
        // A plus sign checks no type: it passes any value through, whereas minus insists on a
        // number.
        return eval_unary(in);
    }
    if (in.peek().kind == TokenKind::Minus) {
        in.advance();
        auto v = eval_unary(in);
        if (!v) return v;
        if (!v->is_num()) return plexa::unexpected(fill_message("{}: expected number", {"unary '-'"}));
        return Value(-v->num());
    }
    return eval_atom(in);
}

Result eval_atom(PipeInterpreter& in) {
    // Consumes the token first, so the bracket helpers below start just behind their opening
    // bracket.
    const Token& t = in.advance();
    switch (t.kind) {
    case TokenKind::Num: return Value(t.number);
    case TokenKind::Str: return Value(std::string(t.text));
    case TokenKind::Ident: {
        // Only a '(' directly after the name makes it a call; otherwise it is looked up as a
        // value.
        if (in.peek().kind != TokenKind::LParen) return name_value(in, t);
        const std::string_view name = t.text;
        const std::uint64_t line = t.line;
        auto args = parse_call_args(in);
        if (!args) return plexa::unexpected(std::move(args.error()));
        return call_builtin(in, name, std::move(*args), line);
    }
    case TokenKind::LParen: return paren_or_tuple(in);
    case TokenKind::LBracket: return list_or_comprehension(in, t.line);
    default:
        return plexa::unexpected(fill_message("line {}: unexpected token {}", {line_text(t.line), token_debug_text(t)}));
    }
}

plexa::expected<CallArgs, std::string> parse_call_args(PipeInterpreter& in) {
    if (auto r = in.expect_token(TokenKind::LParen); !r) return plexa::unexpected(std::move(r.error()));
    CallArgs args;
    while (in.peek().kind != TokenKind::RParen && in.peek().kind != TokenKind::Eof) {
        // One token of lookahead tells "key=value" from a positional expression that starts with a
        // name.
        if (in.peek().kind == TokenKind::Ident && in.peek(1).kind == TokenKind::Eq) {
            std::string key(in.advance().text);
            in.advance();
            auto v = eval_expr(in);
            if (!v) return plexa::unexpected(std::move(v.error()));
            // A repeated key keeps its last value. Positional arguments may follow keywords, and
            // how the two kinds were interleaved is not recorded.
            args.keywords.insert_or_assign(std::move(key), std::move(*v));
        } else {
            auto v = eval_expr(in);
            if (!v) return plexa::unexpected(std::move(v.error()));
            args.positional.push_back(std::move(*v));
        }
        if (in.peek().kind != TokenKind::Comma) break;
        in.advance();
    }
    if (auto r = in.expect_token(TokenKind::RParen); !r) return plexa::unexpected(std::move(r.error()));
    return args;
}

// Finiteness is tested first and the size before the cast, so the conversion to an integer is
// always in range. 1e9 passes; 2.5 and 1e9 + 1 are refused.
plexa::expected<std::int64_t, std::string> check_range_args(double x, std::string_view ctx) {
    if (!std::isfinite(x) || std::fabs(x) > 1e9 || x != std::trunc(x))
        return plexa::unexpected(fill_message("{}: range bounds/step must be finite whole integers (got {})",
                                              {ctx, format_plain(x)}));
    return static_cast<std::int64_t>(x);
}

} // namespace plexa
