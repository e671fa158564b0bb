/*
 * Resolves a script call in a fixed order of macro, builtin, then operation name, so a macro hides
 * a builtin of the same name and a builtin hides an operation. Handlers sit in one process-wide
 * table, indexed by the builtin's offset in builtin_specs and filled once before call_builtin
 * first reads it. Keywords and positional count are checked before the BuiltinCall exists; the
 * handler then pulls its arguments through that object's lookups. Errors come back as expected
 * values, never as a partly built result.
 */
#include "plexa-lang/builtins.hpp"

#include <cmath>
#include <mutex>

#include "plexa-core/format.hpp"
#include "plexa-core/scene.hpp"
#include "plexa-lang/interpreter.hpp"
#include "plexa-core/message.hpp"
#include "plexa-lang/pipe_ops.hpp"

namespace plexa {

void install_builtin_groups();  // builtin_groups.cpp

namespace {

// A function-local static is built on first use, so registration does not depend on initialisation
// order between files. Callers index it without a bounds check, so its size must cover every entry
// of builtin_specs.
std::array<BuiltinRegistration, 46>& builtin_slots() {
    static std::array<BuiltinRegistration, 46> slots{};
    return slots;
}

// `name(target, rest...)` for an operation name: `target | name(rest...)`.
plexa::expected<Value, std::string> call_op_as_function(Scene& scene, std::string_view name, CallArgs args,
                                                        std::uint64_t line, std::string_view ctx) {
    if (args.positional.empty())
        return plexa::unexpected(fill_message("{}: requires target mesh as first argument (or use `mesh | {}(...)`)", {ctx, name}));
    if (!args.positional.front().is_mesh()) return plexa::unexpected(fill_message("{}: expected mesh", {ctx}));
    // Other values may share this mesh through its handle, so the operation changes a private
    // copy.
    Mesh target = clone_mesh(*args.positional.front().mesh());
    // begin() + 1 relies on the empty case having returned above. Positional [mesh, 2, 5] leaves
    // [2, 5], so the operation numbers its arguments as in the pipe form.
    ValueList rest(std::make_move_iterator(args.positional.begin() + 1), std::make_move_iterator(args.positional.end()));
    auto mesh = apply_pipe_op(scene, std::move(target), name, std::move(rest), std::move(args.keywords), line);
    if (!mesh) return plexa::unexpected(std::move(mesh.error()));
    return Value::from_mesh(std::move(*mesh));
}

} // namespace

void ensure_builtins_installed() {
    // A registration function must not call back into this one: entering call_once again on the
    // same flag from inside it deadlocks.
    static std::once_flag once;
    std::call_once(once, install_builtin_groups);
}

// An unknown name and a known name without a handler both give a null handler. Nothing is
// installed here, so ensure_builtins_installed has to run first.
BuiltinRegistration builtin_registration(std::string_view name) {
    const BuiltinSpec* spec = find_builtin(name);
    return spec ? builtin_slots()[static_cast<std::size_t>(spec - builtin_specs)] : BuiltinRegistration{};
}

// A name absent from the builtin table is ignored, and registering a name again replaces its
// earlier handler.
void register_builtin(std::string_view name, BuiltinHandler handler, BuiltinKind kind) {
    if (const BuiltinSpec* spec = find_builtin(name))
        builtin_slots()[static_cast<std::size_t>(spec - builtin_specs)] = {handler, kind};
}

plexa::expected<Value, std::string> call_builtin(PipeInterpreter& interp, std::string_view name, CallArgs args,
                                                 std::uint64_t line) {
    // Macros are only defined by statements, never during a call, so the reference stays valid.
    if (auto it = interp.macros.find(name); it != interp.macros.end())
        return invoke_macro(interp, it->second, name, std::move(args), line);
    ensure_builtins_installed();
    std::string ctx = fill_message("line {}: {}()", {std::to_string(line), name});
    if (const BuiltinSpec* spec = find_builtin(name)) {
        if (auto r = check_keywords(args.keywords, spec->keywords, ctx); !r) return plexa::unexpected(std::move(r.error()));
        if (auto r = check_positional_limit(args.positional.size(), true, spec->positional_limit, spec->keywords, ctx); !r)
            return plexa::unexpected(std::move(r.error()));
        const BuiltinRegistration slot = builtin_slots()[static_cast<std::size_t>(spec - builtin_specs)];
        // The table of names and the registrations are separate, so a name can pass the checks
        // above and still have no handler.
        if (!slot.handler)
            return plexa::unexpected(fill_message("{}: '{}' is not available in this build", {ctx, name}));
        // Moves ctx and args away, so later lines of this branch must read them from call. The
        // operation branch below still finds them intact, because it runs only when no spec was
        // found.
        BuiltinCall call{interp, interp.scene, name, line, std::move(ctx), std::move(args.positional),
                         std::move(args.keywords)};
        // Issued only after the checks: an unknown keyword uses up no id, but a handler that later
        // fails on its arguments does.
        if (slot.kind == BuiltinKind::BuildsMesh) call.source_id = next_source_id(interp.scene);
        return slot.handler(call);
    }
    if (find_op(name)) return call_op_as_function(interp.scene, name, std::move(args), line, ctx);
    return plexa::unexpected(
        fill_message("{}: unknown function '{}'{}", {ctx, name, suggest_name(name, function_names())}));
}

const Value* BuiltinCall::keyword(std::string_view k) const {
    auto it = keywords.find(k);
    return it == keywords.end() ? nullptr : &it->second;
}

const Value* BuiltinCall::position(std::size_t index) const {
    return index < positional.size() ? &positional[index] : nullptr;
}

const Value* BuiltinCall::first_of(std::initializer_list<ArgSource> chain) const {
    // An empty keyword marks a positional source. The returned pointer refers into this call's own
    // lists, so it lasts only while they are unchanged.
    for (const ArgSource& s : chain)
        if (const Value* v = s.keyword.empty() ? position(s.position) : keyword(s.keyword)) return v;
    return nullptr;
}

plexa::expected<double, std::string> BuiltinCall::number_arg(std::size_t index,
                                                             std::initializer_list<std::string_view> aliases,
                                                             std::optional<double> fallback) const {
    // The keyword wins when both forms are given: with aliases sx and x at index 0, box(5, sx=3)
    // reads 3.
    const Value* v = find_keyword(keywords, aliases);
    if (!v) v = position(index);
    if (!v) {
        // Only an absent argument takes the fallback; one that is present with the wrong type is
        // an error.
        if (fallback) return *fallback;
        const std::string_view first = aliases.size() ? *aliases.begin() : std::string_view();
        return plexa::unexpected(fill_message("{}: missing argument '{}' (pos {})", {ctx, first, std::to_string(index)}));
    }
    return expect_number(*v, ctx);
}

std::string BuiltinCall::fail(std::string_view tmpl) const { return fill_message(tmpl, {ctx}); }
std::string BuiltinCall::wrap(std::string_view error) const { return fill_message("{}: {}", {ctx, error}); }

// An empty list gives an empty result. [[0, 1], [2, 3]] gives two points, while [[0, 1, 2]] fails
// with the pair text and a non-numeric member with expect_number's own error.
plexa::expected<std::vector<Point2>, std::string> pair_list_arg(const Value& v, std::string_view ctx) {
    const std::string bad = fill_message("{}: expected list of (a, b) pairs", {ctx});
    if (!v.is_list()) return plexa::unexpected(bad);
    std::vector<Point2> out;
    out.reserve(v.list().size());
    for (const Value& item : v.list()) {
        if (!item.is_list() || item.list().size() != 2) return plexa::unexpected(bad);
        Point2 p;
        for (std::size_t k = 0; k < 2; ++k) {
            auto x = expect_number(item.list()[k], ctx);
            if (!x) return plexa::unexpected(std::move(x.error()));
            p[k] = *x;
        }
        out.push_back(p);
    }
    return out;
}

// An empty list succeeds, so any rule about the length is left to the caller.
plexa::expected<std::vector<double>, std::string> number_list_arg(const Value& v, std::string_view ctx) {
    if (!v.is_list()) return plexa::unexpected(fill_message("{}: weights must be list of numbers", {ctx}));
    std::vector<double> out;
    out.reserve(v.list().size());
    for (const Value& item : v.list()) {
        auto x = expect_number(item, ctx);
        if (!x) return plexa::unexpected(std::move(x.error()));
        out.push_back(*x);
    }
    return out;
}

plexa::expected<Value, std::string> finite_result(double x, std::string_view builtin_name) {
    if (!std::isfinite(x))
        return plexa::unexpected(fill_message("{}: non-finite numeric result ({})", {builtin_name, format_plain(x)}));
    return Value(x);
}

// Only reports; the caller's count is not changed. Both ends are inclusive: for 4..=128, a count
// of 128 adds nothing and 200 adds a warning naming 128.
void warn_segs_clamp(Scene& scene, std::string_view family, std::uint64_t count, std::uint64_t low,
                     std::uint64_t high) {
    if (count >= low && count <= high) return;
    const std::uint64_t clamped = count < low ? low : high;
    scene.warnings.push_back(fill_message("{}: {}={} clamped to {} (supported range {}..={})",
                                          {family, "segs", std::to_string(count), std::to_string(clamped),
                                           std::to_string(low), std::to_string(high)}));
}

} // namespace plexa
