#include "store/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "platform/process.hpp"

namespace zarn {

std::expected<void, std::string> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t w = ::write(fd, data.data(), data.size());
        if (w < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(w));
    }
    return {};
}

std::expected<void, std::string>
replace_file(const std::filesystem::path& target,
             const std::function<std::expected<void, std::string>(int fd)>& fill) {
    static std::atomic<std::uint64_t> counter{0};
    std::filesystem::path tmp = target;
    tmp += fmt::format(".{}-{}.tmp", ::getpid(), counter.fetch_add(1));

    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    auto written = fill(fd);
    if (::close(fd) != 0 && written) written = std::unexpected(os_error_text(errno));
    if (written && ::rename(tmp.c_str(), target.c_str()) != 0)
        written = std::unexpected(os_error_text(errno));
    if (!written) ::unlink(tmp.c_str());
    return written;
}

} // namespace zarn
