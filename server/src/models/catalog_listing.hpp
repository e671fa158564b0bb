#pragma once
// The catalog as the model page shows it: every listed row with its install state, download
// progress, resumability and hardware recommendation.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>

#include "core/app_state.hpp"
#include "models/catalog.hpp"
#include "util/json.hpp"

namespace zarn {

struct FolderScan {
    std::uint64_t size = 0;   // everything below the folder
    bool has_partial = false; // some file below it has the extension "part"
    bool has_marker = false;  // `.complete.json` inside it is a regular file
};

// Nothing is an error: a missing or unreadable folder scans as empty.
FolderScan scan_model_folder(const std::filesystem::path& folder);

// Adds the sizes below `folder` to `size` and sets `has_partial`; links are followed, each
// folder counted once (a link back up the tree is not walked again).
void dir_size(const std::filesystem::path& folder, std::uint64_t& size, bool& has_partial);

struct CatalogContext {
    std::set<std::string> installed_engine_models;
    bool tts_found = false;
    bool stt_found = false;
    bool plexa_found = false;
    std::filesystem::path models_dir;
    std::string recommended_ids[3]; // text, speech and image model of the hardware profile
    // The folder scans of the rows that have a folder, by id.
    std::unordered_map<std::string, FolderScan> scans;
};

// The 21 keys of one listed row. `records` is the locked progress map.
Json catalog_item(const CatalogEntry& entry, const CatalogContext& context,
                  const std::unordered_map<std::string, DownloadProgress>& records);

// Whether the row has a model folder that the listing scans (every kind but the engine and
// the bundled runtimes).
bool has_model_folder(const CatalogEntry& entry);

} // namespace zarn
