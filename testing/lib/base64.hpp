// Standard base64 with padding, for binary bodies in JSON logs and data URLs in tests.
#pragma once

#include <string>
#include <string_view>

namespace zarn::testkit {

std::string base64_encode(std::string_view bytes);
// Skips characters outside the alphabet (line breaks); stops at "=".
std::string base64_decode(std::string_view text);

} // namespace zarn::testkit
