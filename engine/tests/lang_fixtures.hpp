#pragma once
// Helpers for the Plexa-Pipe tests: run scripts and expressions on a scene, show values as text,
// and replace a builtin or pipe operation handler for the length of one test.
#include <string>

#include "core_meshes.hpp"
#include "plexa-core/scene.hpp"
#include "plexa-core/format.hpp"
#include "plexa-lang/builtins.hpp"
#include "plexa-lang/interpreter.hpp"
#include "plexa-lang/pipe_ops.hpp"
#include "plexa-lang/token.hpp"

namespace plexa::test {

// 2.5, true, 'top', [1, 2], mesh(F=6)
inline std::string show(const Value& v) {
    switch (v.kind()) {
    case ValueKind::Num: return format_plain(v.num());
    case ValueKind::Bool: return v.boolean() ? "true" : "false";
    case ValueKind::Str: return "'" + v.str() + "'";
    case ValueKind::Mesh: return "mesh(F=" + std::to_string(v.mesh()->faces.size()) + ")";
    case ValueKind::List: {
        std::string out = "[";
        for (std::size_t i = 0; i < v.list().size(); ++i) out += (i ? ", " : "") + show(v.list()[i]);
        return out + "]";
    }
    }
    return {};
}

// Runs the statements of a script on the scene (no transaction): "" or "ERR <text>".
inline std::string run_on(Scene& scene, std::string_view src) {
    auto tokens = lex_pipe(src);
    if (!tokens) return "ERR " + tokens.error();
    PipeInterpreter in(std::move(*tokens), scene);
    auto r = run_pipe(in);
    return r ? std::string() : "ERR " + r.error();
}

// The value of one expression (which must use all of the text), or "ERR <text>".
inline std::string eval_on(Scene& scene, std::string_view src) {
    auto tokens = lex_pipe(src);
    if (!tokens) return "ERR " + tokens.error();
    PipeInterpreter in(std::move(*tokens), scene);
    auto v = eval_expr(in);
    if (!v) return "ERR " + v.error();
    if (in.peek().kind != TokenKind::Eof) return "LEFT " + describe_token(in.peek());
    return show(*v);
}

// A scene with one part "cube" (the unit cube), for scripts that need a mesh by name.
inline Scene scene_with_cube() {
    Scene s;
    s.parts["cube"] = std::make_shared<const Mesh>(unit_cube());
    return s;
}

inline std::string eval_text(std::string_view src) {
    Scene scene;
    return eval_on(scene, src);
}

// The scene's parts, "a b c"; the scalars, "h=2 w=3".
inline std::string part_list(const Scene& s) {
    std::string out;
    for (const auto& [name, mesh] : s.parts) out += (out.empty() ? "" : " ") + name;
    return out;
}
inline std::string scalar_list(const Scene& s) {
    std::string out;
    for (const auto& [name, x] : s.scalars) out += (out.empty() ? "" : " ") + name + "=" + format_plain(x);
    return out;
}

class ScopedBuiltin {
public:
    ScopedBuiltin(std::string_view name, BuiltinHandler handler, BuiltinKind kind = BuiltinKind::Plain) : name_(name) {
        ensure_builtins_installed();
        saved_ = builtin_registration(name);
        register_builtin(name, handler, kind);
    }
    ~ScopedBuiltin() { register_builtin(name_, saved_.handler, saved_.kind); }
    ScopedBuiltin(const ScopedBuiltin&) = delete;
    ScopedBuiltin& operator=(const ScopedBuiltin&) = delete;

private:
    std::string name_;
    BuiltinRegistration saved_;
};

class ScopedPipeOp {
public:
    ScopedPipeOp(std::string_view operation, OpHandler handler) : operation_(operation) {
        ensure_pipe_ops_installed();
        saved_ = pipe_op_handler(operation);
        register_pipe_op(operation, handler);
    }
    ~ScopedPipeOp() { register_pipe_op(operation_, saved_); }
    ScopedPipeOp(const ScopedPipeOp&) = delete;
    ScopedPipeOp& operator=(const ScopedPipeOp&) = delete;

private:
    std::string operation_;
    OpHandler saved_ = nullptr;
};

// A stand-in mesh builtin: a unit cube of edge `size` (positional 0, default 1) centred at the
// origin, its faces stamped with the call's source id.
inline plexa::expected<Value, std::string> test_cube_builtin(BuiltinCall& call) {
    auto size = call.number_arg(0, {"sx"}, 1.0);
    if (!size) return plexa::unexpected(size.error());
    Mesh m = unit_cube(*size, {-*size / 2, -*size / 2, -*size / 2});
    for (Face& f : m.faces) f.source_id = call.source_id;
    return Value::from_mesh(std::move(m));
}

// A stand-in `move`: positional numbers x, y, z added to every position.
inline plexa::expected<Mesh, std::string> test_move_op(OpCall& call) {
    Vec3 d{0, 0, 0};
    for (std::size_t i = 0; i < 3 && i < call.positional.size(); ++i) {
        auto x = expect_number(call.positional[i], call.ctx);
        if (!x) return plexa::unexpected(x.error());
        d[i] = *x;
    }
    for (Vec3& p : call.target.positions) p += d;
    return std::move(call.target);
}

} // namespace plexa::test
