#pragma once
// The image options that the step-05 picture routes read from the request key `sdParams`. Each
// route reads them by its own rule and applies its own bounds; nothing here fails: a missing
// option or one of the wrong type takes the route's default.
#include <cstdint>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace zarn {

struct SdParams {
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<std::int64_t> seed;
    std::string prompt_prefix;   // trimmed
    std::string negative_prompt; // trimmed
    std::string backend = "auto";
    std::int64_t steps = 6;
    double guidance_scale = 2.0;
};

enum class SdParamsRule {
    // width and height only above 0, seed only from 0; steps from `sdParams`, else the body's
    // top-level `steps`, else 6.
    prototype,
    // width, height and seed any integer; steps only from `sdParams`, else 8.
    slide,
    // width, height and seed any integer; steps from `sdParams` when it has the key (a value
    // that is no integer gives 8), else the body's top-level `steps`, else 8.
    frame,
};

// JSON integers only (512.0 and values beyond the signed 64-bit range are not taken).
SdParams read_sd_params(const Json& body, SdParamsRule rule);

} // namespace zarn
