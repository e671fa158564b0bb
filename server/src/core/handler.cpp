/*
 * Finds a request header by a linear scan, answering a view into the map's own stored string.
 */
#include "core/handler.hpp"

#include "util/text.hpp"

namespace zarn {

std::optional<std::string_view> HeaderMap::get(std::string_view name) const {
    for (const auto& [key, value] : fields_) {
        if (iequals_ascii(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

} // namespace zarn
