/*
 * Runs the HTTP server inside the test process and talks to it over plain loopback sockets.
 * TestServer takes or builds a state and router, listens, and lets four threads run one io_context
 * until its destructor has ended the serving and joined them. A request goes from make_request
 * through raw_exchange to a fresh HttpConnection, whose read_reply parses one reply out of a
 * buffer that outlives the call. That buffer is why several replies arriving together can be read
 * one by one on a kept connection.
 */
#include "support/test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/routes.hpp"
#include "http/server.hpp"
#include "util/text.hpp"

namespace zarn::test {

namespace fs = std::filesystem;

std::optional<std::string> HttpResult::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (iequals_ascii(k, name)) return v;
    }
    return std::nullopt;
}

Json json_body(const HttpResult& result) {
    return parse_json(result.body).value_or(Json());
}

std::string make_request(std::string_view method, std::string_view target,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         std::string_view body, bool with_length) {
    std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    bool has_host = false;
    for (const auto& [k, v] : headers) {
        out += k + ": " + v + "\r\n";
        if (iequals_ascii(k, "host")) has_host = true;
    }
    // The default is left out when the caller gave a Host in any letter case, so a test can choose
    // its own value.
    if (!has_host) out += "Host: 127.0.0.1\r\n";
    // An empty POST still announces a length of 0, while an empty GET or HEAD announces nothing;
    // with_length false leaves the header to the caller.
    if (with_length && (!body.empty() || (method != "GET" && method != "HEAD"))) {
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    out += "\r\n";
    out += body;
    return out;
}

namespace {

int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
    return fd;
}

} // namespace

HttpConnection::HttpConnection(std::uint16_t port) : fd_(connect_loopback(port)) {}

HttpConnection::~HttpConnection() {
    if (fd_ >= 0) ::close(fd_);
}

void HttpConnection::send(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to
        // a closed peer into an error return; without it SIGPIPE could end the whole test process.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return; // the server closed early; the reply may still be readable
        done += static_cast<std::size_t>(n);
    }
}

bool HttpConnection::wait_closed(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char c;
    // A readable socket means data or a close: recv gives 0 or less for an end or error and 1 for
    // data, which MSG_PEEK leaves in place for read_reply.
    return ::recv(fd_, &c, 1, MSG_PEEK) <= 0;
}

HttpResult HttpConnection::read_reply(bool head_request) {
    HttpResult r;
    auto fill = [&]() {
        char buf[65536];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        buffer_.append(buf, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t end;
    // The buffer is searched before any recv, because the previous read may already have brought
    // in this reply; waiting for new bytes could then block.
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) return r;
    }
    std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    // For "HTTP/1.1 404 Not Found" the text after the first space is "404 Not Found", and atoi
    // stops at the next space, giving 404.
    r.status = std::atoi(status_line.substr(status_line.find(' ') + 1).c_str());
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        std::size_t next = head.find("\r\n", pos);
        std::string line = head.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            r.headers.emplace_back(line.substr(0, colon),
                                   std::string(trim(std::string_view(line).substr(colon + 1))));
        }
        if (next == std::string::npos) break;
        pos = next + 2;
    }
    if (r.status == 100) return read_reply(head_request);
    auto connection = r.header("Connection");
    r.closed = connection && iequals_ascii(*connection, "close");
    // A HEAD reply may state the length of a body that is not sent, so reading on would wait for
    // bytes that never come.
    if (head_request) return r;
    if (auto length = r.header("Content-Length")) {
        std::size_t want = std::stoull(*length);
        while (buffer_.size() < want) {
            if (!fill()) break;
        }
        // If the connection ended early the body is just what arrived; bytes past the stated
        // length stay buffered as the start of the next reply.
        r.body = buffer_.substr(0, want);
        buffer_.erase(0, std::min(want, buffer_.size()));
    }
    return r;
}

HttpResult raw_exchange(std::uint16_t port, std::string_view raw, bool head_request) {
    HttpConnection c(port);
    c.send(raw);
    return c.read_reply(head_request);
}

StatePtr make_test_state(const fs::path& root) {
    auto state = std::make_shared<AppState>();
    state->base_dir = root;
    state->workshops_dir = root / "data" / "workshops";
    state->output_dir = root / "output";
    state->models_dir = root / "data" / "models";
    for (const auto& d : {state->workshops_dir, state->output_dir, state->models_dir})
        fs::create_directories(d);
    state->started_at = std::chrono::steady_clock::now();
    return state;
}

// ioc is declared first and so destroyed last, after the server that uses it. stopped is a
// shared_future, so wait_stopped and the destructor can both wait on the one promise.
struct TestServer::Runtime {
    boost::asio::io_context ioc{4};
    std::unique_ptr<HttpServer> server;
    std::vector<std::thread> threads;
    std::promise<void> served;
    std::shared_future<void> stopped = served.get_future().share();
};

TestServer::TestServer() : TestServer(ConnectionLimits{}) {}

TestServer::TestServer(ConnectionLimits limits) : temp_(std::make_unique<TempDir>()) {
    state_ = make_test_state(temp_->path());
    start(build_router(state_), limits);
}

TestServer::TestServer(Router router, StatePtr state, ConnectionLimits limits) : state_(std::move(state)) {
    router.set_state(state_);
    start(std::move(router), limits);
}

void TestServer::start(Router router, ConnectionLimits limits) {
    runtime_ = std::make_unique<Runtime>();
    runtime_->server = std::make_unique<HttpServer>(
        runtime_->ioc, std::make_shared<Router>(std::move(router)), std::vector<boost::asio::any_io_executor>{},
        limits);
    // Port 0 lets the system pick a free port, which bound then holds.
    auto bound = runtime_->server->listen(0);
    if (!bound) throw std::runtime_error("listen failed: " + bound.error());
    port_ = *bound;
    boost::asio::co_spawn(runtime_->ioc, runtime_->server->serve(),
                          [rt = runtime_.get()](std::exception_ptr) { rt->served.set_value(); });
    // The threads start after co_spawn, since run returns at once on a context with no work.
    for (int i = 0; i < 4; ++i) runtime_->threads.emplace_back([rt = runtime_.get()] { rt->ioc.run(); });
}

TestServer::~TestServer() {
    runtime_->server->shutdown();
    runtime_->stopped.wait();
    // Blocking work still running holds the context's work count until it has handed its result
    // on; let it finish before the context goes, or it would post into a destroyed one.
    for (int i = 0; i < 500 && !runtime_->ioc.stopped(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Reached after about five seconds of polling at most (500 waits of 10 ms); stop makes run
    // return even if work is left, so that the threads can be joined.
    runtime_->ioc.stop();
    for (auto& t : runtime_->threads) t.join();
}

const fs::path& TestServer::root() const {
    static const fs::path none;
    return temp_ ? temp_->path() : none;
}

void TestServer::begin_shutdown() {
    runtime_->server->shutdown();
}

bool TestServer::wait_stopped(std::chrono::milliseconds timeout) {
    return runtime_->stopped.wait_for(timeout) == std::future_status::ready;
}

HttpResult TestServer::request(std::string_view method, std::string_view target,
                               const std::vector<std::pair<std::string, std::string>>& headers,
                               std::string_view body) {
    return raw_exchange(port_, make_request(method, target, headers, body), method == "HEAD");
}

HttpResult TestServer::post_json(std::string_view target, std::string_view json) {
    return request("POST", target, {{"Content-Type", "application/json"}}, json);
}

} // namespace zarn::test
