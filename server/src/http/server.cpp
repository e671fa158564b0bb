#include "http/server.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <set>
#include <sstream>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <malloc.h>

#include "core/blocking_pool.hpp"
#include "platform/env.hpp"
#include "util/text.hpp"

namespace zarn {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kHeaderLimit = 64 * 1024;
// A request or reply at least this large leaves megabytes of freed memory behind; it is handed
// back to the system afterwards instead of staying with the process. Below it the memory is kept
// for reuse: a list of thousands of workshops (a few MiB, answered by every change) would
// otherwise fault in fresh pages for each reply.
constexpr std::size_t kLargeMessage = std::size_t{8} << 20;
// How long a connection that is closed with an unread request body keeps reading it away,
// so that the client sees the reply instead of a reset.
constexpr auto kLingerTime = std::chrono::seconds(2);

using Clock = std::chrono::steady_clock;

// Everything here is touched on the connection's own executor only.
struct Connection {
    Connection(tcp::socket s, const ConnectionLimits& l)
        : socket(std::move(s)), watchdog(socket.get_executor()), limits(l) {}
    tcp::socket socket;
    asio::steady_timer watchdog; // closes the socket once `deadline` passes
    ConnectionLimits limits;
    Clock::time_point deadline = Clock::time_point::max(); // max: nothing is awaited
    bool busy = false;                                     // a request is being handled
    bool stopping = false;                                 // no further request is read
    bool finished = false;                                 // the session ended; the watchdog leaves

    // Gives the reading or writing that starts now `limit` to make progress.
    void arm(std::chrono::milliseconds limit) { arm_until(Clock::now() + limit); }
    void arm_until(Clock::time_point when) {
        if (stopping) when = std::min(when, Clock::now() + limits.shutdown_stall);
        deadline = when;
        // The watchdog sleeps until the old deadline; wake it when the new one comes earlier.
        if (deadline < watchdog.expiry()) watchdog.cancel();
    }
    void disarm() { deadline = Clock::time_point::max(); }
};

// When the next step of a body that began at `start` and has brought `received` bytes must
// have made progress: within the stall limit, and before its average rate since `start` falls
// below the least rate (never before the grace period is over).
Clock::time_point body_step_deadline(const ConnectionLimits& limits, Clock::time_point start,
                                     std::uint64_t received) {
    Clock::time_point deadline = Clock::now() + limits.stall;
    if (limits.body_min_rate == 0) return deadline;
    const auto earned = std::chrono::milliseconds(received * 1000 / limits.body_min_rate);
    return std::min(deadline, start + std::max<std::chrono::milliseconds>(limits.body_grace, earned));
}

// A setting of seconds, fractions allowed: nullopt when unset or not a positive number (at most
// a day).
std::optional<std::chrono::milliseconds> seconds_setting(std::string_view name) {
    const auto secs = env_positive_seconds(name);
    if (!secs || *secs > 86'400) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(*secs * 1000.0)));
}

// Closes the connection's socket when its deadline passes; every pending read or write then
// ends with an error and the session winds up.
Awaitable<void> watch_connection(std::shared_ptr<Connection> conn) {
    while (!conn->finished) {
        conn->watchdog.expires_at(conn->deadline);
        co_await conn->watchdog.async_wait(asio::as_tuple(asio::use_awaitable));
        if (conn->finished) break;
        if (Clock::now() >= conn->deadline) {
            boost::system::error_code ignored;
            conn->socket.close(ignored);
            conn->disarm();
        }
    }
}

} // namespace

struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
    Impl(asio::io_context& io, std::shared_ptr<const Router> r, std::vector<asio::any_io_executor> pool,
         ConnectionLimits l)
        : ioc(io), strand(asio::make_strand(io)), acceptor(strand), drained(strand), router(std::move(r)),
          connection_executors(std::move(pool)), limits(l) {}

    asio::any_io_executor next_connection_executor() {
        if (connection_executors.empty()) return asio::make_strand(ioc);
        return connection_executors[next_executor++ % connection_executors.size()];
    }

    asio::io_context& ioc;
    asio::strand<asio::io_context::executor_type> strand; // guards everything below
    tcp::acceptor acceptor;
    asio::steady_timer drained;
    std::shared_ptr<const Router> router;
    std::set<std::shared_ptr<Connection>> connections;
    std::vector<asio::any_io_executor> connection_executors;
    std::size_t next_executor = 0;
    ConnectionLimits limits;
    bool stopping = false;
    std::uint16_t port = 0;

    Awaitable<void> accept_loop();
    Awaitable<void> session(std::shared_ptr<Connection> conn);
    void forget(const std::shared_ptr<Connection>& conn) {
        asio::post(strand, [self = shared_from_this(), conn] {
            self->connections.erase(conn);
            if (self->stopping && self->connections.empty()) self->drained.cancel();
        });
    }
};

HttpServer::HttpServer(asio::io_context& ioc, std::shared_ptr<const Router> router,
                       std::vector<asio::any_io_executor> connection_executors, ConnectionLimits limits)
    : impl_(std::make_shared<Impl>(ioc, std::move(router), std::move(connection_executors), limits)) {}

HttpServer::~HttpServer() = default;

std::expected<std::uint16_t, std::string> HttpServer::listen(std::uint16_t port) {
    boost::system::error_code ec;
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
    auto& a = impl_->acceptor;
    a.open(ep.protocol(), ec);
    if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) a.bind(ep, ec);
    if (!ec) a.listen(1024, ec);
    if (ec) {
        a.close();
        return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
    }
    impl_->port = a.local_endpoint().port();
    return impl_->port;
}

std::uint16_t HttpServer::port() const {
    return impl_->port;
}

void HttpServer::shutdown() {
    asio::post(impl_->strand, [self = impl_] {
        if (self->stopping) return;
        self->stopping = true;
        boost::system::error_code ignored;
        self->acceptor.close(ignored);
        for (const auto& conn : self->connections) {
            asio::post(conn->socket.get_executor(), [conn] {
                conn->stopping = true;
                boost::system::error_code ec;
                if (!conn->busy) {
                    conn->socket.cancel(ec);
                } else if (conn->deadline != Clock::time_point::max()) {
                    // Reading a body or writing a reply: it has a few seconds more to move.
                    conn->deadline = std::min(conn->deadline, Clock::now() + conn->limits.shutdown_stall);
                    conn->watchdog.cancel();
                }
            });
        }
        if (self->connections.empty()) self->drained.cancel();
    });
}

Awaitable<void> HttpServer::serve() {
    // The loop runs on the server's strand, whatever executor the caller awaits on.
    co_await asio::co_spawn(impl_->strand, impl_->accept_loop(), asio::use_awaitable);
}

Awaitable<void> HttpServer::Impl::accept_loop() {
    auto self = shared_from_this();
    while (!self->stopping) {
        auto [ec, socket] = co_await self->acceptor.async_accept(self->next_connection_executor(), use_tuple);
        if (self->stopping) break;
        if (ec) {
            // One failed accept (out of descriptors, a reset) does not end serving.
            asio::steady_timer pause(self->strand, std::chrono::milliseconds(50));
            co_await pause.async_wait(use_tuple);
            continue;
        }
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto conn = std::make_shared<Connection>(std::move(socket), self->limits);
        self->connections.insert(conn);
        asio::co_spawn(conn->socket.get_executor(), watch_connection(conn), asio::detached);
        asio::co_spawn(conn->socket.get_executor(), self->session(conn), asio::detached);
    }
    while (!self->connections.empty()) {
        self->drained.expires_at(asio::steady_timer::time_point::max());
        co_await self->drained.async_wait(use_tuple);
    }
}

ConnectionLimits read_connection_limits() {
    ConnectionLimits limits;
    if (auto head = seconds_setting("ZARN_HTTP_HEAD_SECS")) limits.head = *head;
    if (auto grace = seconds_setting("ZARN_HTTP_BODY_GRACE_SECS")) limits.body_grace = *grace;
    if (auto rate = env_positive_integer("ZARN_HTTP_BODY_MIN_RATE")) limits.body_min_rate = *rate;
    return limits;
}

bool host_allowed(std::string_view host, std::uint16_t port) {
    host = trim(host);
    std::string_view name = host;
    std::string_view port_text;
    if (!host.empty() && host.front() == '[') {
        auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(0, close + 1);
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            port_text = rest.substr(1);
            if (port_text.empty()) return false;
        }
    } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port_text = host.substr(colon + 1);
        if (port_text.empty()) return false;
    }
    if (!port_text.empty() && port_text != std::to_string(port)) return false;
    return name == "127.0.0.1" || iequals_ascii(name, "localhost") || name == "[::1]";
}

bool origin_allowed(std::string_view origin, std::uint16_t port) {
    origin = trim(origin);
    if (!starts_with_ascii_ci(origin, "http://")) return false;
    std::string_view host = origin.substr(7);
    // An origin is scheme, host and port only; anything after them is not an origin.
    if (host.empty() || host.find_first_of("/?#@") != std::string_view::npos) return false;
    return host_allowed(host, port);
}

namespace {

struct Target {
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> authority; // from an absolute-form target
};

Target split_target(std::string_view target) {
    Target t;
    if (starts_with_ascii_ci(target, "http://") || starts_with_ascii_ci(target, "https://")) {
        std::size_t start = target.find("//") + 2;
        std::size_t end = target.find_first_of("/?", start);
        t.authority =
            target.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        target = end == std::string_view::npos ? std::string_view("/") : target.substr(end);
        if (!target.empty() && target.front() == '?') {
            t.path = "/";
            t.query = target.substr(1);
            return t;
        }
    }
    auto q = target.find('?');
    t.path = target.substr(0, q);
    if (q != std::string_view::npos) t.query = target.substr(q + 1);
    return t;
}

bool is_parse_error(const boost::system::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_target).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

Awaitable<void> write_plain_status(Connection& conn, unsigned status, std::string text = {}) {
    http::response<http::string_body> res{static_cast<http::status>(status), 11};
    res.keep_alive(false);
    if (!text.empty()) res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::move(text);
    res.prepare_payload();
    conn.arm(conn.limits.stall);
    co_await http::async_write(conn.socket, res, use_tuple);
    conn.disarm();
}

// Writes a response step by step, each step given the stall limit: a client that stops
// reading loses the connection, and the reply's memory with it.
template <class Body> Awaitable<bool> write_response(Connection& conn, http::response<Body>& res) {
    http::response_serializer<Body> serializer(res);
    while (!serializer.is_done()) {
        conn.arm(conn.limits.stall);
        auto [ec, n] = co_await http::async_write_some(conn.socket, serializer, use_tuple);
        if (ec) {
            conn.disarm();
            co_return false;
        }
    }
    conn.disarm();
    co_return true;
}

// The framing rule of RFC 9112: a request body is delimited by Content-Length or by the
// chunked coding alone. Any other Transfer-Encoding (gzip, identity, "xchunked", a list, one
// in an HTTP/1.0 request) cannot be framed safely: the connection is closed after a 400.
bool transfer_encoding_ok(const http::request_parser<http::empty_body>::value_type& req) {
    auto [first, last] = req.equal_range(http::field::transfer_encoding);
    if (first == last) return true;
    if (std::next(first) != last || req.version() < 11) return false;
    return iequals_ascii(trim(first->value()), "chunked");
}

bool changes_state(http::verb method) {
    return method == http::verb::post || method == http::verb::put || method == http::verb::patch ||
           method == http::verb::delete_;
}

// Sends a response head; with `more`, MSG_MORE lets it wait for the body's first bytes so both
// leave in one segment.
Awaitable<bool> send_head(Connection& conn, const std::string& text, bool more) {
    auto& socket = conn.socket;
    boost::system::error_code ec;
    if (!socket.native_non_blocking()) socket.native_non_blocking(true, ec);
    if (ec) co_return false;
    std::size_t sent = 0;
    ssize_t n =
        ::send(socket.native_handle(), text.data(), text.size(), MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (n > 0) sent = static_cast<std::size_t>(n);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) co_return false;
    if (sent == text.size()) co_return true;
    conn.arm(conn.limits.stall);
    auto [wec, wn] =
        co_await asio::async_write(socket, asio::buffer(text.data() + sent, text.size() - sent), use_tuple);
    conn.disarm();
    co_return !wec;
}

// Sends the file's bytes with sendfile(2): the kernel copies them from the page cache to the
// socket. False when the transfer broke off (the file shrank, the peer left).
Awaitable<bool> send_file(Connection& conn, const FileBody& file) {
    auto& socket = conn.socket;
    boost::system::error_code ec;
    if (!socket.native_non_blocking()) socket.native_non_blocking(true, ec);
    if (ec) co_return false;
    off_t offset = static_cast<off_t>(file.offset);
    std::uint64_t left = file.length;
    while (left > 0) {
        std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 30));
        ssize_t n = ::sendfile(socket.native_handle(), file.fd, &offset, chunk);
        if (n > 0) {
            left -= static_cast<std::uint64_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            conn.arm(conn.limits.stall);
            auto [wec] = co_await socket.async_wait(tcp::socket::wait_write, use_tuple);
            conn.disarm();
            if (wec) co_return false;
        } else {
            co_return false;
        }
    }
    co_return true;
}

// Half-closes and reads away what the client still sends, for a short while, then closes.
Awaitable<void> linger_close(std::shared_ptr<Connection> conn) {
    boost::system::error_code ec;
    conn->socket.shutdown(tcp::socket::shutdown_send, ec);
    asio::steady_timer timer(conn->socket.get_executor(), kLingerTime);
    timer.async_wait([conn](boost::system::error_code e) {
        boost::system::error_code ignored;
        if (!e) conn->socket.close(ignored);
    });
    std::vector<char> scratch(64 * 1024);
    while (conn->socket.is_open()) {
        auto [rec, n] = co_await conn->socket.async_read_some(asio::buffer(scratch), use_tuple);
        if (rec) break;
    }
    timer.cancel();
    conn->socket.close(ec);
}

} // namespace

Awaitable<void> HttpServer::Impl::session(std::shared_ptr<Connection> conn) {
    // A handler abandoned at shutdown (never resumed, its outgoing transfer cut) destroys this
    // frame without reaching the end below: the connection is closed and forgotten all the same.
    struct EndIfAbandoned {
        std::shared_ptr<Impl> self;
        std::shared_ptr<Connection> conn;
        ~EndIfAbandoned() {
            if (conn->finished) return;
            boost::system::error_code ignored;
            conn->socket.close(ignored);
            conn->finished = true;
            conn->watchdog.cancel();
            self->forget(conn);
        }
    } end_if_abandoned{shared_from_this(), conn};
    auto& socket = conn->socket;
    beast::flat_buffer buffer;
    bool linger = false;
    while (!conn->stopping) {
        // A kept-alive connection may wait a while for its next request; once bytes come, the
        // whole head must arrive within the stall limit.
        if (buffer.size() == 0) {
            conn->arm(limits.idle);
            auto [wec] = co_await socket.async_wait(tcp::socket::wait_read, use_tuple);
            if (wec || conn->stopping) break;
        }
        http::request_parser<http::empty_body> parser;
        parser.header_limit(kHeaderLimit);
        // The body limit belongs to the handlers that read a body; see read_body.
        parser.body_limit(boost::none);
        conn->arm(limits.head);
        auto [ec, n] = co_await http::async_read_header(socket, buffer, parser, use_tuple);
        conn->disarm();
        if (ec) {
            if (is_parse_error(ec) && !conn->stopping && socket.is_open()) {
                co_await write_plain_status(*conn, ec == http::error::header_limit ? 431 : 400);
                linger = true;
            }
            break;
        }
        auto& req = parser.get();
        if (!transfer_encoding_ok(req)) {
            co_await write_plain_status(*conn, 400, "Bad Request: unsupported Transfer-Encoding");
            linger = true;
            break;
        }
        // Which Host counts is the server's guess when there are two (RFC 9112 asks for a 400):
        // the check against foreign hosts must never look at one and the handler at another.
        if (req.count(http::field::host) > 1) {
            co_await write_plain_status(*conn, 400, "Bad Request: more than one Host header");
            linger = true;
            break;
        }
        conn->busy = true;
        const unsigned version = req.version();
        bool keep_alive = req.keep_alive();
        bool head = req.method() == http::verb::head;
        const bool state_changing = changes_state(req.method());
        HeaderMap headers;
        for (const auto& field : req)
            headers.add(std::string(field.name_string()), std::string(field.value()));
        std::string method(req.method_string());
        std::string target(req.target());
        bool expect_continue = false;
        if (auto expect = headers.get("expect"))
            expect_continue = iequals_ascii(trim(*expect), "100-continue");

        Target parts = split_target(target);
        RequestContext ctx;
        ctx.state = router->state();
        ctx.method = method;
        ctx.path = parts.path;
        ctx.query = parts.query;
        ctx.headers = &headers;
        bool body_read_ok = parser.is_done();
        std::size_t message_bytes = 0;
        ctx.read_body = [&](std::size_t limit) -> Awaitable<BodyRead> {
            BodyRead out;
            // Beast checks a declared length against the limit only while parsing the header.
            if (auto declared = parser.content_length(); declared && *declared > limit) {
                out.status = BodyStatus::too_large;
                co_return out;
            }
            if (expect_continue) {
                http::response<http::empty_body> cont{http::status::continue_, version};
                co_await write_response(*conn, cont);
            }
            http::request_parser<http::string_body> body_parser(std::move(parser));
            body_parser.body_limit(limit);
            if (auto declared = body_parser.content_length())
                body_parser.get().body().reserve(static_cast<std::size_t>(*declared));
            // Piece by piece, so that a body still arriving is never cut off by the stall
            // limit, while one that stops, or crawls below the least rate, is.
            boost::system::error_code bec;
            const Clock::time_point body_start = Clock::now();
            std::uint64_t received = 0;
            while (!body_parser.is_done()) {
                conn->arm_until(body_step_deadline(limits, body_start, received));
                auto [rec, rn] = co_await http::async_read_some(socket, buffer, body_parser, use_tuple);
                if (rec) {
                    bec = rec;
                    break;
                }
                received += rn;
            }
            conn->disarm();
            if (bec == http::error::body_limit) {
                out.status = BodyStatus::too_large;
            } else if (bec) {
                out.status = BodyStatus::failed;
                out.error = bec.message();
            } else {
                body_read_ok = true;
                out.data = std::move(body_parser.get().body());
                message_bytes = out.data.size();
            }
            co_return out;
        };

        std::optional<std::string_view> host = parts.authority ? parts.authority : headers.get("host");
        std::optional<std::string_view> origin = headers.get("origin");
        Reply reply;
        if (host && !host_allowed(*host, port)) {
            reply = error_reply(403, "拒绝访问：只接受发往本机地址的请求");
        } else if (state_changing && origin && !origin_allowed(*origin, port)) {
            // A page of another site may send simple POSTs here; only the server's own pages
            // may change anything.
            reply = error_reply(403, "拒绝访问：只接受来自本机页面的请求");
        } else {
            reply = co_await router->dispatch(ctx);
        }

        if (!body_read_ok) {
            keep_alive = false;
            linger = true;
        }
        if (conn->stopping) keep_alive = false;

        bool written = false;
        if (reply.file) {
            http::response<http::empty_body> res;
            res.version(version);
            res.result(reply.status);
            for (auto& [name, value] : reply.headers) res.insert(name, value);
            res.content_length(reply.file->length);
            res.keep_alive(keep_alive);
            std::ostringstream head_text;
            head_text << res.base();
            const bool body_follows = !head && reply.file->length > 0;
            written = co_await send_head(*conn, head_text.str(), body_follows);
            if (written && body_follows) written = co_await send_file(*conn, *reply.file);
        } else {
            http::response<http::string_body> res;
            res.version(version);
            res.result(reply.status);
            for (auto& [name, value] : reply.headers) res.insert(name, value);
            message_bytes = std::max(message_bytes, reply.body.size());
            // The handler's working copies (the file read, the parsed document) are freed by
            // now, but glibc keeps large freed blocks for reuse: hand them back before the reply
            // waits for its reader, so that it holds no more than the one body it sends.
            if (message_bytes >= kLargeMessage) blocking_pool().submit([] { ::malloc_trim(0); });
            if (head) {
                res.content_length(reply.body.size());
            } else {
                res.body() = std::move(reply.body);
                res.prepare_payload();
            }
            res.keep_alive(keep_alive);
            written = co_await write_response(*conn, res);
        }
        conn->busy = false;
        // Off the io thread, and nothing waits for it.
        if (message_bytes >= kLargeMessage) blocking_pool().submit([] { ::malloc_trim(0); });
        if (!written || !keep_alive) break;
    }
    if (linger && socket.is_open()) {
        co_await linger_close(conn);
    } else {
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }
    conn->finished = true;
    conn->watchdog.cancel();
    forget(conn);
}

} // namespace zarn
