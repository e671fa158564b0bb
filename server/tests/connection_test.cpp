// Connections under clients that misbehave: request framing, cross-site requests, heads,
// bodies and replies that stall, idle keep-alive, a shutdown held up by a client that stopped
// reading, and running out of descriptors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "http/server.hpp"
#include "support/test_server.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpConnection;
using test::TestServer;

constexpr ConnectionLimits kShortLimits{.idle = 300ms, .stall = 300ms, .shutdown_stall = 200ms};

TEST(Framing, OnlyTheChunkedCodingFramesABody) {
    TestServer server;
    // The bytes after the head would be a second request if the body were not framed.
    const std::string smuggled = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    struct Case {
        std::string name;
        std::string head;
        int status;
    };
    const std::string post = "POST /api/workshops HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    const std::string chunked_body = "2\r\n{}\r\n0\r\n\r\n";
    const std::vector<Case> cases = {
        {"gzip without a length", post + "Transfer-Encoding: gzip\r\n\r\n" + smuggled, 400},
        {"xchunked with a length", post + "Transfer-Encoding: xchunked\r\nContent-Length: 2\r\n\r\n{}", 400},
        {"identity with a length", post + "Transfer-Encoding: identity\r\nContent-Length: 2\r\n\r\n{}", 400},
        {"gzip, chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunked_body, 400},
        {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_body,
         400},
        {"chunked in HTTP/1.0",
         "POST /api/workshops HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\n" +
             chunked_body,
         400},
        {"chunked and a length", post + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n" + chunked_body,
         400},
        {"chunked", post + "Transfer-Encoding: chunked\r\n\r\n" + chunked_body, 200},
        {"Chunked", post + "Transfer-Encoding: Chunked\r\n\r\n" + chunked_body, 200},
    };
    for (const auto& c : cases) {
        HttpConnection conn(server.port());
        conn.send(c.head);
        auto reply = conn.read_reply();
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        if (c.status == 400) {
            // Closed, and nothing after the head was served as a request of its own.
            EXPECT_EQ(conn.read_reply().status, 0) << c.name;
        }
    }
}

TEST(Origin, OnlyTheServersOwnPagesMayChangeState) {
    TestServer server;
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string method;
        std::string origin; // empty: no Origin header
        bool refused;
    };
    const std::vector<Case> cases = {
        {"POST", "http://evil.example", true},
        {"POST", "null", true},
        {"PATCH", "http://evil.example", true},
        {"DELETE", "http://127.0.0.1.evil.example:" + port, true},
        {"PUT", "https://127.0.0.1:" + port, true},
        {"POST", "http://127.0.0.1:1", true},
        {"POST", "http://127.0.0.1:" + port + "/page", true},
        {"POST", "http://127.0.0.1:" + port, false},
        {"POST", "http://localhost:" + port, false},
        {"POST", "http://[::1]:" + port, false},
        {"POST", "http://127.0.0.1", false},
        {"POST", "", false},
        // Reads change nothing: served whoever asks.
        {"GET", "http://evil.example", false},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!c.origin.empty()) headers.emplace_back("Origin", c.origin);
        auto r = server.request(c.method, c.method == "GET" ? "/api/health" : "/api/image/cancel", headers);
        if (c.refused) {
            EXPECT_EQ(r.status, 403) << c.method << " " << c.origin;
            EXPECT_EQ(r.body, R"({"error":"拒绝访问：只接受来自本机页面的请求"})");
        } else {
            EXPECT_NE(r.status, 403) << c.method << " " << c.origin << ": " << r.body;
        }
    }
}

TEST(ConnectionLimits, StalledHeadsBodiesAndIdleConnectionsAreClosed) {
    TestServer server(kShortLimits);
    struct Case {
        std::string name;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"nothing sent", ""},
        {"half a head", "GET /api/health HT"},
        {"half a body",
         "POST /api/workshops HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Content-Length: 100\r\n\r\n{\"title\""},
    };
    for (const auto& c : cases) {
        HttpConnection conn(server.port());
        conn.send(c.sent);
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(conn.wait_closed(5000)) << c.name;
        EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms) << c.name;
    }
    // After a reply, a kept-alive connection waits the idle time for the next request.
    HttpConnection kept(server.port());
    kept.send(test::make_request("GET", "/api/health"));
    ASSERT_EQ(kept.read_reply().status, 200);
    EXPECT_TRUE(kept.wait_closed(5000));
}

TEST(ConnectionLimits, ABodyThatKeepsArrivingIsNotCutOff) {
    TestServer server(kShortLimits);
    const std::string body = R"({"title":"slow but steady"})";
    HttpConnection conn(server.port());
    conn.send("POST /api/workshops HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
              "Content-Length: " +
              std::to_string(body.size()) + "\r\n\r\n");
    // Longer in all than the stall limit, but never still for long.
    for (char c : body) {
        conn.send(std::string(1, c));
        std::this_thread::sleep_for(40ms);
    }
    auto reply = conn.read_reply();
    EXPECT_EQ(reply.status, 200) << reply.body;
}

// Asks for a large reply and reads none of it; the socket's buffers are kept small so that the
// reply cannot hide in them.
int request_without_reading(std::uint16_t port, const std::string& target) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string request = test::make_request("GET", target);
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    return fd;
}

// Reads what arrives until the connection ends; the byte count.
std::size_t drain(int fd) {
    std::size_t total = 0;
    char buf[65536];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return total;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return total;
        total += static_cast<std::size_t>(n);
    }
}

class UnreadReply : public ::testing::Test {
  protected:
    void store_large_workshop(TestServer& server) {
        Json doc = {{"id", "ws-big"}, {"members", std::string(20'000'000, 'm')}};
        testkit::write_file(server.state()->workshops_dir / "ws-big.json", dump_json(doc));
    }
};

TEST_F(UnreadReply, AReplyNobodyReadsIsDroppedAfterTheStallLimit) {
    TestServer server(kShortLimits);
    store_large_workshop(server);
    int fd = request_without_reading(server.port(), "/api/workshops/ws-big");
    std::this_thread::sleep_for(1500ms);
    // By now the server has given up: what arrives is only what the buffers held.
    std::size_t got = drain(fd);
    ::close(fd);
    EXPECT_LT(got, 20'000'000u);
    EXPECT_EQ(server.get("/api/health").status, 200);
}

TEST_F(UnreadReply, ShutdownIsNotHeldUpByAClientThatStoppedReading) {
    // The stall limit is long; only the shutdown's own limit can end the connection.
    TestServer server(ConnectionLimits{.idle = 60s, .stall = 60s, .shutdown_stall = 200ms});
    store_large_workshop(server);
    int fd = request_without_reading(server.port(), "/api/workshops/ws-big");
    std::this_thread::sleep_for(500ms);
    auto start = std::chrono::steady_clock::now();
    server.begin_shutdown();
    EXPECT_TRUE(server.wait_stopped(10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ::close(fd);
}

TEST(Descriptors, AWorkshopThatCannotBeOpenedForLackOfDescriptorsIsAServerError) {
    TestServer server;
    ASSERT_EQ(server.post_json("/api/workshops", R"({"title":"x"})").status, 200);
    auto list = parse_json(server.get("/api/workshops").body).value();
    std::string id = list["workshops"][0]["id"];

    HttpConnection conn(server.port());
    conn.send(test::make_request("GET", "/api/health"));
    ASSERT_EQ(conn.read_reply().status, 200);
    // Every descriptor taken; the connection already has its own.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> held;
    while (true) {
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        held.push_back(fd);
    }
    conn.send(test::make_request("GET", "/api/workshops/" + id));
    auto reply = conn.read_reply();
    for (int fd : held) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(reply.status, 500) << reply.body;
    EXPECT_NE(reply.body.find("os error 24"), std::string::npos) << reply.body;
    EXPECT_EQ(server.get("/api/workshops/" + id).status, 200);
}

} // namespace
} // namespace zarn
