#pragma once
// JSON helpers over nlohmann::json. Objects keep their keys in ascending byte order (the
// library's std::map), which is the order every reply and file of the server is written in.
// Nothing here throws.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zarn {

using Json = nlohmann::json;

// Parses one JSON value; the error is the parser's description.
std::expected<Json, std::string> parse_json(std::string_view text);

// Compact form (no spaces), invalid UTF-8 in strings replaced by U+FFFD.
std::string dump_json(const Json& value);
// Two-space indented form without a final line break.
std::string dump_json_pretty(const Json& value);

// JSON-pointer lookup ("/a/0/b"); nullptr when the pointer is malformed or names nothing.
const Json* ptr_get(const Json& value, std::string_view pointer);
Json* ptr_get_mut(Json& value, std::string_view pointer);

// Typed reads in the manner of a strict reader: as_u64 takes only integers >= 0 (not 3.0,
// not 1e3), as_i64 only integers that fit, as_f64 any number, as_str only strings.
std::optional<std::uint64_t> as_u64(const Json* value);
std::optional<std::int64_t> as_i64(const Json* value);
std::optional<double> as_f64(const Json* value);
std::optional<bool> as_bool(const Json* value);
const std::string* as_str(const Json* value);
inline std::optional<std::uint64_t> as_u64(const Json& v) {
    return as_u64(&v);
}
inline std::optional<std::int64_t> as_i64(const Json& v) {
    return as_i64(&v);
}
inline std::optional<double> as_f64(const Json& v) {
    return as_f64(&v);
}
inline std::optional<bool> as_bool(const Json& v) {
    return as_bool(&v);
}
inline const std::string* as_str(const Json& v) {
    return as_str(&v);
}

// Member lookup on an object; nullptr when `value` is not an object or lacks the key.
const Json* get_member(const Json& value, std::string_view key);

// The member `key` when it is a string, else "" (absent, another type, `value` not an object);
// the second form trims it (Unicode White_Space).
std::string member_text(const Json& value, std::string_view key);
std::string trimmed_member_text(const Json& value, std::string_view key);

} // namespace zarn
