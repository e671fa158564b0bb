/*
 * Spawns the child on the blocking pool, then polls it on a timer, so neither the spawn nor the
 * waits hold an io thread.
 */
#include "core/child_service.hpp"

#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zarn {

Awaitable<std::expected<bool, std::string>> start_and_await_child(PortChildSlot& slot, std::uint16_t port,
                                                                  const PortChildSlot::Spawn& spawn, int checks,
                                                                  std::chrono::milliseconds poll,
                                                                  const std::function<Awaitable<bool>()>& answers) {
    auto ensure = [&] { return slot.ensure(port, spawn); };
    std::optional<std::string> failed = co_await run_blocking(ensure);
    if (failed) co_return std::unexpected(std::move(*failed));

    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // Waits before each ask, even for a child already running: 20 checks at 500 ms give false
    // after 10 s or more, 0 checks without asking.
    for (int check = 0; check < checks; ++check) {
        timer.expires_after(poll);
        co_await timer.async_wait(boost::asio::use_awaitable);
        if (co_await answers()) co_return true;
        // A child that ended does not end the loop; the remaining asks still run.
        slot.reap_if_ended();
    }
    co_return false;
}

} // namespace zarn
