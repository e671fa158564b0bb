// Version triples, timestamps, JSON helpers and error replies.
#include <gtest/gtest.h>

#include "core/reply.hpp"
#include "core/version.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace zarn {
namespace {

TEST(Version, ParseVersion) {
    struct Case {
        std::string text;
        VersionTriple v;
    };
    const Case cases[] = {
        {"2.2.79", {2, 2, 79}},
        {" v2.3 ", {2, 3, 0}},
        {"V2.3.1", {2, 3, 1}},
        {"vV2.1", {2, 1, 0}},
        {"Vv2.1", {0, 1, 0}},
        {"1.2.3.4", {1, 2, 3}},
        {"+1.2.3", {1, 2, 3}},
        {"1.x.3", {1, 0, 3}},
        {"1 .2", {0, 2, 0}},
        {"", {0, 0, 0}},
        {"18446744073709551616.1", {0, 1, 0}},
        {"18446744073709551615", {18446744073709551615ULL, 0, 0}},
        {"2.2.79-web.3", {2, 2, 79}},
        {"2.3.0-beta.1", {2, 3, 0}},
        {"2-rc.5.1", {2, 5, 1}},
        {"+.-.+-", {0, 0, 0}},
        {"\u30002.0\u3000", {2, 0, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.v) << c.text;
    // Text after the hyphen plays no part in ordering, so a -web build equals its plain release
    // and the next patch number beats both.
    EXPECT_GT(parse_version("2.2.80"), parse_version("2.2.79-web.9"));
    EXPECT_EQ(parse_version("2.2.79-web.9"), parse_version("2.2.79"));
}

// The fraction has zero, three, six or nine digits, the fewest of these that lose nothing: 120 ms
// stays .120, and 120,500 µs needs six digits.
TEST(Time, Rfc3339KeepsTheShortestExactFraction) {
    using namespace std::chrono;
    const sys_seconds base = sys_days{2024y / 3 / 9} + 7h + 5min + 3s;
    EXPECT_EQ(format_rfc3339(base), "2024-03-09T07:05:03+00:00");
    EXPECT_EQ(format_rfc3339(base + 120ms), "2024-03-09T07:05:03.120+00:00");
    EXPECT_EQ(format_rfc3339(base + 120'500us), "2024-03-09T07:05:03.120500+00:00");
    EXPECT_EQ(format_rfc3339(base + 1ns), "2024-03-09T07:05:03.000000001+00:00");
    EXPECT_EQ(format_rfc3339(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
    EXPECT_TRUE(rfc3339_now().ends_with("+00:00"));
}

// In a pointer ~1 stands for a slash and ~0 for a tilde, so "/a/b~1c/0" reaches key "b/c". The
// misses cover bad indexes, a missing leading slash, an unknown escape, a step into a number and
// an absent key.
TEST(Json, PointerLookupNeverThrows) {
    Json doc = Json::parse(R"({"a":{"b/c":[10,{"~k":true}]},"steps":[{"x":1}]})");
    EXPECT_EQ(*ptr_get(doc, "/a/b~1c/0"), 10);
    EXPECT_EQ(*ptr_get(doc, "/a/b~1c/1/~0k"), true);
    // Comparing addresses shows that the empty pointer yields the document itself and not a copy.
    EXPECT_EQ(ptr_get(doc, ""), &doc);
    for (const char* miss :
         {"/a/b~1c/2", "/a/b~1c/01", "/a/b~1c/-", "/steps/x", "a", "/a/~2", "/a/b~1c/0/z", "/nope"}) {
        EXPECT_EQ(ptr_get(doc, miss), nullptr) << miss;
    }
    *ptr_get_mut(doc, "/steps/0/x") = 2;
    EXPECT_EQ(doc["steps"][0]["x"], 2);
}

TEST(Json, StrictNumberReads) {
    const Json signed_five = 5; // built as a signed integer, still non-negative
    EXPECT_EQ(as_u64(signed_five), 5u);
    EXPECT_EQ(as_u64(Json::parse("7")), 7u);
    // 3.0 and 1e3 are whole in value but are written as floating point, so they are refused.
    for (const char* not_u64 : {"3.0", "1e3", "-1", "\"4\"", "true", "null"}) {
        EXPECT_FALSE(as_u64(Json::parse(not_u64))) << not_u64;
    }
    EXPECT_EQ(as_i64(Json::parse("-3")), -3);
    // The largest unsigned value does not fit a signed 64-bit integer and must give nothing, not
    // wrap round to -1.
    EXPECT_FALSE(as_i64(Json::parse("18446744073709551615")));
    EXPECT_EQ(as_f64(Json::parse("3")), 3.0);
    EXPECT_EQ(*as_str(Json("x")), "x");
    EXPECT_EQ(as_str(Json(1)), nullptr);
    EXPECT_EQ(as_u64(nullptr), std::nullopt);
}

TEST(Json, WritesSortedKeysAndRawUtf8) {
    Json v = Json::object();
    v["zeta"] = "\u4e2d";
    v["Alpha"] = 1;
    v["alpha"] = Json::array({1.5, 100.0});
    v["bad"] = std::string("x\xFFy");
    // Keys are sorted by byte value, so capital A precedes small a. The invalid byte is replaced
    // with U+FFFD on writing, whereas parse_json below rejects such input.
    EXPECT_EQ(dump_json(v), "{\"Alpha\":1,\"alpha\":[1.5,100.0],\"bad\":\"x\uFFFDy\",\"zeta\":\"\u4e2d\"}");
    EXPECT_EQ(dump_json_pretty(Json::parse(R"({"b":[1],"a":{}})")),
              "{\n  \"a\": {},\n  \"b\": [\n    1\n  ]\n}");
    EXPECT_FALSE(parse_json("{\"a\":").has_value());
    EXPECT_FALSE(parse_json("\"\xFF\"").has_value());
}

TEST(Reply, ErrorReplyIsOneCompactKey) {
    Reply r = error_reply(404, "未找到工作坊");
    EXPECT_EQ(r.status, 404);
    ASSERT_NE(r.find_header("content-type"), nullptr);
    EXPECT_EQ(*r.find_header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, "{\"error\":\"未找到工作坊\"}");
    EXPECT_EQ(r.body.size(), 30u);
    Reply from_error = HttpError{502, "a\"b\n"};
    EXPECT_EQ(from_error.body, R"({"error":"a\"b\n"})");
    EXPECT_EQ(error_reply_str(400, "x").body, error_reply(400, "x").body);
}

} // namespace
} // namespace zarn
