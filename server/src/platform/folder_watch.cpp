#include "platform/folder_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zarn {

FolderWatch::FolderWatch(const std::filesystem::path& folder) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    // Only names coming and going: changes of content show in the files' own stamps.
    constexpr std::uint32_t kMask =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (::inotify_add_watch(fd_, folder.c_str(), kMask) < 0) stop();
}

FolderWatch::~FolderWatch() {
    stop();
}

void FolderWatch::stop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

FolderWatch::Changes FolderWatch::take() {
    Changes changes;
    if (fd_ < 0) {
        changes.lost = true;
        return changes;
    }
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        if (n <= 0) {
            stop();
            changes.lost = true;
            break;
        }
        for (ssize_t at = 0; at < n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof event;
            at += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
                changes.lost = true;
                continue;
            }
            if (event.len == 0) continue;
            std::string text(name, ::strnlen(name, event.len));
            if (event.mask & (IN_CREATE | IN_MOVED_TO))
                changes.added.push_back(std::move(text));
            else if (event.mask & (IN_DELETE | IN_MOVED_FROM))
                changes.removed.push_back(std::move(text));
        }
    }
    // Whatever was lost stays unknown: the watch is done, and the reader lists the folder anew
    // under a new one.
    if (changes.lost) stop();
    return changes;
}

} // namespace zarn
