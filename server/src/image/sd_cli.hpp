#pragma once
// One run of the stable-diffusion.cpp command line `sd-cli` per picture, and the cancel of every
// running one. A run blocks its thread until the child has ended: call it on the blocking pool.
// While the child runs it is listed in a process-wide registry; cancel_sd_cli_runs() kills the
// process group of every listed child and marks exactly those runs as stopped, so a run that was
// not killed keeps its picture.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/model_files.hpp"

namespace zarn {

// One picture, normalised by generate_flux_image.
struct SdCliRun {
    std::filesystem::path runtime_path;
    ImageModelFiles model_files;
    std::string prompt;          // trimmed
    std::string negative_prompt; // trimmed, possibly empty
    std::int64_t width = 512;
    std::int64_t height = 512;
    std::int64_t steps = 4;
    double guidance_scale = 1.0;
    std::int64_t seed = 0;
    std::filesystem::path output_path;
    std::optional<std::filesystem::path> init_path;
    double strength = 0.75; // clamped to 0.4..0.9 on the command line
    std::string label;      // the model label that starts the error texts
};

// The arguments after the program name. The machine's memory decides the memory-saving tiling:
// below 14 GiB asks for it (as does a picture over 393,216 pixels).
std::vector<std::string> sd_cli_arguments(const SdCliRun& run, std::uint64_t memory_gb);

// The bytes of the PNG that the run wrote, or its error text (start failure, run failure, stopped
// by the user, failed generation with the tail of standard error, unreadable output).
std::expected<std::string, std::string> run_sd_cli_blocking(const SdCliRun& run);

// Kills every running `sd-cli` with its whole process group; the number of runs it found.
std::size_t cancel_sd_cli_runs();
// How many runs are in the registry now.
std::size_t running_sd_cli_runs();

} // namespace zarn
