#pragma once
// Turns a handler function into a router Handler: takes its declared pieces from the request
// in parameter order and answers the first piece that cannot be taken with its rejection
// reply (plain text), before the handler runs.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "http/router.hpp"

namespace zarn {

namespace rejection {
Reply invalid_url(std::string detail);
Reply bad_query(std::string detail);
Reply unsupported_media_type();
Reply body_too_large();
Reply body_unreadable(std::string detail);
Reply bad_json(std::string detail);
Reply wrong_param_count(std::size_t expected, std::size_t got);
} // namespace rejection

// application/json, or an application type whose subtype carries the suffix +json.
bool is_json_content_type(std::string_view value);

struct ReadLimits;
// The limits a JSON body of that many bytes is read with: nesting at most `kBodyDepthLimit`
// (128) deep, and a parsed tree of at most twice the body (32 MiB at least).
ReadLimits body_read_limits(std::size_t body_size);

namespace detail {

template <class T> struct Tag {};

std::optional<std::uint64_t> parse_index(std::string_view decoded, Reply& rejection);

inline std::optional<StatePtr> take(Tag<StatePtr>, RequestContext& ctx, Reply&) {
    return ctx.state;
}

// The route's parameters, decoded; nullopt (with the rejection) when there are not `count` of
// them or one is not valid text.
std::optional<std::vector<std::string>> decode_params(const RequestContext& ctx, std::size_t count,
                                                      Reply& rej);

inline std::optional<PathText> take(Tag<PathText>, RequestContext& ctx, Reply& rej) {
    auto p = decode_params(ctx, 1, rej);
    if (!p) return std::nullopt;
    return PathText{std::move((*p)[0])};
}

inline std::optional<PathTexts> take(Tag<PathTexts>, RequestContext& ctx, Reply& rej) {
    auto p = decode_params(ctx, 2, rej);
    if (!p) return std::nullopt;
    return PathTexts{std::move((*p)[0]), std::move((*p)[1])};
}

inline std::optional<PathTextIndex> take(Tag<PathTextIndex>, RequestContext& ctx, Reply& rej) {
    auto p = decode_params(ctx, 2, rej);
    if (!p) return std::nullopt;
    auto index = parse_index((*p)[1], rej);
    if (!index) return std::nullopt;
    return PathTextIndex{std::move((*p)[0]), *index};
}

inline std::optional<QueryMap> take(Tag<QueryMap>, RequestContext& ctx, Reply&) {
    QueryMap q;
    if (ctx.query) q.values = parse_query(*ctx.query);
    return q;
}

RequestHead make_request_head(const RequestContext& ctx);
inline std::optional<RequestHead> take(Tag<RequestHead>, RequestContext& ctx, Reply&) {
    return make_request_head(ctx);
}

// The body piece: content type, then the bytes within the limit, then the JSON parse.
Awaitable<std::optional<JsonBody>> take_json(RequestContext& ctx, Reply& rejection);

template <class T> inline constexpr bool is_awaitable_reply = std::is_same_v<T, Awaitable<Reply>>;

} // namespace detail

// Binds any callable taking the given pieces (in order) and returning Awaitable<Reply> or Reply.
template <class... Pieces, class F> Handler bind_pieces(F fn) {
    using R = std::invoke_result_t<F&, Pieces&&...>;
    static_assert(detail::is_awaitable_reply<R> || std::is_same_v<R, Reply>,
                  "a handler returns Awaitable<Reply> or Reply");
    using Tuple = std::tuple<Pieces...>;
    constexpr std::size_t n = sizeof...(Pieces);
    constexpr bool wants_json = [] {
        if constexpr (n == 0) {
            return false;
        } else {
            return std::is_same_v<std::tuple_element_t<n - 1, Tuple>, JsonBody>;
        }
    }();
    static_assert(((std::is_same_v<Pieces, JsonBody> ? 1 : 0) + ... + 0) == (wants_json ? 1 : 0),
                  "the JSON body may only be the last piece");
    return [fn = std::move(fn)](RequestContext& ctx) -> Awaitable<Reply> {
        std::tuple<std::optional<Pieces>...> taken;
        Reply rejection;
        bool ok = true;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (
                [&] {
                    using T = std::tuple_element_t<I, Tuple>;
                    if constexpr (!std::is_same_v<T, JsonBody>) {
                        if (!ok) return;
                        std::get<I>(taken) = detail::take(detail::Tag<T>{}, ctx, rejection);
                        ok = std::get<I>(taken).has_value();
                    }
                }(),
                ...);
        }
        (std::index_sequence_for<Pieces...>{});
        if (!ok) co_return rejection;
        if constexpr (wants_json) {
            auto body = co_await detail::take_json(ctx, rejection);
            if (!body) co_return rejection;
            std::get<n - 1>(taken) = std::move(*body);
        }
        if constexpr (detail::is_awaitable_reply<R>) {
            co_return co_await std::apply([&](auto&... piece) { return fn(std::move(*piece)...); }, taken);
        } else {
            co_return std::apply([&](auto&... piece) { return fn(std::move(*piece)...); }, taken);
        }
    };
}

template <class R, class... Args> Handler bind_handler(R (*fn)(Args...)) {
    return bind_pieces<std::decay_t<Args>...>(fn);
}

} // namespace zarn
