#pragma once
// Small shared pieces of the builtin handlers: early return on an error result, and whole-number
// arguments read through number_arg and expect_count.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "plexa-lang/builtins.hpp"

// Declares `var` from an expected-valued `expr` and returns its error from the handler.
#define PLEXA_TRY(var, expr)                                                                                 \
    auto var = (expr);                                                                                       \
    if (!var) return plexa::unexpected(std::move(var).error())

namespace plexa {

// number_arg(index, aliases, fallback), then expect_count with the call context.
plexa::expected<std::uint64_t, std::string> count_arg(const BuiltinCall& call, std::size_t index,
                                                      std::initializer_list<std::string_view> aliases,
                                                      std::optional<double> fallback);

} // namespace plexa
