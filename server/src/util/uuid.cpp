/*
 * Draws 16 random bytes, stamps the version and variant bits over them and writes them as
 * hexadecimal; the two public functions differ only in the hyphens, and each call draws anew.
 */
#include "util/uuid.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <random>

namespace zarn {

namespace {

std::array<std::uint8_t, 16> random_uuid_bytes() {
    std::array<std::uint8_t, 16> b{};
    std::size_t got = 0;
    // The kernel may return fewer bytes than asked or be interrupted by a signal, so the loop
    // resumes after the bytes it has. Any other failure leaves the count short, and the fallback
    // then overwrites all 16 bytes.
    while (got < b.size()) {
        ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < b.size()) {
        // getrandom is missing only on very old kernels; random_device reads the same source.
        std::random_device rd;
        for (auto& x : b) x = static_cast<std::uint8_t>(rd());
    }
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    return b;
}

std::string hex(const std::array<std::uint8_t, 16>& b, bool hyphens) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
        if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out += '-';
        out += digits[b[i] >> 4];
        out += digits[b[i] & 0x0F];
    }
    return out;
}

} // namespace

std::string uuid_v4() {
    return hex(random_uuid_bytes(), true);
}
std::string uuid_v4_simple() {
    return hex(random_uuid_bytes(), false);
}

} // namespace zarn
