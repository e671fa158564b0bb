/*
 * Reads a port digit by digit and refuses it once it passes 65535, so the 32-bit value cannot wrap
 * however long the text is.
 */
#include "util/query_port.hpp"

namespace zarn {

std::optional<std::uint16_t> parse_query_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace zarn
