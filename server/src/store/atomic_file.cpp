/*
 * Stages new content in a temporary file, publishes it by a rename, clears away leftovers of
 * earlier saves, and reads regular files whole. StagedFile::write creates and fills the file,
 * commit publishes it once, and discard ends every path by closing the folder and removing what is
 * still staged. `folder_` and `tmp_` together hold that state: with both set there is something to
 * commit or remove, and a folder of -1 means that nothing is owned.
 */
#include "store/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "util/files.hpp"

namespace zarn {

namespace fs = std::filesystem;

std::expected<void, std::string> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t w = ::write(fd, data.data(), data.size());
        if (w < 0) {
            // A signal came before any byte was written, so the same data is tried again.
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(w));
    }
    return {};
}

namespace {

// These errors speak of the system's state at the moment and say nothing about the file, so
// read_regular_file reports them instead of answering "none".
bool is_resource_error(int err) {
    return err == EMFILE || err == ENFILE || err == ENOMEM;
}

// "<name>.<pid>-<n>.tmp", the name cut so that the whole stays a valid file name.
std::string temporary_name(std::string_view name) {
    // The counter separates saves within the process, even on several threads; the pid separates
    // processes.
    static std::atomic<std::uint64_t> counter{0};
    const std::string suffix = fmt::format(".{}-{}.tmp", ::getpid(), counter.fetch_add(1));
    // With NAME_MAX at 255 and the 11 bytes of ".1234-0.tmp", up to 244 bytes of the name remain.
    return std::string(name.substr(0, NAME_MAX - suffix.size())) + suffix;
}

} // namespace

std::expected<StagedFile, std::string> StagedFile::write(const fs::path& target, const FillFile& fill,
                                                         Flush flush) {
    fs::path dir = target.parent_path();
    // A bare file name has an empty parent path, which open would reject.
    if (dir.empty()) dir = ".";
    int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return std::unexpected(os_error_text(errno));
    std::string tmp = temporary_name(target.filename().native());

    // O_EXCL makes an existing file of that name an error instead of writing into it.
    int fd = ::openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Taken before close, which may change errno.
        std::string error = os_error_text(errno);
        ::close(folder);
        return std::unexpected(error);
    }
    auto written = fill(fd);
    // A full disk may only show at the flush: the data is not safe until it returns.
    if (written && flush == Flush::data && ::fdatasync(fd) != 0)
        written = std::unexpected(os_error_text(errno));
    // Zeroed, so that the stamp below is defined even when the fill failed and fstat is skipped.
    struct stat st {};
    if (written && ::fstat(fd, &st) != 0) written = std::unexpected(os_error_text(errno));
    // The descriptor is closed in every case, but an earlier error is kept over one from close.
    if (::close(fd) != 0 && written) written = std::unexpected(os_error_text(errno));
    // Built even after a failure, because from here on its destructor owns both the open folder
    // and the temporary file.
    StagedFile staged(folder, std::move(tmp), target, file_stamp(st), flush);
    if (!written) return std::unexpected(written.error()); // `staged` removes the file
    return staged;
}

// May be called repeatedly: after the first call the folder is -1 and nothing happens.
void StagedFile::discard() noexcept {
    if (folder_ < 0) return;
    if (!tmp_.empty()) ::unlinkat(folder_, tmp_.c_str(), 0);
    tmp_.clear();
    ::close(folder_);
    folder_ = -1;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : folder_(other.folder_), tmp_(std::move(other.tmp_)), target_(std::move(other.target_)),
      stamp_(other.stamp_), flush_(other.flush_) {
    // Otherwise the destructor of `other` would close the folder and delete the file that now
    // belong here. The name is cleared explicitly because a moved-from string has no guaranteed
    // content.
    other.folder_ = -1;
    other.tmp_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
    if (this != &other) {
        // The file staged here so far is given up first; without the self-check an object assigned
        // to itself would lose its own.
        discard();
        folder_ = other.folder_;
        tmp_ = std::move(other.tmp_);
        target_ = std::move(other.target_);
        stamp_ = other.stamp_;
        flush_ = other.flush_;
        other.folder_ = -1;
        other.tmp_.clear();
    }
    return *this;
}

StagedFile::~StagedFile() {
    discard();
}

std::expected<void, std::string> StagedFile::commit() {
    if (folder_ < 0 || tmp_.empty()) return std::unexpected(std::string("no staged file"));
    if (::renameat(folder_, tmp_.c_str(), folder_, target_.filename().c_str()) != 0) {
        std::string error = os_error_text(errno);
        discard();
        return std::unexpected(error);
    }
    // The name must be empty before discard runs, which then only closes the folder.
    tmp_.clear();
    // The rename is only durable once the folder's entry is on the disk as well.
    if (flush_ == Flush::data) (void)::fsync(folder_);
    discard();
    return {};
}

std::expected<void, std::string> replace_file(const fs::path& target, const FillFile& fill, Flush flush) {
    auto staged = StagedFile::write(target, fill, flush);
    if (!staged) return std::unexpected(staged.error());
    return staged->commit();
}

bool is_staged_file_name(std::string_view name) {
    // <name>.<digits>-<digits>.tmp
    if (!name.ends_with(".tmp")) return false;
    // Read from the back, because the target's own name may hold digits, dots and dashes:
    // "a-1.json.1234-7.tmp" loses ".tmp", "7", "-", "1234" and "." in turn, and "a-1.json" is
    // left.
    name.remove_suffix(4);
    auto digits_back = [&] {
        std::size_t n = 0;
        while (!name.empty() && name.back() >= '0' && name.back() <= '9') {
            name.remove_suffix(1);
            ++n;
        }
        return n;
    };
    if (digits_back() == 0 || !name.ends_with('-')) return false;
    name.remove_suffix(1);
    if (digits_back() == 0 || !name.ends_with('.')) return false;
    name.remove_suffix(1);
    // ".12-3.tmp" has no target name in front and does not count.
    return !name.empty();
}

std::size_t remove_stale_staged_files(const fs::path& dir, std::chrono::system_clock::time_point before) {
    std::size_t removed = 0;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    const auto limit =
        std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count();
    int dfd = ::dirfd(d);
    while (dirent* entry = ::readdir(d)) {
        if (!is_staged_file_name(entry->d_name)) continue;
        struct stat st {};
        // Links are not followed, so one with a matching name is not a regular file and stays.
        if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        std::int64_t stamp = file_stamp(st);
        // A file changed at the limit or later stays, as its save may still be running.
        if (stamp >= limit) continue;
        if (::unlinkat(dfd, entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(d);
    return removed;
}

std::expected<std::optional<std::string>, std::string> read_regular_file(const fs::path& path) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. O_NOFOLLOW: a
    // workshop file that is a link may lead out of the folder, so it counts as none.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (is_resource_error(err)) return std::unexpected(os_error_text(err));
        return std::nullopt;
    }
    struct stat st {};
    // Asked of the open descriptor, so the answer holds for the very file that is read, even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    auto data = read_to_end(fd, static_cast<std::size_t>(st.st_size));
    ::close(fd);
    if (!data) {
        if (is_resource_error(data.error())) return std::unexpected(os_error_text(data.error()));
        return std::nullopt;
    }
    return std::move(*data);
}

} // namespace zarn
