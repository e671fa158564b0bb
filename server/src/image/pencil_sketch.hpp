#pragma once
// The pencil-sketch look of step-05 pictures: a PNG data URL flattened onto white, reduced to one
// grey value per pixel, pushed through a fixed three-band tone curve (dark tones lifted off
// black, light tones towards paper white) and written back as an 8-bit greyscale PNG data URL.
#include <cstdint>
#include <string>
#include <string_view>

namespace zarn {

// The sketch data URL, or `data_url` unchanged whenever it cannot be converted: another prefix
// than "data:image/png;base64," (byte for byte), base64 that is not strict, a PNG that does not
// decode within 64 MiB, a bit depth other than 8 or a palette image. Blocking CPU work.
std::string pencil_sketch_png(std::string_view data_url);

// The tone curve on one light value (single precision, bands tested in order) and its byte.
std::uint8_t pencil_tone(float light);

} // namespace zarn
