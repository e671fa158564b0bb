// The outgoing client for the local engines and services, against the stub server.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/http_client.hpp"
#include "stub_http_server.hpp"
#include "support/scoped_env.hpp"
#include "temp_dir.hpp"
#include "test_certificates.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using testkit::StubHttpServer;
using testkit::StubReply;
using testkit::TempDir;
using testkit::TestCertificateAuthority;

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
    // The peer's record shows what was really sent. The client adds the general Accept header but
    // neither a user agent nor an Expect header.
    auto seen = peer.requests_to("/echo").at(0);
    EXPECT_EQ(seen.body, R"({"a":1})");
    EXPECT_EQ(seen.header("accept"), "*/*");
    EXPECT_EQ(seen.header("user-agent"), std::nullopt);
    EXPECT_EQ(seen.header("expect"), std::nullopt);
    // Status 302 alone shows what the caller got. The empty record for /target confirms that no
    // second request was made.
    EXPECT_EQ(peer.requests_to("/target").size(), 0u);
}

// The stub has to keep the connection open without answering, since a closed one would end the
// call at once and break the lower bound of 900 ms. The upper bound is loose to allow for slow
// machines.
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
    // The predicate is polled while the client waits. The answer would take 5 seconds and the
    // client's limit is 10, so an end within 3 seconds must come from the cancel.
    auto cancelled = client.send_streaming({.url = base + "/slow"}, {.cancelled = [&] {
                                               return std::chrono::steady_clock::now() - start > 100ms;
                                           }});
    EXPECT_FALSE(cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(HttpClient, FallbacksOfAFailedBuild) {
    HttpClientOptions bad;
    // A line break in a header value would start a new header line, so the build fails.
    // default_http_client turns that failure into a client with default settings, while
    // client_error_text passes it on as text. The last check, with empty options, shows that the
    // user agent alone is to blame.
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
    // The coroutine needs this thread to drive the context, so run() must come before get(); the
    // other way round, get() would wait forever. An exception in the coroutine would come out of
    // get().
    ioc.run();
    auto r = done.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body, R"("x")");
}

TEST(HttpClient, HttpsTrustsOnlyTheGivenAuthority) {
    TestCertificateAuthority ca;
    StubHttpServer peer({.tls = ca.issue_server()});
    peer.on("GET", "/bundle", StubReply::text("payload").header("Connection", "close").header("X-A", "1"));
    // Built in a lambda called on the spot because omit_content_length is a plain field and cannot
    // be chained. Without a length, the closing of the connection marks the end of the body, and
    // the client must accept that as a complete reply.
    peer.on("GET", "/until-close", [] {
        StubReply r = StubReply::text("ends by closing");
        r.omit_content_length = true;
        return r;
    }());
    TempDir dir;
    ca.write_certificate(dir / "ca.pem");
    TestCertificateAuthority stranger("Another CA");
    stranger.write_certificate(dir / "other.pem");
    ASSERT_TRUE(peer.url().starts_with("https://127.0.0.1:"));

    HttpClientOptions trusting;
    trusting.ca_file = dir / "ca.pem";
    trusting.timeout = 5s;
    const HttpClient client(trusting);
    for (auto path : {"/bundle", "/until-close"}) {
        auto r = client.send({.url = peer.url(path)});
        ASSERT_TRUE(r) << path << ": " << r.error();
        EXPECT_EQ(r->status, 200);
    }
    EXPECT_EQ(client.send({.url = peer.url("/until-close")})->body, "ends by closing");

    // https only: a redirect to http is not followed.
    StubHttpServer plain;
    plain.on("GET", "/bundle", StubReply::text("over http"));
    peer.on("GET", "/to-http", StubReply::status_only(302).header("Location", plain.url("/bundle")));
    // With these options the redirect is followed, unlike with the engine client above. This is
    // the one request that plain should receive.
    EXPECT_EQ(client.send({.url = peer.url("/to-http")})->body, "over http");
    HttpClientOptions strict = trusting;
    strict.https_only = true;
    EXPECT_EQ(HttpClient(strict).send({.url = peer.url("/bundle")})->body, "payload");
    EXPECT_FALSE(HttpClient(strict).send({.url = peer.url("/to-http")}));
    EXPECT_FALSE(HttpClient(strict).send({.url = plain.url("/bundle")}));
    // The count is still 1, so the strict client failed both times without sending plain a
    // request, whether it was redirected there or given the http address directly.
    EXPECT_EQ(plain.request_count(), 1u);

    // The system's store and a foreign authority both refuse the test certificate.
    HttpClientOptions others = trusting;
    others.ca_file = dir / "other.pem";
    // The first set names no authority file and so relies on the system's store. The second trusts
    // a real but unrelated authority, so having some ca_file is not enough.
    for (const HttpClientOptions& o : {HttpClientOptions{.timeout = 5s}, others}) {
        auto refused = HttpClient(o).send({.url = peer.url("/bundle")});
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("certificate"), std::string::npos) << refused.error();
    }
}

// No total time limit is set, so the stall limit has to end both transfers. One stops after 1000
// of 4000 bytes, and those bytes must still reach on_data. The other never sends anything, which
// shows that waiting for the reply head counts as a stall too.
TEST(HttpClient, StallLimitEndsAStalledTransfer) {
    StubHttpServer peer;
    StubReply stalling = StubReply::text(std::string(4000, 'x'));
    stalling.stall_after = 1000;
    peer.on("GET", "/stall", stalling);
    peer.on("GET", "/silent", StubReply::hang_up());
    HttpClientOptions o;
    o.stall_limit = 1s;
    const HttpClient client(o);
    for (auto path : {"/stall", "/silent"}) {
        std::size_t received = 0;
        auto start = std::chrono::steady_clock::now();
        auto r = client.send_streaming({.url = peer.url(path)}, {.on_data = [&](std::string_view piece) {
                                           received += piece.size();
                                           return true;
                                       }});
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(r) << path;
        EXPECT_NE(r.error().find("too slow"), std::string::npos) << r.error();
        EXPECT_EQ(received, std::string_view(path) == "/stall" ? 1000u : 0u);
        EXPECT_GE(took, 1s) << path;
        EXPECT_LT(took, 4s) << path;
    }
}

TEST(HttpClient, CapitalHttpProxyWhenAsked) {
    StubHttpServer proxy;
    // A request sent through an HTTP proxy carries the full address in its request line, so the
    // stub's route is the whole URL. Names under .invalid never resolve, so a reply can come only
    // through the proxy.
    proxy.on("GET", "http://files.invalid/zarn/latest.json", StubReply::json(R"({"via":"proxy"})"));
    test::ScopedEnv env;
    // libcurl reads the lower-case variable by itself, so one left set could hide whether the
    // option has an effect.
    env.unset("http_proxy");
    env.unset("no_proxy");
    env.set("HTTP_PROXY", proxy.url());
    env.unset("NO_PROXY");
    HttpClientOptions o;
    o.timeout = 5s;
    o.upper_case_http_proxy = true;
    auto via = HttpClient(o).send({.url = "http://files.invalid/zarn/latest.json"});
    ASSERT_TRUE(via) << via.error();
    EXPECT_EQ(via->body, R"({"via":"proxy"})");

    // libcurl alone leaves the capital variable aside, and NO_PROXY still wins over it.
    HttpClientOptions plain = o;
    plain.upper_case_http_proxy = false;
    EXPECT_FALSE(HttpClient(plain).send({.url = "http://files.invalid/zarn/latest.json"}));
    env.set("NO_PROXY", "files.invalid");
    EXPECT_FALSE(HttpClient(o).send({.url = "http://files.invalid/zarn/latest.json"}));
    // Still the single request from the first client: the two that failed did not reach the proxy.
    EXPECT_EQ(proxy.request_count(), 1u);
}

} // namespace
} // namespace zarn
