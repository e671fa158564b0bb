// The outgoing client for the local engines and services, against the stub server.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/http_client.hpp"
#include "stub_http_server.hpp"
#include "support/scoped_env.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testkit::StubHttpServer;
using testkit::StubReply;

TEST(HttpClient, EngineClientSettings) {
    StubHttpServer peer;
    peer.on("GET", "/moved", StubReply::status_only(302).header("Location", "/target"));
    peer.on("GET", "/target", StubReply::json("{}"));
    peer.on("POST", "/echo", StubReply::json(R"({"ok":true})", 201));
    // A proxy in the environment must not be used: it would refuse every connection.
    test::ScopedEnv env;
    for (auto name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"})
        env.set(name, "http://127.0.0.1:9");
    env.unset("no_proxy");
    env.unset("NO_PROXY");

    HttpClient client = build_http_client(5);
    auto moved = client.send({.url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/moved"});
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->status, 302); // handed back, not followed
    EXPECT_EQ(moved->header("location"), "/target");

    auto posted = client.send({.method = "POST",
                               .url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/echo",
                               .headers = {{"Content-Type", "application/json"}},
                               .body = R"({"a":1})"});
    ASSERT_TRUE(posted) << posted.error();
    EXPECT_EQ(posted->status, 201);
    EXPECT_EQ(posted->body, R"({"ok":true})");
    auto seen = peer.requests_to("/echo").at(0);
    EXPECT_EQ(seen.body, R"({"a":1})");
    EXPECT_EQ(seen.header("accept"), "*/*");
    EXPECT_EQ(seen.header("user-agent"), std::nullopt);
    EXPECT_EQ(seen.header("expect"), std::nullopt);
    EXPECT_EQ(peer.requests_to("/target").size(), 0u);
}

TEST(HttpClient, TotalTimeOutGivesUp) {
    StubHttpServer peer;
    peer.on("GET", "/never", StubReply::hang_up());
    auto start = std::chrono::steady_clock::now();
    auto r = build_http_client(1).send({.url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/never"});
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("error sending request for url (http://127.0.0.1:")) << r.error();
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 5s);
}

TEST(HttpClient, StreamingAndCancel) {
    StubHttpServer peer;
    peer.on("GET", "/stream", StubReply::stream({"a\n", "b\n", "c\n"}, 20ms));
    peer.on("GET", "/slow", StubReply::json("{}").after(5s));
    const std::string base = "http://127.0.0.1:" + std::to_string(peer.port());
    HttpClient client = build_http_client(10);
    std::string got;
    long status = 0;
    auto r =
        client.send_streaming({.url = base + "/stream"},
                              {.on_head = [&](long s, const auto&) { return status = s, true; },
                               .on_data = [&](std::string_view chunk) { return got.append(chunk), true; }});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(status, 200);
    EXPECT_EQ(got, "a\nb\nc\n");

    auto start = std::chrono::steady_clock::now();
    auto cancelled = client.send_streaming({.url = base + "/slow"}, {.cancelled = [&] {
                                               return std::chrono::steady_clock::now() - start > 100ms;
                                           }});
    EXPECT_FALSE(cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(HttpClient, FallbacksOfAFailedBuild) {
    HttpClientOptions bad;
    bad.user_agent = "bad\r\nagent";
    auto fallback = default_http_client(build_client(bad));
    EXPECT_FALSE(fallback.options().timeout);
    EXPECT_TRUE(fallback.options().use_system_proxy);
    EXPECT_EQ(fallback.options().max_redirects, 10);
    auto failed = client_error_text(build_client(bad));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "invalid user agent");
    EXPECT_TRUE(client_error_text(build_client({})));
}

TEST(HttpClient, AsyncSendRunsOnTheBlockingPool) {
    StubHttpServer peer;
    peer.on("GET", "/x", StubReply::json(R"("x")"));
    boost::asio::io_context ioc;
    HttpClient client = build_http_client(5);
    auto done = boost::asio::co_spawn(
        ioc, client.async_send({.url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/x"}),
        boost::asio::use_future);
    ioc.run();
    auto r = done.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body, R"("x")");
}

} // namespace
} // namespace zarn
