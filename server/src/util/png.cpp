/*
 * Converts between PNG files and PngImage in memory, driving libpng through callbacks that read
 * from a string view or append to a string. Each direction checks its input, puts what libpng will
 * point at into a heap state object, creates the handles, then makes the reading or writing calls
 * in one function guarded by setjmp. An error in there lands in on_error, which stores the text in
 * the state and jumps back, so the guarded function returns false and its caller reports the text.
 * The state is created before the handles and so outlives them.
 */
#include "util/png.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

namespace zarn {

std::size_t PngImage::channels() const {
    switch (color) {
    case PngColor::grey:
    case PngColor::palette:
        return 1;
    case PngColor::grey_alpha:
        return 2;
    case PngColor::rgb:
        return 3;
    case PngColor::rgba:
        return 4;
    }
    return 1;
}

std::size_t PngImage::row_bytes() const {
    // Rounds the bits of a row up to whole bytes: 10 grey pixels of 1 bit take (10 * 1 * 1 + 7) /
    // 8 = 2 bytes.
    return (static_cast<std::size_t>(width) * channels() * static_cast<std::size_t>(bit_depth) + 7) / 8;
}

namespace {

// libpng reports errors through longjmp. Everything the error path must see lives in this
// heap object, reached through a pointer that does not change after setjmp, so no automatic
// variable is read after the jump.
struct DecodeState {
    std::string_view input;
    std::size_t offset = 0;
    std::string error;
    PngImage image;
    std::vector<png_bytep> rows;
};

// Keeps the first message if several arrive. libpng does not allow an error handler to return, so
// it has to end in the jump.
void on_error(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    if (error && error->empty()) *error = message ? message : "PNG error";
    png_longjmp(png, 1);
}

// Drops warnings; without a handler of ours libpng would print them to stderr.
void on_warning(png_structp, png_const_charp) {}

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* state = static_cast<DecodeState*>(png_get_io_ptr(png));
    // offset never passes the input's size, so this subtraction cannot wrap, whereas offset +
    // length might. png_error does not return, so the copy below is not reached on short input.
    if (state->input.size() - state->offset < length) png_error(png, "unexpected end of data");
    std::memcpy(out, state->input.data() + state->offset, length);
    state->offset += length;
}

struct ReadHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Also runs on the early returns between the two create calls, when info is still null.
    ~ReadHandles() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Returns false with `state.error` set on any failure. No C++ object is created between the
// setjmp and the last libpng call except inside `state`.
bool decode_into(DecodeState& state, ReadHandles& h, std::size_t memory_limit) {
    // setjmp gives 0 when it is set up and non-zero when on_error jumps back here, possibly from
    // deep inside one of the calls below.
    if (setjmp(png_jmpbuf(h.png))) return false;
    png_set_read_fn(h.png, &state, read_from_memory);
    png_read_info(h.png, h.info);
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, color_type = 0, interlace = 0;
    png_get_IHDR(h.png, h.info, &width, &height, &bit_depth, &color_type, &interlace, nullptr, nullptr);
    PngImage& img = state.image;
    img.width = width;
    img.height = height;
    img.bit_depth = bit_depth;
    // The cast works because PngColor uses the numbers of the file format.
    img.color = static_cast<PngColor>(color_type);
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp entries = nullptr;
        int count = 0;
        if (png_get_PLTE(h.png, h.info, &entries, &count) & PNG_INFO_PLTE) {
            // Copied out because the entries belong to libpng and go away with its handles.
            img.palette.resize(static_cast<std::size_t>(count) * 3);
            for (int i = 0; i < count; ++i) {
                img.palette[i * 3] = static_cast<char>(entries[i].red);
                img.palette[i * 3 + 1] = static_cast<char>(entries[i].green);
                img.palette[i * 3 + 2] = static_cast<char>(entries[i].blue);
            }
        }
    }
    // Has to come before png_read_update_info, which settles the transformations; png_read_image
    // then merges the interlace passes into full rows.
    if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(h.png);
    png_read_update_info(h.png, h.info);
    std::size_t row_bytes = png_get_rowbytes(h.png, h.info);
    // libpng writes its own row size through the pointers below while users of the image step by
    // row_bytes(), so the two must agree.
    if (row_bytes != img.row_bytes()) {
        state.error = "unexpected row size";
        return false;
    }
    // Dividing the limit avoids an overflow in row_bytes * height. With the default of 67108864
    // bytes and 4096 rows a row may take 16384 bytes: 4096 RGBA pixels of 8 bits just fit, 4097 do
    // not.
    if (height != 0 && row_bytes > memory_limit / height) {
        state.error = "image exceeds the memory limit";
        return false;
    }
    img.pixels.resize(row_bytes * height);
    // The row pointers lead into img.pixels, so that string must not be resized from here until
    // the image is read.
    state.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        state.rows[y] = reinterpret_cast<png_bytep>(img.pixels.data() + row_bytes * y);
    png_read_image(h.png, state.rows.data());
    return true;
}

struct EncodeState {
    std::string output;
    std::string error;
    std::vector<png_bytep> rows;
    std::vector<png_color> palette;
};

void write_to_memory(png_structp png, png_bytep data, png_size_t length) {
    auto* state = static_cast<EncodeState*>(png_get_io_ptr(png));
    state->output.append(reinterpret_cast<const char*>(data), length);
}

// The output is already in memory, so there is nothing to flush. With a null callback libpng would
// use its own, which treats the I/O pointer as a FILE.
void flush_memory(png_structp) {}

struct WriteHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteHandles() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// The counterpart of decode_into, with the same rule: whatever must survive the jump lives in the
// state. The order is fixed by the format: header, palette, rows, end.
bool encode_into(EncodeState& state, WriteHandles& h, const PngImage& image) {
    if (setjmp(png_jmpbuf(h.png))) return false;
    png_set_write_fn(h.png, &state, write_to_memory, flush_memory);
    png_set_IHDR(h.png, h.info, image.width, image.height, image.bit_depth, static_cast<int>(image.color),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!state.palette.empty())
        png_set_PLTE(h.png, h.info, state.palette.data(), static_cast<int>(state.palette.size()));
    png_write_info(h.png, h.info);
    png_write_image(h.png, state.rows.data());
    png_write_end(h.png, nullptr);
    return true;
}

bool valid_depth(PngColor color, int depth) {
    switch (color) {
    case PngColor::grey:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case PngColor::palette:
        // An index above 8 bits would be pointless, as a palette holds at most 256 colours.
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case PngColor::rgb:
    case PngColor::grey_alpha:
    case PngColor::rgba:
        return depth == 8 || depth == 16;
    }
    return false;
}

} // namespace

std::expected<PngImage, std::string> decode_png(std::string_view bytes, std::size_t memory_limit) {
    if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0)
        return std::unexpected("not a PNG file");
    auto state = std::make_unique<DecodeState>();
    state->input = bytes;
    ReadHandles h;
    h.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state->error, on_error, on_warning);
    if (!h.png) return std::unexpected("out of memory");
    h.info = png_create_info_struct(h.png);
    if (!h.info) return std::unexpected("out of memory");
    if (!decode_into(*state, h, memory_limit)) return std::unexpected(state->error);
    return std::move(state->image);
}

std::expected<std::string, std::string> encode_png(const PngImage& image) {
    if (image.width == 0 || image.height == 0 || image.width > PNG_USER_WIDTH_MAX ||
        image.height > PNG_USER_HEIGHT_MAX)
        return std::unexpected("invalid image size");
    if (!valid_depth(image.color, image.bit_depth)) return std::unexpected("invalid bit depth");
    const std::size_t row = image.row_bytes();
    // Guards the row pointers below, which would otherwise lead past the end of pixels. Bytes
    // beyond the last row are ignored.
    if (image.pixels.size() < row * image.height) return std::unexpected("too few pixel bytes");
    auto state = std::make_unique<EncodeState>();
    if (image.color == PngColor::palette) {
        // An incomplete last triple is dropped: 7 bytes give 2 entries.
        std::size_t count = image.palette.size() / 3;
        if (count == 0 || count > 256) return std::unexpected("invalid palette");
        for (std::size_t i = 0; i < count; ++i)
            state->palette.push_back({static_cast<png_byte>(image.palette[i * 3]),
                                      static_cast<png_byte>(image.palette[i * 3 + 1]),
                                      static_cast<png_byte>(image.palette[i * 3 + 2])});
    }
    state->rows.resize(image.height);
    // The const_cast is needed because png_write_image takes pointers to non-const rows.
    for (std::uint32_t y = 0; y < image.height; ++y)
        state->rows[y] = reinterpret_cast<png_bytep>(const_cast<char*>(image.pixels.data()) + row * y);
    WriteHandles h;
    h.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state->error, on_error, on_warning);
    if (!h.png) return std::unexpected("out of memory");
    h.info = png_create_info_struct(h.png);
    if (!h.info) return std::unexpected("out of memory");
    if (!encode_into(*state, h, image)) return std::unexpected(state->error);
    return std::move(state->output);
}

} // namespace zarn
