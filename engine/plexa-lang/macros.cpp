// Macro calls: arguments are bound in the run's one variable map (dynamic scope) and the
// bindings are undone when the call ends, also on error.
#include "plexa-core/small_vector.hpp"
#include "plexa-lang/arguments.hpp"
#include "plexa-lang/interpreter.hpp"
#include "plexa-core/message.hpp"

namespace plexa {

namespace {

// One binding to undo. An empty previous means that the name was unbound before the call, so
// undoing it removes the name.
struct SavedBinding {
    std::string name;
    std::optional<Value> previous;
};

// Restores the cursor, the saved bindings (last first) and the depth of one macro call.
class MacroFrame {
public:
    MacroFrame(PipeInterpreter& in, std::size_t params) : in_(in), cursor_(in.cursor) {
        ++in_.macro_depth;
        // Four bindings fit in the inline storage of saved_; only longer parameter lists reserve
        // up front.
        if (params > 4) saved_.reserve(params);
    }
    ~MacroFrame() {
        // Last first matters if one name is bound twice: with x at 1 and then bound to 2 and 3,
        // the undo sets 2 and then 1, the value from before the call.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->previous) {
                in_.variables.insert_or_assign(it->name, std::move(*it->previous));
            } else if (auto node = in_.variables.extract(it->name)) {
                // Keep the map node for the next call's binding instead of freeing it.
                node.mapped() = Value();
                in_.spare_variable_nodes.push_back(std::move(node));
            }
        }
        // Evaluating defaults and the body moved the shared cursor to their token ranges; the
        // caller goes on from where it stood.
        in_.cursor = cursor_;
        if (in_.macro_depth > 0) --in_.macro_depth;
    }
    MacroFrame(const MacroFrame&) = delete;
    MacroFrame& operator=(const MacroFrame&) = delete;

    void bind(const std::string& name, Value value) {
        // The record is made before the map changes, and it starts out as "was unbound"; only the
        // branch that finds an old value fills in previous.
        SavedBinding& s = saved_.emplace_back(SavedBinding{name, std::nullopt});
        if (auto it = in_.variables.find(name); it != in_.variables.end()) {
            s.previous = std::move(it->second);
            it->second = std::move(value);
        } else if (!in_.spare_variable_nodes.empty()) {
            auto node = std::move(in_.spare_variable_nodes.back());
            in_.spare_variable_nodes.pop_back();
            // The key of an extracted node may be changed, so no new map node is allocated. The
            // find() above showed that the name is absent, so the insert takes the node.
            node.key() = name;
            node.mapped() = std::move(value);
            in_.variables.insert(std::move(node));
        } else {
            in_.variables.emplace(name, std::move(value));
        }
    }

private:
    PipeInterpreter& in_;
    std::size_t cursor_;
    SmallVector<SavedBinding, 4> saved_;
};

// Evaluates tokens[start, end) as one expression.
plexa::expected<Value, std::string> eval_range(PipeInterpreter& in, std::size_t start, std::size_t end,
                                               std::string_view tmpl, std::string_view name) {
    // The cursor is not put back here; the MacroFrame of the calling invoke_macro() does that on
    // success and on error.
    in.cursor = start;
    auto v = eval_expr(in);
    if (!v) return v;
    // The expression must end exactly at the end of the range. If it stops early, the leftover
    // token is the one reported.
    if (in.cursor != end) {
        const Token& t = in.peek();
        return plexa::unexpected(fill_message(tmpl, {std::to_string(t.line), describe_token(t), name}));
    }
    return v;
}

} // namespace

// Checks the limits and the arguments before touching any variable, then binds the parameters and
// evaluates the body's tokens as one expression.
plexa::expected<Value, std::string> invoke_macro(PipeInterpreter& in, const MacroDef& def, std::string_view name,
                                                 CallArgs args, std::uint64_t line) {
    // The context is only needed for messages: made when one is reported.
    auto ctx = [&] { return fill_message("line {}: {}()", {std::to_string(line), name}); };
    // With 16 calls active the depth is 16 and a further nested call is refused; at 15 one more
    // may still start.
    if (in.macro_depth > kMaxMacroDepth - 1)
        return plexa::unexpected(fill_message("{}: macro call depth exceeds limit ({})", {ctx(), std::to_string(kMaxMacroDepth)}));
    // This total does not go down when a call ends, so it bounds the work of many short calls that
    // the depth limit lets through.
    if (++in.macro_calls > kMaxMacroCalls)
        return plexa::unexpected(fill_message("{}: total macro calls exceed limit ({})", {ctx(), std::to_string(kMaxMacroCalls)}));
    const std::size_t given = args.positional.size();
    if (given > def.params.size()) {
        // The count is already known to be too large; the check is called for its error text.
        auto r = check_positional_limit(given, true, def.params.size(), {}, ctx());
        return plexa::unexpected(std::move(r.error()));
    }
    if (!args.keywords.empty()) {
        std::vector<std::string_view> names;
        names.reserve(def.params.size());
        for (const MacroParam& p : def.params) names.push_back(p.name);
        if (auto r = check_keywords(args.keywords, names, ctx()); !r) return plexa::unexpected(std::move(r.error()));
        // The first given parameters are filled by position, so a keyword naming one of them would
        // be a second value for it.
        for (std::size_t i = 0; i < given; ++i)
            if (args.keywords.contains(def.params[i].name))
                return plexa::unexpected(fill_message("{}: parameter '{}' passed both positionally and by keyword",
                                                      {ctx(), def.params[i].name}));
    }

    // Must exist before the first bind: a return from inside the loop then undoes the parameters
    // bound so far.
    MacroFrame frame(in, def.params.size());
    // Parameters are bound in declared order, so a default is evaluated with the earlier ones in
    // place: with parameters a and b = a * 2, passing 3 gives b the value 6.
    for (std::size_t i = 0; i < def.params.size(); ++i) {
        const MacroParam& p = def.params[i];
        if (i < given) {
            frame.bind(p.name, std::move(args.positional[i]));
        } else if (auto it = args.keywords.find(p.name); it != args.keywords.end()) {
            frame.bind(p.name, std::move(it->second));
        } else if (p.has_default) {
            auto v = eval_range(in, p.default_start, p.default_end,
                                "line {}: unexpected {} in default value for parameter '{}'", p.name);
            if (!v) return v;
            frame.bind(p.name, std::move(*v));
        } else {
            return plexa::unexpected(fill_message("{}: missing required argument '{}'", {ctx(), p.name}));
        }
    }
    // The result is built before frame is destroyed, so the body still sees the parameters and the
    // caller gets its old bindings back afterwards.
    return eval_range(in, def.body_start, def.body_end, "line {}: unexpected {} in body of macro '{}'", name);
}

} // namespace plexa
