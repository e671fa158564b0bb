/*
 * Takes path parameters, indexes and JSON bodies out of a request for the handlers, and builds the
 * plain text replies for what cannot be taken. The functions in detail that can fail return
 * nullopt after writing the reply into the caller's rej, and leave rej alone on success. take_json
 * checks the content type first, then reads the body up to a size limit, then parses it under
 * limits derived from its size, so a request refused early costs no read or parse.
 */
#include "http/extract.hpp"

#include <algorithm>

#include "store/doc_json.hpp"
#include "util/text.hpp"

namespace zarn {

namespace rejection {

Reply invalid_url(std::string detail) {
    return text_reply(400, "Invalid URL: " + detail);
}
Reply bad_query(std::string detail) {
    return text_reply(400, "Failed to deserialize query string: " + detail);
}
Reply unsupported_media_type() {
    return text_reply(415, "Expected request with `Content-Type: application/json`");
}
Reply body_too_large() {
    return text_reply(413, "Failed to buffer the request body: length limit exceeded");
}
Reply body_unreadable(std::string detail) {
    return text_reply(400, "Failed to buffer the request body: " + detail);
}
Reply bad_json(std::string detail) {
    return text_reply(400, "Failed to parse the request body as JSON: " + detail);
}
// A 500 and not a 400: the count depends on the route's pattern and the handler's declared pieces,
// not on what the client sent.
Reply wrong_param_count(std::size_t expected, std::size_t got) {
    return text_reply(500, "Wrong number of path arguments. Expected " + std::to_string(expected) +
                               " but got " + std::to_string(got));
}

} // namespace rejection

bool is_json_content_type(std::string_view value) {
    // type "/" subtype [";" parameters]; compared without regard to case.
    auto semi = value.find(';');
    // Without a ";" substr keeps the whole value. "Application/Vnd.X+JSON; charset=utf-8" becomes
    // "application/vnd.x+json", which the suffix test below accepts.
    std::string essence = to_lower_ascii(trim(value.substr(0, semi)));
    auto slash = essence.find('/');
    if (slash == std::string::npos) return false;
    std::string_view type = std::string_view(essence).substr(0, slash);
    std::string_view subtype = std::string_view(essence).substr(slash + 1);
    if (type != "application" || subtype.empty()) return false;
    // Refuses a second slash or inner blanks, so "application/x/y+json" does not pass on its
    // suffix alone.
    if (subtype.find_first_of(" \t/") != std::string_view::npos) return false;
    return subtype == "json" || subtype.ends_with("+json");
}

ReadLimits body_read_limits(std::size_t body_size) {
    // Twice the body, at least 32 MiB: a body of ordinary JSON (texts, data URLs, records)
    // stays well within it, while one that would need many times its size (millions of empty
    // arrays) is refused before its tree is built.
    constexpr std::size_t kFloor = std::size_t{32} << 20;
    // A 10 MiB body gets the 32 MiB floor and a 20 MiB body gets 40 MiB; the floor stops mattering
    // above 16 MiB.
    return ReadLimits{.max_depth = kBodyDepthLimit, .memory_budget = std::max(kFloor, body_size * 2)};
}

namespace detail {

std::optional<std::vector<std::string>> decode_params(const RequestContext& ctx, std::size_t count,
                                                      Reply& rej) {
    if (ctx.params.size() != count) {
        rej = rejection::wrong_param_count(count, ctx.params.size());
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (auto raw : ctx.params) {
        // Decoding comes after the path was split, so "a%2Fb" arrives here as one parameter and
        // becomes "a/b" without changing which route matched.
        auto decoded = percent_decode_path(raw);
        if (!decoded) {
            rej = rejection::invalid_url("Invalid UTF-8 in `" + std::string(raw) + "`");
            return std::nullopt;
        }
        out.push_back(std::move(*decoded));
    }
    return out;
}

std::optional<std::uint64_t> parse_index(std::string_view text, Reply& rej) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    std::uint64_t value = 0;
    bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (all_digits) {
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // A number above 2^64-1 sets ec and falls through to the rejection, as do empty text and a
        // lone "+".
        if (ec == std::errc() && p == digits.data() + digits.size()) return value;
    }
    rej = rejection::invalid_url("Cannot parse `" + std::string(text) + "` to a `u64`");
    return std::nullopt;
}

RequestHead make_request_head(const RequestContext& ctx) {
    RequestHead head;
    head.path = std::string(ctx.path);
    // A missing query or null headers leave the field at its default, so the head can be built for
    // any request.
    if (ctx.query) head.query = std::string(*ctx.query);
    if (ctx.headers) head.headers = *ctx.headers;
    return head;
}

Awaitable<std::optional<JsonBody>> take_json(RequestContext& ctx, Reply& rej) {
    auto type = ctx.headers ? ctx.headers->get("content-type") : std::nullopt;
    if (!type || !is_json_content_type(*type)) {
        rej = rejection::unsupported_media_type();
        co_return std::nullopt;
    }
    if (!ctx.read_body) {
        rej = rejection::body_unreadable("no body reader");
        co_return std::nullopt;
    }
    // Set before the read starts, so it stays true when the read fails or exceeds the limit.
    ctx.body_taken = true;
    BodyRead body = co_await ctx.read_body(kBodyLimit);
    if (body.status == BodyStatus::too_large) {
        rej = rejection::body_too_large();
        co_return std::nullopt;
    }
    if (body.status == BodyStatus::failed) {
        rej = rejection::body_unreadable(body.error);
        co_return std::nullopt;
    }
    std::string_view text = body.data;
    // nlohmann's reader, which bodies were first read with, skips a byte-order mark.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // Measured without the byte-order mark; the same text and limits go to describe, so an error
    // is explained against exactly what was parsed.
    ReadLimits limits = body_read_limits(text.size());
    auto parsed = read_json(text, limits);
    if (!parsed) {
        rej = rejection::bad_json(parsed.error().describe(text, limits));
        co_return std::nullopt;
    }
    co_return JsonBody{std::move(*parsed)};
}

} // namespace detail

} // namespace zarn
