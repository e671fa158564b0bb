#pragma once
// The port a route takes from its query string ("?port=..."): an optional "+", then decimal
// digits, at most 65535. Anything else gives nothing, and the route uses its default.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zarn {

std::optional<std::uint16_t> parse_query_port(std::string_view text);

} // namespace zarn
