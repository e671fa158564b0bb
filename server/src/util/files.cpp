#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zarn {

namespace {

std::string errno_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

} // namespace

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return std::unexpected(errno_text(err));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(errno_text(EISDIR));
    }
    std::string data;
    if (S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (true) {
        // Read straight into the string while its reserved room lasts.
        if (data.capacity() > data.size()) {
            std::size_t old = data.size();
            std::size_t room = data.capacity() - old;
            data.resize(data.capacity());
            ssize_t got = ::read(fd, data.data() + old, room);
            if (got < 0 && errno == EINTR) {
                data.resize(old);
                continue;
            }
            if (got < 0) {
                int err = errno;
                ::close(fd);
                return std::unexpected(errno_text(err));
            }
            data.resize(old + static_cast<std::size_t>(got));
            if (got == 0) break;
            continue;
        }
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int err = errno;
            ::close(fd);
            return std::unexpected(errno_text(err));
        }
        if (got == 0) break;
        data.append(buf, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return data;
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(errno_text(errno));
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
            int err = errno;
            ::close(fd);
            return std::unexpected(errno_text(err));
        }
        done += static_cast<std::size_t>(w);
    }
    if (::close(fd) != 0) return std::unexpected(errno_text(errno));
    return {};
}

} // namespace zarn
