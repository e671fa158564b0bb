#pragma once
// RFC 3339 timestamps as the server writes them: UTC, offset "+00:00", a fraction of 0, 3, 6
// or 9 digits (the shortest of those that holds the instant exactly).
#include <chrono>
#include <string>

namespace zarn {

std::string format_rfc3339(std::chrono::system_clock::time_point t);
std::string rfc3339_now();

} // namespace zarn
