// Nesting and memory limits of JSON: documents nested too deep are not workshops (and never
// crash a reader or writer), bodies nested too deep or needing many times their size in memory
// are refused with 400 before a handler runs.
#include <gtest/gtest.h>

#include <filesystem>

#include "store/doc_json.hpp"
#include "store/workshop_store.hpp"
#include "support/test_server.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::TestServer;

// Builds JSON with depth arrays around inner: nested(2) is [[1]]. A container passed as inner adds
// a level of its own.
std::string nested(std::size_t depth, std::string_view inner = "1") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Arrays and objects both count as levels and the number inside does not: 127 arrays around {}
// make 128 and pass, 128 around {} make 129 and fail. The last case shows that extreme depth ends
// in an error, not a stack overflow.
TEST(JsonLimits, TheReaderStopsAtTheDepthLimit) {
    struct Case {
        std::string text;
        std::size_t limit;
        bool ok;
    };
    const std::vector<Case> cases = {
        {nested(128), 128, true},
        {nested(129), 128, false},
        {nested(127, "{}"), 128, true},
        {nested(128, "{}"), 128, false},
        {"{\"a\":" + nested(127) + "}", 128, true},
        {"{\"a\":" + nested(128) + "}", 128, false},
        {nested(256), kDocumentDepthLimit, true},
        {nested(257), kDocumentDepthLimit, false},
        {nested(2'000'000), kDocumentDepthLimit, false},
    };
    for (const auto& c : cases) {
        auto read = read_json(c.text, ReadLimits{.max_depth = c.limit});
        EXPECT_EQ(read.has_value(), c.ok) << c.text.size() << " bytes, limit " << c.limit;
        if (!read) {
            EXPECT_EQ(read.error().kind, ReadFailure::too_deep);
        }
    }
    // read_document applies the document limit by itself, with the same boundary between 256 and
    // 257.
    EXPECT_TRUE(read_document(nested(256)));
    EXPECT_FALSE(read_document(nested(257)));
}

// The files are written straight to disk, because saving would refuse the deep one. Its updatedAt
// is the later of the two, so it would compete for the active place if it were read.
TEST(JsonLimits, AWorkshopFileNestedTooDeepIsNotAWorkshop) {
    TestServer server;
    const fs::path dir = server.state()->workshops_dir;
    // 100,000 levels: once enough to overflow the stack of a recursive writer.
    testkit::write_file(dir / "ws-deep.json", R"({"id": "ws-deep", "updatedAt": "9999", "x": )" +
                                                  nested(100'000) + "}");
    // 200 arrays and the outer object make 201 levels: more than a request body may have, but
    // within the document limit.
    testkit::write_file(dir / "ws-ok.json",
                        R"({"id": "ws-ok", "updatedAt": "2000", "x": )" + nested(200) + "}");
    EXPECT_EQ(server.get("/api/workshops/ws-deep").status, 404);
    auto list = server.get("/api/workshops");
    ASSERT_EQ(list.status, 200);
    Json reply = parse_json(list.body).value();
    ASSERT_EQ(reply["workshops"].size(), 1u) << list.body.substr(0, 500);
    EXPECT_EQ(reply["workshops"][0]["id"], "ws-ok");
    EXPECT_EQ(reply["active"]["id"], "ws-ok");
    EXPECT_EQ(server.get("/api/workshops/ws-ok").status, 200);
}

// The outer object adds a level, so an inner depth one below the limit is the deepest that can be
// saved. One level more must be refused and leave the stored file as it was.
TEST(JsonLimits, ADocumentTooDeepToLoadAgainIsNotSaved) {
    testkit::TempDir dir;
    auto state = test::make_test_state(dir.path());
    Json ok = {{"id", "ws-d"}, {"x", parse_json(nested(kDocumentDepthLimit - 1)).value()}};
    ASSERT_TRUE(save_workshop(*state, ok));
    ASSERT_TRUE(load_workshop(*state, "ws-d"));
    std::string before = testkit::read_file(state->workshops_dir / "ws-d.json");

    Json deep = {{"id", "ws-d"}, {"x", parse_json(nested(kDocumentDepthLimit)).value()}};
    auto saved = save_workshop(*state, deep);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), kDocumentTooDeep);
    EXPECT_EQ(testkit::read_file(state->workshops_dir / "ws-d.json"), before);
    // A refused save must not leave another file, such as a half-written one, beside the old
    // document.
    for (const auto& entry : fs::directory_iterator(state->workshops_dir))
        EXPECT_EQ(entry.path().filename(), "ws-d.json");
}

// The workshop does not exist, so 404 proves that the handler ran, while 400 means that the body
// was stopped before it.
TEST(JsonLimits, BodiesTooDeepOrTooCostlyAreRefusedBeforeTheHandler) {
    TestServer server;
    auto post = [&](const std::string& body) {
        return server.request("PATCH", "/api/workshops/ws-none", {{"Content-Type", "application/json"}}, body);
    };
    constexpr std::string_view kPrefix = "Failed to parse the request body as JSON: ";
    struct Case {
        std::string name;
        std::string body;
        int status;
        std::string says;
    };
    // 1.8 MB of text whose tree would take some 60 MB.
    std::string many_arrays = "[";
    // Only two levels deep, so the depth limit cannot catch it; the refusal has to come from the
    // estimated memory.
    for (int i = 0; i < 600'000; ++i) many_arrays += "[],";
    many_arrays += "[]]";
    // The 3 MB text passes because a single string needs little beyond its own size. Column 129 is
    // the bracket that opens the first level too many.
    const std::vector<Case> cases = {
        // Within the limits the handler runs (and answers that there is no such workshop).
        {"128 levels", nested(128), 404, ""},
        {"a long text", "[\"" + std::string(3'000'000, 'a') + "\"]", 404, ""},
        {"129 levels", nested(129), 400, "nested deeper than 128 levels at line 1, column 129"},
        {"2,000,000 levels", nested(2'000'000), 400, "nested deeper than 128 levels"},
        {"600,000 empty arrays", many_arrays, 400, "MiB of memory"},
        {"a syntax error", "{\"a\":\n tru}", 400, "syntax error at line 2, column 2"},
        {"an early end", "[1,", 400, "unexpected end of input"},
    };
    for (const auto& c : cases) {
        auto r = post(c.body);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body.substr(0, 300);
        // Only refusals have a message to check; the 404 cases leave it empty.
        if (c.status == 400) {
            EXPECT_TRUE(r.body.starts_with(kPrefix)) << c.name << ": " << r.body;
            EXPECT_NE(r.body.find(c.says), std::string::npos) << c.name << ": " << r.body;
        }
    }
}

} // namespace
} // namespace zarn
