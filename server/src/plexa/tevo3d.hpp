#pragma once
// The bridge to the Tevo3D part dataset, an outside service of ready-made 3D objects: search
// (with English search words made from the group's text by the LLM or a keyword table), one
// object's record, and a proxy with fixed path rules for its GLB models and preview pictures.
// Nothing is cached; every request builds its own client.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/blocking_pool.hpp"
#include "core/http_client.hpp"
#include "core/reply.hpp"
#include "util/json.hpp"

namespace zarn {

// A client with the dataset's user agent and a total time-out per request.
HttpClient dataset_http_client(std::chrono::milliseconds timeout);

// The search words as they go into the query string: ASCII letters, digits, "-", "." and "_"
// as they are, a space as "+", every other byte "%XX" (upper-case hex).
std::string encode_search_query(std::string_view words);

// The search words of a request: the query itself when it has no CJK ideograph; else, from the
// query or (when that is empty) the context, up to three English words from the LLM (raced
// against the keywording limit) or the first matching row of the keyword table.
Awaitable<std::string> resolve_search_words(const std::string& query, const std::string& context,
                                            const std::string& model, std::uint16_t port);

// One row of the search answer as the front end gets it, or nothing for a row without a string id.
std::optional<Json> tevo3d_row_to_item(const Json& row);

// The whole search route: {ok, collectionUrl, query, resolvedQuery, total, items} or a 502.
Awaitable<Reply> search_tevo3d(const Json& body);

// The object's record as the service sent it (any JSON value), or an error text.
Awaitable<std::expected<Json, std::string>> fetch_tevo3d_object(const std::string& id);

// True for the asset paths the proxy serves: "/r/....png" or "/glb/....glb", without "..", "\"
// or "?".
bool allowed_tevo3d_asset_path(std::string_view path);

// The asset proxy route: the bytes with their content type, or a 400.
Awaitable<Reply> fetch_tevo3d_asset(const std::string& path);

} // namespace zarn
