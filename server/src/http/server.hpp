#pragma once
// The HTTP/1.1 server: one listening socket on 127.0.0.1, one task per connection (requests
// of a connection one after the other), and a graceful shutdown that stops accepting, closes
// idle connections and lets requests in progress finish.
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

class HttpServer {
  public:
    // Connections are served on `connection_executors` in turn (each should be a single-threaded
    // context), or on strands of `ioc` when none are given.
    HttpServer(boost::asio::io_context& ioc, std::shared_ptr<const Router> router,
               std::vector<boost::asio::any_io_executor> connection_executors = {});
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

} // namespace zarn
