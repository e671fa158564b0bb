// Prints, for preview pictures of 640 and 2048 pixels: megapixels per second and bytes of our
// encoder and of libpng at Z_FIXED level 1 with the Sub filter (the same filtering), and the
// ratios; then the time to render a 640-pixel quad preview of a 200k-triangle torus.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core_meshes.hpp"
#include "plexa-core/render/png_encoder.hpp"
#include "plexa-core/render/preview.hpp"
#include "plexa-core/render/rasterizer.hpp"

using namespace plexa;
using Clock = std::chrono::steady_clock;

namespace {

// The fastest of `runs` timings, so a slow first run does not count. With no runs it would return
// the start value.
template <class F> double best_seconds(int runs, F&& f) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

// libpng hands over the file in pieces; each is appended to the vector given to png_set_write_fn,
// which comes back through the io pointer.
void write_cb(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Empty, as there is nothing to flush in memory. It is still passed, because with a null flush
// function libpng falls back to its own, which expects a FILE*.
void flush_cb(png_structp) {}

std::vector<std::uint8_t> libpng_encode(const std::vector<std::uint8_t>& rgb, std::uint32_t size) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point. Aborting there means no cleanup path
    // is needed.
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_set_write_fn(png, &out, write_cb, flush_cb);
    png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Filter, level and strategy have to be set before the first row is written, as compression
    // starts with them.
    png_set_filter(png, 0, PNG_FILTER_SUB);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_FIXED);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < size; ++y) png_write_row(png, rgb.data() + std::size_t(y) * size * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Starts at 8, past the PNG signature, in step with the png_set_sig_bytes call that tells libpng
// those bytes are already consumed. It only points to the bytes, so the vector has to outlive the
// reading.
struct Reader {
    const std::vector<std::uint8_t>* file;
    std::size_t pos = 8;
};
void read_cb(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    std::memcpy(out, r->file->data() + r->pos, n);
    r->pos += n;
}

// The pixels of a preview, so both encoders see the picture the engine really makes.
std::vector<std::uint8_t> preview_pixels(const Mesh& mesh, std::uint32_t size) {
    const auto layout = preview_layout("quad", size);
    const auto file = *rasterize_to_png(mesh, size, layout->views, layout->quad_dividers);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Reader r{&file};
    png_set_read_fn(png, &r, read_cb);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    // No conversion is asked of libpng, so this buffer fits only if the preview is 8-bit RGB,
    // three bytes per pixel, with sides of `size`.
    std::vector<std::uint8_t> rgb(std::size_t(size) * size * 3);
    for (std::uint32_t y = 0; y < size; ++y) png_read_row(png, rgb.data() + std::size_t(y) * size * 3, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return rgb;
}

} // namespace

int main() {
    Mesh model = test::torus(96, 48);
    append_mesh(model, test::unit_cube(1.5, {-0.75, -0.75, -0.75}));
    for (std::uint32_t size : {640u, 2048u}) {
        const auto rgb = preview_pixels(model, size);
        // Millions of pixels per picture: 0.41 for 640 and 4.19 for 2048. Divided by the seconds
        // it gives MP/s.
        const double mp = double(size) * size / 1e6;
        std::size_t ours_bytes = 0, lib_bytes = 0;
        const int runs = size > 1000 ? 10 : 40;
        // Each run encodes the whole picture anew; the byte count kept is from the last one.
        const double ours = best_seconds(runs, [&] { ours_bytes = encode_png_rgb(rgb, size, size).size(); });
        const double lib = best_seconds(runs, [&] { lib_bytes = libpng_encode(rgb, size).size(); });
        std::printf("%4u px  ours   %8.1f MP/s  %9zu bytes\n", size, mp / ours, ours_bytes);
        std::printf("%4u px  libpng %8.1f MP/s  %9zu bytes\n", size, mp / lib, lib_bytes);
        // Speed is libpng's time over ours, so above 1 means ours is faster, while for size below
        // 1 means ours is smaller.
        std::printf("%4u px  speed ours/libpng = %.2f (goal >= 2), size ours/libpng = %.2f (goal <= 1.3)\n", size,
                    lib / ours, double(ours_bytes) / double(lib_bytes));
    }
    const Mesh big = test::torus(500, 200);  // 100k quads: 200k triangles
    const auto layout = preview_layout("quad", 640);
    // The time covers both drawing and PNG encoding, since rasterize_to_png returns the finished
    // file.
    const double render = best_seconds(5, [&] { (void)rasterize_to_png(big, 640, layout->views, true); });
    // The faces of this torus are quads, so each counts as two triangles.
    std::printf("640 px quad preview of %zu triangles: %.1f ms\n", 2 * big.faces.size(), render * 1e3);
}
