#pragma once
// What the front end is told about the image engine: whether `sd-cli` and the FLUX.2 Klein files
// are there, fixed descriptions, and a message naming what is missing. Starts and contacts
// nothing; the folders are searched anew on every call. Blocking (the searches).
#include <cstdint>
#include <filesystem>

#include "util/json.hpp"

namespace zarn {

// The port of the image service that the status echoes when a request names none.
inline constexpr std::uint16_t kImageServicePort = 8090;

// {activeBackend, device, flux2Ready, flux2WeightsReady, installing, message, model, ok, port,
//  sd15Ready, sdcppReady, zImageReady, zImageWeightsReady}
Json image_engine_status(const std::filesystem::path& base_dir, const std::filesystem::path& models_dir,
                         std::uint16_t port);

} // namespace zarn
