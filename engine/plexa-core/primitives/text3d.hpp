#pragma once
// Block-letter 3D text: every lit run of pixels in a row of the built-in 5 × 7 font becomes a
// box. The text reads along +X, stands along +Y, is centred on the origin in x and y and spans
// z = 0 to the depth. Small letters are drawn as capitals.
#include <cstdint>
#include <string>
#include <string_view>

#include "plexa-core/mesh.hpp"
#include "plexa-core/result.hpp"

namespace plexa {

// The seven rows of a character's glyph, row 0 (the top) in the lowest byte; bit 4 of a row is
// its leftmost pixel. Zero for characters the font does not draw.
std::uint64_t glyph_bitmap(char32_t c);

// Up to 64 characters; every face carries its box tag and "text".
plexa::expected<Mesh, std::string> make_text3d(std::string_view text, double height, double depth,
                                               std::int32_t source_id);

} // namespace plexa
