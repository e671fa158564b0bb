/*
 * Sends requests over a blocking socket and takes the replies apart by hand. A request connects if
 * there is no open socket, sends everything, then collects bytes in a buffer until the head and
 * then the body are whole. Bytes read beyond a reply wait in pending_ for the next read, which
 * lets one connection carry several requests. A broken or unfinished exchange closes the socket,
 * so the next request starts on a new connection.
 */
#include "http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace zarn::testkit {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so that a remaining 0.3 ms polls for 1 ms instead of spinning with 0. A deadline in
// the past gives 0, which makes poll return at once.
int ms_left(Clock::time_point deadline) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms < 0 ? 0 : static_cast<int>(ms);
}

} // namespace

HttpClient::HttpClient(std::uint16_t port, std::string host) : port_(port), host_(std::move(host)) {}

HttpClient::~HttpClient() {
    close();
}

// May be called repeatedly. Leftover bytes go too, since they belong to the old connection and
// would be read as the start of the next reply.
void HttpClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
}

bool HttpClient::ensure_connected(std::string& error) {
    if (fd_ >= 0) return true;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    // The address must be numeric IPv4, as inet_pton looks up no names; "localhost" is the one
    // name translated by hand.
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    ::inet_pton(AF_INET, host_ == "localhost" ? "127.0.0.1" : host_.c_str(), &addr.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        error = std::string("connect: ") + std::strerror(errno);
        close();
        return false;
    }
    // Without this, small writes could be held back while earlier data awaits its acknowledgement.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

bool HttpClient::connected() {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // Nothing to read means the connection is open and quiet. A readable socket has either data or
    // the end of the stream, and the peek below tells which without consuming the byte.
    if (::poll(&p, 1, 0) <= 0) return true;
    char c;
    ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n > 0;
}

bool HttpClient::read_some(std::string& buf, Clock::time_point deadline) {
    // Bytes left over from the previous reply come first, without touching the socket.
    if (!pending_.empty()) {
        buf += pending_;
        pending_.clear();
        return true;
    }
    pollfd p{fd_, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, ms_left(deadline));
    while (r < 0 && errno == EINTR);
    // Lets callers tell a time-out from a closed connection, as both return false.
    if (r == 0) timed_out_ = true;
    if (r <= 0) return false;
    char tmp[64 * 1024];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
    return true;
}

HttpResponse HttpClient::request(const std::string& method, const std::string& target, const Headers& headers,
                                 const std::string& body, std::chrono::milliseconds timeout) {
    HttpResponse res;
    timed_out_ = false;
    // One deadline spans all the reads of this reply, so a server that trickles bytes cannot
    // extend it.
    auto deadline = Clock::now() + timeout;
    if (!ensure_connected(res.error)) return res;
    std::string req = method + " " + target + " HTTP/1.1\r\n";
    if (!find_header(headers, "Host")) req += "Host: " + host_ + ":" + std::to_string(port_) + "\r\n";
    for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
    if (!body.empty() && !find_header(headers, "Content-Length") &&
        !find_header(headers, "Transfer-Encoding"))
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    // MSG_NOSIGNAL turns a connection closed by the peer into an error here; otherwise SIGPIPE
    // could end the test process.
    if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        res.error = "send failed";
        close();
        return res;
    }

    std::string buf;
    std::size_t head_end;
    for (;;) { // skip interim 1xx replies
        while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
            if (!read_some(buf, deadline)) {
                res.error = timed_out_ ? "timed out" : "closed before a reply";
                close();
                return res;
            }
        }
        // An interim reply such as "100 Continue" has a head and no body, so it is cut off and the
        // search starts again on what follows.
        if (buf.starts_with("HTTP/1.1 1") || buf.starts_with("HTTP/1.0 1")) {
            buf.erase(0, head_end + 4);
            continue;
        }
        break;
    }
    // The views below point into buf, so buf must not change until the status and headers have
    // been copied out.
    std::string_view head(buf.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    auto sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) {
        res.error = "bad status line";
        close();
        return res;
    }
    // Parsing stops at the first character that is no digit: "HTTP/1.1 404 Not Found" gives 404,
    // and the text after the second space becomes the reason.
    std::from_chars(line.data() + sp1 + 1, line.data() + line.size(), res.status);
    auto sp2 = line.find(' ', sp1 + 1);
    if (sp2 != std::string_view::npos) res.reason = std::string(line.substr(sp2 + 1));
    std::string_view rest =
        line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
    while (!rest.empty()) {
        auto e = rest.find("\r\n");
        std::string_view h = rest.substr(0, e);
        rest = e == std::string_view::npos ? std::string_view{} : rest.substr(e + 2);
        auto colon = h.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view v = h.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        res.headers.emplace_back(std::string(h.substr(0, colon)), std::string(v));
    }
    buf.erase(0, head_end + 4);

    bool keep = true;
    if (auto c = res.header("Connection"); c && *c == "close") keep = false;
    auto te = res.header("Transfer-Encoding");
    auto cl = res.header("Content-Length");
    // These replies have no body even when they carry a Content-Length, and waiting for one would
    // run into the deadline.
    if (method == "HEAD" || res.status == 204 || res.status == 304) {
        res.complete = true;
    } else if (te && te->find("chunked") != std::string::npos) {
        res.chunked = true;
        for (;;) {
            // Each round starts with buf at a size line. For "5\r\nhello\r\n", e is 1 and size is
            // 5, so 1 + 2 + 5 + 2 = 10 bytes are needed and the data starts at 3.
            std::size_t e;
            while ((e = buf.find("\r\n")) == std::string::npos)
                if (!read_some(buf, deadline)) goto cut;
            std::size_t size = 0;
            std::from_chars(buf.data(), buf.data() + e, size, 16);
            if (size == 0) {
                while (buf.size() < e + 4) // "0\r\n\r\n": no trailers
                    if (!read_some(buf, deadline)) goto cut;
                buf.erase(0, e + 4);
                res.complete = true;
                break;
            }
            while (buf.size() < e + 2 + size + 2)
                if (!read_some(buf, deadline)) goto cut;
            res.chunks.push_back(buf.substr(e + 2, size));
            res.body += res.chunks.back();
            buf.erase(0, e + 2 + size + 2);
        }
    } else if (cl) {
        std::size_t n = 0;
        std::from_chars(cl->data(), cl->data() + cl->size(), n);
        while (buf.size() < n)
            if (!read_some(buf, deadline)) goto cut;
        res.body = buf.substr(0, n);
        buf.erase(0, n);
        res.complete = true;
    } else { // delimited by close
        // With no length given, the body runs until the peer closes. Running out of time also ends
        // the loop, and then the reply is not marked complete.
        while (read_some(buf, deadline)) {
        }
        res.body = buf;
        buf.clear();
        res.complete = !timed_out_;
        keep = false;
    }
    // Must come before the close, which empties pending_ when the connection is not kept.
    pending_ = buf;
    if (!keep) close();
    return res;
// The body ended early: status and headers stay filled in, complete stays false and error stays
// empty.
cut:
    // For a chunked reply, body already holds the whole chunks, and buf has raw framing that must
    // not be mixed in.
    if (!res.chunked) res.body = buf;
    close();
    return res;
}

// Returns an empty string when it cannot connect. The reply is not parsed, so nobody knows where
// it ends and the connection is not reused.
std::string HttpClient::raw(const std::string& bytes, std::chrono::milliseconds timeout) {
    std::string err;
    if (!ensure_connected(err)) return {};
    ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string out;
    auto deadline = Clock::now() + timeout;
    while (read_some(out, deadline)) {
    }
    close();
    return out;
}

HttpResponse http_get(std::uint16_t port, const std::string& target, const Headers& headers,
                      std::chrono::milliseconds timeout) {
    // The client lives for this call alone, so its connection closes on return.
    HttpClient c(port);
    return c.request("GET", target, headers, {}, timeout);
}

HttpResponse http_post(std::uint16_t port, const std::string& target, const std::string& body,
                       const Headers& headers, std::chrono::milliseconds timeout) {
    HttpClient c(port);
    return c.request("POST", target, headers, body, timeout);
}

} // namespace zarn::testkit
