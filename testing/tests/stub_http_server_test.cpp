/*
 * Starts the stub server inside the test process and talks to it over real loopback connections.
 * Each test registers routes, sends requests with http_get, http_post or a kept-alive HttpClient,
 * and checks the reply and often the server's request log. The tests cover byte ranges, scripted
 * replies, route choice, misbehaving connections, streaming and logging. Timing checks mostly use
 * a lower bound for a promised delay and a generous upper bound for promptness, so that a slow
 * machine does not fail them.
 */
#include "stub_http_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "http_client.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"

namespace zarn::testkit {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One row of the range table: the request header sent, how the server is set up, and the reply
// expected for a body of ten bytes.
struct RangeCase {
    const char* name;
    const char* range; // nullptr: no Range header
    bool ignore_range;
    int status;
    const char* content_range; // nullptr: none expected
    const char* body;
};

// ctest names the cases by this.
void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

class RangeTable : public ::testing::TestWithParam<RangeCase> {};

// Runs each row against the same ten bytes held in memory and in a file, so the two sources cannot
// drift apart in their range handling.
TEST_P(RangeTable, ServesBodyAndFileAlike) {
    const RangeCase& c = GetParam();
    TempDir dir;
    StubHttpServer s;
    RangeSource from_body;
    from_body.data = "0123456789";
    from_body.ignore_range = c.ignore_range;
    // The copy carries ignore_range over; the data is then cleared so that the bytes come from the
    // file.
    RangeSource from_file = from_body;
    from_file.data.clear();
    from_file.file = dir.write("blob.bin", "0123456789");
    s.serve_range("/body", from_body);
    s.serve_range("/file", from_file);
    for (const char* target : {"/body", "/file"}) {
        SCOPED_TRACE(target);
        Headers h;
        if (c.range) h.emplace_back("Range", c.range);
        auto r = http_get(s.port(), target, h);
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        // Compared as optionals, so a header that is present when none is expected fails as well
        // as a wrong value.
        EXPECT_EQ(r.header("Content-Range"),
                  c.content_range ? std::optional<std::string>(c.content_range) : std::nullopt);
        EXPECT_EQ(r.header("Accept-Ranges").has_value(), !c.ignore_range);
    }
}

// The body has 10 bytes, so the last offset is 9. "-3" starts at 10 - 3 = 7, "-30" is held to 0,
// and an end of 100 is held to 9. A start of 10 or more, or a suffix of zero, selects nothing and
// gives 416 with the total size. A malformed, reversed or foreign-unit range is ignored and the
// full body sent with 200. Of a list only the first range is served.
INSTANTIATE_TEST_SUITE_P(
    Stub, RangeTable,
    ::testing::Values(RangeCase{"no_range", nullptr, false, 200, nullptr, "0123456789"},
                      RangeCase{"closed", "bytes=0-3", false, 206, "bytes 0-3/10", "0123"},
                      RangeCase{"open_end", "bytes=5-", false, 206, "bytes 5-9/10", "56789"},
                      RangeCase{"suffix", "bytes=-3", false, 206, "bytes 7-9/10", "789"},
                      RangeCase{"suffix_longer_than_body", "bytes=-30", false, 206, "bytes 0-9/10",
                                "0123456789"},
                      RangeCase{"end_clamped", "bytes=8-100", false, 206, "bytes 8-9/10", "89"},
                      RangeCase{"last_byte", "bytes=9-9", false, 206, "bytes 9-9/10", "9"},
                      RangeCase{"at_end", "bytes=10-", false, 416, "bytes */10", ""},
                      RangeCase{"past_end", "bytes=15-20", false, 416, "bytes */10", ""},
                      RangeCase{"empty_suffix", "bytes=-0", false, 416, "bytes */10", ""},
                      RangeCase{"first_of_list", "bytes=2-3, 5-6", false, 206, "bytes 2-3/10", "23"},
                      RangeCase{"garbage_ignored", "bytes=x-3", false, 200, nullptr, "0123456789"},
                      RangeCase{"reversed_ignored", "bytes=5-2", false, 200, nullptr, "0123456789"},
                      RangeCase{"other_unit_ignored", "items=0-3", false, 200, nullptr, "0123456789"},
                      RangeCase{"server_without_ranges", "bytes=0-3", true, 200, nullptr, "0123456789"}));

TEST(StubRange, HeadGivesLengthWithoutBodyAndMissingFileIs404) {
    StubHttpServer s;
    RangeSource src;
    src.data = "abcdef";
    s.serve_range("/f", src);
    // One client for both requests, because the second checks what the first left on the
    // connection.
    HttpClient c(s.port());
    auto head = c.request("HEAD", "/f", {{"Range", "bytes=2-"}});
    EXPECT_EQ(head.status, 206);
    // From offset 2 of 6 bytes, 4 remain: HEAD announces the length GET would send.
    EXPECT_EQ(head.header("Content-Length"), "4");
    EXPECT_EQ(head.body, "");
    // The connection is still usable: no body bytes were left behind.
    auto get = c.request("GET", "/f");
    EXPECT_EQ(get.body, "abcdef");

    RangeSource gone;
    gone.file = "/nonexistent/zarn-stub-file";
    s.serve_range("/gone", gone);
    EXPECT_EQ(http_get(s.port(), "/gone").status, 404);
}

TEST(StubScript, RepliesInOrderThenRepeatsTheLast) {
    StubHttpServer s;
    s.on("GET", "/x", {StubReply::text("one"), StubReply::text("two", 503)});
    std::vector<std::pair<int, std::string>> got;
    // Four requests against two replies: the script has to stay on its last entry and not wrap
    // round or run out.
    for (int i = 0; i < 4; ++i) {
        auto r = http_get(s.port(), "/x");
        got.emplace_back(r.status, r.body);
    }
    EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{
                       {200, "one"}, {503, "two"}, {503, "two"}, {503, "two"}}));
    // Replacing a route restarts its script.
    s.on("GET", "/x", {StubReply::text("fresh"), StubReply::text("later")});
    EXPECT_EQ(http_get(s.port(), "/x").body, "fresh");
}

TEST(StubRoutes, ExactBeatsPrefixLongerPrefixWinsMethodAndQueryMatter) {
    StubHttpServer s;
    // The empty method matches every method. The broad prefix is registered first and the exact
    // path later, so the results cannot come from registration order favouring the first match.
    s.on_prefix("", "/api/", StubReply::text("api"));
    s.on_prefix("GET", "/api/models/", StubReply::text("models"));
    s.on("GET", "/api/models/list", StubReply::text("list"));
    s.on("GET", "/q?a=1", StubReply::text("query one"));
    EXPECT_EQ(http_get(s.port(), "/api/models/list").body, "list");
    EXPECT_EQ(http_get(s.port(), "/api/models/x").body, "models");
    // The longer prefix is for GET only, so a POST falls through to the shorter one.
    EXPECT_EQ(http_post(s.port(), "/api/models/x", "{}").body, "api");
    EXPECT_EQ(http_get(s.port(), "/api/models/list?x=1").body, "list"); // query ignored without "?"
    EXPECT_EQ(http_get(s.port(), "/q?a=1").body, "query one");
    // A route written with a query matches only that query, so another value finds nothing.
    EXPECT_EQ(http_get(s.port(), "/q?a=2").status, 404);
    auto miss = http_get(s.port(), "/nothing");
    EXPECT_EQ(miss.status, 404);
    EXPECT_EQ(miss.body, "no stub route for GET /nothing\n");
}

TEST(StubScript, HandlerSeesTheRequestAndAThrowIs500) {
    StubHttpServer s;
    s.handle("POST", "/echo", [](const StubRequest& r) { return StubReply::json(r.body, 201); });
    // The exception must be turned into a reply on the server's side; if it escaped there, it
    // would take the test process down.
    s.handle("GET", "/boom", [](const StubRequest&) -> StubReply { throw std::runtime_error("no"); });
    auto r = http_post(s.port(), "/echo", R"({"a":1})");
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, R"({"a":1})");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(http_get(s.port(), "/boom").status, 500);
}

TEST(StubActions, HangCloseAndDelay) {
    StubHttpServer s;
    s.on("GET", "/hang", StubReply::hang_up());
    s.on("GET", "/close", StubReply::close_at_once());
    s.on("GET", "/slow", StubReply::text("late").after(150ms));

    // The 200 ms limit belongs to the client; the server itself never answers or closes here.
    auto hang = http_get(s.port(), "/hang", {}, 200ms);
    EXPECT_EQ(hang.error, "timed out");
    EXPECT_TRUE(s.wait_for_requests(1)); // logged although never answered

    auto closed = http_get(s.port(), "/close");
    EXPECT_EQ(closed.error, "closed before a reply");

    auto t0 = Clock::now();
    auto slow = http_get(s.port(), "/slow");
    EXPECT_EQ(slow.body, "late");
    EXPECT_GE(Clock::now() - t0, 150ms);
}

TEST(StubActions, StopEndsHangingAndSleepingConnectionsPromptly) {
    // Held by pointer so the server can be destroyed in the middle of the test, while clients are
    // still waiting.
    auto s = std::make_unique<StubHttpServer>();
    s->on("GET", "/hang", StubReply::hang_up());
    s->on("GET", "/slow", StubReply::text("x").after(60s));
    std::thread a([&] { http_get(s->port(), "/hang", {}, 30s); });
    std::thread b([&] { http_get(s->port(), "/slow", {}, 30s); });
    // Both requests must have arrived before the reset: only then is one connection hanging and
    // the other asleep. It also means both threads are done reading s, which the reset clears.
    ASSERT_TRUE(s->wait_for_requests(2));
    auto t0 = Clock::now();
    s.reset();
    a.join();
    b.join();
    // The clients would give up after 30 seconds and the slow reply takes 60, so finishing within
    // 5 shows that the shutdown itself ended both.
    EXPECT_LT(Clock::now() - t0, 5s);
}

TEST(StubStream, ChunksArriveAsSentWithTheirDelay) {
    StubHttpServer s;
    s.on("POST", "/api/chat",
         StubReply::stream({"{\"a\":1}\n", "", "{\"b\":2}\n", "{\"done\":true}\n"}, 40ms));
    auto t0 = Clock::now();
    auto r = http_post(s.port(), "/api/chat", "{}");
    // Three delays of 40 ms. The empty piece must not go out as a chunk, since a chunk of length
    // zero marks the end of the body.
    EXPECT_GE(Clock::now() - t0, 120ms);
    EXPECT_TRUE(r.chunked);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.chunks, (std::vector<std::string>{"{\"a\":1}\n", "{\"b\":2}\n", "{\"done\":true}\n"}));
    EXPECT_EQ(r.header("Content-Type"), "application/x-ndjson");
}

TEST(StubStream, CutOffTransfersAreIncomplete) {
    StubHttpServer s;
    StubReply plain = StubReply::text("0123456789");
    // The header still promises 10 bytes, so the client can tell that the 4 it got are not all.
    plain.cut_after = 4;
    StubReply stream = StubReply::stream({"abc", "def"});
    // The cut counts framing bytes too: 1 for the size, 2 for its line end, 3 for "abc" and 2 more
    // make 8.
    stream.cut_after = 8; // "3\r\nabc\r\n" and nothing more
    StubReply unframed = StubReply::text("all of it");
    unframed.omit_content_length = true;
    s.on("GET", "/plain", plain);
    s.on("GET", "/stream", stream);
    s.on("GET", "/unframed", unframed);

    auto p = http_get(s.port(), "/plain");
    EXPECT_EQ(p.header("Content-Length"), "10");
    EXPECT_FALSE(p.complete);
    EXPECT_EQ(p.body, "0123");
    auto c = http_get(s.port(), "/stream");
    EXPECT_FALSE(c.complete);
    EXPECT_EQ(c.chunks, std::vector<std::string>{"abc"});
    auto u = http_get(s.port(), "/unframed");
    // With neither a length nor chunks, the closing of the connection is what ends the body.
    EXPECT_FALSE(u.header("Content-Length"));
    EXPECT_EQ(u.body, "all of it");
}

TEST(StubStream, ThrottleSpreadsTheBody) {
    StubHttpServer s;
    RangeSource src;
    src.data = std::string(1000, 'x');
    // The rate applies to the 800 bytes of the range, not the 1000 of the source. The bound below
    // leaves 50 ms of slack.
    src.bytes_per_second = 4000;
    s.serve_range("/slow", src);
    auto t0 = Clock::now();
    auto r = http_get(s.port(), "/slow", {{"Range", "bytes=0-799"}});
    EXPECT_GE(Clock::now() - t0, 150ms); // 800 bytes at 4000 B/s: 200 ms
    EXPECT_EQ(r.body.size(), 800u);
}

TEST(StubLog, RecordsMethodTargetHeadersAndRawBodyBytes) {
    StubHttpServer s;
    s.on("PUT", "/up", StubReply::status_only(204));
    // Ten bytes with an explicit length, because the first is zero. The blank line at the end
    // would catch a server that looked for the end of the headers inside the body.
    std::string binary("\x00\xff\x10zip\r\n\r\n", 10);
    HttpClient c(s.port());
    auto r = c.request("PUT", "/up?name=a%20b",
                       {{"X-Trace", "42"}, {"Content-Type", "application/octet-stream"}}, binary);
    EXPECT_EQ(r.status, 204);
    // A chunked request body is decoded, and comes on the same kept-alive connection.
    c.request("PUT", "/up", {{"Transfer-Encoding", "chunked"}}, "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    // Waits for both entries, so that the copy of the log taken next is complete.
    ASSERT_TRUE(s.wait_for_requests(2));
    auto log = s.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].method, "PUT");
    // The target is kept as sent: "%20" is not decoded, here or in the query.
    EXPECT_EQ(log[0].target, "/up?name=a%20b");
    EXPECT_EQ(log[0].path, "/up");
    EXPECT_EQ(log[0].query, "name=a%20b");
    // The header was sent as "X-Trace", so the lookup has to ignore case.
    EXPECT_EQ(log[0].header("x-trace"), "42");
    EXPECT_EQ(log[0].body, binary);
    EXPECT_EQ(log[1].body, "abcde");
    EXPECT_EQ(log[0].connection, log[1].connection);
    EXPECT_EQ(s.connection_count(), 1u);
    EXPECT_EQ(s.requests_to("/up").size(), 2u);
    s.clear_log();
    EXPECT_EQ(s.request_count(), 0u);
}

TEST(StubLog, ConnectionCloseAndCloseRepliesEndTheConnection) {
    StubHttpServer s;
    StubReply bye = StubReply::text("bye");
    bye.close = true;
    s.on("GET", "/bye", bye);
    s.on("GET", "/hi", StubReply::text("hi"));
    HttpClient c(s.port());
    EXPECT_EQ(c.request("GET", "/hi").body, "hi");
    EXPECT_TRUE(c.connected());
    // Here the server's reply asks for the close; in the last request the client asks for it. Both
    // must end the connection.
    auto r = c.request("GET", "/bye");
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_FALSE(c.connected());
    EXPECT_EQ(c.request("GET", "/hi", {{"Connection", "close"}}).body, "hi");
    EXPECT_FALSE(c.connected());
    // The first connection carried "/hi" and "/bye"; the client had to open a second for the last
    // request.
    EXPECT_EQ(s.connection_count(), 2u);
}

// curl sends "Expect: 100-continue" before a large body and waits a second for the interim
// reply; a stub that forgot it would slow every upload test down.
TEST(StubLog, RealClientUploadWithExpectContinue) {
    StubHttpServer s;
    s.on("POST", "/upload", StubReply::json(R"({"ok":true})"));
    TempDir dir;
    std::string big(200000, 'z');
    auto file = dir.write("big.txt", big);
    auto t0 = Clock::now();
    // The header is set by hand so that curl sends it whatever its own size threshold is.
    // "--noproxy *" keeps a proxy from the environment out of the loopback request.
    auto r = run_program({.argv = {"curl", "-sS", "--noproxy", "*", "-H", "Expect: 100-continue",
                                   "--data-binary", "@" + file.string(), s.url("/upload")},
                          .timeout = 20s});
    ASSERT_TRUE(r.ok()) << r.error << r.err;
    EXPECT_EQ(r.out, R"({"ok":true})");
    // Below the one second curl would wait, so passing means the interim reply was sent.
    EXPECT_LT(Clock::now() - t0, 900ms);
    ASSERT_EQ(s.requests().size(), 1u);
    EXPECT_EQ(s.requests()[0].body, big);
}

TEST(StubServer, RefusesNonLoopbackAndTakenPorts) {
    EXPECT_THROW(StubHttpServer(StubServerOptions{.host = "10.0.0.1"}), std::runtime_error);
    StubHttpServer a;
    // The first server must still be alive here, since it is what holds the port.
    EXPECT_THROW(StubHttpServer(StubServerOptions{.port = a.port()}), std::runtime_error);
}

} // namespace
} // namespace zarn::testkit
