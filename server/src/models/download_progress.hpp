#pragma once
// How install steps report: the shared progress map, the key of their record and the stop
// request of their task, with the two ways to change the record (from a coroutine, or from a
// transfer running on the blocking pool). A record that is gone (the model was deleted) is left
// alone; the step goes on.
//
//   co_await progress.update([&](DownloadProgress& r) { r.current_file = text; });
//   progress.update_blocking([&](DownloadProgress& r) { r.downloaded_bytes = done; });  // pool only
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/app_state.hpp"
#include "core/blocking_pool.hpp"

namespace zarn {

struct InstallProgress {
    std::shared_ptr<DownloadMap> downloads;
    std::string id;
    std::stop_token stop;

    // True once the task was asked to stop: the step ends at once and writes nothing more.
    bool stopped() const { return stop.stop_requested(); }

    // `fn` is a callable taking DownloadProgress&; pass a lambda that captures by reference.
    template <class F> Awaitable<void> update(F fn) const {
        auto guard = co_await downloads->lock();
        auto it = guard->find(id);
        if (it != guard->end()) fn(it->second);
    }
    template <class F> void update_blocking(F fn) const {
        auto guard = downloads->lock_blocking();
        auto it = guard->find(id);
        if (it != guard->end()) fn(it->second);
    }
};

// Bytes per second over a window that restarts whenever it has lasted `min_seconds`; the
// progress writes of a transfer follow it, so the shared lock is taken rarely.
class RateWindow {
  public:
    explicit RateWindow(double min_seconds) : min_seconds_(min_seconds) { restart(); }
    void restart() {
        mark_ = std::chrono::steady_clock::now();
        bytes_ = 0;
    }
    // Counts `n` bytes; once the window has lasted long enough, gives its rate and restarts.
    std::optional<std::uint64_t> add(std::uint64_t n);

  private:
    double min_seconds_;
    std::chrono::steady_clock::time_point mark_;
    std::uint64_t bytes_ = 0;
};

// A rate in bytes per second, truncated, saturating at the 64-bit maximum.
std::uint64_t bytes_per_second(std::uint64_t bytes, double seconds);

// Adds without wrapping past the 64-bit maximum.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

} // namespace zarn
