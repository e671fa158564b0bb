// The stub server's routes as JSON (for the stub-http program and fake programs) and its request
// log as JSON lines.
//
// Route file: {"routes": [ROUTE, ...]} (or the bare array). ROUTE:
//   {"method": "GET", "path": "/api/tags", "prefix": false, then one of
//    "reply": REPLY | "replies": [REPLY, ...] | "range": RANGE}
// REPLY (all members optional):
//   "status" 200, "reason", "headers" {name: value} or [[name, value], ...],
//   "body" text | "json" any value (sent compact, Content-Type application/json unless given) |
//   "body_file" path, "chunks" [text or JSON value (sent compact plus "\n"), ...],
//   "delay_ms", "chunk_delay_ms", "bytes_per_second", "close", "omit_content_length",
//   "cut_after", "action" "reply" | "hang" | "close"
// RANGE: "body" text | "file" path, "ignore_range", "content_type", "headers",
//   "bytes_per_second", "cut_after"
// Relative paths are taken from the route file's folder. Unknown members are errors.
//
// Log line: {"method", "target", "path", "query", "version", "headers": [[name, value], ...],
//   "body" (valid UTF-8) or "body_base64" (anything else), "connection"}
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "stub_http_server.hpp"

namespace zarn::testkit {

// Throw std::runtime_error naming what is wrong.
std::vector<StubRoute> routes_from_json(std::string_view json_text, const std::filesystem::path& base_dir);
std::vector<StubRoute> load_routes_file(const std::filesystem::path& file);

std::string request_to_json_line(const StubRequest& request); // ends with "\n"
// Every complete line of the log; a missing file gives none.
std::vector<StubRequest> read_request_log(const std::filesystem::path& file);

} // namespace zarn::testkit
