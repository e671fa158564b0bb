/*
 * Examines PNG bytes in two passes. The first walks the chunks by hand, noting their types and
 * joining the IDAT data; the second lets libpng decode the pixels from memory. A libpng error ends
 * in the error text, with the chunk results kept.
 */
#include "render_png_probe.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace {

struct Reader {
    const std::vector<std::uint8_t>* file;
    std::size_t pos;
};

void read_callback(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    // png_error does not return but jumps back to the setjmp in probe_png, so the copy below stays
    // within the file.
    if (r->pos + n > r->file->size()) png_error(png, "read past the end of the file");
    std::memcpy(out, r->file->data() + r->pos, n);
    r->pos += n;
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

} // namespace

PngProbe probe_png(const std::vector<std::uint8_t>& file) {
    PngProbe probe;
    // Chunks start after the 8-byte signature and take 12 bytes besides their data: length, type
    // and CRC. A 13-byte IHDR at 8 puts the next chunk at 33.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t len = be32(file.data() + at);
        probe.chunk_types.emplace_back(reinterpret_cast<const char*>(file.data() + at + 4), 4);
        // A chunk cut short is listed by type, but its data is not taken.
        if (at + 12 + len > file.size()) break;
        if (probe.chunk_types.back() == "IDAT")
            probe.idat.insert(probe.idat.end(), file.begin() + at + 8, file.begin() + at + 8 + len);
        at += 12 + len;
    }

    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Reader reader{&file, 0};
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        probe.error = "libpng failed to decode the file";
        png_destroy_read_struct(&png, &info, nullptr);
        return probe;
    }
    png_set_read_fn(png, &reader, read_callback);
    png_read_info(png, info);
    probe.width = png_get_image_width(png, info);
    probe.height = png_get_image_height(png, info);
    probe.bit_depth = png_get_bit_depth(png, info);
    probe.colour_type = png_get_color_type(png, info);
    probe.interlace = png_get_interlace_type(png, info);
    // Must come before the buffer is sized, which assumes 3 bytes per pixel.
    if (probe.bit_depth != 8 || probe.colour_type != PNG_COLOR_TYPE_RGB)
        png_error(png, "not 8-bit RGB");
    probe.rgb.resize(std::size_t(probe.width) * probe.height * 3);
    // These pointers go into probe.rgb, so it must not be resized after this.
    for (std::uint32_t y = 0; y < probe.height; ++y)
        rows.push_back(probe.rgb.data() + std::size_t(y) * probe.width * 3);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return probe;
}
