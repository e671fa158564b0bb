#pragma once
// Test helpers for server suites: a temporary folder, the server started in-process on an
// ephemeral port, and a small blocking HTTP/1.1 client over a plain socket.
//
//   TestServer server;                                  // real router, folders in a temp dir
//   auto r = server.get("/api/health");                 // r.status, r.header("Content-Type"), r.body
//   auto w = server.post_json("/api/workshops", R"({"title":"A"})");
//
// A test that wants its own handlers passes a Router (see TestServer(Router, StatePtr)).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_state.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "temp_dir.hpp"

namespace zarn::test {

using testkit::TempDir;

struct HttpResult {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool closed = false; // the server closed the connection after this reply
    // First header of that name (ASCII case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

// The reply's body as JSON; null when it is not JSON.
Json json_body(const HttpResult& result);

// Sends `raw` (a whole request, or several) on a new connection to 127.0.0.1:port and reads
// one reply. `head_request` tells the reader that the reply has no body.
HttpResult raw_exchange(std::uint16_t port, std::string_view raw, bool head_request = false);

// A keep-alive connection for several requests in a row.
class HttpConnection {
  public:
    explicit HttpConnection(std::uint16_t port);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;
    void send(std::string_view bytes);
    // Reads one reply; status 0 when the connection closed before one arrived.
    HttpResult read_reply(bool head_request = false);
    // True when the server closes the connection within the time (no bytes arrive).
    bool wait_closed(int timeout_ms);

  private:
    int fd_ = -1;
    std::string buffer_;
};

// Builds a request text: method, target, headers, body (Content-Length added when a body or
// a method other than GET/HEAD is given).
std::string make_request(std::string_view method, std::string_view target,
                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                         std::string_view body = {}, bool with_length = true);

// State with the three folders inside `root` (created), started now, port 0.
StatePtr make_test_state(const std::filesystem::path& root);

class TestServer {
  public:
    // The server's own router over a state in a fresh temp dir.
    TestServer();
    // The same, with connection limits of the test's choosing (short ones, to see them act).
    explicit TestServer(ConnectionLimits limits);
    // A router of the test's choosing (its state is `state`).
    TestServer(Router router, StatePtr state, ConnectionLimits limits = {});
    ~TestServer(); // graceful shutdown, then the threads are joined

    std::uint16_t port() const { return port_; }
    const StatePtr& state() const { return state_; }
    // The temp folder of the default constructor (base_dir); empty otherwise.
    const std::filesystem::path& root() const;

    HttpResult request(std::string_view method, std::string_view target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {},
                       std::string_view body = {});
    HttpResult get(std::string_view target) { return request("GET", target); }
    HttpResult post_json(std::string_view target, std::string_view json);
    // Starts the graceful shutdown without waiting for it.
    void begin_shutdown();
    // True once serving has ended (every connection closed) within `timeout`.
    bool wait_stopped(std::chrono::milliseconds timeout);

  private:
    struct Runtime;
    void start(Router router, ConnectionLimits limits);
    std::unique_ptr<TempDir> temp_;
    StatePtr state_;
    std::unique_ptr<Runtime> runtime_;
    std::uint16_t port_ = 0;
};

} // namespace zarn::test
