// A minimal blocking HTTP/1.1 client over one loopback connection, for tests that talk to a
// server (ours or the stub) and need to see exactly what came back: status, headers in order,
// the chunks as sent, and whether the body ended early.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "stub_http_server.hpp"

namespace zarn::testkit {

struct HttpResponse {
    int status = 0;
    std::string reason{};
    Headers headers{};
    std::string body{}; // chunked bodies decoded
    bool chunked = false;
    std::vector<std::string> chunks{}; // the chunks as received, when chunked
    bool complete = false;             // the body ended where its framing said it would
    std::string error;                 // set when no response came (refused, time-out, closed)

    std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

class HttpClient {
  public:
    explicit HttpClient(std::uint16_t port, std::string host = "127.0.0.1");
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends one request on the connection (opening it when needed) and reads the reply. Adds Host
    // and, when there is a body, Content-Length unless given.
    HttpResponse request(const std::string& method, const std::string& target, const Headers& headers = {},
                         const std::string& body = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Sends bytes as they are and returns everything received until the peer closes or `timeout`.
    std::string raw(const std::string& bytes, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True while the connection is open and the peer has not closed it.
    bool connected();
    void close();

  private:
    bool ensure_connected(std::string& error);
    bool read_some(std::string& buf, std::chrono::steady_clock::time_point deadline);
    std::uint16_t port_{};
    std::string host_{};
    int fd_ = -1;
    std::string pending_{};
    bool timed_out_ = false;
};

HttpResponse http_get(std::uint16_t port, const std::string& target, const Headers& headers = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
HttpResponse http_post(std::uint16_t port, const std::string& target, const std::string& body,
                       const Headers& headers = {{"Content-Type", "application/json"}},
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace zarn::testkit
