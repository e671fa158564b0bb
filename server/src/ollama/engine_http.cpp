#include "ollama/engine_http.hpp"

#include "core/http_client.hpp"

namespace zarn {

std::string engine_url(std::uint16_t port, std::string_view path) {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

namespace {

// The loopback client with the caller's time-out: tests use time-outs below one second, which
// the whole-second factory cannot express, so its settings are taken and only the time-out set.
HttpClient engine_client(std::chrono::milliseconds timeout) {
    if (timeout.count() % 1000 == 0)
        return build_http_client(static_cast<std::uint64_t>(timeout.count() / 1000));
    HttpClientOptions options = build_http_client(1).options();
    options.timeout = timeout;
    return default_http_client(build_client(options));
}

} // namespace

std::expected<Json, EngineFailure> engine_exchange(std::string_view method, const std::string& url,
                                                   const std::string& json_body,
                                                   std::chrono::milliseconds timeout) {
    HttpClient client = engine_client(timeout);
    HttpRequest request;
    request.method = std::string(method);
    request.url = url;
    if (method != "GET") {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = json_body;
    }
    // The status is looked at as soon as it arrives: an error status ends the exchange before
    // its body is read, and a failure after a good status is a body that could not be read.
    long status = 0;
    bool head_seen = false;
    std::string body;
    HttpStreamHandlers handlers;
    handlers.on_head = [&](long code, const auto&) {
        head_seen = true;
        status = code;
        return code >= 200 && code <= 299;
    };
    handlers.on_data = [&](std::string_view chunk) {
        body.append(chunk);
        return true;
    };
    auto sent = client.send_streaming(request, handlers);
    if (head_seen && (status < 200 || status > 299)) {
        return std::unexpected(EngineFailure{EngineFailure::Kind::status, status, {}});
    }
    if (!sent) {
        auto kind = head_seen ? EngineFailure::Kind::body : EngineFailure::Kind::no_answer;
        return std::unexpected(EngineFailure{kind, status, std::move(sent.error())});
    }
    auto parsed = parse_json(body);
    if (!parsed) {
        return std::unexpected(EngineFailure{EngineFailure::Kind::body, status,
                                             "error decoding response body: " + parsed.error()});
    }
    return std::move(*parsed);
}

} // namespace zarn
