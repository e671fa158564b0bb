#pragma once
// Unpacking a downloaded archive (zip, tar, tar.gz, tar.bz2, tar.xz: whatever libarchive reads)
// into one folder, without letting any member land outside it, and within a budget of bytes and
// members. Used for the speech runtime pack and the web-bundle update; the standalone python
// archive, which tar unpacks, is measured against its limits first.
//
//   const ExtractLimits limits = extract_limits_setting("ZARN_UNPACK_WEB_BUNDLE", {128 << 20, 10'000});
//   auto unpacked = extract_archive(archive_path, target_folder, limits);
//   if (!unpacked) ... unpacked.error() ...      // a readable text
//
// Refused, with an error and nothing written outside the folder:
//   - a member path that is absolute, has a drive or root, or a ".." component;
//   - a symbolic or hard link whose target breaks the same rules (so every link points down
//     into the folder);
//   - devices, FIFOs and sockets;
//   - writing through a symbolic link on disk (libarchive's secure-symlink check);
//   - more members than `max_members`, or more file content than `max_bytes` (a member's
//     declared size counts before any of it is written, so a sparse giant is refused too).
// On any refusal or failure everything the run created is removed again (files, links and the
// folders it made, the target folder too when the run made it); what was there before stays,
// except a file that a member had already replaced. Blocking: run it on the blocking pool.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

struct ExtractLimits {
    std::uint64_t max_bytes = 0;   // file content written, all members together
    std::uint64_t max_members = 0; // members of every kind (files, folders, links)
};

// The limits of one kind of archive: the settings `{prefix}_MAX_BYTES` and `{prefix}_MAX_MEMBERS`
// (positive decimal integers), each the default when unset or not such a number. Read at each use.
ExtractLimits extract_limits_setting(std::string_view prefix, const ExtractLimits& defaults);

// The refusals beyond a limit, "{}" the limit.
inline constexpr std::string_view kUnpackTooLarge = "压缩包解压后的内容超过上限（{} 字节），已停止解压";
inline constexpr std::string_view kUnpackTooManyMembers = "压缩包的成员数超过上限（{} 个），已停止解压";

struct ExtractSummary {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0; // of regular files
    // What the run created, in the order made (parents before their contents).
    std::vector<std::filesystem::path> created{};
};

std::expected<ExtractSummary, std::string> extract_archive(const std::filesystem::path& archive,
                                                           const std::filesystem::path& target,
                                                           const ExtractLimits& limits);

// Removes what a successful extraction created (for a caller that rejects what it found).
void remove_extracted(const ExtractSummary& summary);

// Reads the whole archive without writing anything and applies the same limits (for an archive
// that another program unpacks). `created` stays empty.
std::expected<ExtractSummary, std::string> measure_archive(const std::filesystem::path& archive,
                                                           const ExtractLimits& limits);

// True when `member` (an archive member's or listing's relative path, "/" separated) stays inside
// its folder: not empty, not absolute, no drive, no "\" and no ".." component.
bool is_confined_relative_path(std::string_view member);

} // namespace zarn
