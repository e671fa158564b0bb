#pragma once
// The built-in model catalog: seven rows keyed by catalog id, and the convention of model
// folders (models folder / variant) with their completion marker.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

struct CatalogEntry {
    std::string id;
    std::string name;
    std::string category; // "llm", "voice" or "image"
    std::string category_label;
    std::string source;       // how it is installed and detected: "ollama", "bundled", "qwen3-tts-pack", ...
    std::string ollama_model; // the engine's reference; empty for rows that are not engine models
    std::string repo;         // the hub or code-host repository; empty for engine models
    std::string variant;      // the folder name inside the models folder; empty for engine models
    std::string description;
    std::string size_label;
    std::uint64_t size_bytes = 0;
    bool recommended = false;
};

// The seven rows in table order. Row 3 (the MLX build) is never listed but can be found.
const std::vector<CatalogEntry>& catalog_entries();

// The row whose id equals `id` byte for byte.
std::optional<CatalogEntry> find_catalog_entry(std::string_view id);

// Ids the rest of the server names.
inline constexpr std::string_view kSmallModelId = "ollama:qwen3.5:4b";
inline constexpr std::string_view kMlxModelId = "ollama:qwen3.5:4b-mlx";
inline constexpr std::string_view kTtsModelId = "qwen3-tts-q5-k";
inline constexpr std::string_view kImageModelId = "flux2-klein-4b";
inline constexpr std::string_view kPlexaModelId = "plexa-3d-engine";
inline constexpr std::string_view kSenseVoiceModelId = "sensevoice-small-int8";
// The 9B row: "ollama:" and its hub reference.
const CatalogEntry& large_model_entry();
const CatalogEntry& small_model_entry();

// A finished download is marked by this file inside the model's folder; files with the
// extension "part" below the folder mark an unfinished one.
inline constexpr std::string_view kCompleteMarker = ".complete.json";

// The models folder joined with the row's variant.
std::filesystem::path model_folder(const std::filesystem::path& models_dir, const CatalogEntry& entry);

} // namespace zarn
