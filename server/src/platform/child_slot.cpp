#include "platform/child_slot.hpp"

#include <csignal>

namespace zarn {

namespace {

// Ends a child that still runs, with its process group. One that was reaped already is left
// alone: its pid (and so the group id) may belong to another process by now.
void end_child(ChildProcess& child) {
    if (child.try_wait()) return;
    child.kill_process_group(SIGKILL);
    child.wait();
}

} // namespace

std::optional<std::string> PortChildSlot::ensure(std::uint16_t port, const Spawn& spawn) {
    std::lock_guard lock(mutex_);
    if (child_ && port_ == port) {
        if (!child_->try_wait()) return std::nullopt;
        child_.reset();
    }
    if (child_) {
        end_child(*child_);
        child_.reset();
    }
    auto started = spawn();
    if (!started) return std::move(started.error());
    child_ = std::move(*started);
    port_ = port;
    return std::nullopt;
}

void PortChildSlot::reap_if_ended() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock && child_) child_->try_wait();
}

std::optional<int> PortChildSlot::end() {
    std::lock_guard lock(mutex_);
    if (!child_) return std::nullopt;
    const int pid = child_->pid();
    end_child(*child_);
    child_.reset();
    return pid;
}

} // namespace zarn
