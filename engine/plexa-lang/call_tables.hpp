#pragma once
// The names a Plexa-Pipe call can reach, in the order the unknown-name messages list them:
// the 39 pipe operation names and the 46 builtin function names, each with its positional limit
// and its keyword list (a run of one shared keyword table; order matters for messages and for
// ties in the keyword suggestion).
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace plexa {

using KeywordList = std::span<const std::string_view>;

struct OpSpec {
    std::string_view name;
    std::string_view operation;  // the first name of its synonyms: "cut" for "sub" and "diff"
    std::size_t positional_limit;  // not counting the target mesh
    KeywordList keywords;
};

struct BuiltinSpec {
    std::string_view name;
    std::size_t positional_limit;
    KeywordList keywords;
};

extern const OpSpec op_specs[39];
extern const BuiltinSpec builtin_specs[46];

// Exact, case-sensitive lookups; nullptr for any other name.
const OpSpec* find_op(std::string_view name);
const BuiltinSpec* find_builtin(std::string_view name);

// The keyword list of an operation or builtin name (possibly empty), or none for other names.
std::optional<KeywordList> op_keywords(std::string_view name);
std::optional<KeywordList> builtin_keywords(std::string_view name);

// The candidates of the unknown-name messages: the 39 operation names; the 46 builtin names
// followed by the 39 operation names.
std::span<const std::string_view> op_names();
std::span<const std::string_view> function_names();

} // namespace plexa
