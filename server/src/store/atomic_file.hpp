#pragma once
// Replacing a file so that readers and crashes see either the old or the new content: the new
// content goes to a temporary file of its own (unique per process and call, ending ".tmp"),
// is flushed to the disk, and is then renamed over the target in one step. A save that was
// acknowledged therefore survives a crash or a power cut, as a database commit does.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

// Writes all of `data` to `fd`, retrying short writes; the error is the system's text.
std::expected<void, std::string> write_all(int fd, std::string_view data);

// Whether the temporary file is flushed (fdatasync) before the rename and the folder after it.
// `none` is for measuring what the flush costs; the store always flushes.
enum class Flush { none, data };

// A file's modification time in nanoseconds since the epoch: the stamp a save reports
// (`StagedFile::stamp`) and the workshop list compares with what it finds on the disk.
inline std::int64_t file_stamp(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

using FillFile = std::function<std::expected<void, std::string>(int fd)>;

// A complete temporary file beside its target, not yet published. It is removed when the
// object goes without `commit`, so a failure between writing and publishing leaves nothing.
// The target's folder is opened once, and the temporary file is created, renamed and removed
// relative to that open folder: a save caught by a move of the folder (a link retargeted, the
// folder renamed) stays whole in the folder it began in, and never looks for its temporary file
// in another.
class StagedFile {
  public:
    // Creates the temporary file beside `target`, lets `fill` write it, flushes it. On failure
    // the temporary file is removed and the system's text returned.
    static std::expected<StagedFile, std::string> write(const std::filesystem::path& target,
                                                        const FillFile& fill, Flush flush = Flush::data);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Renames the temporary file over the target in one step (then flushes the folder's entry).
    // On failure the temporary file is removed and the target is untouched.
    std::expected<void, std::string> commit();

    const std::filesystem::path& target() const { return target_; }
    // The written file's last-change time (nanoseconds since the epoch), which the rename keeps.
    std::int64_t stamp() const { return stamp_; }

  private:
    StagedFile(int folder, std::string tmp, std::filesystem::path target, std::int64_t stamp, Flush flush)
        : folder_(folder), tmp_(std::move(tmp)), target_(std::move(target)), stamp_(stamp), flush_(flush) {}
    void discard() noexcept;
    int folder_ = -1; // the target's folder, open; -1 once moved from
    std::string tmp_; // the temporary file's name in it; empty once published or removed
    std::filesystem::path target_;
    std::int64_t stamp_ = 0;
    Flush flush_ = Flush::data;
};

// `StagedFile::write` then `commit`: on any failure `target` is untouched and no temporary
// file is left.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, const FillFile& fill,
                                              Flush flush = Flush::data);

// The name a temporary file of `replace_file` has: "<target name>.<pid>-<n>.tmp" (the target's
// name cut short where the whole would be longer than a file name may be).
bool is_staged_file_name(std::string_view name);

// Removes the temporary files that saves killed half-way left in `dir`: regular files named as
// `is_staged_file_name` says whose last change is older than `before`. Gives how many went.
std::size_t remove_stale_staged_files(const std::filesystem::path& dir,
                                      std::chrono::system_clock::time_point before);

// The whole content of a regular file. Nothing when the file is missing, is not a regular file
// (a folder, a FIFO: never opened for reading, so a listing cannot hang on one), is a link (not
// followed: it may lead anywhere) or cannot be read; an error (the system's text) only when the
// system ran out of descriptors or memory, so the caller can tell "no such workshop" from
// "cannot look right now".
std::expected<std::optional<std::string>, std::string> read_regular_file(const std::filesystem::path& path);

} // namespace zarn
