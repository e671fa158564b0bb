#pragma once
// PNG files in memory over libpng, exactly as stored: the decoder hands out the first image's
// rows with their own colour type and bit depth (no palette expansion, no bit-depth change, no
// transparency chunk applied), the encoder writes rows of any colour type and bit depth with the
// library's default compression and filters. Blocking CPU work: run it on the blocking pool.
//
//   auto image = decode_png(bytes);                  // std::expected<PngImage, std::string>
//   if (image && image->bit_depth == 8 && image->color == PngColor::rgb) ...image->pixels...
//   auto file = encode_png(grey_image);              // std::expected<std::string, std::string>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zarn {

// The colour types of the PNG format, with their numbers in the file.
enum class PngColor : std::uint8_t { grey = 0, rgb = 2, palette = 3, grey_alpha = 4, rgba = 6 };

struct PngImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 8; // bits per sample: 1, 2, 4, 8 or 16 (as the colour type allows)
    PngColor color = PngColor::grey;
    // The rows top to bottom, each packed as the file stores it (16-bit samples big-endian,
    // samples below 8 bits packed from the high bit); rows are `row_bytes()` long, not padded.
    std::string pixels;
    // Palette entries as RGB triples (palette images only).
    std::string palette;

    std::size_t channels() const;
    std::size_t row_bytes() const;
};

// Most bytes the decoded rows of one image may take.
inline constexpr std::size_t kPngDecodeLimit = 64u * 1024 * 1024;

// The first image of the file. Errors: a bad signature, damaged data, or rows that would take
// more than `memory_limit` bytes; the text is the library's or says which.
std::expected<PngImage, std::string> decode_png(std::string_view bytes,
                                                std::size_t memory_limit = kPngDecodeLimit);

// The PNG file of `image`, not interlaced, no chunks beyond the image's own. Errors: sizes or a
// combination of colour type and bit depth the format does not allow, too few pixel bytes, a
// palette image without a palette.
std::expected<std::string, std::string> encode_png(const PngImage& image);

} // namespace zarn
