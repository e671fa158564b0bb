#pragma once
// Strict standard base64 (RFC 4648 alphabet with "+" and "/"): "=" padding to a whole number
// of quads is required, the unused bits of the last symbol must be zero, and nothing outside
// the alphabet (not even white space) is allowed. The error texts name the first fault in the
// fixed words that clients see: "Invalid symbol {byte}, offset {i}.",
// "Invalid input length: {n}", "Invalid last symbol {byte}, offset {i}.", "Invalid padding".
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace zarn {

std::expected<std::string, std::string> decode_base64_strict(std::string_view text);
// The same decoding for texts too large to hold decoded whole: the bytes go to `take` in order,
// in pieces of at most about `piece_bytes`, as they are decoded. The result is the whole
// decoder's; on a fault, `take` may already have had the pieces before it.
std::expected<void, std::string> decode_base64_strict_pieces(std::string_view text, std::size_t piece_bytes,
                                                             const std::function<void(std::string_view)>& take);

// Standard base64 with "=" padding, the form the strict decoder takes back (data URLs, audio).
std::string encode_base64(std::string_view bytes);

// "data:<mime>;base64,<payload>".
std::string data_url(std::string_view mime, std::string_view bytes);

} // namespace zarn
