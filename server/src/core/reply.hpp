#pragma once
// The reply a handler returns, and the ways to build one. The HTTP layer writes it as it is
// (status, headers in order, body); it adds only Content-Length.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace zarn {

// A failure a handler reports: answered as `status` with {"error": message}.
struct HttpError {
    std::uint16_t status;
    std::string message;
};

// A body sent straight from an open file, so that big files are never copied through memory.
// Owns the descriptor.
struct FileBody {
    int fd = -1;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    FileBody() = default;
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;
    ~FileBody();
};

struct Reply {
    std::uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, the body is these bytes of the file and `body` is not sent.
    std::shared_ptr<FileBody> file;

    Reply() = default;
    explicit Reply(std::uint16_t status_code) : status(status_code) {}
    Reply(HttpError error); // NOLINT: lets handlers return errors directly

    Reply& header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    // First header of that name (ASCII case-insensitive), or nullptr.
    const std::string* find_header(std::string_view name) const;
};

// {"error": message}, compact, content type "application/json".
Reply error_reply(std::uint16_t status, std::string message);
Reply error_reply_str(std::uint16_t status, std::string_view message);

// The value written compactly with content type "application/json".
Reply json_reply(const Json& value, std::uint16_t status = 200);

// A body of any kind with the given content type.
Reply bytes_reply(std::uint16_t status, std::string content_type, std::string body);
// Plain text, "text/plain; charset=utf-8".
Reply text_reply(std::uint16_t status, std::string body);

// The answer of a route whose handler is not built yet.
Reply not_implemented_reply(std::string_view handler_name);

} // namespace zarn
