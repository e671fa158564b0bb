#pragma once
// The names that come into or leave one folder, and the files in it that are written or touched,
// whoever changes them, as the kernel reports them (inotify; on Windows this would be
// ReadDirectoryChangesW). A reader that keeps a listing of the folder and its files' stamps
// learns from it which of them may have changed, without listing the folder or stat'ing every
// file again.
#include <filesystem>
#include <string>
#include <vector>

namespace zarn {

class FolderWatch {
  public:
    // Watches the folder `folder` names now (a path such as "/proc/self/fd/N" watches exactly the
    // folder open as N). `active()` is false when that is not possible (no such folder, no watch
    // left for this user) or not reliable (a network or FUSE file system, where changes made
    // elsewhere are never reported): every `take` then reports `lost`.
    explicit FolderWatch(const std::filesystem::path& folder);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    bool active() const { return fd_ >= 0; }

    struct Changes {
        std::vector<std::string> added;   // created, linked, or moved in (also over an existing name)
        std::vector<std::string> removed; // deleted or moved out
        // written, or its times, mode or links changed (a name may come more than once)
        std::vector<std::string> changed;
        // The kernel dropped events, or the folder itself was moved, deleted or unmounted, or
        // the watch is not active: anything may have changed. The watch stops then (every later
        // `take` says `lost` again): list the folder anew under a new watch.
        bool lost = false;
    };
    // What happened since the last call (or the start). Never blocks.
    Changes take();

  private:
    void stop();
    int fd_ = -1;
};

} // namespace zarn
