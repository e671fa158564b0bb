// The route table and the router's rejection replies, over real HTTP. The table is bound to
// stand-in handlers of the same signatures that answer which handler ran and what pieces it
// received, so the test pins the table whatever the real handlers do.
#include <gtest/gtest.h>

#include "core/route_table.hpp"
#include "http/extract.hpp"
#include "support/test_server.hpp"

namespace zarn {
namespace {

using test::HttpResult;
using test::TestServer;

// Checks the routes end to end by having each handler echo what reached it. register_routes fills
// a MarkerBinder, whose bind wraps each handler with marker; the wrapper asks for the same
// argument types, so the router's own extraction runs, and a describe overload turns each piece
// into JSON. RouterTest serves the result from one server shared by its tests, which send requests
// with send and read the echo with reached. Rejections come from the router or server before a
// handler runs, so those tests look at status, headers and body text instead.
Json describe(const StatePtr& s) {
    return s ? "state" : "no state";
}
Json describe(const PathText& p) {
    return {{"text", p.value}};
}
Json describe(const PathTexts& p) {
    return {{"texts", {p.first, p.second}}};
}
Json describe(const PathTextIndex& p) {
    return {{"text", p.text}, {"index", p.index}};
}
Json describe(const QueryMap& q) {
    return {{"query", q.values}};
}
Json describe(const JsonBody& b) {
    // A long string is answered by its length, so the body limit test does not get its 80 MiB sent
    // back.
    if (b.value.is_string() && b.value.get_ref<const std::string&>().size() > 100) {
        return {{"bodyLength", b.value.get_ref<const std::string&>().size()}};
    }
    return {{"body", b.value}};
}
Json describe(const RequestHead& h) {
    return {{"path", h.path}};
}

// The function pointer is never called and has no name: it is there only so that the compiler
// deduces Args. std::decay_t turns a parameter such as const T& into T, because the pieces are
// handed over by value. The return type R plays no part, so coroutine handlers and plain ones are
// wrapped alike. A handler that takes a new kind of piece needs a describe overload before this
// compiles.
template <class R, class... Args> Handler marker(std::string name, R (*)(Args...)) {
    return bind_pieces<std::decay_t<Args>...>([name](std::decay_t<Args>... pieces) -> Reply {
        // The comma fold below runs from left to right, so the array keeps the order of the
        // handler's parameters. Tests rely on that when they read pieces[0] or pieces[1].
        Json out = {{"handler", name}, {"pieces", Json::array()}};
        (out["pieces"].push_back(describe(pieces)), ...);
        return json_reply(out);
    });
}

// Offers the bind, route and fallback calls that register_routes makes on its binder. What bind
// returns is the element type that route takes, so the two have to change together.
struct MarkerBinder {
    Router router;
    template <class F>
    std::pair<std::string, Handler> bind(std::string method, std::string_view name, F handler) {
        return {std::move(method), marker(std::string(name), handler)};
    }
    void route(std::string_view pattern, std::initializer_list<std::pair<std::string, Handler>> methods) {
        // All methods of a path are gathered in one MethodRouter before it is registered. That
        // lets a 405 name everything the path serves, such as GET,HEAD,POST for /api/workshops.
        MethodRouter m;
        for (const auto& [method, handler] : methods) m.on(method, handler);
        router.route(pattern, std::move(m));
    }
    template <class F> void fallback(std::string_view name, F handler) {
        router.fallback(marker(std::string(name), handler));
    }
};

// Sharing one server between the tests works because the marker handlers keep nothing from one
// request to the next. A test that changed the server's state would affect those after it.
class RouterTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        temp_ = new testkit::TempDir();
        MarkerBinder binder;
        register_routes(binder);
        // The binder's router is moved into the server, so the table must be fully registered
        // before this line. The temporary folder has to exist by now too, since the state is made
        // from its path.
        server_ = new TestServer(std::move(binder.router), test::make_test_state(temp_->path()));
    }
    static void TearDownTestSuite() {
        // The server goes first, while the folder its state was made with still exists.
        delete server_;
        delete temp_;
    }
    static HttpResult send(std::string_view method, std::string_view target,
                           std::vector<std::pair<std::string, std::string>> headers = {},
                           std::string_view body = {}) {
        return server_->request(method, target, headers, body);
    }
    // A reply that is not JSON gives a null value, on which looking up a key yields null again. A
    // wrong reply therefore shows up as a failed comparison and not as an exception.
    static Json reached(const HttpResult& r) {
        auto parsed = parse_json(r.body);
        return parsed ? *parsed : Json();
    }
    static inline testkit::TempDir* temp_ = nullptr;
    static inline TestServer* server_ = nullptr;
};

const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};

// One request and the name of the handler that must answer it. The target is a concrete path: X,
// J-1, 4 or m.glb fill the places of the parameters.
struct Row {
    const char* method;
    const char* target;
    const char* handler;
};

// Every method handler of the table, in registration order: 47 paths, 51 handlers.
const Row kTable[] = {
    {"GET", "/api/health", "handle_health"},
    {"GET", "/api/update/check", "handle_update_check"},
    {"GET", "/api/update/status", "handle_update_status"},
    {"POST", "/api/update/download", "handle_update_download"},
    {"POST", "/api/update/install", "handle_update_install"},
    {"POST", "/api/update/web-sync", "handle_web_sync"},
    {"GET", "/api/engine/status", "handle_engine_status"},
    {"POST", "/api/engine/start", "handle_engine_start"},
    {"POST", "/api/engine/test", "handle_engine_test"},
    {"GET", "/api/voice/status", "handle_voice_status"},
    {"POST", "/api/voice/start", "handle_voice_start"},
    {"POST", "/api/voice/tts", "handle_tts"},
    {"GET", "/api/voice/cloud", "handle_get_cloud_voice"},
    {"POST", "/api/voice/cloud", "handle_post_cloud_voice"},
    {"POST", "/api/voice/stt", "handle_stt"},
    {"POST", "/api/voice/extract-doc", "handle_extract_doc"},
    {"GET", "/api/plexa/status", "handle_plexa_status"},
    {"POST", "/api/plexa/tevo3d/search", "handle_tevo3d_search"},
    {"GET", "/api/plexa/tevo3d/object/X", "handle_tevo3d_object"},
    {"GET", "/api/plexa/tevo3d/asset", "handle_tevo3d_asset"},
    {"GET", "/api/image/status", "handle_image_status"},
    {"POST", "/api/image/start", "handle_image_start"},
    {"POST", "/api/image/test", "handle_image_test"},
    {"POST", "/api/image/cancel", "handle_image_cancel"},
    {"GET", "/api/jobs/J-1", "handle_get_job"},
    {"GET", "/api/models/catalog", "handle_models_catalog"},
    {"POST", "/api/models/download", "handle_models_download"},
    {"POST", "/api/models/pause", "handle_models_pause"},
    {"POST", "/api/models/delete", "handle_models_delete"},
    {"POST", "/api/export/pdf", "handle_export_pdf"},
    {"GET", "/api/workshops", "handle_list_workshops"},
    {"POST", "/api/workshops", "handle_create_workshop"},
    {"GET", "/api/workshops/X/cover", "handle_get_cover"},
    {"GET", "/api/workshops/X", "handle_get_workshop"},
    {"PATCH", "/api/workshops/X", "handle_update_workshop"},
    {"DELETE", "/api/workshops/X", "handle_delete_workshop"},
    {"POST", "/api/workshops/X/steps/4/enter", "handle_enter_step"},
    {"POST", "/api/workshops/X/steps/4/message", "handle_step_message"},
    {"POST", "/api/workshops/X/steps/4/action", "handle_step_action"},
    {"POST", "/api/workshops/X/steps/4/voice-duplex", "handle_voice_duplex"},
    {"POST", "/api/workshops/X/steps/4/generate-image", "handle_generate_image"},
    {"POST", "/api/workshops/X/steps/4/generate-storyboard-frame", "handle_generate_storyboard_frame"},
    {"POST", "/api/workshops/X/steps/4/generate-ppt-slide", "handle_generate_ppt_slide"},
    {"POST", "/api/workshops/X/steps/4/plexa-options", "handle_plexa_options"},
    {"POST", "/api/workshops/X/steps/4/generate-3d", "handle_generate_3d"},
    {"GET", "/api/workshops/X/steps/4/3d/m.glb", "handle_get_3d_file"},
    {"PUT", "/api/workshops/X/artifacts/2", "handle_save_artifact_card"},
    {"POST", "/api/workshops/X/report/fact", "handle_set_report_fact"},
    {"POST", "/api/workshops/X/report/generate", "handle_generate_report"},
    {"GET", "/api/workshops/X/report/markdown", "handle_get_report_markdown"},
    {"PUT", "/api/workshops/X/report", "handle_save_report"},
};

TEST_F(RouterTest, EveryRouteReachesItsHandler) {
    for (const auto& row : kTable) {
        std::string method = row.method;
        // Requests that may carry a body send an empty JSON object with its content type. Without
        // them a handler that takes a JsonBody would be rejected with 415 and its name would never
        // come back.
        bool body = method != "GET" && method != "DELETE";
        auto r = body ? send(method, row.target, kJson, "{}") : send(method, row.target);
        SCOPED_TRACE(method + " " + row.target);
        // A failed status ends the whole test, since the body would then name no handler, while a
        // wrong handler name lets the remaining rows run.
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(reached(r)["handler"], row.handler);
    }
}

// One request and its expected outcome. A nullptr in handler, allow or body_prefix skips that
// check, and an empty body_prefix accepts any body.
struct Dispatch {
    const char* method;
    const char* target;
    const char* handler; // nullptr: a rejection
    int status;
    const char* allow;       // the Allow header, for 405
    const char* body_prefix; // rejection body beginning
};

TEST_F(RouterTest, DispatchAndRejections) {
    // Some rows sit right on a boundary. 18446744073709551616 is 2^64, one more than an unsigned
    // 64-bit index can hold, while +7 is accepted because a leading plus sign is allowed. The byte
    // from %FF can never occur in valid UTF-8, so even a text parameter refuses it. An unknown
    // path answers POST with 405 and not 404, because the fallback takes it and serves only GET
    // and HEAD.
    const Dispatch cases[] = {
        // Literal segments first, the parameter when the literal branch leads nowhere.
        {"POST", "/api/workshops/X/steps/4/message", "handle_step_message", 200, nullptr, nullptr},
        {"POST", "/api/workshops/X/steps/4/enter", "handle_enter_step", 200, nullptr, nullptr},
        {"POST", "/api/workshops/X/steps/4/action", "handle_step_action", 200, nullptr, nullptr},
        {"POST", "/api/workshops/X/steps/4/voice-duplex", "handle_voice_duplex", 200, nullptr, nullptr},
        {"POST", "/api/workshops/X/steps/4/generate-3d", "handle_generate_3d", 200, nullptr, nullptr},
        {"POST", "/api/workshops/X/steps/+7/enter", "handle_enter_step", 200, nullptr, nullptr},
        {"GET", "/api/workshops/X/cover", "handle_get_cover", 200, nullptr, nullptr},
        // Indices that are not unsigned 64-bit numbers.
        {"POST", "/api/workshops/X/steps/x/enter", nullptr, 400, nullptr, "Invalid URL: "},
        {"POST", "/api/workshops/X/steps/-1/message", nullptr, 400, nullptr, "Invalid URL: "},
        {"POST", "/api/workshops/X/steps/18446744073709551616/enter", nullptr, 400, nullptr, "Invalid URL: "},
        {"GET", "/api/workshops/%FF", nullptr, 400, nullptr, "Invalid URL: "},
        // Unmatched paths go to the static UI; a trailing "/" is another path.
        {"GET", "/api/health/", "serve_web_ui", 200, nullptr, nullptr},
        {"GET", "/", "serve_web_ui", 200, nullptr, nullptr},
        {"GET", "/index.html", "serve_web_ui", 200, nullptr, nullptr},
        {"GET", "/api/no-such-route", "serve_web_ui", 200, nullptr, nullptr},
        {"GET", "/api/workshops/X/steps/4", "serve_web_ui", 200, nullptr, nullptr},
        {"GET", "/api/jobs/", "serve_web_ui", 200, nullptr, nullptr},
        // Methods a path does not serve.
        {"POST", "/api/no-such-route", nullptr, 405, "GET,HEAD", ""},
        {"PUT", "/", nullptr, 405, "GET,HEAD", ""},
        {"DELETE", "/index.html", nullptr, 405, "GET,HEAD", ""},
        {"OPTIONS", "/api/health", nullptr, 405, "GET,HEAD", ""},
        {"DELETE", "/api/workshops", nullptr, 405, "GET,HEAD,POST", ""},
        {"GET", "/api/image/cancel", nullptr, 405, "POST", ""},
        {"PUT", "/api/workshops/X", nullptr, 405, "GET,HEAD,PATCH,DELETE", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        std::string method = c.method;
        bool body = method == "POST" || method == "PUT" || method == "PATCH";
        auto r = body ? send(method, c.target, kJson, "{}") : send(method, c.target);
        EXPECT_EQ(r.status, c.status) << r.body;
        if (c.handler) {
            EXPECT_EQ(reached(r)["handler"], c.handler);
        }
        if (c.allow) {
            // A missing Allow header becomes "-", which equals none of the expected lists, so the
            // check fails without reading an empty optional.
            EXPECT_EQ(r.header("Allow").value_or("-"), c.allow);
        }
        if (c.body_prefix) {
            EXPECT_TRUE(r.body.starts_with(c.body_prefix)) << r.body;
        }
    }
}

TEST_F(RouterTest, PiecesReachTheHandler) {
    auto r = send("POST", "/api/workshops/ws%2D1/steps/4/message", kJson, R"({"a":1})");
    // Path parameters arrive decoded, so ws%2D1 becomes ws-1, and the step arrives as the number
    // 4, not as text.
    EXPECT_EQ(reached(r)["pieces"], Json::parse(R"(["state", {"text":"ws-1","index":4}, {"body":{"a":1}}])"));

    r = send("GET", "/api/engine/status?port=1&port=2&name=a+b%21&flag");
    // For a repeated key the last value wins, so port is 2. In a value a plus sign is a space and
    // %21 an exclamation mark, which turns a+b%21 into "a b!". A key without an equals sign is
    // kept with an empty text. The query is piece 0 here because this handler takes no state
    // before it.
    EXPECT_EQ(reached(r)["pieces"][0]["query"], Json::parse(R"({"port":"2","name":"a b!","flag":""})"));

    r = send("GET", "/api/workshops/X/steps/4/3d/a%20b.glb");
    EXPECT_EQ(reached(r)["pieces"][1], Json::parse(R"({"texts":["X","a b.glb"]})"));

    r = send("GET", "/api/models/catalog");
    // Without a query string the handler still gets a map, an empty one, and not null.
    EXPECT_EQ(reached(r)["pieces"][1]["query"], Json::object());

    // The static UI gets the path as received, not decoded.
    r = send("GET", "/a%20b/c.js?x=1");
    EXPECT_EQ(reached(r)["pieces"][1]["path"], "/a%20b/c.js");
}

TEST_F(RouterTest, JsonBodyRejections) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        int status;
        std::string prefix;
    };
    // The media type is compared without regard to case and its parameters are ignored, and a
    // +json suffix counts as JSON, but application/jsonx does not. With the right type, an empty
    // body is a parse error and not null. A bare 42 or null is a complete JSON document, so it
    // reaches the handler.
    const Case cases[] = {
        {{}, "{}", 415, "Expected request with `Content-Type: application/json`"},
        {{{"Content-Type", "text/plain"}},
         "{}",
         415,
         "Expected request with `Content-Type: application/json`"},
        {{{"Content-Type", "application/jsonx"}}, "{}", 415, "Expected request"},
        {{{"Content-Type", "application/json; charset=utf-8"}}, "{}", 200, ""},
        {{{"Content-Type", "Application/JSON"}}, "{}", 200, ""},
        {{{"Content-Type", "application/vnd.api+json"}}, "[1]", 200, ""},
        {kJson, "{", 400, "Failed to parse the request body as JSON: "},
        {kJson, "", 400, "Failed to parse the request body as JSON: "},
        {kJson, "42", 200, ""},
        {kJson, "null", 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = send("POST", "/api/workshops", c.headers, c.body);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_TRUE(r.body.starts_with(c.prefix)) << r.body;
        if (c.status == 200) {
            EXPECT_EQ(reached(r)["pieces"][1]["body"], Json::parse(c.body));
        }
    }
}

TEST_F(RouterTest, BodyLimitIsExactly80MiB) {
    // 80 * 1024 * 1024 = 83,886,080. The two quotes count as well, so limit - 2 letters make a
    // body of exactly this size.
    const std::size_t limit = 83'886'080;
    // A JSON string of exactly the limit is read; one byte more is refused unread.
    std::string body = "\"" + std::string(limit - 2, 'a') + "\"";
    auto r = send("POST", "/api/workshops", kJson, body);
    // The message is cut to 200 characters so that a failure cannot print a huge body.
    ASSERT_EQ(r.status, 200) << r.body.substr(0, 200);
    EXPECT_EQ(reached(r)["pieces"][1]["bodyLength"], limit - 2);

    // A trailing space is allowed after a JSON value, so the body stays valid and only its size
    // can cause the refusal.
    body += " ";
    r = send("POST", "/api/workshops", kJson, body);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, "Failed to buffer the request body: length limit exceeded");

    // A chunked body over the limit is refused as it streams in.
    test::HttpConnection c(server_->port());
    // Chunked coding announces no total size, so the server cannot refuse from the headers and has
    // to count the bytes as they arrive.
    c.send(test::make_request("POST", "/api/workshops",
                              {{"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}}, {},
                              false));
    std::string chunk(1 << 20, ' ');
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
    // Eighty chunks of 1 MiB are exactly the limit, so the 81st is the one that crosses it.
    for (int i = 0; i < 81; ++i) c.send(std::string(size_line) + chunk + "\r\n");
    c.send("0\r\n\r\n");
    EXPECT_EQ(c.read_reply().status, 413);
}

TEST_F(RouterTest, HeadServesGetWithoutBody) {
    auto get = send("GET", "/api/health");
    auto head = send("HEAD", "/api/health");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Type"), get.header("Content-Type"));
    // The HEAD reply states the length that GET would send, although no bytes follow it.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size()));
    // Nothing follows the head: the next reply on the same connection starts right away.
    test::HttpConnection c(server_->port());
    // Both requests go out in one write. If the HEAD reply carried any body bytes, they would be
    // read as the beginning of the GET reply and the checks below would fail.
    c.send(test::make_request("HEAD", "/api/health") + test::make_request("GET", "/api/health"));
    EXPECT_EQ(c.read_reply(true).status, 200);
    auto next = c.read_reply();
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, get.body);
    // HEAD is served only where GET is, and this path takes POST alone.
    EXPECT_EQ(send("HEAD", "/api/image/cancel").status, 405);
}

TEST_F(RouterTest, HostHeaderMustNameThisMachine) {
    const std::string port = std::to_string(server_->port());
    struct Case {
        std::string host;
        int status;
    };
    // The host must match as a whole, ignoring case: localhost.evil.example merely begins with a
    // good name and is refused. The port may be left out or be the server's own, so port 1 is
    // refused, and so is a colon with no number after it. Of the bracketed addresses only the
    // loopback ::1 passes, not its neighbour ::2.
    const Case cases[] = {
        {"127.0.0.1", 200},
        {"127.0.0.1:" + port, 200},
        {"localhost", 200},
        {"LocalHost:" + port, 200},
        {"[::1]", 200},
        {"[::1]:" + port, 200},
        {"evil.example", 403},
        {"127.0.0.1:1", 403},
        {"localhost.evil.example", 403},
        {"127.0.0.1.nip.io", 403},
        {"[::2]", 403},
        {"localhost:", 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        auto r = send("GET", "/api/health", {{"Host", c.host}});
        EXPECT_EQ(r.status, c.status);
        // This refusal is a JSON object with an error text, so callers can read it like other API
        // errors.
        if (c.status == 403) {
            EXPECT_EQ(r.header("Content-Type"), "application/json");
            EXPECT_TRUE(reached(r)["error"].is_string());
        }
    }
    // An absolute-form target names its host itself.
    auto r = test::raw_exchange(server_->port(),
                                "GET http://evil.example/api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The host in the target decides, even though the Host header beside it would pass on its own.
    EXPECT_EQ(r.status, 403);
    // No Host header at all is served.
    r = test::raw_exchange(server_->port(), "GET /api/health HTTP/1.0\r\n\r\n");
    // HTTP/1.0 does not require the header, so its absence is not treated as a foreign host.
    EXPECT_EQ(r.status, 200);
}

} // namespace
} // namespace zarn
