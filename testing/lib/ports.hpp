// Loopback ports for tests.
#pragma once

#include <chrono>
#include <cstdint>

namespace zarn::testkit {

// A port on 127.0.0.1 that was free a moment ago (bound to port 0, then released). Another
// process may take it in between; tests that can should let the stub bind port 0 instead.
std::uint16_t free_port();
// True when a TCP connect to 127.0.0.1:port succeeds within `timeout`.
bool port_answers(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::milliseconds(250));
// Waits until the port answers (true) or `timeout` passes (false).
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace zarn::testkit
