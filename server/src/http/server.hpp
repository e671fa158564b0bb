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
// (its handler running) is never timed out; only reading and writing that stalls or crawls is.
struct ConnectionLimits {
    // Waiting for the first byte of the next request on a kept-alive connection.
    std::chrono::milliseconds idle{60'000};
    // The whole request head, from its first byte: a head is at most 64 KiB, which even a weak
    // link sends in a few seconds, so a head trickled a byte at a time ends here.
    std::chrono::milliseconds head{30'000};
    // Each step of a body or reply (a reply no one reads is dropped after this long, with the
    // memory it holds).
    std::chrono::milliseconds stall{30'000};
    // Once a body has been arriving for `body_grace`, it must average at least `body_min_rate`
    // bytes a second since its start, or the connection is closed: a trickle that keeps each
    // step under the stall limit cannot hold a connection for ever. 4 KiB/s is an eighth of a
    // weak 256 kbit/s upload, which sends a 16 MiB photo (22 MB as base64 in JSON) in about
    // 12 minutes; a byte a second is closed a minute after its body began.
    std::chrono::milliseconds body_grace{60'000};
    std::uint64_t body_min_rate = 4096;
    // Once shutdown began, any reading or writing that makes no progress for this long ends
    // the connection, so an interrupt is never held up by a client that stopped reading.
    std::chrono::milliseconds shutdown_stall{3'000};
};

// The default limits, with the head time, body grace (both in seconds, fractions allowed) and
// least body rate (bytes a second) taken from ZARN_HTTP_HEAD_SECS, ZARN_HTTP_BODY_GRACE_SECS
// and ZARN_HTTP_BODY_MIN_RATE where they hold a positive number; an unusable value keeps the
// default.
ConnectionLimits read_connection_limits();

class HttpServer {
  public:
    // Connections are served on `connection_executors` in turn (each should be a single-threaded
    // context), or on strands of `ioc` when none are given. Without `limits`, the settings of
    // the environment hold (read_connection_limits).
    HttpServer(boost::asio::io_context& ioc, std::shared_ptr<const Router> router,
               std::vector<boost::asio::any_io_executor> connection_executors = {},
               ConnectionLimits limits = read_connection_limits());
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
