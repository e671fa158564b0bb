/*
 * Reads and writes whole files through POSIX descriptors and hands failures back as values
 * carrying the system's error text or number. Reading opens the file, looks at its kind and size,
 * then drains the descriptor with read_to_end, which leaves closing to its caller. Writing goes
 * from write_file through write_file_parts to a FileWriter, which owns its descriptor: create,
 * then any number of writes, then finish. A write that fails part-way leaves the file truncated or
 * partly written.
 */
#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

namespace zarn {

namespace {

std::string errno_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

} // namespace

// Works in two phases: first the hint's worth of bytes, then whatever is left until read returns
// 0. With a hint of 100 and a file grown to 150 bytes, 100 land in place and 50 are appended. Any
// error but EINTR discards what was read so far.
std::expected<std::string, int> read_to_end(int fd, std::size_t size_hint) {
    std::string data;
    int error = 0;
    // Read straight into the string (no zero-filling first); a file that grows meanwhile is
    // read on to its end below.
    data.resize_and_overwrite(size_hint, [&](char* buf, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            ssize_t got = ::read(fd, buf + done, n - done);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                error = errno;
                break;
            }
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    });
    char buf[65536];
    while (error == 0) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        data.append(buf, static_cast<std::size_t>(got));
    }
    if (error != 0) return std::unexpected(error);
    return data;
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(fd);
        return std::unexpected(errno_text(err));
    }
    // Opening a folder read-only succeeds, so it has to be refused here.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(errno_text(EISDIR));
    }
    // For pipes and devices st_size is not the length of the content, so they are read without a
    // hint.
    auto data = read_to_end(fd, S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0);
    ::close(fd);
    if (!data) return std::unexpected(errno_text(data.error()));
    return std::move(*data);
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view data) {
    return write_file_parts(path, {data});
}

std::expected<void, std::string> write_file_parts(const std::filesystem::path& path,
                                                  std::initializer_list<std::string_view> parts) {
    auto file = FileWriter::create(path);
    if (!file) return std::unexpected(std::move(file.error()));
    if (auto written = file->write(parts); !written) return written;
    return file->finish();
}

std::expected<FileWriter, std::string> FileWriter::create(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(errno_text(errno));
    return FileWriter(fd);
}

// The source is left with -1, so only one of the two writers closes the descriptor.
FileWriter::FileWriter(FileWriter&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileWriter::~FileWriter() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> FileWriter::write(std::initializer_list<std::string_view> parts) {
    std::vector<iovec> left;
    for (std::string_view part : parts)
        if (!part.empty()) left.push_back({const_cast<char*>(part.data()), part.size()});
    std::size_t first = 0;
    // Each pass hands over at most IOV_MAX parts, the most writev accepts. If parts of 10 and 100
    // bytes get a short write of 30, the first is skipped and the second resumes at byte 20 with
    // 80 left.
    while (first < left.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(left.size() - first, IOV_MAX));
        ssize_t w = ::writev(fd_, left.data() + first, count);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return std::unexpected(errno_text(errno));
        // A short write ends inside some part: go on from there.
        auto done = static_cast<std::size_t>(w);
        while (first < left.size() && done >= left[first].iov_len) done -= left[first++].iov_len;
        if (done > 0) {
            left[first].iov_base = static_cast<char*>(left[first].iov_base) + done;
            left[first].iov_len -= done;
        }
    }
    return {};
}

std::expected<void, std::string> FileWriter::finish() {
    // Ownership is given up before closing, so the destructor cannot close the same number again
    // after another open has reused it.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return std::unexpected(errno_text(errno));
    return {};
}

} // namespace zarn
