#pragma once
// A process-wide value that is replaced now and then (tests shorten time limits, start-up sets a
// tuning) while other threads read it: every read is a copy taken under the lock.
//
//   LockedValue<ImageTimings> timings;
//   ImageTimings now = timings.get();
#include <mutex>
#include <utility>

namespace zarn {

template <class T>
class LockedValue {
  public:
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

  private:
    mutable std::mutex mutex_;
    T value_{};
};

} // namespace zarn
