/*
 * Finds operation and builtin specs by scanning their tables for an exact name, and builds the
 * name lists for messages once, on first use. The spans it returns point into that static object,
 * so they stay valid after the call.
 */
#include <algorithm>
#include <array>

#include "plexa-lang/call_tables.hpp"

namespace plexa {

namespace {

template <class Spec, std::size_t N>
const Spec* find_in(const Spec (&specs)[N], std::string_view name) {
    for (const Spec& s : specs)
        if (s.name == name) return &s;
    return nullptr;
}

struct NameLists {
    std::array<std::string_view, 39> ops;
    std::array<std::string_view, 85> functions;
    NameLists() {
        for (std::size_t i = 0; i < 39; ++i) ops[i] = op_specs[i].name;
        for (std::size_t i = 0; i < 46; ++i) functions[i] = builtin_specs[i].name;
        // The 39 operations fill slots 46 to 84 behind the builtins. A table that changes length
        // needs these literal sizes and the offset changed with it.
        std::copy(ops.begin(), ops.end(), functions.begin() + 46);
    }
};

const NameLists& name_lists() {
    static const NameLists lists;
    return lists;
}

} // namespace

const OpSpec* find_op(std::string_view name) { return find_in(op_specs, name); }
const BuiltinSpec* find_builtin(std::string_view name) { return find_in(builtin_specs, name); }

std::optional<KeywordList> op_keywords(std::string_view name) {
    if (const OpSpec* s = find_op(name)) return s->keywords;
    return std::nullopt;
}

std::optional<KeywordList> builtin_keywords(std::string_view name) {
    if (const BuiltinSpec* s = find_builtin(name)) return s->keywords;
    return std::nullopt;
}

std::span<const std::string_view> op_names() { return name_lists().ops; }
std::span<const std::string_view> function_names() { return name_lists().functions; }

} // namespace plexa
