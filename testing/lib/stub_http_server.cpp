/*
 * Serves scripted HTTP/1.x replies on a loopback address, with or without TLS, and records each
 * request it could read. One thread accepts, and every connection gets its own thread, which reads
 * a request, logs it, shows it to the observer, chooses a route and sends the reply, until either
 * side closes. Routes, log, observer and connection list are shared under one mutex, which is
 * released before handlers or network calls run. stop() wakes the waiting threads through a pipe,
 * then joins them all before the descriptors they use are closed.
 */
#include "stub_http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zarn::testkit {

namespace {

using Clock = std::chrono::steady_clock;

// The sizes are compared first because std::equal reads as many characters of `b` as `a` has. The
// casts matter since tolower is undefined for negative values.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Returns a view into the caller's text, valid only as long as that text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Used when a reply gives no reason of its own. An unlisted status such as 418 goes out as
// "HTTP/1.1 418 Status".
const char* reason_phrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// The whole text must be digits: "", "-1", "12a" and a number too large for 64 bits all give
// nothing.
std::optional<std::uint64_t> parse_decimal(std::string_view s) {
    std::uint64_t v = 0;
    if (s.empty()) return std::nullopt;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// The byte range a "Range" header asks of a body of `total` bytes.
struct RangeAsk {
    // `whole` also stands for a header that is absent or not understood, which leads to a plain
    // 200. `first` and `last` are both inclusive and count only with `part`.
    enum Kind { whole, part, unsatisfiable } kind = whole;
    std::uint64_t first = 0, last = 0;
};

// With a total of 100, "bytes=90-" and "bytes=-10" both give 90 to 99, "bytes=0-999" gives 0 to
// 99, "bytes=100-" cannot be satisfied, and "bytes=5-2" counts as no range at all.
RangeAsk parse_range(const std::optional<std::string>& header, std::uint64_t total) {
    if (!header) return {};
    std::string_view v = trim(*header);
    if (v.size() < 6 || !iequals(v.substr(0, 6), "bytes=")) return {};
    v.remove_prefix(6);
    v = trim(v.substr(0, v.find(','))); // only the first range of a list is served
    auto dash = v.find('-');
    if (dash == std::string_view::npos) return {};
    auto a = trim(v.substr(0, dash)), b = trim(v.substr(dash + 1));
    if (a.empty()) { // suffix range "-N"
        auto n = parse_decimal(b);
        if (!n) return {};
        // Without this test an empty body would make total - 1 wrap around.
        if (*n == 0 || total == 0) return {RangeAsk::unsatisfiable};
        // A suffix longer than the body is cut to it: "-500" of 100 bytes gives 0 to 99.
        return {RangeAsk::part, total - std::min(*n, total), total - 1};
    }
    auto first = parse_decimal(a);
    if (!first) return {};
    // For an empty body the 0 only avoids the wrap-around; the test against `total` below refuses
    // every start.
    std::uint64_t last = total ? total - 1 : 0;
    if (!b.empty()) {
        auto l = parse_decimal(b);
        if (!l || *l < *first) return {};
        last = std::min(*l, last);
    }
    // Tested after the end has been parsed, so "bytes=50-20" of 10 bytes is ignored as malformed
    // and not answered with 416.
    if (*first >= total) return {RangeAsk::unsatisfiable};
    return {RangeAsk::part, *first, last};
}

// Held by unique_ptr in Impl::connections, so its address stays put while its thread uses it. The
// thread never closes `fd` itself: whoever joins it does, so stop() cannot shut down a number that
// has been given to another descriptor.
struct Connection {
    int fd = -1;
    SSL* ssl = nullptr; // with TLS: the session over `fd`
    // Counts from 1 and is copied into each request, so a test can tell which requests shared a
    // connection.
    std::size_t number = 0;
    std::thread thread;
    // Set at the end of serve(), so reap_finished joins only threads that are about to return.
    std::atomic<bool> done{false};
};

} // namespace

// The first match wins; later headers of the same name are not looked at.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

StubReply StubReply::json(std::string body, int status) {
    StubReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", "application/json");
    return r;
}

StubReply StubReply::text(std::string body, int status, std::string content_type) {
    StubReply r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(content_type));
    return r;
}

// `between` is waited between two chunks and once more before the end marker of the body.
StubReply StubReply::stream(std::vector<std::string> chunks, std::chrono::milliseconds between,
                            std::string content_type) {
    StubReply r;
    r.chunks = std::move(chunks);
    r.chunk_delay = between;
    r.headers.emplace_back("Content-Type", std::move(content_type));
    return r;
}

// With no body set, send_reply adds "Content-Length: 0", except for a status that may have no
// body.
StubReply StubReply::status_only(int status) {
    StubReply r;
    r.status = status;
    return r;
}

// The connection is not closed: the request is read and logged, then the client is left without an
// answer until it goes away or the server stops.
StubReply StubReply::hang_up() {
    StubReply r;
    r.action = Action::hang;
    return r;
}

// The request is still read and logged before the connection ends without a byte of reply.
StubReply StubReply::close_at_once() {
    StubReply r;
    r.action = Action::close;
    return r;
}

// Adds and never replaces, so a name can be sent twice; returns the reply for chaining.
StubReply& StubReply::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// `mu` guards everything declared below it. The descriptors and the TLS context are set before the
// acceptor starts and then only read, until stop() has joined the threads.
struct StubHttpServer::Impl {
    // Also runs when the server's constructor throws after making the context, which would leak
    // otherwise.
    ~Impl() {
        if (tls) SSL_CTX_free(tls);
    }
    int listen_fd = -1;
    SSL_CTX* tls = nullptr;
    // A pipe for waking threads: stop() writes one byte that nobody reads, so `stop_r` stays
    // readable for every poll, present or later.
    int stop_r = -1, stop_w = -1;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    mutable std::mutex mu;
    mutable std::condition_variable log_cv;
    struct RouteState {
        StubRoute route;
        // Position in the route's script. It may run past the end, where choose() keeps giving the
        // last reply.
        std::size_t next = 0;
        // Higher for routes added later; decides between routes that match equally well.
        std::uint64_t order = 0;
    };
    std::vector<RouteState> routes;
    std::uint64_t route_order = 0;
    std::vector<StubRequest> log;
    std::function<void(const StubRequest&)> observer;
    std::list<std::unique_ptr<Connection>> connections;
    std::size_t accepted = 0;

    // Sleeps `d`; true when stop() came first.
    bool wait_stop(std::chrono::milliseconds d) const {
        // A fixed end point keeps an interrupted poll from lengthening the sleep.
        auto until = Clock::now() + d;
        for (;;) {
            // Rounded up, as 0.3 ms left would otherwise become 0 and end the sleep too early.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return stopping.load();
            pollfd p{stop_r, POLLIN, 0};
            // One poll waits 1000 seconds at most, so the count fits an int; the loop takes care
            // of the rest.
            int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000 * 1000)));
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return true;
        }
    }

    // Waits until `fd` is readable; false on stop, error or time-out (-1: none).
    bool wait_readable(int fd, int timeout_ms = -1) const {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_r, POLLIN, 0}};
        for (;;) {
            int r = ::poll(p, 2, timeout_ms);
            if (r < 0 && errno == EINTR) continue;
            // The stop pipe wins over waiting data. An error or hang-up on `fd` counts as
            // readable, and the read that follows finds out what it was.
            if (r <= 0 || p[1].revents) return false;
            return true;
        }
    }

    // Reads what is there (waiting for it); false on stop, end or error.
    bool read_more(Connection& c, std::string& buf) const {
        // Decrypted bytes may already wait inside the TLS session, where poll cannot see them.
        if (!(c.ssl && SSL_pending(c.ssl) > 0) && !wait_readable(c.fd)) return false;
        char tmp[64 * 1024];
        ssize_t n;
        if (c.ssl) {
            // May block for the rest of a TLS record even though poll saw data; stop() gets it out
            // by shutting the socket down.
            n = SSL_read(c.ssl, tmp, sizeof tmp);
        } else {
            do n = ::recv(c.fd, tmp, sizeof tmp, 0);
            while (n < 0 && errno == EINTR);
        }
        // 0 is the client's orderly end and a negative value an error; callers treat both alike.
        if (n <= 0) return false;
        buf.append(tmp, static_cast<std::size_t>(n));
        return true;
    }

    // Loops because one call may take only part of the data. It blocks while the client does not
    // read, until stop() shuts the socket down.
    static bool send_all(Connection& c, std::string_view data) {
        while (!data.empty()) {
            ssize_t n;
            if (c.ssl) {
                // SSL_write takes an int length, so larger data goes out in pieces.
                n = SSL_write(c.ssl, data.data(),
                              static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)));
                if (n <= 0) return false;
            } else {
                // Without MSG_NOSIGNAL, writing to a client that has left would raise SIGPIPE,
                // whose default action ends the process.
                n = ::send(c.fd, data.data(), data.size(), MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return false;
                }
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads and drops whatever comes until the client goes away or stop().
    void drain(Connection& c) const {
        std::string sink;
        while (read_more(c, sink)) sink.clear();
    }

    // Body bytes with throttling and a cut-off point.
    struct BodyWriter {
        const Impl& impl;
        Connection& conn;
        std::size_t bytes_per_second;
        std::optional<std::size_t> cut_after;
        std::optional<std::size_t> stall_after;
        // Counts over all write() calls of one reply. For a chunked body that includes the size
        // lines and line ends, so the cut and stall points count them too.
        std::size_t sent = 0;
        Clock::time_point start = Clock::now();

        // false: stop sending and close the connection (cut, stall, error or stop()).
        bool write(std::string_view data) {
            while (!data.empty()) {
                if (cut_after && sent >= *cut_after) return false;
                if (stall_after && sent >= *stall_after) {
                    impl.drain(conn);
                    return false;
                }
                std::size_t n = data.size();
                // Stops exactly on the limit: with cut_after 10 and 8 bytes sent, 5 more bytes are
                // cut to 2, and the next turn returns false.
                if (cut_after) n = std::min(n, *cut_after - sent);
                if (stall_after) n = std::min(n, *stall_after - sent);
                if (bytes_per_second) {
                    // Sends about a fiftieth of a second's worth at a time, so 1000 bytes per
                    // second go out 20 by 20. Rates below 50 still send one byte.
                    n = std::min(n, std::max<std::size_t>(1, bytes_per_second / 50));
                    // The due time follows from the total sent, not from the last piece, so small
                    // delays do not add up: at 1000 bytes per second, byte 500 is due 500 ms after
                    // the start.
                    auto due = start + std::chrono::microseconds(sent * 1000000ull / bytes_per_second);
                    auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
                    if (wait.count() > 0 && impl.wait_stop(wait)) return false;
                }
                if (impl.stopping || !send_all(conn, data.substr(0, n))) return false;
                sent += n;
                data.remove_prefix(n);
            }
            // Catches a stall point that falls exactly on the end of this data, which the loop has
            // no further turn to see.
            if (stall_after && sent >= *stall_after) {
                impl.drain(conn);
                return false;
            }
            // Reaching the cut at the very end also closes: a 5-byte body with cut_after 5 arrives
            // whole, but the connection is not kept.
            return !(cut_after && sent >= *cut_after);
        }
    };

    // `closed` means nothing of a new request had arrived, so no answer is due. `bad` covers
    // malformed requests and also those that broke off midway.
    enum class ReadResult { ok, closed, bad };

    // Reads one request from `fd`, keeping bytes past its end in `buf`.
    ReadResult read_request(Connection& c, std::string& buf, StubRequest& req) const {
        std::size_t head_end;
        for (;;) {
            while (buf.starts_with("\r\n")) buf.erase(0, 2); // stray CRLF between requests
            head_end = buf.find("\r\n\r\n");
            if (head_end != std::string::npos) break;
            // A head that has not ended after 1 MiB is refused, so the buffer cannot grow without
            // limit.
            if (buf.size() > (1u << 20)) return ReadResult::bad;
            if (!read_more(c, buf)) return buf.empty() ? ReadResult::closed : ReadResult::bad;
        }
        std::string_view head(buf.data(), head_end);
        auto line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        // The target lies between the first and the last space, so spaces within it are kept. A
        // line with a single space has no version and is refused.
        auto sp1 = line.find(' ');
        auto sp2 = line.rfind(' ');
        if (sp1 == std::string_view::npos || sp2 == sp1) return ReadResult::bad;
        req.method = std::string(line.substr(0, sp1));
        req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
        req.version = std::string(line.substr(sp2 + 1));
        auto q = req.target.find('?');
        // "/a?x=1" gives path "/a" and query "x=1"; without a "?" the whole target is the path.
        req.path = req.target.substr(0, q);
        req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
        if (line_end != std::string_view::npos) {
            std::string_view rest = head.substr(line_end + 2);
            while (!rest.empty()) {
                auto e = rest.find("\r\n");
                std::string_view h = rest.substr(0, e);
                rest = e == std::string_view::npos ? std::string_view{} : rest.substr(e + 2);
                auto colon = h.find(':');
                if (colon == std::string_view::npos) return ReadResult::bad;
                req.headers.emplace_back(std::string(trim(h.substr(0, colon))),
                                         std::string(trim(h.substr(colon + 1))));
            }
        }
        // `head` and the views cut from it point into `buf`, so this erase has to wait until
        // everything has been copied out.
        buf.erase(0, head_end + 4);

        bool expect_continue = false;
        if (auto e = req.header("Expect")) expect_continue = iequals(trim(*e), "100-continue");
        auto te = req.header("Transfer-Encoding");
        // Returns from within this block, so a Content-Length sent along with a chunked body is
        // ignored.
        if (te && te->find("chunked") != std::string::npos) {
            bool continued = false;
            for (;;) {
                std::size_t e;
                while ((e = buf.find("\r\n")) == std::string::npos) {
                    // The client may be holding the body back until it gets this answer, so
                    // waiting for data first could hang both sides. Sent once, and not at all if
                    // body bytes are already here.
                    if (expect_continue && !continued && buf.empty()) {
                        continued = true;
                        if (!send_all(c, "HTTP/1.1 100 Continue\r\n\r\n")) return ReadResult::bad;
                    }
                    if (!read_more(c, buf)) return ReadResult::bad;
                }
                // Drops a chunk extension after ";", then reads the size as hexadecimal: "1a;x=y"
                // means 26 bytes.
                std::string_view size_text =
                    trim(std::string_view(buf).substr(0, std::min(e, buf.find(';'))));
                std::size_t size = 0;
                auto [p, ec] =
                    std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
                if (ec != std::errc() || p != size_text.data() + size_text.size()) return ReadResult::bad;
                if (size == 0) { // trailers end with an empty line
                    buf.erase(0, e + 2);
                    for (;;) {
                        while ((e = buf.find("\r\n")) == std::string::npos)
                            if (!read_more(c, buf)) return ReadResult::bad;
                        bool empty = e == 0;
                        buf.erase(0, e + 2);
                        if (empty) return ReadResult::ok;
                    }
                }
                // Waits for size line, data and both line ends: for "5", "hello" and their CRLFs,
                // e is 1 and 1 + 2 + 5 + 2 = 10 bytes are needed.
                while (buf.size() < e + 2 + size + 2)
                    if (!read_more(c, buf)) return ReadResult::bad;
                req.body.append(buf, e + 2, size);
                buf.erase(0, e + 2 + size + 2);
            }
        }
        // Without a Content-Length the request has no body.
        std::uint64_t length = 0;
        if (auto cl = req.header("Content-Length")) {
            auto v = parse_decimal(trim(*cl));
            if (!v) return ReadResult::bad;
            length = *v;
        }
        if (expect_continue && length > buf.size() && !send_all(c, "HTTP/1.1 100 Continue\r\n\r\n"))
            return ReadResult::bad;
        while (buf.size() < length)
            if (!read_more(c, buf)) return ReadResult::bad;
        // Only `length` bytes are taken; what follows stays in `buf` as the start of the next
        // request.
        req.body = buf.substr(0, length);
        buf.erase(0, length);
        return ReadResult::ok;
    }

    // What a request gets: the reply to send, or a range source to serve.
    struct Answer {
        StubReply reply;
        std::optional<RangeSource> range;
    };

    // Looks the route up and advances its script under the lock. The handler is copied and called
    // after the lock is released, so it may itself call add() or requests() on the server.
    Answer choose(const StubRequest& req) {
        StubHandler handler;
        {
            std::lock_guard lock(mu);
            RouteState* best = nullptr;
            // An exact path beats a prefix, then the longer path wins, then the newer route. For
            // "/api/tags", the exact route beats the prefix "/api/", which beats the prefix "/".
            auto rank = [](const RouteState& r) {
                return std::tuple(!r.route.prefix, r.route.path.size(), r.order);
            };
            for (auto& r : routes) {
                const auto& rt = r.route;
                // An empty method matches every request, and a range route for GET answers HEAD as
                // well.
                bool method_ok = rt.method.empty() || rt.method == req.method ||
                                 (rt.range && rt.method == "GET" && req.method == "HEAD");
                if (!method_ok) continue;
                // Only a route whose path contains "?" is compared with the query: "/a" matches
                // "/a?x=1", while "/a?x=1" does not match "/a".
                const std::string& subject = rt.path.find('?') != std::string::npos ? req.target : req.path;
                bool path_ok = rt.prefix ? subject.starts_with(rt.path) : subject == rt.path;
                if (path_ok && (!best || rank(r) > rank(*best))) best = &r;
            }
            if (!best) {
                return {StubReply::text("no stub route for " + req.method + " " + req.target + "\n", 404),
                        {}};
            }
            // A range comes before a handler and a handler before a script; a route with none of
            // them answers 204.
            if (best->route.range) return {{}, best->route.range};
            if (best->route.handler) {
                handler = best->route.handler;
            } else if (best->route.script.empty()) {
                return {StubReply::status_only(204), {}};
            } else {
                auto& s = best->route.script;
                // With replies A and B, successive requests get A, B, B and so on. The step is
                // taken under the lock, so two connections never share one.
                return {s[std::min(best->next++, s.size() - 1)], {}};
            }
        }
        try {
            return {handler(req), {}};
        } catch (const std::exception& e) {
            return {StubReply::text(std::string("stub handler threw: ") + e.what() + "\n", 500), {}};
        }
    }

    // A range source's reply for this request.
    static StubReply range_reply(const StubRequest& req, const RangeSource& src) {
        std::string data;
        std::uint64_t total;
        if (src.file.empty()) {
            total = src.data.size();
        } else {
            std::error_code ec;
            total = std::filesystem::file_size(src.file, ec);
            if (ec) return StubReply::text("no such file: " + src.file.string() + "\n", 404);
        }
        // With `ignore_range` the source acts like a server that knows no ranges: status 200, the
        // whole body and no Accept-Ranges.
        RangeAsk ask = src.ignore_range ? RangeAsk{} : parse_range(req.header("Range"), total);
        StubReply r;
        r.headers.emplace_back("Content-Type", src.content_type);
        if (!src.ignore_range) r.headers.emplace_back("Accept-Ranges", "bytes");
        r.headers.insert(r.headers.end(), src.headers.begin(), src.headers.end());
        r.bytes_per_second = src.bytes_per_second;
        r.cut_after = src.cut_after;
        r.stall_after = src.stall_after;
        if (ask.kind == RangeAsk::unsatisfiable) {
            r.status = 416;
            r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
            // The error reply has no part of the data in it, so the cut and stall points meant for
            // the data are taken off.
            r.cut_after.reset();
            r.stall_after.reset();
            return r;
        }
        std::uint64_t first = 0, count = total;
        if (ask.kind == RangeAsk::part) {
            r.status = 206;
            first = ask.first;
            // Both ends are inclusive, so 90 to 99 makes 10 bytes.
            count = ask.last - ask.first + 1;
            r.headers.emplace_back("Content-Range", "bytes " + std::to_string(ask.first) + "-" +
                                                        std::to_string(ask.last) + "/" +
                                                        std::to_string(total));
        }
        if (req.method == "HEAD") {
            // Given explicitly because the body stays empty here, and send_reply would otherwise
            // announce a length of 0.
            r.headers.emplace_back("Content-Length", std::to_string(count));
            return r;
        }
        if (src.file.empty()) {
            r.body = src.data.substr(first, count);
        } else {
            std::ifstream in(src.file, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(first));
            r.body.resize(count);
            in.read(r.body.data(), static_cast<std::streamsize>(count));
            // Shrinks the body to what was really read, so the Content-Length derived from it
            // still matches if the file got shorter.
            r.body.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
        }
        return r;
    }

    // Sends `r`; false when the connection must be closed afterwards.
    bool send_reply(Connection& c, const StubRequest& req, const StubReply& r, bool client_wants_close) {
        // Comes before the action is looked at, so "hang" and "close" are delayed as well.
        if (r.delay.count() > 0 && wait_stop(r.delay)) return false;
        if (r.action == StubReply::Action::close) return false;
        if (r.action == StubReply::Action::hang) {
            drain(c); // never answer
            return false;
        }
        bool chunked = !r.chunks.empty();
        // Without a Content-Length only the end of the connection marks the end of the body, so it
        // has to close.
        bool close = r.close || r.omit_content_length || client_wants_close;
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " +
                           (r.reason.empty() ? reason_phrase(r.status) : r.reason) + "\r\n";
        // The reply's own headers go first, and those below are added only where it has none of
        // that name. A test can thus send a length that differs from the body.
        for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
        bool no_body_status = r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200);
        if (chunked && !find_header(r.headers, "Transfer-Encoding")) head += "Transfer-Encoding: chunked\r\n";
        if (!chunked && !r.omit_content_length && !no_body_status &&
            !find_header(r.headers, "Content-Length"))
            head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
        if (close && !find_header(r.headers, "Connection")) head += "Connection: close\r\n";
        head += "\r\n";
        if (!send_all(c, head)) return false;
        // HEAD gets the same head as GET, with the body's length but without the body.
        if (req.method == "HEAD" || no_body_status) return !close;

        BodyWriter body{*this, c, r.bytes_per_second, r.cut_after, r.stall_after};
        if (!chunked) return body.write(r.body) && !close;
        char size[32];
        for (std::size_t i = 0; i < r.chunks.size(); ++i) {
            if (i > 0 && r.chunk_delay.count() > 0 && wait_stop(r.chunk_delay)) return false;
            if (r.chunks[i].empty()) continue; // an empty chunk would end the body early
            // The size line is hexadecimal: a chunk of 26 bytes is preceded by "1a".
            auto n = std::snprintf(size, sizeof size, "%zx\r\n", r.chunks[i].size());
            if (!body.write(std::string_view(size, static_cast<std::size_t>(n))) ||
                !body.write(r.chunks[i]) || !body.write("\r\n"))
                return false;
        }
        // Keeps the end marker apart from the last chunk, so a client can be seen handling that
        // chunk before the body ends.
        if (r.chunk_delay.count() > 0 && wait_stop(r.chunk_delay)) return false;
        // Goes through the same writer, so a cut or stall point can also fall within the end
        // marker.
        return body.write("0\r\n\r\n") && !close;
    }

    // The body of a connection's thread. It leaves `c` to be closed by whoever joins it, and sets
    // `done` on both ways out.
    void serve(Connection& c) {
        // A TLS write to a peer that left raises SIGPIPE in this thread; blocked, it only fails.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        if (tls) {
            c.ssl = SSL_new(tls);
            if (!c.ssl || SSL_set_fd(c.ssl, c.fd) != 1 || SSL_accept(c.ssl) != 1) {
                ERR_clear_error();
                ::shutdown(c.fd, SHUT_WR);
                c.done = true;
                return;
            }
        }
        // Lives as long as the connection, since it may already hold the beginning of the next
        // request.
        std::string buf;
        while (!stopping) {
            StubRequest req;
            auto got = read_request(c, buf, req);
            if (got == ReadResult::closed) break;
            if (got == ReadResult::bad) {
                // During stop() a broken-off read is the server's own doing, so no 400 is sent.
                if (!stopping)
                    send_all(c, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                break;
            }
            req.connection = c.number;
            std::function<void(const StubRequest&)> obs;
            {
                std::lock_guard lock(mu);
                // Logged, and shown to the observer, before the reply is chosen: a client that has
                // its reply can count on the request being in the log.
                log.push_back(req);
                obs = observer;
            }
            log_cv.notify_all();
            // Called on a copy and without the lock, so the observer may call the server's
            // methods. Several connections may call it at once.
            if (obs) obs(req);

            auto conn = req.header("Connection");
            // HTTP/1.0 closes unless the client asks for keep-alive; other versions stay open
            // unless it asks for close.
            bool wants_close = (conn && iequals(trim(*conn), "close")) ||
                               (req.version == "HTTP/1.0" && !(conn && iequals(trim(*conn), "keep-alive")));
            Answer a = choose(req);
            const StubReply reply = a.range ? range_reply(req, *a.range) : std::move(a.reply);
            if (!send_reply(c, req, reply, wants_close)) break;
        }
        if (c.ssl && !stopping) SSL_shutdown(c.ssl); // close_notify: a body ended by closing is complete
        // The descriptor stays open until the connection is reaped, so the shutdown below is what
        // shows the client the end.
        ERR_clear_error();
        ::shutdown(c.fd, SHUT_WR);
        c.done = true;
    }

    // To be called only after the connection's thread has been joined, as that thread uses both
    // the session and the descriptor.
    static void close_connection(Connection& c) {
        if (c.ssl) SSL_free(c.ssl);
        c.ssl = nullptr;
        ::close(c.fd);
    }

    void reap_finished() {
        // Finished connections are moved out under the lock and joined after it is released, so
        // the other threads are not held up.
        std::list<std::unique_ptr<Connection>> finished;
        {
            std::lock_guard lock(mu);
            for (auto it = connections.begin(); it != connections.end();) {
                if ((*it)->done) {
                    finished.push_back(std::move(*it));
                    it = connections.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& c : finished) {
            c->thread.join();
            close_connection(*c);
        }
    }

    // Ends when stop() wakes the poll. A failed accept, for instance of a client that has already
    // left, just waits for the next one.
    void accept_loop() {
        while (wait_readable(listen_fd)) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Sends small writes at once, so that chunks and throttled pieces reach the client at
            // the intended times.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Ended connections are cleared away only here and in stop(). It must come before the
            // lock below, which reap_finished takes itself.
            reap_finished();
            std::lock_guard lock(mu);
            auto c = std::make_unique<Connection>();
            c->fd = fd;
            c->number = ++accepted;
            Connection* raw = c.get();
            connections.push_back(std::move(c));
            raw->thread = std::thread([this, raw] { serve(*raw); });
        }
    }
};

namespace {

// A server context with the credential's certificate and key.
SSL_CTX* tls_context(const Credential& credential) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) throw std::runtime_error("stub server: SSL_CTX_new failed");
    // The BIO reads the string's memory without copying it. Only the first certificate of the text
    // is used.
    BIO* cert_bio = BIO_new_mem_buf(credential.certificate_pem.data(),
                                    static_cast<int>(credential.certificate_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_mem_buf(credential.key_pem.data(), static_cast<int>(credential.key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(key_bio);
    // The certificate is set first, so a key that does not belong to it is refused. The context
    // keeps its own references, which is why both can be freed next, and freeing null is allowed.
    bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) {
        SSL_CTX_free(ctx);
        ERR_clear_error();
        throw std::runtime_error("stub server: unusable TLS certificate or key");
    }
    return ctx;
}

} // namespace

StubHttpServer::StubHttpServer(StubServerOptions options) : impl_(std::make_unique<Impl>()) {
    // inet_pton understands only numeric addresses, so the usual name is translated first.
    host_ = options.host == "localhost" ? "127.0.0.1" : options.host;
    if (options.tls) {
        impl_->tls = tls_context(*options.tls);
        tls_ = true;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(options.port);
    if (::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr) != 1 ||
        (ntohl(addr.sin_addr.s_addr) >> 24) != 127)
        throw std::runtime_error("stub server: not a loopback IPv4 address: " + options.host);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("stub server: socket: ") + std::strerror(errno));
    // Lets a test bind a port again while old connections on it are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        // Saved because close may change errno. The descriptor is closed here since the destructor
        // does not run when the constructor throws.
        int e = errno;
        ::close(fd);
        throw std::runtime_error("stub server: bind " + host_ + ":" + std::to_string(options.port) + ": " +
                                 std::strerror(e));
    }
    // Reads the address back, as a requested port of 0 has by now been replaced by the one the
    // system picked.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
        ::close(fd);
        throw std::runtime_error("stub server: pipe failed");
    }
    impl_->listen_fd = fd;
    impl_->stop_r = p[0];
    impl_->stop_w = p[1];
    // Started last, when all the fields the thread reads are set. Clients could connect since
    // listen(); until now they wait in its queue.
    impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

StubHttpServer::~StubHttpServer() {
    stop();
}

// Must not be called from a handler or observer, as these run on a connection thread that it
// joins. The log can still be read afterwards.
void StubHttpServer::stop() {
    // Only the first call does the work, so the destructor does nothing after an explicit stop().
    if (!impl_ || impl_->stopping.exchange(true)) return;
    char x = 1;
    (void)!::write(impl_->stop_w, &x, 1);
    // Joined before the list is taken, so no further connection can be added to it.
    impl_->acceptor.join();
    ::close(impl_->listen_fd);
    std::list<std::unique_ptr<Connection>> all;
    {
        std::lock_guard lock(impl_->mu);
        // Taken out under the lock but joined without it: a connection thread needs the lock to
        // log its request, and joining while holding it could deadlock.
        all.swap(impl_->connections);
    }
    // All sockets are shut down before the first join, which frees threads blocked in a send or a
    // TLS handshake. The pipe is closed last because those threads poll it.
    for (auto& c : all) ::shutdown(c->fd, SHUT_RDWR);
    for (auto& c : all) {
        c->thread.join();
        Impl::close_connection(*c);
    }
    ::close(impl_->stop_r);
    ::close(impl_->stop_w);
}

std::string StubHttpServer::url(std::string_view path) const {
    return (tls_ ? "https://" : "http://") + host_ + ":" + std::to_string(port_) + std::string(path);
}

// A route with the same method, path and prefix flag is replaced; the new one starts its script
// from the beginning and counts as the newest.
void StubHttpServer::add(StubRoute route) {
    std::lock_guard lock(impl_->mu);
    auto& routes = impl_->routes;
    std::erase_if(routes, [&](const Impl::RouteState& r) {
        return r.route.method == route.method && r.route.path == route.path && r.route.prefix == route.prefix;
    });
    routes.push_back({std::move(route), 0, ++impl_->route_order});
}

// A script of one reply, which every matching request gets.
void StubHttpServer::on(std::string method, std::string path, StubReply reply) {
    on(std::move(method), std::move(path), std::vector<StubReply>{std::move(reply)});
}

// Each request takes the next reply and the last one repeats; an empty script answers 204.
void StubHttpServer::on(std::string method, std::string path, std::vector<StubReply> script) {
    StubRoute r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.script = std::move(script);
    add(std::move(r));
}

void StubHttpServer::on_prefix(std::string method, std::string path, StubReply reply) {
    StubRoute r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.prefix = true;
    r.script = {std::move(reply)};
    add(std::move(r));
}

// The handler runs on connection threads, possibly several at once, so state it shares needs its
// own lock.
void StubHttpServer::handle(std::string method, std::string path, StubHandler handler, bool prefix) {
    StubRoute r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.prefix = prefix;
    r.handler = std::move(handler);
    add(std::move(r));
}

void StubHttpServer::serve_range(std::string path, RangeSource source, bool prefix) {
    StubRoute r;
    r.method = "GET";
    r.path = std::move(path);
    r.prefix = prefix;
    r.range = std::move(source);
    add(std::move(r));
}

// Replaces the previous observer. Requests already logged are not shown to it, and one in progress
// may still reach the old one.
void StubHttpServer::on_request(std::function<void(const StubRequest&)> observer) {
    std::lock_guard lock(impl_->mu);
    impl_->observer = std::move(observer);
}

std::vector<StubRequest> StubHttpServer::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->log;
}

// Compares the path without the query, so "/a" also finds "/a?x=1".
std::vector<StubRequest> StubHttpServer::requests_to(std::string_view path) const {
    std::vector<StubRequest> out;
    std::lock_guard lock(impl_->mu);
    for (const auto& r : impl_->log)
        if (r.path == path) out.push_back(r);
    return out;
}

std::size_t StubHttpServer::request_count() const {
    std::lock_guard lock(impl_->mu);
    return impl_->log.size();
}

// Counts from the last clear_log(), and is true at once if enough requests are already there.
bool StubHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    return wait_until([count](const std::vector<StubRequest>& log) { return log.size() >= count; }, timeout);
}

bool StubHttpServer::wait_until(const std::function<bool(const std::vector<StubRequest>&)>& pred,
                                std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    // `pred` runs with the lock held, first at once and then when requests are logged, so it must
    // not call this server's methods. On time-out the result is what `pred` says then.
    return impl_->log_cv.wait_for(lock, timeout, [&] { return pred(impl_->log); });
}

// Routes keep their place in their scripts, and connection_count() is not reset.
void StubHttpServer::clear_log() {
    std::lock_guard lock(impl_->mu);
    impl_->log.clear();
}

// Counts every connection accepted so far, including closed ones and those whose TLS handshake
// failed.
std::size_t StubHttpServer::connection_count() const {
    std::lock_guard lock(impl_->mu);
    return impl_->accepted;
}

} // namespace zarn::testkit
