/*
 * Turns a PNG data URL into a greyscale one, pixel by pixel: colour to one light value, alpha
 * blended onto white, then the tone curve and rounding to a byte. Each stage before the final
 * encoding can give up, and giving up means returning the input text as it came, so callers always
 * get a usable string and no error.
 */
#include "image/pencil_sketch.hpp"

#include <algorithm>
#include <cmath>

#include "util/base64.hpp"
#include "util/png.hpp"

namespace zarn {

namespace {

constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// Every constant and every step is single precision, in the written order: the byte result of a
// middle-band value depends on it (the build forbids fused multiply-adds).
float band_value(float light) {
    // The three bands meet without a jump: 204 gives 244 and 255 gives 255 here, while the middle
    // band runs from 133 to 244.
    if (light >= 204.0f) {
        float t = std::clamp((light - 204.0f) / 51.0f, 0.0f, 1.0f);
        return t * 11.0f + 244.0f;
    }
    // Black gives 16, the floor for inputs up to about 18.6; 155 gives 133.3.
    if (light <= 155.0f) return std::clamp(light * 0.86f, 16.0f, 155.0f);
    // For example 180 gives 25 / 49 * 111 + 133, about 189.6, which becomes 190.
    return (light - 155.0f) / 49.0f * 111.0f + 133.0f;
}

float composite_over_white(float y, std::uint8_t alpha) {
    // Alpha 0 gives 255 whatever the colour, and alpha 255 gives y unchanged.
    float a = static_cast<float>(alpha) / 255.0f;
    return (1.0f - a) * 255.0f + y * a;
}

// The weights add up to 1, so a neutral grey keeps its value. Pure green gives about 182.4, which
// the curve turns into 195.
float luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return (0.2126f * static_cast<float>(r) + 0.7152f * static_cast<float>(g)) +
           0.0722f * static_cast<float>(b);
}

} // namespace

std::uint8_t pencil_tone(float light) {
    float rounded = std::round(band_value(light));
    return static_cast<std::uint8_t>(std::clamp(rounded, 0.0f, 255.0f));
}

std::string pencil_sketch_png(std::string_view input) {
    if (!input.starts_with(kPngDataUrlPrefix)) return std::string(input);
    auto bytes = decode_base64_strict(input.substr(kPngDataUrlPrefix.size()));
    if (!bytes) return std::string(input);
    auto image = decode_png(*bytes, kPngDecodeLimit);
    if (!image || image->bit_depth != 8 || image->color == PngColor::palette) return std::string(input);

    const std::size_t pixels = static_cast<std::size_t>(image->width) * image->height;
    const std::size_t channels = image->channels();
    PngImage grey;
    grey.width = image->width;
    grey.height = image->height;
    grey.bit_depth = 8;
    grey.color = PngColor::grey;
    grey.pixels.reserve(pixels);
    // Read as unsigned bytes, since a plain char may be signed and would turn a sample of 200 into
    // -56. The pointer moves by one pixel's channels per step, so samples must be interleaved
    // without row padding.
    const auto* p = reinterpret_cast<const std::uint8_t*>(image->pixels.data());
    for (std::size_t i = 0; i < pixels; ++i, p += channels) {
        switch (image->color) {
        // Grey samples are whole numbers, so testing the float is testing the sample.
        case PngColor::grey:
            grey.pixels.push_back(static_cast<char>(pencil_tone(p[0])));
            continue;
        case PngColor::grey_alpha:
            grey.pixels.push_back(static_cast<char>(pencil_tone(composite_over_white(p[0], p[1]))));
            continue;
        case PngColor::rgb:
            grey.pixels.push_back(static_cast<char>(pencil_tone(luma(p[0], p[1], p[2]))));
            continue;
        case PngColor::rgba:
            grey.pixels.push_back(
                static_cast<char>(pencil_tone(composite_over_white(luma(p[0], p[1], p[2]), p[3]))));
            continue;
        case PngColor::palette:
            break;
        }
    }
    // Each handled colour type adds exactly one byte per pixel; a shortfall would give a picture
    // that does not match its width and height.
    if (grey.pixels.size() != pixels) return std::string(input);
    auto encoded = encode_png(grey);
    if (!encoded) return std::string(input);
    return data_url("image/png", *encoded);
}

} // namespace zarn
