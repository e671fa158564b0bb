#include "platform/folder_watch.hpp"

#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zarn {

namespace {

// File systems that other machines (or a user-space server) change behind the kernel's back:
// the watch would never hear of those changes.
bool is_shared_file_system(const std::filesystem::path& folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) return true;
    constexpr unsigned long kShared[] = {
        NFS_SUPER_MAGIC,   SMB_SUPER_MAGIC, CIFS_SUPER_MAGIC,      SMB2_SUPER_MAGIC, FUSE_SUPER_MAGIC,
        CEPH_SUPER_MAGIC,  AFS_SUPER_MAGIC, AFS_FS_MAGIC,          CODA_SUPER_MAGIC, NCP_SUPER_MAGIC,
        OCFS2_SUPER_MAGIC, V9FS_MAGIC,      0x01161970 /* GFS2 */, 0x0BD00BD0 /* Lustre */};
    const auto type = static_cast<unsigned long>(info.f_type);
    return std::find(std::begin(kShared), std::end(kShared), type) != std::end(kShared);
}

} // namespace

FolderWatch::FolderWatch(const std::filesystem::path& folder) {
    if (is_shared_file_system(folder)) return;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    // Names coming and going, and every change that can move a file's stamp.
    constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                    IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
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
            else if (event.mask & (IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE))
                changes.changed.push_back(std::move(text));
        }
    }
    // Whatever was lost stays unknown: the watch is done, and the reader lists the folder anew
    // under a new one.
    if (changes.lost) stop();
    return changes;
}

} // namespace zarn
