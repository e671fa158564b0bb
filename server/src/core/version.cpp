/*
 * Reads a version text into three numbers that compare in order, with an unreadable piece counting
 * as 0 instead of failing the whole text.
 */
#include "core/version.hpp"

#include <charconv>

#include "util/text.hpp"

namespace zarn {

std::uint64_t version_core(std::string_view piece) {
    // Without a "-" find gives npos and substr keeps the whole piece; "3-rc" becomes "3".
    piece = piece.substr(0, piece.find('-'));
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    std::uint64_t value = 0;
    auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc() || p != piece.data() + piece.size()) return 0;
    return value;
}

VersionTriple parse_version(std::string_view text) {
    text = trim(text);
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    while (!text.empty() && text.front() == 'V') text.remove_prefix(1);
    std::uint64_t parts[3] = {0, 0, 0};
    std::size_t pos = 0;
    // "v1.4" gives {1, 4, 0}: the loop ends when no second dot is found, and patch keeps its
    // initial 0. Text after a third dot is ignored.
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.', pos);
        parts[i] = version_core(
            text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos));
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    return {parts[0], parts[1], parts[2]};
}

} // namespace zarn
