#pragma once
// What a route handler is written against. A handler is a plain function that declares the
// request pieces it needs as its parameters, in order, and returns Awaitable<Reply> (or Reply
// when it never waits). The router takes each piece before the handler runs and answers the
// piece's rejection itself when one cannot be taken.
//
//   Awaitable<Reply> handle_get_workshop(StatePtr state, PathText id);
//   Awaitable<Reply> handle_step_message(StatePtr state, PathTextIndex path, JsonBody body);
//
// Pieces:  StatePtr            the shared AppState
//          PathText            the route's one parameter, percent-decoded
//          PathTexts           the route's two parameters, both texts
//          PathTextIndex       the first parameter as text, the second as an unsigned 64-bit index
//          QueryMap            the query string (percent-decoded, "+" as space, last value wins)
//          JsonBody            the body parsed as one JSON value (any kind); only as the last piece
//          RequestHead         the raw path, query and headers (the static UI only)
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "core/reply.hpp"
#include "util/json.hpp"

namespace zarn {

struct PathText {
    std::string value;
};

struct PathTexts {
    std::string first;
    std::string second;
};

struct PathTextIndex {
    std::string text;
    std::uint64_t index = 0;
};

struct QueryMap {
    std::map<std::string, std::string> values;
    const std::string* get(std::string_view name) const {
        auto it = values.find(std::string(name));
        return it == values.end() ? nullptr : &it->second;
    }
};

struct JsonBody {
    Json value;
};

// Request header fields in the order received; names compare ASCII case-insensitively.
class HeaderMap {
  public:
    void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
    // The first field of that name.
    std::optional<std::string_view> get(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

  private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

struct RequestHead {
    std::string path;                 // as received: not percent-decoded
    std::optional<std::string> query; // the text after "?", when there is one
    HeaderMap headers;
};

// The server's version, reported by the health route and compared with web bundles.
inline constexpr std::string_view kAppVersion = "2.2.79";

// Every route accepts request bodies of up to this many bytes.
inline constexpr std::size_t kBodyLimit = 83'886'080;

} // namespace zarn
