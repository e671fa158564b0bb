#pragma once
// Where the diffusion command line and the FLUX.2 Klein 4B model files are. Both lookups probe
// the file system anew on every call (a download or an update shows at once) and cache nothing;
// absence is their only negative answer. Blocking: call them through run_blocking.
#include <filesystem>
#include <optional>

namespace zarn {

// The three files of one FLUX.2 Klein picture.
struct ImageModelFiles {
    std::filesystem::path diffusion_model; // flux-2-klein ….gguf / .safetensors
    std::filesystem::path text_encoder;    // Qwen3-4B ….gguf
    std::filesystem::path vae;             // flux2 … vae ….safetensors
};

// The `sd-cli` (or older `sd`) program: in ZARN_SDCPP_RUNTIME, the `sdcpp-runtime` folders
// beside the base folder and the server program, `third_party/sdcpp-macos`, `third_party/sdcpp-win`
// and `runtime` (each folder itself, then its `bin`), then on PATH.
std::optional<std::filesystem::path> find_sdcpp_runtime(const std::filesystem::path& base_dir);

// The first folder named `flux2-klein-4b` (in the models folder, `data/models` of the base folder,
// then the per-user folders) that holds all three files. A folder without a text encoder may
// borrow the one of the first complete `z-image-turbo` folder.
std::optional<ImageModelFiles> find_image_model_files(const std::filesystem::path& base_dir,
                                                      const std::filesystem::path& models_dir);

} // namespace zarn
