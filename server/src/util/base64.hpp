#pragma once
// Strict standard base64 (RFC 4648 alphabet with "+" and "/"): "=" padding to a whole number
// of quads is required, the unused bits of the last symbol must be zero, and nothing outside
// the alphabet (not even white space) is allowed. The error texts name the first fault in the
// fixed words that clients see: "Invalid symbol {byte}, offset {i}.",
// "Invalid input length: {n}", "Invalid last symbol {byte}, offset {i}.", "Invalid padding".
#include <expected>
#include <string>
#include <string_view>

namespace zarn {

std::expected<std::string, std::string> decode_base64_strict(std::string_view text);

// Standard base64 with "=" padding, the form the strict decoder takes back (data URLs, audio).
std::string encode_base64(std::string_view bytes);

// "data:<mime>;base64,<payload>".
std::string data_url(std::string_view mime, std::string_view bytes);

} // namespace zarn
