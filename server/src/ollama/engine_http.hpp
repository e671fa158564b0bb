#pragma once
// One exchange with the local LLM engine on 127.0.0.1, sorted into the three ways it can fail
// that the engine's callers report differently. Blocking: call it from the blocking pool.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace zarn {

// "http://127.0.0.1:PORT" followed by `path`.
std::string engine_url(std::uint16_t port, std::string_view path);

struct EngineFailure {
    enum class Kind {
        no_answer, // refused, time-out or broken before a status arrived; `text` is the client's
        status,    // a status outside 200..299; its body was not read; `text` is empty
        body,      // the body could not be read or is not JSON; `text` is the client's
    };
    Kind kind = Kind::no_answer;
    long status = 0;
    std::string text;
};

// GET (empty body) or POST a JSON body to the engine with a client of the loopback settings
// (no proxy, no redirects) and a total time-out; the answer's body parsed as JSON.
std::expected<Json, EngineFailure> engine_exchange(std::string_view method, const std::string& url,
                                                   const std::string& json_body,
                                                   std::chrono::milliseconds timeout);

} // namespace zarn
