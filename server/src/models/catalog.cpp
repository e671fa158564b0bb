/*
 * Holds the model catalog as one table, built on first use and then shared read-only by every
 * caller. Lookup by id is a linear search over the rows, while the large and small model are taken
 * by their position in the table. Installation state is not kept here; a row only names the
 * source, repository and folder from which others can work it out.
 */
#include "models/catalog.hpp"

#include "models/download_sources.hpp"
#include "models/model_texts.hpp"

namespace zarn {

namespace {

// The values fill CatalogEntry by position, so a field inserted in the struct shifts every row.
// Its neighbours are mostly strings, and the compiler would accept a swap.
std::vector<CatalogEntry> build_catalog() {
    namespace t = model_text;
    // One string serves both the catalog id and the engine reference, so the two cannot drift
    // apart.
    const std::string large_ref = std::string(kModelHubShortHost) + "/unsloth/Qwen3.5-9B-GGUF:Q4_K_M";
    std::vector<CatalogEntry> rows;
    rows.push_back({"ollama:" + large_ref, std::string(t::kName9b), "llm", std::string(t::kLabelLlm),
                    "ollama", large_ref, "", "", std::string(t::kDesc9b), std::string(t::kSize9b),
                    7086696038ULL, true});
    rows.push_back({std::string(kSmallModelId), "Qwen3.5 4B", "llm", std::string(t::kLabelLlm), "ollama",
                    "qwen3.5:4b", "", "", std::string(t::kDesc4b), std::string(t::kSize4b), 3650722201ULL,
                    true});
    rows.push_back({std::string(kMlxModelId), "Qwen3.5 4B MLX", "llm", std::string(t::kLabelLlm), "ollama",
                    "qwen3.5:4b-mlx", "", "", std::string(t::kDesc4bMlx), std::string(t::kSize4bMlx),
                    4294967296ULL, false});
    rows.push_back({std::string(kSenseVoiceModelId), std::string(t::kNameSenseVoice), "voice",
                    std::string(t::kLabelRealtimeVoice), "bundled", "",
                    "csukuangfj/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17", "sensevoice-small-int8",
                    std::string(t::kDescSenseVoice), std::string(t::kSizeSenseVoice), 173015040ULL, true});
    rows.push_back({std::string(kTtsModelId), std::string(t::kNameTts), "voice", std::string(t::kLabelTts),
                    "qwen3-tts-pack", "", "zarn-korv/Qwen3-TTS-12Hz-0.6B-CustomVoice-GGUF", "qwen3-tts-q5-k",
                    std::string(t::kDescTts), std::string(t::kSizeTts), 880686079ULL, true});
    rows.push_back({std::string(kPlexaModelId), std::string(t::kNamePlexa), "image",
                    std::string(t::kLabelPlexa), "bundled", "", "zarn-korv/plexa", "plexa-3d",
                    std::string(t::kDescPlexa), std::string(t::kSizePlexa), 1781760ULL, true});
    rows.push_back({std::string(kImageModelId), std::string(t::kNameFlux), "image",
                    std::string(t::kLabelImage), "flux2-klein-pack", "", "unsloth/FLUX.2-klein-4B-GGUF",
                    "flux2-klein-4b", std::string(t::kDescFlux), std::string(t::kSizeFlux), 5437805780ULL,
                    true});
    return rows;
}

} // namespace

const std::vector<CatalogEntry>& catalog_entries() {
    // Initialising a local static is thread-safe, and the rows never change afterwards, so
    // references to them stay valid while the program runs.
    static const std::vector<CatalogEntry> rows = build_catalog();
    return rows;
}

std::optional<CatalogEntry> find_catalog_entry(std::string_view id) {
    for (const auto& row : catalog_entries()) {
        // The caller gets a copy of the row, or nullopt for an unknown id.
        if (row.id == id) return row;
    }
    return std::nullopt;
}

// This and small_model_entry rely on the order in build_catalog: the 9B row must stay first and
// the 4B row second.
const CatalogEntry& large_model_entry() {
    return catalog_entries()[0];
}
const CatalogEntry& small_model_entry() {
    return catalog_entries()[1];
}

// An engine model has an empty variant, for which this names the models folder itself, so callers
// should pass rows with a folder of their own.
std::filesystem::path model_folder(const std::filesystem::path& models_dir, const CatalogEntry& entry) {
    return models_dir / entry.variant;
}

} // namespace zarn
