#pragma once
// The process-wide record of the installer download: written whole by the download route and its
// job, read whole by the status route, the update check and the install route.
#include <cstdint>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace zarn {

struct UpdateStatus {
    std::uint64_t downloaded_bytes = 0;
    std::string error{};
    std::string file_path{}; // the final name, never the ".part" one
    std::string filename{};
    std::uint64_t percent = 0;
    std::string status = "idle"; // idle, downloading, ready, error
    std::uint64_t total_bytes = 0;

    // {downloadedBytes, error, filePath, filename, percent, status, totalBytes}
    Json to_json() const;
};

UpdateStatus initial_update_status();
UpdateStatus get_update_status();
void set_update_status(const UpdateStatus& status);

// One hold of the store's lock: when a download is running its record comes back and nothing is
// stored; otherwise `next` replaces the record and nullopt comes back (the caller starts the job).
std::optional<UpdateStatus> begin_update_download(const UpdateStatus& next);

} // namespace zarn
