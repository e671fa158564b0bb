// The stub server as a process: what the stub-http program and fake programs that serve run.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::testkit {

struct ListenAddress {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
};

// "PORT", "HOST:PORT", "http://HOST:PORT" (a trailing "/" allowed), as tests and engines spell
// addresses (ZARN_PORT, OLLAMA_HOST). Nothing for anything else.
std::optional<ListenAddress> parse_listen_address(std::string_view text);

struct StubHttpRunOptions {
    ListenAddress listen;
    std::filesystem::path routes;     // empty: no routes, every request gets 404
    std::filesystem::path log;        // empty: no log; else JSON lines appended per request
    std::filesystem::path port_file;  // empty: none; else the bound port in decimal, written once serving
    std::chrono::seconds lifetime{0}; // 0: until SIGTERM or SIGINT
};

// Serves until SIGTERM, SIGINT or the end of the lifetime, then returns 0. A bad route file or a
// failed bind prints the reason on standard error and returns 1 (the bind: "bind failed: ...").
// Prints "stub-http listening on http://HOST:PORT" on standard output once serving. Blocks
// SIGTERM, SIGINT and SIGHUP in the calling thread.
int run_stub_http(const StubHttpRunOptions& options);

} // namespace zarn::testkit
