#pragma once
// Which engine model and port a workshop request talks to: the request body's "engine" first,
// then the workshop document's, then port 11434.
#include <cstdint>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace zarn {

inline constexpr std::uint16_t kDefaultEnginePort = 11434;

struct EngineSettings {
    std::string model; // unchanged (not trimmed); may be empty
    std::uint16_t port = kDefaultEnginePort;
};

// model: "/engine/model" of the body when it is a string (even ""), else the document's, else "".
// port: "/engine/port" of the body when it is a non-negative integer, else the document's, else
// 11434; the integer's low 16 bits (70000 gives 4464). Other types count as absent.
EngineSettings resolve_engine_settings(const Json& body, const Json& doc);

// The low 16 bits of `value` when it is a non-negative integer.
std::optional<std::uint16_t> engine_port_of(const Json* value);

} // namespace zarn
