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

// A keyword that must be a number when present: the first of the chain, "{ctx}: expected
// number" when it is something else.
plexa::expected<std::optional<double>, std::string> keyword_number(const BuiltinCall& call,
                                                                   std::initializer_list<ArgSource> chain);

// Which placement steps a builtin takes: arc_tube's at/center name its centre, extrude2d's z0
// its own bottom.
struct PlacementRules {
    bool position = true;
    bool bottom = true;
};

// The shared placement of a built mesh, in this order: rot/rotate (Euler degrees about the
// origin), at/center (one point moves it; 2 to 512 points make copies, united where their
// boxes touch), z0 (the lowest point to that height).
plexa::expected<Value, std::string> apply_placement(BuiltinCall& call, Mesh m, PlacementRules rules = {});

} // namespace plexa
