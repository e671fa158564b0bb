#pragma once
// Test helper: reads a PNG file the way an outside viewer would (libpng), and lists its chunks.
#include <cstdint>
#include <string>
#include <vector>

struct PngProbe {
    std::string error;  // empty when libpng decoded the file
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0, colour_type = 0, interlace = 0;
    std::vector<std::uint8_t> rgb;            // decoded pixels, rows top to bottom
    std::vector<std::string> chunk_types;     // in file order
    std::vector<std::uint8_t> idat;           // the IDAT data, concatenated
};

PngProbe probe_png(const std::vector<std::uint8_t>& file);
