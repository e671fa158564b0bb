#pragma once
// The route table's machinery: path patterns of literal and ":param" segments, one handler per
// method, a fallback for GET and HEAD, and the dispatch of one request. No Beast in here: the
// HTTP layer fills a RequestContext and writes the Reply it gets back.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/handler.hpp"

namespace zarn {

enum class BodyStatus { ok, too_large, failed };

struct BodyRead {
    BodyStatus status = BodyStatus::ok;
    std::string data;
    std::string error; // why the body could not be read
};

struct RequestContext {
    StatePtr state;
    std::string_view method;
    std::string_view path;                 // raw, not percent-decoded
    std::optional<std::string_view> query; // raw text after "?"
    const HeaderMap* headers = nullptr;
    std::vector<std::string_view> params; // raw texts of the matched ":param" segments
    // Reads the whole body, at most `limit` bytes; set by the HTTP layer.
    std::function<Awaitable<BodyRead>(std::size_t limit)> read_body;
    bool body_taken = false;
};

using Handler = std::function<Awaitable<Reply>(RequestContext&)>;

class MethodRouter {
  public:
    MethodRouter& on(std::string method, Handler handler);
    const Handler* find(std::string_view method) const;
    // The Allow header's value: the methods in registration order, HEAD right after GET.
    std::string allow() const;

  private:
    std::vector<std::pair<std::string, Handler>> handlers_;
};

class Router {
  public:
    Router();
    ~Router();
    Router(Router&&) noexcept;
    Router& operator=(Router&&) noexcept;

    // Registers a pattern such as "/api/workshops/:id/steps/:idx/enter".
    void route(std::string_view pattern, MethodRouter methods);
    // The handler of every GET or HEAD whose path matches no pattern.
    void fallback(Handler handler);
    void set_state(StatePtr state) { state_ = std::move(state); }
    const StatePtr& state() const { return state_; }

    struct Match {
        const MethodRouter* methods = nullptr; // nullptr: no pattern matched
        std::vector<std::string_view> params;
    };
    Match match(std::string_view path) const;

    // Picks the handler and runs it: 405 with Allow for a method the path does not serve, the
    // fallback for unmatched paths, HEAD through the GET handler (the caller drops the body),
    // and a 500 error reply for an exception that escapes the handler.
    Awaitable<Reply> dispatch(RequestContext& ctx) const;

  private:
    struct Node;
    std::unique_ptr<Node> root_;
    std::vector<std::pair<std::string, MethodRouter>> routes_;
    Handler fallback_;
    StatePtr state_;
};

// Percent-decoding of a path parameter; nullopt when the bytes are not valid UTF-8. A "%" not
// followed by two hex digits stays as it is.
std::optional<std::string> percent_decode_path(std::string_view raw);
// application/x-www-form-urlencoded: "+" is a space, escapes decoded, invalid UTF-8 replaced,
// the last value of a repeated name wins.
std::map<std::string, std::string> parse_query(std::string_view query);

} // namespace zarn
