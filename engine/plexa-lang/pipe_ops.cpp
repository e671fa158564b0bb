/*
 * Keeps a table of handlers parallel to op_specs, so a spec's position there is also its handler's
 * slot. The groups fill the table once, on the first call that needs it installed, and
 * apply_pipe_op then goes from name to spec to slot to handler. Arguments reach the handler
 * unconverted inside an OpCall, whose helpers look them up and put the call's context before error
 * texts.
 */
#include "plexa-lang/pipe_ops.hpp"

#include <array>
#include <mutex>

#include "plexa-core/scene.hpp"
#include "plexa-core/message.hpp"

namespace plexa {

void install_pipe_op_groups();  // pipe_op_groups.cpp

namespace {

// One handler slot per entry of op_specs; synonyms get the same handler.
std::array<OpHandler, 39>& op_handlers() {
    // Value-initialised, so a slot that no group registered holds nullptr, which apply_pipe_op
    // reports as not available.
    static std::array<OpHandler, 39> handlers{};
    return handlers;
}

} // namespace

void ensure_pipe_ops_installed() {
    static std::once_flag once;
    std::call_once(once, install_pipe_op_groups);
}

// Doesn't install the groups itself: until ensure_pipe_ops_installed() has run, known names give
// nullptr too.
OpHandler pipe_op_handler(std::string_view name) {
    const OpSpec* spec = find_op(name);
    return spec ? op_handlers()[static_cast<std::size_t>(spec - op_specs)] : nullptr;
}

void register_pipe_op(std::string_view operation, OpHandler handler) {
    // Doesn't stop at the first match, because synonyms are separate entries with the same
    // operation. An operation without an entry is ignored, and a later registration replaces an
    // earlier one.
    for (std::size_t i = 0; i < 39; ++i)
        if (op_specs[i].operation == operation) op_handlers()[i] = handler;
}

const Value* OpCall::arg(std::optional<std::size_t> index, std::initializer_list<std::string_view> names) const {
    if (const Value* v = find_keyword(keywords, names)) return v;
    if (index && *index < positional.size()) return &positional[*index];
    return nullptr;
}

const Value* OpCall::arg_positional_first(std::size_t index, std::initializer_list<std::string_view> names) const {
    if (index < positional.size()) return &positional[index];
    // With index 1 and one positional argument the result is nullptr, even if the keyword was
    // given.
    if (positional.empty()) return find_keyword(keywords, names);
    return nullptr;
}

std::string OpCall::fail(std::string_view tmpl) const { return fill_message(tmpl, {ctx}); }
std::string OpCall::wrap(std::string_view error) const { return fill_message("{}: {}", {ctx, error}); }

plexa::expected<Mesh, std::string> OpCall::wrapped(plexa::expected<Mesh, std::string> result) const {
    if (!result) return plexa::unexpected(wrap(result.error()));
    return result;
}

plexa::expected<Mesh, std::string> apply_pipe_op(Scene& scene, Mesh target, std::string_view name,
                                                 ValueList positional, KeywordArgs keywords,
                                                 std::uint64_t line) {
    ensure_pipe_ops_installed();
    std::string ctx = fill_message("line {}: | {}()", {std::to_string(line), name});
    const OpSpec* spec = find_op(name);
    if (spec) {
        if (auto r = check_keywords(keywords, spec->keywords, ctx); !r) return plexa::unexpected(std::move(r.error()));
        if (auto r = check_positional_limit(positional.size(), true, spec->positional_limit, spec->keywords, ctx); !r)
            return plexa::unexpected(std::move(r.error()));
    }
    // Drawn after the argument checks, so a call they reject takes no id, while an unknown name
    // does.
    const std::int32_t source_id = next_source_id(scene);
    if (!spec)
        return plexa::unexpected(
            fill_message("{}: unknown pipeline op '{}'{}", {ctx, name, suggest_name(name, op_names())}));
    const OpHandler handler = op_handlers()[static_cast<std::size_t>(spec - op_specs)];
    if (!handler)
        return plexa::unexpected(fill_message("{}: '{}' is not available in this build", {ctx, name}));
    OpCall call{scene, *spec, name, line, std::move(ctx), std::move(target), std::move(positional),
                std::move(keywords), source_id};
    return handler(call);
}

} // namespace plexa
