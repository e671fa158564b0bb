/*
 * Works out what the model page shows for a catalog row by combining three sources: the saved
 * download record, what was detected on the machine, and a scan of the model's folder. Scans are
 * made beforehand and handed to catalog_item through the context, so building a row does not touch
 * the disk. The record gives the starting values, and evidence of an installed model then
 * overrides them, except that an engine model keeps a running download's progress.
 */
#include "models/catalog_listing.hpp"

#include <sys/stat.h>

#include <cmath>
#include <system_error>
#include <utility>

#include "models/model_texts.hpp"
#include "platform/env.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// Recursive part of dir_size; size and has_partial add up over the whole tree, and seen is shared
// by all levels.
void walk(const fs::path& folder, std::uint64_t& size, bool& has_partial,
          std::set<std::pair<dev_t, ino_t>>& seen) {
    struct stat st {};
    // stat follows links, so device and inode name the real folder however it was reached. A
    // folder already in the set ends the walk, which stops a link to a parent from recursing
    // forever.
    if (::stat(folder.c_str(), &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) return;
    std::error_code ec;
    // The error code overloads do not throw for file system errors; a failure ends this folder and
    // keeps what was counted so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (it->is_directory(entry_ec)) {
            walk(it->path(), size, has_partial, seen);
            continue;
        }
        std::uintmax_t n = it->file_size(entry_ec);
        // A file whose size cannot be read adds nothing, yet its extension is still checked.
        if (!entry_ec) size += n;
        if (it->path().extension() == ".part") has_partial = true;
    }
}

double percent_of(std::uint64_t done, std::uint64_t total) {
    // An unknown total gives 0 instead of a division by zero.
    if (total == 0) return 0.0;
    double p = static_cast<double>(done) / static_cast<double>(total) * 100.0;
    if (p > 100.0) p = 100.0;
    // One decimal is kept: 1 of 3 gives 33.3. 9996 of 10000 rounds to 100.0, so a full percentage
    // alone does not prove completion.
    return std::round(p * 10.0) / 10.0; // std::round: halves away from zero
}

} // namespace

void dir_size(const fs::path& folder, std::uint64_t& size, bool& has_partial) {
    std::set<std::pair<dev_t, ino_t>> seen;
    walk(folder, size, has_partial, seen);
}

FolderScan scan_model_folder(const fs::path& folder) {
    FolderScan scan;
    std::error_code ec;
    scan.has_marker = fs::is_regular_file(folder / kCompleteMarker, ec);
    // The size includes the marker file, so a folder holding only the marker does not scan as size
    // 0.
    if (fs::is_directory(folder, ec)) dir_size(folder, scan.size, scan.has_partial);
    return scan;
}

bool has_model_folder(const CatalogEntry& entry) {
    return entry.source != "ollama" && entry.source != "bundled";
}

Json catalog_item(const CatalogEntry& entry, const CatalogContext& context,
                  const std::unordered_map<std::string, DownloadProgress>& records) {
    std::string status = "idle";
    std::string current_file;
    std::string error;
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
    std::uint64_t speed = 0;
    if (auto it = records.find(entry.id); it != records.end()) {
        const DownloadProgress& r = it->second;
        status = r.status;
        current_file = r.current_file;
        error = r.error;
        downloaded = r.downloaded_bytes;
        total = r.total_bytes;
        speed = r.speed_bps;
    }
    // Until a record knows the real total, the catalog size stands in, so the percentage has a
    // base.
    if (total == 0) total = entry.size_bytes;
    bool installed = false;
    bool resumable = false;
    std::string local_path;

    if (entry.source == "ollama") {
        if (context.installed_engine_models.contains(entry.ollama_model)) {
            installed = true;
            // An engine model can be present while it is being downloaded again; its live progress
            // is then left alone.
            if (status != "downloading") {
                status = "completed";
                downloaded = total;
            }
        }
    } else if (entry.source == "bundled") {
        // Each flag counts only for its own row. A bundled row that was not found keeps the status
        // of its record and has no local path.
        const bool plexa = entry.id == kPlexaModelId && context.plexa_found;
        const bool stt = entry.id == kSenseVoiceModelId && context.stt_found;
        if (plexa || stt) {
            status = "completed";
            installed = true;
            downloaded = total;
            local_path = std::string(plexa ? model_text::kPlexaLocalPath : model_text::kSenseVoiceLocalPath);
        }
    } else {
        local_path = path_text(model_folder(context.models_dir, entry));
        FolderScan scan;
        // A row without a scan is treated like an empty folder.
        if (auto it = context.scans.find(entry.id); it != context.scans.end()) scan = it->second;
        // The speech pack counts as installed when its runtime is found, whatever the marker says.
        const bool present = entry.source == "qwen3-tts-pack" ? context.tts_found : scan.has_marker;
        if (present) {
            status = "completed";
            installed = true;
            // Taking the larger value brings the percentage to 100 even when the files are smaller
            // than the catalog size.
            downloaded = std::max(total, scan.size);
        } else if (status != "downloading" && (scan.has_partial || scan.size > 0)) {
            resumable = true;
            downloaded = scan.size;
            if (status == "idle") status = "paused";
        }
    }
    // A record that says paused can be resumed even if no files were found.
    if (status == "paused") resumable = true;

    const bool hardware_recommended = entry.id == context.recommended_ids[0] ||
                                      entry.id == context.recommended_ids[1] ||
                                      entry.id == context.recommended_ids[2];
    return Json{{"id", entry.id},
                {"name", entry.name},
                {"category", entry.category},
                {"categoryLabel", entry.category_label},
                {"provider", entry.source},
                {"ollamaModel", entry.ollama_model},
                {"repo", entry.repo},
                {"description", entry.description},
                {"sizeLabel", entry.size_label},
                {"recommended", entry.recommended},
                {"hardwareRecommended", hardware_recommended},
                {"installed", installed},
                {"status", status},
                {"downloadedBytes", downloaded},
                {"totalBytes", total},
                {"percent", percent_of(downloaded, total)},
                {"speedBps", speed},
                {"currentFile", current_file},
                {"resumable", resumable},
                {"localPath", local_path},
                {"error", error}};
}

} // namespace zarn
