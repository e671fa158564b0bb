/*
 * Settles model and port separately, so they may come from different sources: a body with only a
 * model "x" and a document with only port 8080 give "x" on 8080.
 */
#include "ollama/engine_settings.hpp"

namespace zarn {

std::optional<std::uint16_t> engine_port_of(const Json* value) {
    auto n = as_u64(value);
    if (!n) return std::nullopt;
    // The mask makes the narrowing explicit: 65537 is 0x10001 and leaves 1.
    return static_cast<std::uint16_t>(*n & 0xFFFF);
}

EngineSettings resolve_engine_settings(const Json& body, const Json& doc) {
    EngineSettings settings;
    if (const std::string* m = as_str(ptr_get(body, "/engine/model"))) {
        settings.model = *m;
    } else if (const std::string* d = as_str(ptr_get(doc, "/engine/model"))) {
        settings.model = *d;
    }
    if (auto p = engine_port_of(ptr_get(body, "/engine/port"))) {
        settings.port = *p;
    } else if (auto q = engine_port_of(ptr_get(doc, "/engine/port"))) {
        settings.port = *q;
    }
    return settings;
}

} // namespace zarn
