#pragma once
// The state of one Plexa-Pipe run, shared by the statement executor, the expression evaluator,
// the builtin dispatch and the macro calls. Expressions are evaluated straight from the token
// list (no syntax tree): comprehension elements, macro defaults and bodies are token ranges that
// are evaluated again at every use by moving the cursor.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "plexa-core/result.hpp"
#include "plexa-lang/token.hpp"
#include "plexa-lang/value.hpp"

namespace plexa {

struct Scene;

// Limits of one run.
inline constexpr std::size_t kMaxExprDepth = 128;
inline constexpr std::int64_t kMaxRangeCount = 512;
inline constexpr std::size_t kMaxComprehensionIterations = 8192;
inline constexpr std::size_t kMaxMacroDepth = 16;
inline constexpr std::size_t kMaxMacroCalls = 2048;

struct MacroParam {
    bool has_default = false;
    std::size_t default_start = 0;
    std::size_t default_end = 0;
    std::string name;
};

struct MacroDef {
    std::vector<MacroParam> params;
    std::size_t body_start = 0;  // the body is tokens[body_start, body_end)
    std::size_t body_end = 0;
};

// FNV-1a: script names are short, and this is cheaper than the library's hash for them.
// The maps are never iterated where order would show, so the hash only affects speed.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const {
        std::uint64_t h = 14695981039346656037ull;
        for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};
template <class T>
using NameMap = std::unordered_map<std::string, T, StringHash, std::equal_to<>>;

struct PipeInterpreter {
    std::vector<Token> tokens;  // ends in Eof
    Scene& scene;
    NameMap<Value> variables;
    NameMap<MacroDef> macros;
    std::size_t cursor = 0;
    std::size_t expr_depth = 0;
    std::size_t statement_count = 0;
    std::size_t comprehension_iterations = 0;
    std::size_t macro_depth = 0;
    std::size_t macro_calls = 0;
    // Map nodes of macro parameters that had no earlier binding, reused by later calls.
    std::vector<NameMap<Value>::node_type> spare_variable_nodes;

    // Variables start as the scene's scalars.
    PipeInterpreter(std::vector<Token> tokens, Scene& scene);

    const Token& peek(std::size_t ahead = 0) const {
        const std::size_t i = cursor + ahead;
        return i < tokens.size() ? tokens[i] : tokens.back();
    }
    // The token at the cursor; the cursor moves on unless it is on the final Eof.
    const Token& advance() {
        const Token& t = tokens[cursor];
        if (cursor + 1 < tokens.size()) ++cursor;
        return t;
    }
    // Advances past a token of that kind, or "line {}: expected {}, got {}".
    plexa::expected<void, std::string> expect_token(TokenKind kind);
    void define_macro(std::string name, MacroDef def);
    // Empties the variables and refills them from the scene's scalars (start of a run,
    // rollback, undo).
    void reset_variables_from_scalars();
};

// Runs every statement from the cursor to Eof.
plexa::expected<void, std::string> run_pipe(PipeInterpreter& interp);

// The expression grammar, lowest precedence first.
plexa::expected<Value, std::string> eval_expr(PipeInterpreter& interp);
plexa::expected<Value, std::string> eval_term(PipeInterpreter& interp);
plexa::expected<Value, std::string> eval_unary(PipeInterpreter& interp);
plexa::expected<Value, std::string> eval_atom(PipeInterpreter& interp);
// From '(' to the matching ')'.
plexa::expected<CallArgs, std::string> parse_call_args(PipeInterpreter& interp);
plexa::expected<std::int64_t, std::string> check_range_args(double x, std::string_view ctx);

// A call whose name is a defined macro (reached from call_builtin).
plexa::expected<Value, std::string> invoke_macro(PipeInterpreter& interp, const MacroDef& def,
                                                 std::string_view name, CallArgs args, std::uint64_t line);

// Names that no macro may take: the builtin and operation names and the keywords of the dialect.
bool is_reserved_name(std::string_view name);

} // namespace plexa
