#pragma once
// HTTP status codes as the server names them in its messages ("Ollama HTTP 404 Not Found").
#include <string>
#include <string_view>

namespace zarn {

// The standard reason phrase of `code`, or "<unknown status code>" for a code without one.
std::string_view reason_phrase(long code);

// The code, a space and its reason phrase: "404 Not Found", "599 <unknown status code>".
std::string status_line(long code);

} // namespace zarn
