#pragma once
// Random (version 4) UUIDs from the operating system's cryptographic random source.
#include <string>

namespace zarn {

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lowercase.
std::string uuid_v4();
// The same 32 lowercase hexadecimal digits without hyphens.
std::string uuid_v4_simple();

} // namespace zarn
