#pragma once
// The HTTP/1.1 server: one listening socket on 127.0.0.1, one task per connection (requests
// of a connection one after the other), and a graceful shutdown that stops accepting, closes
// idle connections and lets requests in progress finish.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "http/router.hpp"

namespace zarn {

// How long a connection may wait without progress before it is closed. A request in progress
// (its handler running) is never timed out; only reading and writing that stalls is.
struct ConnectionLimits {
    // Waiting for the first byte of the next request on a kept-alive connection.
    std::chrono::milliseconds idle{60'000};
    // The whole request head, and each step of a body or reply (a reply no one reads is
    // dropped after this long, with the memory it holds).
    std::chrono::milliseconds stall{30'000};
    // Once shutdown began, any reading or writing that makes no progress for this long ends
    // the connection, so an interrupt is never held up by a client that stopped reading.
    std::chrono::milliseconds shutdown_stall{3'000};
};

class HttpServer {
  public:
    // Connections are served on `connection_executors` in turn (each should be a single-threaded
    // context), or on strands of `ioc` when none are given.
    HttpServer(boost::asio::io_context& ioc, std::shared_ptr<const Router> router,
               std::vector<boost::asio::any_io_executor> connection_executors = {},
               ConnectionLimits limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Opens the listening socket on 127.0.0.1:port (0: any free port) and gives the bound port,
    // or the system's error text.
    std::expected<std::uint16_t, std::string> listen(std::uint16_t port);
    std::uint16_t port() const;

    // Accepts and serves until shutdown() has been called and every connection has closed.
    boost::asio::awaitable<void> serve();
    // Safe from any thread, more than once.
    void shutdown();

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

// The Host-header rule: absent, or 127.0.0.1, localhost or [::1], each with or without
// ":port" of the listening port.
bool host_allowed(std::string_view host, std::uint16_t port);

// The Origin-header rule of state-changing requests: "http://" and a host that `host_allowed`
// admits. Anything else ("null", another site, https) is another origin.
bool origin_allowed(std::string_view origin, std::uint16_t port);

} // namespace zarn
