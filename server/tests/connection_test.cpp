// Connections under clients that misbehave: request framing, repeated Host and length headers,
// cross-site requests, heads, bodies and replies that stall or crawl, idle keep-alive, replies
// nobody reads, a shutdown held up by a client that stopped reading, and running out of
// descriptors. The cases that depend on the program's settings or its memory run the program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "http/server.hpp"
#include "ports.hpp"
#include "run_program.hpp"
#include "support/scoped_env.hpp"
#include "support/server_process.hpp"
#include "support/test_server.hpp"
#include "testing_paths.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpConnection;
using test::TestServer;

constexpr ConnectionLimits kShortLimits{
    .idle = 300ms, .head = 300ms, .stall = 300ms, .shutdown_stall = 200ms};

TEST(Framing, OnlyTheChunkedCodingFramesABody) {
    TestServer server;
    // The bytes after the head would be a second request if the body were not framed.
    const std::string smuggled = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    struct Case {
        std::string name;
        std::string head;
        int status;
    };
    const std::string post =
        "POST /api/workshops HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    const std::string chunked_body = "2\r\n{}\r\n0\r\n\r\n";
    const std::vector<Case> cases = {
        {"gzip without a length", post + "Transfer-Encoding: gzip\r\n\r\n" + smuggled, 400},
        {"xchunked with a length", post + "Transfer-Encoding: xchunked\r\nContent-Length: 2\r\n\r\n{}", 400},
        {"identity with a length", post + "Transfer-Encoding: identity\r\nContent-Length: 2\r\n\r\n{}", 400},
        {"gzip, chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunked_body, 400},
        {"chunked twice",
         post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_body, 400},
        {"chunked in HTTP/1.0",
         "POST /api/workshops HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\n" +
             chunked_body,
         400},
        {"chunked and a length",
         post + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n" + chunked_body, 400},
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
    TestServer server(ConnectionLimits{.idle = 60s, .head = 60s, .stall = 60s, .shutdown_stall = 200ms});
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

TEST(ConnectionLimits, SettingsFromTheEnvironment) {
    struct Case {
        const char* head;
        const char* grace;
        const char* rate;
        std::chrono::milliseconds want_head, want_grace;
        std::uint64_t want_rate;
    };
    const ConnectionLimits d;
    const Case cases[] = {
        {nullptr, nullptr, nullptr, d.head, d.body_grace, d.body_min_rate},
        {"1.5", " 90 ", "2048", 1500ms, 90s, 2048},
        {"0.0001", "1e1", "+5", 1ms, 10s, d.body_min_rate},
        {"0", "-3", "0", d.head, d.body_grace, d.body_min_rate},
        {"abc", "nan", "1.5", d.head, d.body_grace, d.body_min_rate},
        {"inf", "86401", "99999999999999999999999", d.head, d.body_grace, d.body_min_rate},
        {"", "  ", "", d.head, d.body_grace, d.body_min_rate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::vector<std::string>{
            c.head ? c.head : "unset", c.grace ? c.grace : "unset", c.rate ? c.rate : "unset"}));
        test::ScopedEnv env;
        auto put = [&](const char* name, const char* value) {
            value ? env.set(name, value) : env.unset(name);
        };
        put("ZARN_HTTP_HEAD_SECS", c.head);
        put("ZARN_HTTP_BODY_GRACE_SECS", c.grace);
        put("ZARN_HTTP_BODY_MIN_RATE", c.rate);
        auto limits = read_connection_limits();
        EXPECT_EQ(limits.head, c.want_head);
        EXPECT_EQ(limits.body_grace, c.want_grace);
        EXPECT_EQ(limits.body_min_rate, c.want_rate);
        EXPECT_EQ(limits.stall, d.stall);
    }
}

// The server program itself in a fresh folder, with the settings a test gives.
class ServerProgram : public ::testing::Test {
  protected:
    void start(const testkit::Environment& settings = {}) {
        server_ = std::make_unique<test::ServerProcess>(dir_.path(), settings, 120s);
        ASSERT_TRUE(server_->serving()) << server_->err();
        port_ = server_->port();
    }
    fs::path workshops() const { return dir_ / "data" / "workshops"; }
    // Resident memory of the program in bytes.
    std::size_t resident_bytes() const {
        std::string status =
            testkit::read_file(fs::path("/proc") / std::to_string(server_->program().pid()) / "status");
        auto at = status.find("VmRSS:");
        return at == std::string::npos ? 0 : std::stoull(status.substr(at + 6)) * 1024;
    }
    // Sends `bytes` one at a time, `gap` apart, until the server closes the connection; how long
    // that took, or nullopt when all were sent and the connection stayed open.
    static std::optional<std::chrono::milliseconds> trickle(HttpConnection& conn, std::string_view bytes,
                                                            std::chrono::milliseconds gap) {
        const auto start = std::chrono::steady_clock::now();
        for (char c : bytes) {
            conn.send(std::string(1, c));
            if (conn.wait_closed(static_cast<int>(gap.count())))
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start);
        }
        return std::nullopt;
    }

    testkit::TempDir dir_;
    std::uint16_t port_ = 0;
    std::unique_ptr<test::ServerProcess> server_;
};

TEST_F(ServerProgram, RepeatedHostOrConflictingLengthsAreRefused) {
    start();
    testkit::write_file(workshops() / "ws-a.json", R"({"id": "ws-a"})");
    const std::string port = std::to_string(port_);
    struct Case {
        std::string name;
        std::string request;
        int status;
    };
    const std::string two_hosts = "Host: 127.0.0.1:" + port + "\r\nHost: evil.example\r\n";
    const std::string post =
        "POST /api/workshops HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    const std::vector<Case> cases = {
        {"GET with a second Host", "GET /api/workshops/ws-a HTTP/1.1\r\n" + two_hosts + "\r\n", 400},
        {"DELETE with a second Host",
         "DELETE /api/workshops/ws-a HTTP/1.1\r\n" + two_hosts + "Content-Length: 0\r\n\r\n", 400},
        {"the same Host twice", "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n",
         400},
        {"two different lengths", post + "Content-Length: 2\r\nContent-Length: 12\r\n\r\n{}", 400},
        {"two lengths in one field", post + "Content-Length: 2, 12\r\n\r\n{}", 400},
        {"the same length twice", post + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", 200},
        {"one Host", "GET /api/workshops/ws-a HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpConnection conn(port_);
        conn.send(c.request + "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        auto reply = conn.read_reply();
        EXPECT_EQ(reply.status, c.status) << reply.body;
        // Refused and closed: nothing after the head was served as a request of its own.
        if (c.status == 400) {
            EXPECT_EQ(conn.read_reply().status, 0);
        }
    }
    EXPECT_TRUE(fs::exists(workshops() / "ws-a.json"));
}

TEST_F(ServerProgram, AHeadTrickledByteByByteEndsAtTheHeadLimit) {
    // The stall limit stays at its 30 s: each byte comes well within it.
    start({{"ZARN_HTTP_HEAD_SECS", "1"}});
    HttpConnection conn(port_);
    auto closed =
        trickle(conn, "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(200, 'a'), 50ms);
    ASSERT_TRUE(closed.has_value());
    EXPECT_GE(*closed, 900ms);
    EXPECT_LT(*closed, 8s);
    // A head sent at once is served as ever.
    EXPECT_EQ(test::raw_exchange(port_, test::make_request("GET", "/api/health")).status, 200);
}

TEST_F(ServerProgram, ABodyBelowTheLeastRateEndsAfterTheGraceWhileASlowSteadyOneIsServed) {
    start({{"ZARN_HTTP_BODY_GRACE_SECS", "1"}, {"ZARN_HTTP_BODY_MIN_RATE", "2000"}});
    const std::string head =
        "POST /api/workshops HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    // 80 MiB declared, ten bytes a second sent.
    HttpConnection trickled(port_);
    trickled.send(head + "Content-Length: 83886080\r\n\r\n");
    auto closed = trickle(trickled, std::string(200, ' '), 100ms);
    ASSERT_TRUE(closed.has_value());
    EXPECT_GE(*closed, 900ms);
    EXPECT_LT(*closed, 8s);

    // About 5,000 bytes a second for twice the grace: above the least rate all along.
    const std::string body = R"({"title":"slow but steady","members":")" + std::string(10'000, 'm') + R"("})";
    HttpConnection steady(port_);
    steady.send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    for (std::size_t at = 0; at < body.size(); at += 500) {
        steady.send(body.substr(at, 500));
        std::this_thread::sleep_for(100ms);
    }
    auto reply = steady.read_reply();
    EXPECT_EQ(reply.status, 200) << reply.body;
}

TEST_F(ServerProgram, RepliesNobodyReadsHoldOneCopyOfTheirBody) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory by design";
#endif
    start();
    constexpr std::size_t kDocBytes = 10'000'000;
    constexpr int kClients = 20;
    testkit::write_file(workshops() / "ws-big.json",
                        dump_json(Json{{"id", "ws-big"}, {"members", std::string(kDocBytes, 'm')}}));
    ASSERT_EQ(test::raw_exchange(port_, test::make_request("GET", "/api/health")).status, 200);
    const std::size_t before = resident_bytes();
    std::vector<int> readers;
    for (int i = 0; i < kClients; ++i)
        readers.push_back(request_without_reading(port_, "/api/workshops/ws-big"));
    // Every reply is built and waiting by now; the stall limit (30 s) has not closed any.
    std::this_thread::sleep_for(3s);
    const std::size_t waiting = resident_bytes();
    EXPECT_LT(waiting - before, std::size_t{256} << 20) << "from " << before << " to " << waiting;
    EXPECT_GT(waiting - before, kClients * kDocBytes / 2) << "the replies were not all waiting";
    for (int fd : readers) ::close(fd);
    // The memory goes back once the connections are gone.
    std::size_t after = waiting;
    for (int i = 0; i < 100 && after > before + (std::size_t{64} << 20); ++i) {
        std::this_thread::sleep_for(100ms);
        after = resident_bytes();
    }
    EXPECT_LT(after, before + (std::size_t{64} << 20)) << "from " << before << " to " << after;
}

} // namespace
} // namespace zarn
