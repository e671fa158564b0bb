#pragma once
// Locks by name: one lock per key (a workshop), which exists only while someone holds it or
// waits for it, so two keys never share a lock, and which is granted in the order it was asked
// for, so a run of changes to one workshop cannot keep one of them waiting for ever. Blocking:
// hold a guard only on the blocking pool, never across a suspension point.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace zarn {

class KeyedLocks {
    struct Entry {
        std::uint64_t next = 0;    // the ticket the next caller gets
        std::uint64_t serving = 0; // the ticket that holds the lock
        std::condition_variable turn;
    };

  public:
    class Guard {
      public:
        Guard(Guard&& other) noexcept : locks_(other.locks_), key_(std::move(other.key_)) {
            other.locks_ = nullptr;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (locks_) locks_->unlock(key_);
        }

      private:
        friend class KeyedLocks;
        Guard(KeyedLocks* locks, std::string key) : locks_(locks), key_(std::move(key)) {}
        KeyedLocks* locks_;
        std::string key_;
    };

    // Waits until every earlier caller for `key` released it; held until the guard goes.
    [[nodiscard]] Guard lock(std::string key);

  private:
    void unlock(const std::string& key);
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_; // node-based: an entry stays where it is
};

} // namespace zarn
