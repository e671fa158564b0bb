#pragma once
// Little-endian fields of RIFF/WAVE files. The caller makes sure the bytes are there.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zarn {

inline std::uint16_t riff_u16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

inline std::uint32_t riff_u32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(riff_u16(b, at)) | static_cast<std::uint32_t>(riff_u16(b, at + 2))
                                                             << 16;
}

} // namespace zarn
