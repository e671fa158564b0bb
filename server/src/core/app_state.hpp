#pragma once
// The server's shared state, built once at start-up and handed to every handler that asks for
// it. The four folders and the port never change after start-up; the maps change only under
// their own locks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/async_mutex.hpp"
#include "platform/folder_watch.hpp"
#include "util/json.hpp"

namespace zarn {

// One cached entry of the workshop list: the file's last-write stamp (nanoseconds; only
// equality matters) and the summary built from the file.
// A summary as a list reply carries it, shared by the cache and the scans that found it, so a
// warm list copies no JSON: its `updatedAt` text (the sort key) and its compact JSON text.
struct SummaryText {
    std::string updated_at;
    std::string compact;
};

struct ListCacheEntry {
    std::int64_t stamp = 0;
    Json summary;
    std::uint64_t seen = 0; // the last scan (or save) that found the file
    std::shared_ptr<const SummaryText> text;
};

// Hashes and compares paths by their bytes (cheaper than path's own comparison by components)
// and finds them by a plain text, so a scan builds no path objects.
struct PathBytesHash {
    using is_transparent = void;
    static std::string_view bytes(const std::filesystem::path& p) { return p.native(); }
    static std::string_view bytes(std::string_view s) { return s; }
    template <class A> std::size_t operator()(const A& a) const {
        return std::hash<std::string_view>{}(bytes(a));
    }
};
struct PathBytesEqual {
    using is_transparent = void;
    template <class A, class B> bool operator()(const A& a, const B& b) const {
        return PathBytesHash::bytes(a) == PathBytesHash::bytes(b);
    }
};

// The workshops folder's "*.json" files as its last listing gave them, in the listing's order,
// with their stamps. They hold while the watch, started on the folder before that listing,
// reports no such name coming or going and the folder's path still names the folder listed; a
// file the watch reports written, renamed over or touched is stat'ed again, the others are not.
// A scan thus neither lists the folder (a listing waits for every create and rename that saves
// make in it) nor stats every file (a PATCH at 10,000 workshops would).
struct FolderNames {
    std::mutex mutex; // held while a scan checks the names or lists the folder
    std::unique_ptr<FolderWatch> watch;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Full paths (the list cache's keys); null: the folder must be listed.
    std::shared_ptr<const std::vector<std::string>> keys;
    // The stamp of each, or `kNotAWorkshopFile` (not a regular file, gone); replaced, never
    // changed in place, so a scan keeps the one it took.
    std::shared_ptr<const std::vector<std::int64_t>> stamps;
    std::unordered_map<std::string, std::size_t> index; // a listed name's place in `keys`
    std::uint64_t listings = 0;                          // how often the folder was listed
};
inline constexpr std::int64_t kNotAWorkshopFile = INT64_MIN;

// Blocking lock, held only to look entries up or store them (never while a file is read, never
// across a suspension point). `loading` holds the paths some scan is reading right now: another
// scan that needs the same file waits for that read instead of doing its own.
struct ListCache {
    std::mutex mutex;
    std::unordered_map<std::filesystem::path, ListCacheEntry, PathBytesHash, PathBytesEqual> entries;
    std::set<std::string, std::less<>> loading;
    std::condition_variable loaded;
    std::uint64_t generation = 0;
    // The newest workshop as the list route answers it ("active"): its file, the stamp it was
    // read under, and its compact JSON text; read again once the stamp moves.
    std::string active_key;
    std::int64_t active_stamp = 0;
    std::shared_ptr<const std::string> active_text;
    FolderNames folder;
    // The last scan's result over `folder`'s kept listing, so the next one over that same listing
    // only places the files whose stamps moved (store/workshop_list.cpp).
    std::shared_ptr<struct ListScan> last_scan;
};

// Progress of one model install, kept under the catalog id.
struct DownloadProgress {
    std::string status; // "downloading", "paused", "completed" or "error"
    std::string current_file;
    std::string error;
    std::uint64_t downloaded_bytes = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t speed_bps = 0;
};

// The handle of a spawned install task. `abort` asks the task to stop at its next suspension
// point (the task checks the token at every chunk, send and sleep); dropping the handle lets
// the task run on. The task sets `finished` when it has ended, aborted or not.
struct TaskHandle {
    std::stop_source stop;
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
    void abort() { stop.request_stop(); }
    bool running() const { return !finished->load(); }
};

using DownloadMap = AsyncMutex<std::unordered_map<std::string, DownloadProgress>>;
using DownloadTaskMap = AsyncMutex<std::unordered_map<std::string, TaskHandle>>;

// The permit of `vision_job_gate`, the gate of the jobs that read photos with the vision model
// (the attachment job of the message route and the board-photo jobs): one permit, waiters served
// in arrival order, so the engine never recognises images for two of them at once. Hold the
// guard from before the first vision request until the job's final record is stored; it is
// released when the guard goes out of scope, on every path.
//
//   auto permit = co_await state->vision_job_gate.lock();
struct VisionPermit {};
using VisionJobGate = AsyncMutex<VisionPermit>;

struct AppState {
    std::filesystem::path base_dir;
    std::filesystem::path workshops_dir;
    std::filesystem::path output_dir;
    std::filesystem::path models_dir;
    // Mutable: a save (which takes a const state) puts its own summary in.
    mutable ListCache list_cache;
    std::chrono::steady_clock::time_point started_at;
    std::shared_ptr<DownloadMap> downloads = std::make_shared<DownloadMap>();
    std::shared_ptr<DownloadTaskMap> download_tasks = std::make_shared<DownloadTaskMap>();
    VisionJobGate vision_job_gate;
    std::uint16_t port = 0;

    // At the end of the runtime, once no io thread and no pool thread runs any more and before
    // the io_contexts go: every coroutine still waiting on one of the locks above is dropped
    // (AsyncMutex::close). The state itself may outlive the contexts (the frames destroyed with
    // them hold it), but then it holds no handler and posts to no executor.
    void close_locks() {
        vision_job_gate.close();
        downloads->close();
        download_tasks->close();
    }
};

using StatePtr = std::shared_ptr<AppState>;

} // namespace zarn
