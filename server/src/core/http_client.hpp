#pragma once
// Outgoing HTTP on libcurl. A client is a set of settings; each request runs on its own easy
// handle and blocks, so call `send` from the blocking pool (`async_send` does that for you).
// The process's shutdown cuts every transfer short (stop_outgoing_transfers).
//
//   auto client = build_http_client(180);                   // the local engines and services
//   auto reply = co_await client.async_send({.method = "POST", .url = url,
//                                            .headers = {{"Content-Type", "application/json"}},
//                                            .body = dump_json(request)});
//   if (!reply) ...reply.error()...    else reply->status, reply->body
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/blocking_pool.hpp"

namespace zarn {

struct HttpClientOptions {
    std::optional<std::chrono::milliseconds> timeout{};         // whole request, connect to last byte
    std::optional<std::chrono::milliseconds> connect_timeout{}; // the connect alone
    bool use_system_proxy = true; // false: no proxy at all, the environment's ignored
    int max_redirects = 10;       // 0: a 3xx is answered to the caller like any reply
    std::optional<std::string> user_agent{};
    // Bytes libcurl reads at once (its default is 16 KiB): larger for big downloads.
    std::optional<long> receive_buffer{};
    // https: trust the certificates of this PEM file instead of the system's.
    std::optional<std::filesystem::path> ca_file{};
    // A request during which no byte moves for this long fails ("... no data for N ms"), whether
    // it waits for the head or stalls in the body: a peer that stops sending cannot hold a
    // transfer without an overall time-out forever. Checked about once a second.
    std::optional<std::chrono::milliseconds> stall_limit{};
    // With use_system_proxy: also take HTTP_PROXY in capitals for http URLs (libcurl itself reads
    // only the lower-case http_proxy, which wins when both are set). NO_PROXY still applies.
    bool upper_case_http_proxy = false;
    // Only https, for the request and every redirect it follows (a redirect to http fails).
    bool https_only = false;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url{};
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
};

struct HttpResponse {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers; // of the last response
    std::string body;
    // First header of that name (ASCII case-insensitive).
    std::optional<std::string_view> header(std::string_view name) const;
};

// Streaming: `on_head` once the status and headers are in (false aborts), `on_data` for each
// piece of the body (false aborts), `cancelled` polled while waiting (true aborts).
struct HttpStreamHandlers {
    std::function<bool(long status, const std::vector<std::pair<std::string, std::string>>& headers)>
        on_head{};
    std::function<bool(std::string_view chunk)> on_data{};
    std::function<bool()> cancelled{};
};

class HttpClient {
  public:
    explicit HttpClient(HttpClientOptions options = {}) : options_(std::move(options)) {}
    const HttpClientOptions& options() const { return options_; }

    // The error text says what failed, e.g. "error sending request for url (http://...):
    // Couldn't connect to server" or "...: Timeout was reached".
    std::expected<HttpResponse, std::string> send(const HttpRequest& request) const;
    // The body goes to the handlers, not into the response (its body stays empty).
    std::expected<HttpResponse, std::string> send_streaming(const HttpRequest& request,
                                                            const HttpStreamHandlers& handlers) const;
    Awaitable<std::expected<HttpResponse, std::string>> async_send(HttpRequest request) const;

  private:
    HttpClientOptions options_;
};

// For the process's shutdown, once and for good: every transfer in flight is aborted at once and
// none starts after it. The blocking job whose transfer is cut abandons the coroutine awaiting it
// (see abandon_awaiting_coroutine), so nothing acts on the failure the cut leaves behind.
void stop_outgoing_transfers();

using HttpClientBuild = std::expected<HttpClient, std::string>;

// Builds a client from settings; fails on settings the transport refuses.
HttpClientBuild build_client(const HttpClientOptions& options);

// For the local engines and services: a total time-out of `timeout_seconds`, no proxy, no
// redirects followed, no user agent, Accept "*/*". Falls back to the default client.
HttpClient build_http_client(std::uint64_t timeout_seconds);
// The built client, or one with no options set (no time-out, system proxy, 10 redirects).
HttpClient default_http_client(HttpClientBuild build);
// The built client, or the build's error text.
std::expected<HttpClient, std::string> client_error_text(HttpClientBuild build);

} // namespace zarn
