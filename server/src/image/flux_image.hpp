#pragma once
// One FLUX.2 Klein 4B picture through `sd-cli`: the model files and the program are looked up,
// the request normalised, the local LLM engine asked to unload its models (so the diffusion run
// has the memory), the run made on the blocking pool, and the PNG returned as a data URL. Every
// picture of the server comes from here; it touches no workshop.
//
//   FluxImageRequest request{.base_folder = state->base_dir, .models_folder = state->models_dir,
//                            .prompt = prompt, .width = 512, .height = 384, .steps = 6};
//   auto picture = co_await generate_flux_image(request);   // a NAMED request, kept alive
//   if (!picture) ...picture.error()...   else (*picture)["dataUrl"]
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/blocking_pool.hpp"
#include "util/json.hpp"

namespace zarn {

struct FluxImageRequest {
    std::filesystem::path base_folder;
    std::filesystem::path models_folder;
    std::string prompt;                    // trimmed for sd-cli; echoed untrimmed as englishPrompt
    std::string negative_prompt;           // used only with a guidance scale above 1.05
    std::int64_t width = 512;              // held to 512..1024, then to the nearest multiple of 64
    std::int64_t height = 512;             // held to 384..1024, then to the nearest multiple of 64
    std::int64_t steps = 4;                // held to 2..12
    double guidance_scale = 1.0;           // held to 1..3
    std::optional<std::int64_t> seed;      // absent or negative: a random seed below 2e9
    std::optional<std::string> init_image; // start image: a data URL or bare base64
    double strength = 0.75;                // with a start image; 0.4..0.9 on the command line
};

// The picture as a JSON object {dataUrl, device, elapsedMs, englishPrompt, model, params:
// {guidanceScale, height, seed, steps, width}}, or the error text of the lookups or the run.
// The temporary files are removed on every outcome.
Awaitable<std::expected<Json, std::string>> generate_flux_image(const FluxImageRequest& request);

// The size rule: held to lo..1024, then the multiple of 64 nearest (a remainder of 32 rounds up).
std::int64_t normalise_image_side(std::int64_t value, std::int64_t lo);

// A random seed from 0 to 1,999,999,999 (a fresh UUID as a 128-bit number, modulo 2e9).
std::int64_t random_image_seed();

} // namespace zarn
