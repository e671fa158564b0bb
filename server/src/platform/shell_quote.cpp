/*
 * Wraps text in single quotes for sh, leaving and re-entering them at each inner quote: a'b gives
 * 'a'\''b'.
 */
#include "platform/shell_quote.hpp"

namespace zarn {

std::string shell_quote(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    out += '\'';
    for (char c : value) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

} // namespace zarn
