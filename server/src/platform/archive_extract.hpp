#pragma once
// Unpacking a downloaded archive (zip, tar, tar.gz, tar.bz2, tar.xz: whatever libarchive reads)
// into one folder, without letting any member land outside it. Used for the speech runtime pack
// and the web-bundle update.
//
//   auto unpacked = extract_archive(archive_path, target_folder);
//   if (!unpacked) ... unpacked.error() ...      // a readable text
//
// Refused, with an error and nothing written outside the folder:
//   - a member path that is absolute, has a drive or root, or a ".." component;
//   - a symbolic or hard link whose target breaks the same rules (so every link points down
//     into the folder);
//   - devices, FIFOs and sockets;
//   - writing through a symbolic link on disk (libarchive's secure-symlink check).
// Members before the refused one stay in place (all inside the folder). Blocking: run it on the
// blocking pool.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace zarn {

struct ExtractSummary {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0; // of regular files
};

std::expected<ExtractSummary, std::string> extract_archive(const std::filesystem::path& archive,
                                                           const std::filesystem::path& target);

// True when `member` (an archive member's or listing's relative path, "/" separated) stays inside
// its folder: not empty, not absolute, no drive, no "\" and no ".." component.
bool is_confined_relative_path(std::string_view member);

} // namespace zarn
