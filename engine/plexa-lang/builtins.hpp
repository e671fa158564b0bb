#pragma once
// Builtin call dispatch: every `name(args)` of a script reaches call_builtin, which resolves the
// name (a macro, one of the 46 builtin names, one of the 39 operation names used as a function,
// otherwise an unknown function), checks the builtin's keywords and positional limit, and runs
// the handler registered for the name.
//
// Adding builtins (in your own file):
//     static plexa::expected<Value, std::string> builtin_box(BuiltinCall& call) {
//         auto sx = call.number_arg(0, {"sx", "x", "w", "width"}, std::nullopt);
//         if (!sx) return plexa::unexpected(sx.error());
//         ...  // call.source_id was issued before the arguments were read
//         return Value::from_mesh(std::move(mesh));
//     }
//     void register_primitive_builtins() {
//         register_builtin("box", builtin_box, BuiltinKind::BuildsMesh);
//     }
// and add `register_primitive_builtins();` to install_builtin_groups() in builtin_groups.cpp.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plexa-core/result.hpp"
#include "plexa-lang/arguments.hpp"
#include "plexa-lang/call_tables.hpp"
#include "plexa-lang/value.hpp"

namespace plexa {

struct Scene;
struct PipeInterpreter;

// Where a non-number argument may come from, tried in the order written:
// {ArgSource::pos(0), ArgSource::kw("name"), ArgSource::kw("tag")}.
struct ArgSource {
    std::string_view keyword;  // empty for a position
    std::size_t position = 0;
    static ArgSource kw(std::string_view k) { return {k, 0}; }
    static ArgSource pos(std::size_t i) { return {{}, i}; }
};

struct BuiltinCall {
    PipeInterpreter& interp;
    Scene& scene;
    std::string_view name;  // as written (aliases keep their own name)
    std::uint64_t line;
    std::string ctx;        // "line {}: {}()"
    ValueList positional;
    KeywordArgs keywords;
    std::int32_t source_id = 0;  // issued for BuiltinKind::BuildsMesh before the handler runs

    // A number from the first alias present, else positional `index`, else the default, else
    // "{ctx}: missing argument '{first alias}' (pos {index})". Not a Num: "{ctx}: expected number".
    plexa::expected<double, std::string> number_arg(std::size_t index, std::initializer_list<std::string_view> aliases,
                                                    std::optional<double> fallback) const;
    // The first present source of the chain, or nullptr.
    const Value* first_of(std::initializer_list<ArgSource> chain) const;
    const Value* keyword(std::string_view name) const;
    const Value* position(std::size_t index) const;
    // "{ctx}: {text}" for templates whose only placeholder is the context; "{ctx}: {error}".
    std::string fail(std::string_view tmpl) const;
    std::string wrap(std::string_view error) const;
};

using BuiltinHandler = plexa::expected<Value, std::string> (*)(BuiltinCall& call);

enum class BuiltinKind : std::uint8_t { Plain, BuildsMesh };

// Registers the handler of one builtin name (register every alias).
void register_builtin(std::string_view name, BuiltinHandler handler, BuiltinKind kind = BuiltinKind::Plain);

struct BuiltinRegistration {
    BuiltinHandler handler = nullptr;
    BuiltinKind kind = BuiltinKind::Plain;
};
// Runs every group's registration once (call_builtin does it on first use).
void ensure_builtins_installed();
BuiltinRegistration builtin_registration(std::string_view name);

plexa::expected<Value, std::string> call_builtin(PipeInterpreter& interp, std::string_view name, CallArgs args,
                                                 std::uint64_t line);

// Argument routines shared by the builtins.
using Point2 = std::array<double, 2>;
plexa::expected<std::vector<Point2>, std::string> pair_list_arg(const Value& v, std::string_view ctx);
plexa::expected<std::vector<double>, std::string> number_list_arg(const Value& v, std::string_view ctx);
// A finite number, or "{name}: non-finite numeric result ({x})" with the bare builtin name.
plexa::expected<Value, std::string> finite_result(double x, std::string_view builtin_name);
// Appends "{family}: segs={count} clamped to {c} (supported range {low}..={high})" when the count
// lies outside low..high.
void warn_segs_clamp(Scene& scene, std::string_view family, std::uint64_t count, std::uint64_t low,
                     std::uint64_t high);

} // namespace plexa
