#pragma once
// Download payloads the tests can tell apart byte for byte: a fixed pseudo-random run of bytes.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zarn::test {

// `n` bytes from a linear congruential generator started at `seed`.
inline std::string byte_pattern(std::size_t n, std::uint32_t seed = 12345) {
    std::string s(n, '\0');
    for (auto& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

} // namespace zarn::test
