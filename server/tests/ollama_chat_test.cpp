// The chat client against a stand-in engine: the exact request bodies, every failure text, the
// fences around JSON answers and the picture payloads.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ollama/chat_client.hpp"
#include "ollama/engine_texts.hpp"
#include "ports.hpp"
#include "stub_http_server.hpp"
#include "support/engine_calls.hpp"
#include "support/run_async.hpp"
#include "support/scoped_env.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::chat_answer;
using test::run_async;
using testkit::StubHttpServer;
using testkit::StubReply;

// The fixed part of a message text before its placeholder.
std::string before_slot(std::string_view text) {
    // With no "{}" in the text, find gives npos and substr returns the whole text, so a message
    // without a placeholder is compared in full.
    return std::string(text.substr(0, text.find("{}")));
}

// Baseline that the tests alter one field at a time. The 0.1f matters: widened from float to
// double it is written as 0.10000000149011612, which the expected bodies spell out.
ChatRequest chat_request(std::uint16_t port) {
    ChatRequest r;
    r.port = port;
    r.model = "m";
    r.system = "sys";
    r.user = "usr";
    r.temperature = 0.1f;
    r.num_predict = 40;
    return r;
}

// Holds one picture as a data URL and one as bare base64, so a single request covers both input
// forms. The temperature is left unset, which lets the expected body show the default.
VisionChatRequest vision_request(std::uint16_t port) {
    VisionChatRequest r;
    r.port = port;
    r.model = "llava";
    r.system = "sys";
    r.user = "usr";
    r.images = {"data:image/png;base64,QUJD", "REVG"};
    r.num_predict = 650;
    return r;
}

// Compares whole bodies as strings, so a changed key order, number format or extra member fails
// here even where the JSON would mean the same.
TEST(ChatClient, RequestBodiesAreByteExact) {
    StubHttpServer engine;
    // The padding around the content must be gone from the result, while the characters inside
    // stay untouched.
    engine.on("POST", "/api/chat", chat_answer("  你好  "));

    ChatRequest plain = chat_request(engine.port());
    auto a = run_async(chat(plain));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(*a, "你好");

    ChatRequest with_format = chat_request(engine.port());
    with_format.model = " qwen3:8b "; // trimmed only to test for blankness
    with_format.temperature = 0.5f;
    with_format.num_predict = -1;
    // "type" is written before "required" here, yet the expected body has them the other way
    // round: object keys go out in alphabetical order, in nested objects too.
    with_format.format = parse_json(R"({"type":"object","required":["a"]})").value();
    ASSERT_TRUE(run_async(chat(with_format)));

    VisionChatRequest vision = vision_request(engine.port());
    ASSERT_TRUE(run_async(vision_chat(vision)));

    // Each call above has finished before the next begins, so log[0], log[1] and log[2] are the
    // plain, formatted and vision requests in that order.
    auto log = engine.requests_to("/api/chat");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(
        log[0].body,
        R"({"messages":[{"content":"sys","role":"system"},{"content":"usr","role":"user"}],"model":"m",)"
        R"("options":{"num_ctx":8192,"num_predict":40,"temperature":0.10000000149011612},)"
        R"("stream":false,"think":false})");
    // 0.5 is exact in a float and prints short, unlike 0.1f above. The model keeps its blanks, and
    // num_predict -1 is passed on as it is.
    EXPECT_EQ(log[1].body,
              R"({"format":{"required":["a"],"type":"object"},)"
              R"("messages":[{"content":"sys","role":"system"},{"content":"usr","role":"user"}],)"
              R"("model":" qwen3:8b ","options":{"num_ctx":8192,"num_predict":-1,"temperature":0.5},)"
              R"("stream":false,"think":false})");
    // The data URL has lost its prefix and the bare payload is unchanged. The default temperature
    // prints as 0.15, without the tail digits that a widened float would show.
    EXPECT_EQ(log[2].body, R"({"messages":[{"content":"sys","role":"system"},)"
                           R"({"content":"usr","images":["QUJD","REVG"],"role":"user"}],"model":"llava",)"
                           R"("options":{"num_ctx":8192,"num_predict":650,"temperature":0.15},)"
                           R"("stream":false,"think":false})");
    for (const auto& r : log) {
        EXPECT_EQ(r.header("content-type"), "application/json");
        // nullopt means the header is absent, which is different from present but empty.
        EXPECT_EQ(r.header("user-agent"), std::nullopt);
    }
}

TEST(ChatClient, NeverGoesThroughAProxy) {
    // Both servers answer the same path with different texts, so the answer itself tells which way
    // the request went.
    StubHttpServer engine, proxy;
    engine.on("POST", "/api/chat", chat_answer("direct"));
    proxy.on_prefix("", "", chat_answer("proxied"));
    test::ScopedEnv env;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        env.set(name, proxy.url());
    // A no_proxy entry covering the loopback address would exempt the engine, and the test would
    // then pass without showing anything.
    env.unset("no_proxy");
    env.unset("NO_PROXY");
    ChatRequest request = chat_request(engine.port());
    EXPECT_EQ(run_async(chat(request)).value(), "direct");
    EXPECT_EQ(run_async(chat(request, 900ms)).value(), "direct"); // the sub-second client too
    EXPECT_EQ(proxy.request_count(), 0u);
}

// JSON has no spelling for NaN or the infinities, so the request must still be valid JSON and the
// chat must still succeed.
TEST(ChatClient, NonFiniteTemperatureIsSentAsNull) {
    StubHttpServer engine;
    engine.on("POST", "/api/chat", chat_answer("ok"));
    for (float t :
         {std::nanf(""), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
        ChatRequest r = chat_request(engine.port());
        r.temperature = t;
        ASSERT_TRUE(run_async(chat(r)));
    }
    for (const auto& r : engine.requests_to("/api/chat")) {
        auto body = parse_json(r.body).value();
        EXPECT_TRUE(body["options"]["temperature"].is_null()) << r.body;
    }
}

// One engine behaviour, and what chat and vision_chat make of it.
struct FailureCase {
    const char* name;
    // Given unchanged to both chat and vision_chat, so a row shows how the two texts differ for
    // the same behaviour.
    StubReply reply;
    std::string chat_error; // expected text, or the expected beginning when `prefix`
    std::string vision_error;
    // Set for rows whose message ends in details from the HTTP or JSON library, where only the
    // beginning is fixed.
    bool prefix = false;
};

TEST(ChatClient, EngineFailuresGiveTheirTexts) {
    // 200 letters make the answer long enough that a cut at 20 falls well before its end.
    StubReply cut = chat_answer(std::string(200, 'x'));
    cut.cut_after = 20;
    // An HTTP error status decides the text alone: the 404 row carries an "error" member that is
    // not quoted. With a success status the same member is quoted through the template. A body
    // that arrives whole but is not JSON is a decoding error, while one that breaks off is a
    // sending error.
    const std::vector<FailureCase> cases = {
        {"404 with a body", StubReply::json(R"({"error":"model 'x' not found"})", 404),
         "Ollama HTTP 404 Not Found", "Ollama Vision HTTP 404 Not Found"},
        {"500 without body", StubReply::status_only(500), "Ollama HTTP 500 Internal Server Error",
         "Ollama Vision HTTP 500 Internal Server Error"},
        {"code without phrase", StubReply::status_only(599), "Ollama HTTP 599 <unknown status code>",
         "Ollama Vision HTTP 599 <unknown status code>"},
        {"error member", StubReply::json(R"({"error":"显存不足"})"),
         fill_template(engine_text::kChatEngineError, {"显存不足"}),
         fill_template(engine_text::kVisionEngineError, {"显存不足"})},
        {"not JSON", StubReply::text("oops"), "error decoding response body", "error decoding response body",
         true},
        {"cut-off body", cut, "error sending request", "error sending request", true},
        {"time-out", StubReply::hang_up(), before_slot(engine_text::kChatNoAnswer),
         before_slot(engine_text::kVisionNoAnswer), true},
    };
    StubHttpServer engine;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row registers the same route again and relies on the newest reply taking over from
        // the one before.
        engine.on("POST", "/api/chat", c.reply);
        ChatRequest request = chat_request(engine.port());
        VisionChatRequest vision = vision_request(engine.port());
        // The short limit bounds both calls, so a row whose reply does not come cannot stall the
        // whole table.
        auto a = run_async(chat(request, 300ms));
        auto v = run_async(vision_chat(vision, 300ms));
        // Both results must be known failures before error() is read below.
        ASSERT_FALSE(a);
        ASSERT_FALSE(v);
        if (c.prefix) {
            EXPECT_TRUE(a.error().starts_with(c.chat_error)) << a.error();
            EXPECT_TRUE(v.error().starts_with(c.vision_error)) << v.error();
        } else {
            EXPECT_EQ(a.error(), c.chat_error);
            EXPECT_EQ(v.error(), c.vision_error);
        }
    }
}

TEST(ChatClient, RefusedConnectionNamesTheClientError) {
    ChatRequest request = chat_request(testkit::free_port());
    auto a = run_async(chat(request));
    ASSERT_FALSE(a);
    EXPECT_TRUE(a.error().starts_with(before_slot(engine_text::kChatNoAnswer) +
                                      "error sending request for url (http://127.0.0.1:"))
        << a.error();
}

TEST(ChatClient, AnswerTextIsTheTrimmedContentOrEmpty) {
    StubHttpServer engine;
    ChatRequest request = chat_request(engine.port());
    // In the first row "error" is an object, not a string, so it does not count as a failure and
    // the content is used; the ideographic space U+3000 is trimmed like the ASCII blanks. Missing
    // content, a number as content and a top-level array all give an empty text.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"error":{"code":1},"message":{"content":" \n word\u3000"}})", "word"},
        {R"({"done":true})", ""},
        {R"({"message":{"content":7}})", ""},
        {R"([1,2])", ""},
    };
    for (const auto& [body, expected] : cases) {
        engine.on("POST", "/api/chat", StubReply::json(body));
        auto a = run_async(chat(request));
        // An empty answer is a success, so callers must check for emptiness themselves.
        ASSERT_TRUE(a) << body << ": " << a.error();
        EXPECT_EQ(*a, expected) << body;
    }
}

TEST(ChatClient, BlankModelOrNoPicturesSendNothing) {
    StubHttpServer engine;
    ChatRequest blank = chat_request(engine.port());
    // A tab and U+3000 together: blankness is judged by Unicode white space, not just by the ASCII
    // blank.
    blank.model = " \t\u3000";
    EXPECT_EQ(run_async(chat(blank)).error(), engine_text::kNoModel);
    EXPECT_EQ(run_async(chat_json(blank)).error(), engine_text::kNoModel);

    VisionChatRequest no_model = vision_request(engine.port());
    no_model.model = "  ";
    no_model.images.clear(); // the model is looked at first
    EXPECT_EQ(run_async(vision_chat(no_model)).error(), engine_text::kNoVisionModel);

    VisionChatRequest no_payload = vision_request(engine.port());
    // The list has two entries but no payload: one is blank and the other ends at its marker.
    // Counting the entries would not be enough.
    no_payload.images = {"   ", "data:image/jpeg;base64,"};
    EXPECT_EQ(run_async(vision_chat(no_payload)).error(), engine_text::kNoImage);
    EXPECT_EQ(run_async(vision_chat_single(engine.port(), "llava", "s", "u", " ", 10)).error(),
              engine_text::kNoImage);

    // Counts connections, not requests, so it also shows that the input checks come before the
    // client dials the engine.
    EXPECT_EQ(engine.connection_count(), 0u);
}

TEST(ChatClient, Base64PayloadsKeepWhatFollowsTheMarker) {
    // Six inputs give four payloads, as blank and empty ones are dropped and positions shift. The
    // cut is at the first marker, so "a;base64,b;base64,c" leaves "b;base64,c". Outer blanks go,
    // but one directly after the marker stays: " data:x;base64, sp " gives " sp".
    EXPECT_EQ(base64_payloads({"data:image/png;base64,iVBORw0K", "   ", "  QUJD\n", "data:image/jpeg;base64,",
                               "a;base64,b;base64,c", " data:x;base64, sp "}),
              (std::vector<std::string>{"iVBORw0K", "QUJD", "b;base64,c", " sp"}));
    EXPECT_TRUE(base64_payloads({}).empty());
}

TEST(ChatClient, VisionSingleSendsTheOnePicture) {
    StubHttpServer engine;
    engine.on("POST", "/api/chat", chat_answer("便利贴：一"));
    auto a =
        run_async(vision_chat_single(engine.port(), "llava", "s", "u", "data:image/png;base64,QUJD", 650));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(*a, "便利贴：一");
    // messages[0] is the system text; pictures belong to the user message at index 1.
    auto body = parse_json(engine.requests_to("/api/chat").at(0).body).value();
    EXPECT_EQ(body["messages"][1]["images"], Json::array({"QUJD"}));
}

TEST(ChatJson, FencesAreStrippedBeforeParsing) {
    struct Case {
        std::string answer;
        std::optional<std::string> value; // compact JSON; nullopt: a parse failure
    };
    // Repeated fences are all removed, at the start and at the end. The "json" tag is matched in
    // lower case: from "```JSON" the word JSON stays in front of the object and parsing fails. A
    // lone fence leaves nothing to parse, and text after a complete value is an error as well.
    const std::vector<Case> cases = {
        {"```json\n{\"a\":1}\n```", R"({"a":1})"},
        {"  ```json```json\n[1,2]\n``` ", "[1,2]"},
        {"```\n{\"b\":true}\n``````", R"({"b":true})"},
        {"\"只是文本\"", R"("只是文本")"},
        {"42", "42"},
        {"null", "null"},
        {"```", std::nullopt},
        {"```JSON\n{\"a\":1}\n```", std::nullopt},
        {"{\"a\":1} trailing", std::nullopt},
    };
    StubHttpServer engine;
    ChatRequest request = chat_request(engine.port());
    for (const auto& c : cases) {
        engine.on("POST", "/api/chat", chat_answer(c.answer));
        auto v = run_async(chat_json(request));
        // Tests whether a value is expected at all. The answer "null" has the expected text "null"
        // and is a successful parse, unlike nullopt.
        if (c.value) {
            ASSERT_TRUE(v) << c.answer << ": " << v.error();
            EXPECT_EQ(dump_json(*v), *c.value);
        } else {
            ASSERT_FALSE(v) << c.answer;
            EXPECT_TRUE(v.error().starts_with(before_slot(engine_text::kJsonParse))) << v.error();
            // The position refers to the text after the fences are stripped; all three failing
            // rows break on its first line.
            EXPECT_NE(v.error().find("line 1, column"), std::string::npos) << v.error();
        }
    }
    // A failure of the chat itself is passed on unchanged.
    engine.on("POST", "/api/chat", StubReply::status_only(404));
    EXPECT_EQ(run_async(chat_json(request)).error(), "Ollama HTTP 404 Not Found");
}

} // namespace
} // namespace zarn
