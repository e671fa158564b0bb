#pragma once
// Version texts read as (major, minor, patch), for the web bundle and the update check.
#include <compare>
#include <cstdint>
#include <string_view>

namespace zarn {

struct VersionTriple {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    auto operator<=>(const VersionTriple&) const = default;
};

// White space trimmed, leading "v"s then leading "V"s dropped, the first three "." pieces
// through version_core; a missing piece is 0. Never fails.
VersionTriple parse_version(std::string_view text);
// The decimal number before the piece's first "-" (a leading "+" allowed); 0 when that is
// empty, not a number or above 2^64-1.
std::uint64_t version_core(std::string_view piece);

} // namespace zarn
