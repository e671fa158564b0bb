/*
 * Chains number_arg and expect_count: a missing or non-numeric argument fails in the first step,
 * and a fallback such as 24 passes the same count check.
 */
#include "plexa-lang/builtin_support.hpp"

namespace plexa {

plexa::expected<std::uint64_t, std::string> count_arg(const BuiltinCall& call, std::size_t index,
                                                      std::initializer_list<std::string_view> aliases,
                                                      std::optional<double> fallback) {
    auto x = call.number_arg(index, aliases, fallback);
    if (!x) return plexa::unexpected(std::move(x).error());
    return expect_count(Value(*x), call.ctx);
}

} // namespace plexa
