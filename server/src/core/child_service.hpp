#pragma once
// Starting a service that the server keeps as a child in a PortChildSlot (the local LLM engine,
// the voice-duplex service) and waiting until it answers.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "core/blocking_pool.hpp"
#include "platform/child_slot.hpp"

namespace zarn {

// Makes sure the slot's child runs for `port` (PortChildSlot::ensure on the blocking pool: a
// running child of ours is kept, a dead one started again), then asks `answers` up to `checks`
// times, `poll` apart, reaping the child after every ask without an answer if it ended
// meanwhile. The spawn's error text, else whether the service answered. Pass `spawn` and
// `answers` as named objects: GCC 12 may destroy temporaries of a co_await expression twice.
Awaitable<std::expected<bool, std::string>> start_and_await_child(PortChildSlot& slot, std::uint16_t port,
                                                                  const PortChildSlot::Spawn& spawn, int checks,
                                                                  std::chrono::milliseconds poll,
                                                                  const std::function<Awaitable<bool>()>& answers);

} // namespace zarn
