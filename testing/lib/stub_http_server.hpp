// A scriptable HTTP/1.1 server on 127.0.0.1 for tests: it stands in for the LLM engine, file
// mirrors, model hubs and web services. Routes answer from a script of replies (the last one
// repeats), from a handler, or serve a body or file with Range support. Every request is logged
// with its raw body; tests read the log and wait on it.
//
// Plain POSIX sockets and one thread per connection: simple to reason about, and fast enough for
// tests. Not for production.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_certificates.hpp"

namespace zarn::testkit {

using Headers = std::vector<std::pair<std::string, std::string>>;

// First value of a header, names compared case-insensitively.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

struct StubRequest {
    std::string method{};
    std::string target{};       // as sent: path and query
    std::string path{};         // target before "?"
    std::string query{};        // target after "?", without it
    std::string version{};      // "HTTP/1.1"
    Headers headers{};          // in the order received
    std::string body{};         // raw bytes, chunked request bodies decoded
    std::size_t connection = 0; // 1-based number of the connection it came on

    std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

struct StubReply {
    enum class Action {
        reply, // answer (after `delay`)
        hang,  // read the request, never answer; the connection stays open until the client or stop()
        close, // close the connection without answering
    };
    Action action = Action::reply;
    int status = 200;
    std::string reason{}; // empty: the usual phrase of `status`
    Headers headers{};    // sent as given; Content-Length / Transfer-Encoding are added unless present
    std::string body{};
    // Non-empty: the body is sent as these chunks with Transfer-Encoding: chunked (`body` unused),
    // `chunk_delay` before every chunk after the first and before the final empty chunk.
    std::vector<std::string> chunks{};
    std::chrono::milliseconds delay{0}; // before the status line
    std::chrono::milliseconds chunk_delay{0};
    std::size_t bytes_per_second = 0; // throttle body bytes; 0 = as fast as possible
    bool close = false;               // "Connection: close" and close after this reply
    bool omit_content_length = false; // body delimited by closing the connection
    // Close the connection once this many bytes of the body have been sent (for chunked replies,
    // bytes of the chunked encoding): a transfer cut off in the middle.
    std::optional<std::size_t> cut_after{};
    // Stop sending once this many bytes of the body have gone out, keeping the connection open
    // until the client gives up or stop(): a transfer that stalls in the middle.
    std::optional<std::size_t> stall_after{};

    static StubReply json(std::string body, int status = 200);
    static StubReply text(std::string body, int status = 200,
                          std::string content_type = "text/plain; charset=utf-8");
    // A streamed reply, e.g. NDJSON lines of an LLM engine.
    static StubReply stream(std::vector<std::string> chunks, std::chrono::milliseconds between = {},
                            std::string content_type = "application/x-ndjson");
    static StubReply status_only(int status);
    static StubReply hang_up();       // Action::hang
    static StubReply close_at_once(); // Action::close

    StubReply& header(std::string name, std::string value);
    StubReply& after(std::chrono::milliseconds d) {
        delay = d;
        return *this;
    }
};

// A body or file served with byte ranges: 206 + Content-Range for a satisfiable "Range: bytes=",
// 200 with the whole body without one (or with an unparsable one), 416 with "bytes */size" when
// the range starts at or past the end. HEAD gets the headers only.
struct RangeSource {
    std::string data{};           // used when `file` is empty
    std::filesystem::path file{}; // read at each request, so a test may change it in between
    bool ignore_range = false;    // a server without Range support: always 200, no Accept-Ranges
    std::string content_type = "application/octet-stream";
    Headers headers{}; // extra headers (e.g. ETag)
    std::size_t bytes_per_second = 0;
    std::optional<std::size_t> cut_after{};   // as in StubReply: cut the transfer off
    std::optional<std::size_t> stall_after{}; // as in StubReply: stall in the middle
};

using StubHandler = std::function<StubReply(const StubRequest&)>;

struct StubRoute {
    std::string method{}; // empty: any method
    // Compared with the request path; a route path holding "?" is compared with the whole target.
    std::string path{};
    bool prefix = false;                // match every path that starts with `path`
    std::vector<StubReply> script{};    // replies in order; the last one repeats
    StubHandler handler{};              // instead of a script
    std::optional<RangeSource> range{}; // instead of a script; matches GET and HEAD
};

struct StubServerOptions {
    std::string host = "127.0.0.1"; // loopback only
    std::uint16_t port = 0;         // 0: an ephemeral port
    // Serve https with this certificate (TestCertificateAuthority::issue_server) instead of http.
    std::optional<Credential> tls{};
};

class StubHttpServer {
  public:
    // Binds and starts serving at once; throws std::runtime_error when the address cannot be bound.
    explicit StubHttpServer(StubServerOptions options = {});
    ~StubHttpServer();
    StubHttpServer(const StubHttpServer&) = delete;
    StubHttpServer& operator=(const StubHttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string host() const { return host_; }
    // "http://127.0.0.1:PORT" (https with TLS) followed by `path`.
    std::string url(std::string_view path = "") const;

    // Routes may be added while serving. A route with the same method, path and prefix flag as an
    // earlier one replaces it (and restarts its script). Exact routes win over prefix routes, longer
    // prefixes over shorter ones. Unmatched requests get 404 "no stub route".
    void add(StubRoute route);
    void on(std::string method, std::string path, StubReply reply);
    void on(std::string method, std::string path, std::vector<StubReply> script);
    void on_prefix(std::string method, std::string path, StubReply reply);
    void handle(std::string method, std::string path, StubHandler handler, bool prefix = false);
    void serve_range(std::string path, RangeSource source, bool prefix = false);

    // Called on the connection's thread for every request once it has been read in full, before
    // the reply (the stub-http program writes its JSON-lines log from here).
    void on_request(std::function<void(const StubRequest&)> observer);

    // The request log, in arrival order.
    std::vector<StubRequest> requests() const;
    std::vector<StubRequest> requests_to(std::string_view path) const; // path equal
    std::size_t request_count() const;
    // Waits until at least `count` requests have been read; false on time-out.
    bool wait_for_requests(std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Waits until `pred` holds for the log; false on time-out.
    bool wait_until(const std::function<bool(const std::vector<StubRequest>&)>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void clear_log();
    std::size_t connection_count() const; // connections accepted so far

    // Stops accepting, ends hanging replies and delays, closes every connection and joins the
    // threads. Called by the destructor.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_{};
    std::string host_{};
    std::uint16_t port_ = 0;
    bool tls_ = false;
};

} // namespace zarn::testkit
