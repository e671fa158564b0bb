#pragma once
// Pipe operation dispatch: `mesh | name(args)` and `name(mesh, args)` both end in
// apply_pipe_op, which checks the call against the operation's keyword list and positional
// limit, issues the call's source id and hands the call to the operation registered for the
// name (synonyms share the first name's handler).
//
// Adding an operation (in your own file):
//     static plexa::expected<Mesh, std::string> op_move(OpCall& call) { ... return std::move(call.target); }
//     void register_transform_ops() { register_pipe_op("move", op_move); ... }
// and add `register_transform_ops();` to install_pipe_op_groups() in pipe_op_groups.cpp.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"
#include "plexa-lang/arguments.hpp"
#include "plexa-lang/call_tables.hpp"
#include "plexa-lang/value.hpp"

namespace plexa {

struct Scene;

struct OpCall {
    Scene& scene;
    const OpSpec& spec;
    std::string_view name;  // as written
    std::uint64_t line;
    std::string ctx;        // "line {}: | {}()"
    Mesh target;            // the call's own copy; change it and return it
    ValueList positional;   // the target excluded
    KeywordArgs keywords;
    std::int32_t source_id;

    // Binding rule: the first of `keywords` present, else the positional argument at `index`
    // (when given and present), else nullptr (use the default or report the missing text).
    const Value* arg(std::optional<std::size_t> index, std::initializer_list<std::string_view> keywords) const;
    // The reversed rule for the `on` base, the `mirror` axis and the boolean operand: the
    // positional argument first, the keyword only when there is no positional argument at all.
    const Value* arg_positional_first(std::size_t index, std::initializer_list<std::string_view> keywords) const;
    // "{ctx}: {text}" for a template whose only placeholder is the context ("{}: missing axis").
    std::string fail(std::string_view tmpl) const;
    // "{ctx}: {error}" for an error text returned by a called operation.
    std::string wrap(std::string_view error) const;
    // A called operation's result, its error text put behind the context.
    plexa::expected<Mesh, std::string> wrapped(plexa::expected<Mesh, std::string> result) const;
};

// The argument converted by `convert` (an expect_* function), or `fallback` when it is absent.
template <class T, class Convert>
plexa::expected<T, std::string> convert_or(const OpCall& call, const Value* v, T fallback, Convert convert) {
    if (!v) return fallback;
    return convert(*v, call.ctx);
}

using OpHandler = plexa::expected<Mesh, std::string> (*)(OpCall& call);

// Registers the handler of an operation by its first name (the `operation` of OpSpec).
void register_pipe_op(std::string_view operation, OpHandler handler);
// Runs every group's registration once (apply_pipe_op does it on first use).
void ensure_pipe_ops_installed();
// The handler of an operation name (synonyms included), or nullptr.
OpHandler pipe_op_handler(std::string_view name);

plexa::expected<Mesh, std::string> apply_pipe_op(Scene& scene, Mesh target, std::string_view name,
                                                 ValueList positional, KeywordArgs keywords,
                                                 std::uint64_t line);

} // namespace plexa
