// The PNG module and the pencil-sketch filter: rows kept exactly as stored for every colour type
// and bit depth, the tone curve over the filter's whole path, and every input that must come
// back unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/pencil_sketch.hpp"
#include "util/base64.hpp"
#include "util/png.hpp"

namespace zarn {
namespace {

PngImage image_of(std::uint32_t width, std::uint32_t height, PngColor color, int depth,
                  std::vector<int> bytes) {
    PngImage img;
    img.width = width;
    img.height = height;
    img.color = color;
    img.bit_depth = depth;
    for (int b : bytes) img.pixels.push_back(static_cast<char>(b));
    return img;
}

std::string png_data_url(const PngImage& img) {
    return data_url("image/png", encode_png(img).value());
}

// The pixels of a sketch data URL, checked to be an 8-bit grey PNG of the given size.
std::vector<int> sketch_pixels(std::string_view url, std::uint32_t width, std::uint32_t height) {
    const std::string_view prefix = "data:image/png;base64,";
    EXPECT_TRUE(url.starts_with(prefix));
    auto png = decode_png(decode_base64_strict(url.substr(prefix.size())).value());
    EXPECT_TRUE(png) << png.error();
    if (!png) return {};
    EXPECT_EQ(png->color, PngColor::grey);
    EXPECT_EQ(png->bit_depth, 8);
    EXPECT_EQ(png->width, width);
    EXPECT_EQ(png->height, height);
    std::vector<int> out;
    for (char c : png->pixels) out.push_back(static_cast<unsigned char>(c));
    return out;
}

TEST(Png, RowsRoundTripAsStoredForEveryColourTypeAndDepth) {
    struct Case {
        PngColor color;
        int depth;
    };
    const Case cases[] = {
        {PngColor::grey, 1},    {PngColor::grey, 2},    {PngColor::grey, 4},       {PngColor::grey, 8},
        {PngColor::grey, 16},   {PngColor::rgb, 8},     {PngColor::rgb, 16},       {PngColor::palette, 1},
        {PngColor::palette, 4}, {PngColor::palette, 8}, {PngColor::grey_alpha, 8}, {PngColor::grey_alpha, 16},
        {PngColor::rgba, 8},    {PngColor::rgba, 16},
    };
    for (const Case& c : cases) {
        // Eight pixels a row: packed rows then end on a byte, with no padding bits to compare.
        PngImage img = image_of(8, 3, c.color, c.depth, {});
        for (std::size_t i = 0; i < img.row_bytes() * img.height; ++i)
            img.pixels.push_back(static_cast<char>(i * 37 + 11));
        // Every packed index is in range: the palette has an entry for each value of the depth.
        if (c.color == PngColor::palette) img.palette = std::string((std::size_t{3} << c.depth), '\x7f');
        auto file = encode_png(img);
        ASSERT_TRUE(file) << file.error();
        auto back = decode_png(*file);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(back->color, c.color);
        EXPECT_EQ(back->bit_depth, c.depth);
        EXPECT_EQ(back->width, 8u);
        EXPECT_EQ(back->height, 3u);
        EXPECT_EQ(back->pixels, img.pixels) << static_cast<int>(c.color) << "/" << c.depth;
        if (c.color == PngColor::palette) {
            EXPECT_EQ(back->palette, img.palette);
        }
    }
}

TEST(Png, DecodeErrors) {
    const std::string good = encode_png(image_of(10, 10, PngColor::rgb, 8, std::vector<int>(300, 9))).value();
    EXPECT_TRUE(decode_png(good));
    EXPECT_FALSE(decode_png(""));
    EXPECT_FALSE(decode_png("\x89PNG\r\n\x1a\n"));             // signature only
    EXPECT_FALSE(decode_png(good.substr(0, good.size() / 2))); // cut short
    std::string damaged = good;
    damaged[40] = static_cast<char>(damaged[40] ^ 0x55); // inside the data: the checksum no longer holds
    EXPECT_FALSE(decode_png(damaged));
    EXPECT_FALSE(decode_png(good, 299)); // 300 bytes of rows over a limit of 299
    EXPECT_TRUE(decode_png(good, 300));
    EXPECT_FALSE(encode_png(image_of(2, 2, PngColor::rgb, 4, std::vector<int>(12, 0))));    // no such depth
    EXPECT_FALSE(encode_png(image_of(2, 2, PngColor::rgb, 8, std::vector<int>(11, 0))));    // too few bytes
    EXPECT_FALSE(encode_png(image_of(2, 2, PngColor::palette, 8, std::vector<int>(4, 0)))); // no palette
}

TEST(PencilSketch, ToneCurveOverGreyInput) {
    const std::vector<std::pair<int, int>> table = {
        {0, 16},    {1, 16},    {18, 16},   {19, 16},   {50, 43},   {100, 86},
        {128, 110}, {150, 129}, {155, 133}, {156, 135}, {180, 190}, {200, 235},
        {203, 242}, {204, 244}, {230, 250}, {254, 255}, {255, 255},
    };
    std::vector<int> in, expected;
    for (auto [l, v] : table) {
        in.push_back(l);
        expected.push_back(v);
    }
    const auto width = static_cast<std::uint32_t>(in.size());
    const std::string url = png_data_url(image_of(width, 1, PngColor::grey, 8, in));
    EXPECT_EQ(sketch_pixels(pencil_sketch_png(url), width, 1), expected);
    for (auto [l, v] : table) EXPECT_EQ(pencil_tone(static_cast<float>(l)), v) << l;
}

TEST(PencilSketch, ColourAndAlphaFlattenedOntoWhite) {
    // red, green, blue, white, black
    const std::string rgb = png_data_url(
        image_of(5, 1, PngColor::rgb, 8, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0}));
    EXPECT_EQ(sketch_pixels(pencil_sketch_png(rgb), 5, 1), (std::vector<int>{47, 195, 16, 255, 16}));

    // transparent red, transparent black, black at alpha 128, opaque grey 100 (two rows)
    const std::string rgba = png_data_url(
        image_of(2, 2, PngColor::rgba, 8, {255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128, 100, 100, 100, 255}));
    EXPECT_EQ(sketch_pixels(pencil_sketch_png(rgba), 2, 2), (std::vector<int>{255, 255, 109, 86}));

    const std::string grey_alpha =
        png_data_url(image_of(3, 1, PngColor::grey_alpha, 8, {0, 0, 0, 128, 100, 255}));
    EXPECT_EQ(sketch_pixels(pencil_sketch_png(grey_alpha), 3, 1), (std::vector<int>{255, 109, 86}));
}

TEST(PencilSketch, UnconvertibleInputComesBackUnchanged) {
    const std::string grey8 = png_data_url(image_of(2, 1, PngColor::grey, 8, {0, 255}));
    const std::string payload = grey8.substr(22);
    PngImage palette = image_of(2, 1, PngColor::palette, 8, {0, 1});
    palette.palette = std::string("\x00\x00\x00\xff\xff\xff", 6);
    const std::vector<std::string> inputs = {
        "",
        "data:image/png;base64",
        "data:image/jpeg;base64," + payload,
        "DATA:IMAGE/PNG;BASE64," + payload,
        " " + grey8,
        "data:image/png;base64," + payload.substr(0, 8) + "\n" + payload.substr(8),
        "data:image/png;base64," + payload.substr(0, 60), // cut inside the image data
        "data:image/png;base64," + encode_base64("not a png at all"),
        png_data_url(image_of(2, 1, PngColor::grey, 16, {0, 0, 255, 255})),
        png_data_url(image_of(8, 1, PngColor::grey, 1, {0x55})),
        png_data_url(palette),
    };
    for (const auto& input : inputs) EXPECT_EQ(pencil_sketch_png(input), input) << input.substr(0, 40);
    EXPECT_NE(pencil_sketch_png(grey8), grey8);
}

} // namespace
} // namespace zarn
