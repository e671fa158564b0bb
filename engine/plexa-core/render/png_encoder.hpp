#pragma once
// The engine's own PNG encoder for 8-bit RGB pictures: Sub filter on every row, a zlib stream
// (RFC 1950) holding one fixed-Huffman DEFLATE block (RFC 1951), Adler-32 and CRC-32. No image or
// compression library is involved, and the same pixels always give the same bytes.
//
// The matcher is deliberately tiny: it tries only the distances 1 (runs), 3 (the previous pixel)
// and one filtered row (the pixel above), so the work per byte is constant and no window search
// or hash chain is needed. Preview pictures are mostly flat gradients and shaded planes, which
// those three distances catch.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace plexa {

// PNG CRC-32: reflected polynomial 0xEDB88320, initial value all ones, result complemented.
// `crc` continues an earlier result (0 to start).
std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0);

// Adler-32 of RFC 1950, starting at 1.
std::uint32_t adler32(std::span<const std::uint8_t> data);

// Filter byte 1 (Sub) before every row of width·3 bytes; each byte minus the byte three
// positions earlier in its row, modulo 256. Result: height·(3·width + 1) bytes.
std::vector<std::uint8_t> sub_filter_rows(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                          std::uint32_t height);

// zlib stream of `data`: header 78 01, one final fixed-Huffman block, Adler-32 big-endian.
// `row_distance` is the third match distance tried (the filtered row length), 0 for none.
std::vector<std::uint8_t> zlib_fixed_huffman(std::span<const std::uint8_t> data,
                                             std::size_t row_distance);

// Appends one PNG chunk: length (big-endian), the four type bytes, the data, CRC-32 of type+data.
void write_png_chunk(std::vector<std::uint8_t>& out, std::string_view chunk_type,
                     std::span<const std::uint8_t> data);

// The whole PNG file of an RGB picture (rows top to bottom, 3 bytes per pixel): signature, IHDR
// (8-bit RGB, no interlace), one IDAT, IEND.
std::vector<std::uint8_t> encode_png_rgb(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                         std::uint32_t height);

} // namespace plexa
