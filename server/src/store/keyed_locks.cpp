/*
 * Queues callers per key by ticket: lock draws a number and sleeps until it is served, and unlock
 * serves the next or erases the entry.
 */
#include "store/keyed_locks.hpp"

namespace zarn {

KeyedLocks::Guard KeyedLocks::lock(std::string key) {
    std::unique_lock lock(mutex_);
    Entry& entry = entries_[key];
    const std::uint64_t ticket = entry.next++;
    entry.turn.wait(lock, [&] { return entry.serving == ticket; });
    return Guard(this, std::move(key));
}

void KeyedLocks::unlock(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    Entry& entry = it->second;
    if (++entry.serving == entry.next) {
        entries_.erase(it); // nobody waits
    } else {
        // One woken waiter might hold a later ticket, so all wake.
        entry.turn.notify_all();
    }
}

} // namespace zarn
