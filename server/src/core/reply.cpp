/*
 * Builds replies through one chain: error_reply wraps its message in JSON and goes through
 * json_reply to bytes_reply, where status, content type and body are set. text_reply goes there
 * directly, and an HttpError converts through error_reply.
 */
#include "core/reply.hpp"

#include "util/text.hpp"

#include <unistd.h>

namespace zarn {

FileBody::~FileBody() {
    // Copies of a Reply share one FileBody, so the descriptor is closed once, when the last copy
    // goes.
    if (fd >= 0) ::close(fd);
}

Reply::Reply(HttpError error) : Reply(error_reply(error.status, std::move(error.message))) {}

const std::string* Reply::find_header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // The pointer leads into the headers vector, so adding a header afterwards may leave it
        // dangling.
        if (iequals_ascii(key, name)) return &value;
    }
    return nullptr;
}

Reply error_reply(std::uint16_t status, std::string message) {
    Json body = Json::object();
    body["error"] = std::move(message);
    return json_reply(body, status);
}

Reply error_reply_str(std::uint16_t status, std::string_view message) {
    return error_reply(status, std::string(message));
}

Reply json_reply(const Json& value, std::uint16_t status) {
    return bytes_reply(status, "application/json", dump_json(value));
}

Reply bytes_reply(std::uint16_t status, std::string content_type, std::string body) {
    Reply reply(status);
    reply.header("Content-Type", std::move(content_type));
    reply.body = std::move(body);
    return reply;
}

Reply text_reply(std::uint16_t status, std::string body) {
    return bytes_reply(status, "text/plain; charset=utf-8", std::move(body));
}

Reply not_implemented_reply(std::string_view handler_name) {
    return error_reply(501, "尚未实现：" + std::string(handler_name));
}

} // namespace zarn
