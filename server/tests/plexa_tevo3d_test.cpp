// The Tevo3D dataset routes against a stand-in service: search words (as given, from the LLM, or
// from the keyword table), the search request and its items, the object record, the asset proxy
// and every failure text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plexa/plexa_settings.hpp"
#include "plexa/plexa_texts.hpp"
#include "plexa/tevo3d.hpp"
#include "support/engine_calls.hpp"
#include "support/plexa_rig.hpp"
#include "support/test_server.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using testing::HasSubstr;
using testkit::StubReply;

class PlexaTevo3d : public testing::Test {
  protected:
    test::PlexaRig rig;
    test::TestServer server;

    void SetUp() override {
        // An empty but valid result is the default, so tests that look only at the search words
        // get status 200. A test that needs another answer registers its own reply for the same
        // prefix.
        rig.dataset().on_prefix("GET", "/api/search", StubReply::json(R"({"total":0,"items":[]})"));
    }
    test::HttpResult search(const Json& body) {
        return server.post_json("/api/plexa/tevo3d/search", dump_json(body));
    }
    // The query string the service got last.
    std::string last_query() {
        // An empty string means that no search reached the service. Otherwise the newest request
        // counts, so earlier searches in the same test do not disturb the check.
        auto requests = rig.dataset().requests_to("/api/search");
        return requests.empty() ? std::string() : requests.back().query;
    }
    // Returns the words the server settled on, as reported in its own reply. The status uses
    // EXPECT because ASSERT returns without a value and does not compile in a function that
    // returns a string.
    std::string words_for(const Json& body) {
        auto r = search(body);
        EXPECT_EQ(r.status, 200) << r.body;
        return parse_json(r.body).value()["resolvedQuery"];
    }
};

TEST_F(PlexaTevo3d, SearchWordsWithoutTheLlm) {
    // Texts of the keyword table's own rows, so that no fragment is typed here.
    auto fragment = [](std::size_t row, std::size_t i) {
        return std::string(plexa_text::kSearchKeywords[row].fragments[i]);
    };
    // The cases go from plain text, which is trimmed and used as it is, to the keyword table and
    // then to input of the wrong type. A number as query counts as no query, and a body that is an
    // array instead of an object ends in the same text as an empty search. Table rows are tried in
    // order, so the earlier row wins even when fragments of a later one are present.
    const struct {
        Json body;
        std::string words;
    } cases[] = {
        {{{"query", " desk lamp "}, {"engine", {{"model", "m"}, {"port", 1}}}}, "desk lamp"},
        {{{"query", "a*b~c"}}, "a*b~c"},
        {{{"query", "\u62a4\u773c" + fragment(1, 0)}}, "lamp"},
        {{{"query", fragment(0, 0) + fragment(0, 1) + fragment(12, 1)}}, "speaker"}, // row 1 before row 13
        {{{"query", "\u667a\u80fd" + fragment(2, 0)}}, "medicine box"},              // row 3 before row 12's
        {{{"query", "\u5929\u7a7a"}}, std::string(plexa_text::kNoSearchWordMatch)},
        {{{"query", ""}, {"context", " the SOS button "}}, "speaker"}, // lower-cased first
        {{{"query", 5}, {"context", ""}}, std::string(plexa_text::kNoSearchText)},
        {Json::array({1}), std::string(plexa_text::kNoSearchText)},
    };
    for (const auto& c : cases) EXPECT_EQ(words_for(c.body), c.words) << c.body;
    // The first case names an engine and still causes no call: a query without CJK characters is
    // used directly.
    EXPECT_TRUE(rig.engine().requests().empty());
    // Sent once more because last_query() looks at the newest request, and the loop above ended
    // with a different case.
    EXPECT_EQ(words_for({{"query", "desk lamp"}}), "desk lamp");
    // The query is form-encoded, so a space becomes "+", and a request without a limit asks for 8
    // items.
    EXPECT_EQ(last_query(), "q=desk+lamp&limit=8");
    words_for({{"query", "a*b~c \xe2\x82\xac"}});
    // "*" and "~" must be escaped as well, and the euro sign goes out as its three UTF-8 bytes,
    // %E2%82%AC.
    EXPECT_EQ(last_query(), "q=a%2Ab%7Ec+%E2%82%AC&limit=8");
}

TEST_F(PlexaTevo3d, SearchWordsFromTheLlm) {
    // The limit is cut to 300 ms so that the slow case falls back to the keyword table quickly,
    // long before its answer arrives after 3 seconds.
    set_plexa_timings({.keyword_limit = std::chrono::milliseconds(300)});
    const Json engine = rig.engine_json();
    // The model's answer is tidied before use: only the first line counts, quotes are stripped, at
    // most three words stay, and punctuation goes except a hyphen inside a word. If nothing usable
    // is left, or the call fails or takes too long, the keyword table decides from the original
    // query.
    const struct {
        const char* name;
        StubReply answer;
        std::string words;
    } cases[] = {
        {"quoted phrase, explanation below", test::chat_answer("\"'Desk Lamp'\"\nBecause it is a lamp."),
         "Desk Lamp"},
        {"four words", test::chat_answer("smart pill box holder"), "smart pill box"},
        {"punctuation dropped", test::chat_answer("desk-lamp, (small)!"), "desk-lamp small"},
        {"only CJK: the table", test::chat_answer("\u53f0\u706f\u3002"), "lamp"},
        {"engine error: the table", StubReply::json(R"({"error":"x"})", 500), "lamp"},
        {"too slow: the table", test::chat_answer("late words").after(std::chrono::seconds(3)), "lamp"},
    };
    const std::string query = "lamp \u53f0\u706f"; // one CJK ideograph anywhere sends it all
    for (const auto& c : cases) {
        // Clearing the log in each round leaves only the last case's request in it, which the
        // checks after the loop read with at(0).
        rig.engine().clear_log();
        rig.engine().on("POST", "/api/chat", c.answer);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(words_for({{"query", query}, {"engine", engine}}), c.words) << c.name;
        // Two seconds lies between the 300 ms limit and the 3 second delay, so a server that
        // waited for the late answer would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << c.name;
    }
    // This is the request of the "too slow" case. It was logged although its answer came too late
    // to be used.
    const auto sent = test::engine_calls(rig.engine()).at(0);
    EXPECT_EQ(sent.system, plexa_text::kKeywordSystem);
    EXPECT_EQ(sent.user, fill_template(plexa_text::kKeywordUser, {query}));
    EXPECT_FLOAT_EQ(sent.options["temperature"].get<float>(), 0.1f);
    EXPECT_EQ(sent.options["num_predict"], 24);
    // No output format is requested, because the answer is read as plain text and not as JSON.
    EXPECT_TRUE(sent.format.is_null());
    // An empty query uses the context as the description.
    rig.engine().on("POST", "/api/chat", test::chat_answer("bench"));
    // The blank query counts as empty, and the context goes to the model although it has no CJK
    // character. That differs from a query, which is used directly in that case.
    EXPECT_EQ(words_for({{"query", " "}, {"context", "a place to sit"}, {"engine", engine}}), "bench");
    EXPECT_EQ(test::engine_calls(rig.engine()).back().user,
              fill_template(plexa_text::kKeywordUser, {"a place to sit"}));
}

TEST_F(PlexaTevo3d, LimitsAndItems) {
    // Whole numbers from 0 up are clamped to 4..16, so 0 becomes 4 and 100 becomes 16. A negative
    // number, a fraction or a string is not clamped but replaced by the default: -1 gives 8, not
    // 4.
    const struct {
        Json limit;
        std::string sent;
    } limits[] = {{0, "4"},    {3, "4"},   {4, "4"},  {5, "5"},  {16, "16"},
                  {100, "16"}, {"8", "8"}, {-1, "8"}, {6.5, "8"}};
    for (const auto& l : limits) {
        search({{"query", "x"}, {"limit", l.limit}});
        EXPECT_EQ(last_query(), "q=x&limit=" + l.sent) << l.limit;
    }
    // Five entries are sent and two may survive. An entry needs a string id, so the one without an
    // id, the one whose id is the number 7 and the bare 5 are dropped.
    rig.dataset().on_prefix("GET", "/api/search", StubReply::json(R"({"total":42,"items":[
        {"id":" ab1 ","glb":true,"image_url":"/r/ab1/p.png","parts":3,"joints":-1,"loc":2.5,"family":"lamp",
         "dataset":"partnet","name":"Lamp"},
        {"name":"no id"}, {"id":7}, 5,
        {"id":"c2","image_url":"/img/c2.png","glb":"yes","parts":"3"}]})"));
    auto r = search({{"query", "lamp"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const Json reply = parse_json(r.body).value();
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["query"], "lamp");
    // The total is the service's own count and is passed on unchanged, so it does not have to
    // agree with the number of items returned.
    EXPECT_EQ(reply["total"], 42);
    EXPECT_EQ(reply["collectionUrl"], kDatasetCollectionUrl);
    ASSERT_EQ(reply["items"].size(), 2u);
    // The id is trimmed before it is used in the GLB link. Counts must be whole and not negative,
    // so joints -1 and loc 2.5 both become 0 while parts 3 stays. The picture and model links lead
    // to this server's asset route, not to the service itself.
    EXPECT_EQ(reply["items"][0], Json({{"id", "ab1"},
                                       {"name", "Lamp"},
                                       {"dataset", "partnet"},
                                       {"family", "lamp"},
                                       {"parts", 3},
                                       {"joints", 0},
                                       {"loc", 0},
                                       {"hasGlb", true},
                                       {"imageUrl", "/api/plexa/tevo3d/asset?path=/r/ab1/p.png"},
                                       {"glbUrl", "/api/plexa/tevo3d/asset?path=/glb/ab1.glb"},
                                       {"hfDatasetUrl", std::string(kDatasetPagePrefix) + "partnet"}}));
    // Defaults for a sparse entry: the name falls back to the id and the dataset to "objaverse".
    // Types are strict, so "yes" is not true and "3" is not a number. The picture path starts with
    // /img/ and not /r/, so it gives an empty link.
    EXPECT_EQ(reply["items"][1], Json({{"id", "c2"},
                                       {"name", "c2"},
                                       {"dataset", "objaverse"},
                                       {"family", ""},
                                       {"parts", 0},
                                       {"joints", 0},
                                       {"loc", 0},
                                       {"hasGlb", false},
                                       {"imageUrl", ""},
                                       {"glbUrl", ""},
                                       {"hfDatasetUrl", std::string(kDatasetPagePrefix) + "objaverse"}}));
    // The header is read from the newest request, which is the search just made.
    EXPECT_EQ(rig.dataset().requests().back().header("user-agent"), kDatasetUserAgent);
    // Not an object, or no array: no items and no total.
    rig.dataset().on_prefix("GET", "/api/search", StubReply::json(R"([1,2])"));
    EXPECT_EQ(parse_json(search({{"query", "x"}}).body).value()["items"], Json::array());
}

TEST_F(PlexaTevo3d, SearchFailures) {
    // Each message is compared only by its start: the template is filled with an empty detail, and
    // the text that follows may differ by system or library.
    const struct {
        StubReply reply;
        std::string prefix;
    } cases[] = {
        {StubReply::json("{}", 500),
         fill_template(plexa_text::kSearchHttpStatus, {"500 Internal Server Error"})},
        {StubReply::json("not json"), fill_template(plexa_text::kSearchParseFailed, {""})},
        {StubReply::close_at_once(), fill_template(plexa_text::kSearchConnectFailed, {""})},
    };
    for (const auto& c : cases) {
        rig.dataset().on_prefix("GET", "/api/search", c.reply);
        auto r = search({{"query", "x"}});
        EXPECT_EQ(r.status, 502);
        EXPECT_THAT(parse_json(r.body).value()["error"].get<std::string>(), testing::StartsWith(c.prefix));
    }
    // With the service stopped, no connection can be made at all, unlike close_at_once(), where it
    // is accepted and then dropped. Both must give the same connect message. This comes last
    // because later requests would find no service.
    rig.dataset().stop();
    auto down = search({{"query", "x"}});
    EXPECT_EQ(down.status, 502);
    EXPECT_THAT(parse_json(down.body).value()["error"].get<std::string>(),
                testing::StartsWith(fill_template(plexa_text::kSearchConnectFailed, {""})));
}

TEST_F(PlexaTevo3d, ObjectRecords) {
    // The reply is registered under the trimmed id. The request below carries an encoded space on
    // both sides, so it succeeds only if the id is decoded and trimmed before the service is
    // asked.
    rig.dataset().on("GET", "/api/object/ab-1.x_2", StubReply::json(R"([{"any":"value"}])"));
    rig.dataset().on("GET", "/api/object/broken", StubReply::json("{oops"));
    auto r = server.get("/api/plexa/tevo3d/object/%20ab-1.x_2%20");
    ASSERT_EQ(r.status, 200) << r.body;
    // The record is passed through whatever its shape; here it is an array, not an object.
    // Comparing parsed values leaves spacing out of the check.
    EXPECT_EQ(parse_json(r.body).value(), parse_json(R"([{"any":"value"}])").value());
    // The first three ids are refused by the server itself: an encoded slash, a space in the
    // middle, and nothing left after trimming. "missing" has no reply registered, so the service
    // answers 404, and "broken" returns text that is not JSON.
    const struct {
        const char* id;
        std::string prefix;
    } cases[] = {
        {"a%2Fb", std::string(plexa_text::kInvalidObjectId)},
        {"a%20b", std::string(plexa_text::kInvalidObjectId)},
        {"%20%20", std::string(plexa_text::kInvalidObjectId)},
        {"missing", fill_template(plexa_text::kObjectHttpStatus, {"404 Not Found"})},
        {"broken", fill_template(plexa_text::kObjectParseFailed, {""})},
    };
    for (const auto& c : cases) {
        // Cleared for each case so that the check for an empty log below speaks about this id
        // alone.
        rig.dataset().clear_log();
        auto failed = server.get(std::string("/api/plexa/tevo3d/object/") + c.id);
        EXPECT_EQ(failed.status, 502) << c.id;
        EXPECT_THAT(parse_json(failed.body).value()["error"].get<std::string>(),
                    testing::StartsWith(c.prefix))
            << c.id;
        // A refused id must be stopped before any request goes out; for the other ids a request is
        // expected, so the log is not checked.
        if (c.prefix == plexa_text::kInvalidObjectId) {
            EXPECT_TRUE(rig.dataset().requests().empty()) << c.id;
        }
    }
    rig.dataset().stop();
    auto down = server.get("/api/plexa/tevo3d/object/x");
    EXPECT_EQ(down.status, 502);
    EXPECT_THAT(parse_json(down.body).value()["error"].get<std::string>(),
                testing::StartsWith(fill_template(plexa_text::kObjectFetchFailed, {""})));
}

TEST_F(PlexaTevo3d, AssetProxy) {
    // The reply carries a header of its own so that the test can see whether it leaks through the
    // proxy.
    rig.dataset().on("GET", "/r/x/y.png", StubReply::json("PNGBYTES").header("X-Own", "1"));
    rig.dataset().on("GET", "/glb/id.glb", StubReply::json("glTF..."));
    auto png = server.get("/api/plexa/tevo3d/asset?path=%20/r/x/y.png%20");
    ASSERT_EQ(png.status, 200) << png.body;
    EXPECT_EQ(png.body, "PNGBYTES");
    // The type follows the file extension of the path, not what the service sent: both replies are
    // made with StubReply::json.
    EXPECT_EQ(png.header("Content-Type"), "image/png");
    EXPECT_EQ(png.header("Cache-Control"), "public, max-age=86400");
    // Headers of the service are not copied to the client.
    EXPECT_EQ(png.header("X-Own"), std::nullopt);
    auto glb = server.get("/api/plexa/tevo3d/asset?path=/glb/id.glb");
    ASSERT_EQ(glb.status, 200);
    EXPECT_EQ(glb.header("Content-Type"), "model/gltf-binary");
    rig.dataset().clear_log();
    // Each path breaks one rule: no file name, an upper-case extension, a .png under /glb/, a step
    // to the parent directory, a backslash, a question mark, an unknown root, or no leading slash.
    // The encoded characters show that the check works on the decoded path.
    for (const char* refused : {"", "/r/", "/r/a.PNG", "/glb/a.png", "/glb/..%2Fa.glb", "/r/a%5Cb.png",
                                "/r/a%3F.png", "/x/a.png", "r/a.png"}) {
        auto r = server.get(std::string("/api/plexa/tevo3d/asset?path=") + refused);
        EXPECT_EQ(r.status, 400) << refused;
        EXPECT_EQ(parse_json(r.body).value()["error"], plexa_text::kAssetPathRefused) << refused;
    }
    // Leaving the parameter out is treated like an empty path.
    EXPECT_EQ(server.get("/api/plexa/tevo3d/asset").status, 400);
    // Together with the clear_log() before the loop, this shows that no refused path caused a
    // request to the service.
    EXPECT_TRUE(rig.dataset().requests().empty());

    // Failures of the service give status 400 on this route, whereas search and object lookups
    // answer 502. The error text tells the three kinds apart: a bad status, a body that breaks
    // off, and no reply at all.
    const struct {
        StubReply reply;
        std::string prefix;
    } failures[] = {
        {StubReply::json("{}", 404), fill_template(plexa_text::kAssetHttpStatus, {"404 Not Found"})},
        {[] {
             // The reply stops after 100 of its 5000 bytes, so the fetch begins normally and fails
             // while the body is being read. That must give the read message and not the fetch
             // message.
             StubReply cut = StubReply::json(std::string(5000, 'x'));
             cut.cut_after = 100;
             return cut;
         }(),
         fill_template(plexa_text::kAssetReadFailed, {""})},
        {StubReply::close_at_once(), fill_template(plexa_text::kAssetFetchFailed, {""})},
    };
    for (const auto& f : failures) {
        // The same path is registered again in each round, so the new reply takes the place of the
        // previous one.
        rig.dataset().on("GET", "/r/f.png", f.reply);
        auto r = server.get("/api/plexa/tevo3d/asset?path=/r/f.png");
        EXPECT_EQ(r.status, 400);
        EXPECT_THAT(parse_json(r.body).value()["error"].get<std::string>(), testing::StartsWith(f.prefix))
            << r.body;
    }
}

} // namespace
} // namespace zarn
