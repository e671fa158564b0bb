// Saving a turn whose workshop changes while it waits for the model: every round runs the turn
// on a fresh load with the answers already kept, and a last round runs under the lock.
#include <gtest/gtest.h>

#include "store/doc_json.hpp"
#include "store/workshop_store.hpp"
#include "support/engine_calls.hpp"
#include "support/guidance_fixture.hpp"
#include "support/run_async.hpp"
#include "workflow/document_reply.hpp"
#include "workflow/turn_commit.hpp"

namespace zarn {
namespace {

// The tests fill this positionally, as in {state, id, port, 0, 3, {}}, so adding or reordering a
// field changes what those initialisers mean.
struct Probe {
    const AppState* state = nullptr;
    std::string id;
    std::uint16_t port = 0;
    int rounds = 0;
    int concurrent_saves = 0; // rounds in which another writer saves meanwhile
    std::vector<bool> answered;
};

// A turn that asks the model once (a new question in the fourth round) while another writer
// saves the workshop.
Awaitable<TurnResult> probing_turn(Json& doc, LlmCalls& calls, Probe& p) {
    // Counted from 1 and kept in the shared Probe, so the number goes on rising through one
    // commit_turn call.
    const int round = ++p.rounds;
    doc["turns"] = round;
    ChatRequest request;
    request.port = p.port;
    request.model = "m";
    // Rounds 1 to 3 repeat one text, so an answer kept from round 1 can serve them. Round 4's text
    // matches no kept answer.
    request.user = round == 4 ? "a question not asked before" : "question";
    auto answer = co_await calls.chat(request);
    // A failed chat is only recorded. The turn still returns a reply, so a round without an answer
    // can be committed.
    p.answered.push_back(answer.has_value());
    // The other writer saves after the answer and before the turn returns, so the document this
    // round was given is out of date by the time it could be committed.
    if (round <= p.concurrent_saves) {
        Json other = load_workshop(*p.state, p.id).value();
        other["other"] = round;
        // ASSERT macros return from the function with a plain return, which a coroutine does not
        // allow, so a failure is thrown.
        if (!save_workshop(*p.state, other)) throw std::runtime_error("save failed");
    }
    co_return Json{{"reply", "r"}};
}

TEST(TurnCommit, AWorkshopThatKeepsChangingGetsALastRoundUnderTheLock) {
    test::GuidanceFixture f;
    testkit::StubHttpServer engine;
    engine.on("POST", "/api/chat", test::chat_answer("answer"));
    Probe p{f.server.state().get(), f.id, engine.port(), 0, 3, {}};
    // The lambda is no coroutine itself: it passes p on by reference, so p has to outlive the run.
    const TurnApplier apply = [&p](Json& doc, LlmCalls& calls) { return probing_turn(doc, calls, p); };
    auto committed = test::run_async(commit_turn(*f.server.state(), f.id, {}, apply));
    ASSERT_TRUE(committed) << committed.error().text;
    EXPECT_EQ(p.rounds, 4);
    // Rounds 1 to 3 are overtaken by saves. Round 4 runs under the lock, where a new question gets
    // no answer.
    EXPECT_EQ(p.answered, (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(engine.requests_to("/api/chat").size(), 1u);
    Json stored = f.stored();
    EXPECT_EQ(stored["turns"], 4);
    // Round 3's concurrent save survives beside turns = 4, which shows that the last round started
    // from a fresh load.
    EXPECT_EQ(stored["other"], 3);
    EXPECT_EQ(committed->reply["workshop"], stored);
}

TEST(TurnCommit, OneQuietRoundSavesAtOnceAndAGoneWorkshopIsReported) {
    test::GuidanceFixture f;
    testkit::StubHttpServer engine;
    engine.on("POST", "/api/chat", test::chat_answer("answer"));
    Probe p{f.server.state().get(), f.id, engine.port(), 0, 1, {}};
    const TurnApplier apply = [&p](Json& doc, LlmCalls& calls) { return probing_turn(doc, calls, p); };
    auto committed = test::run_async(commit_turn(*f.server.state(), f.id, {}, apply));
    ASSERT_TRUE(committed);
    // Round 1 is overtaken by the single concurrent save; round 2 is not, and its result is
    // stored.
    EXPECT_EQ(p.rounds, 2);
    EXPECT_EQ(f.stored()["other"], 1);

    auto gone = test::run_async(commit_turn(*f.server.state(), "ws-none", {}, apply));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().status, 404);
}

TEST(DocumentReply, TheWrittenReplyIsTheCompactFormOfReplyAndSavedWorkshop) {
    test::GuidanceFixture f;
    Json doc = f.stored();
    doc["steps"][2]["notes"].push_back(Json{{"value", "quote \" \\ \x01 \u00e9 \xe3\x80\x80"}});
    doc["steps"].push_back(Json::array({1, 2.5, nullptr}));
    // A nested null "steps" shows that the key's name alone does not identify the workshop's own
    // array.
    doc["zzz"] = Json{{"steps", nullptr}};
    Json reply = {{"aiPowered", true}, {"reply", "r"}, {"z-after", 1}};
    Json expected_doc = doc;
    auto written = save_and_write_reply(*f.server.state(), doc, reply);
    ASSERT_TRUE(written) << written.error();
    Json stored = f.stored();
    // The save sets its own time, so that one value is taken from the stored copy before comparing
    // the rest.
    expected_doc["updatedAt"] = stored["updatedAt"];
    EXPECT_EQ(stored, expected_doc);
    Json full = reply;
    full["workshop"] = stored;
    // Compared as text, so key order and escaping count as well as the values.
    EXPECT_EQ(*written, write_document_compact(full));

    // A document without a steps array, and one with an empty one.
    for (Json other : {Json{{"id", f.id}, {"steps", "text"}}, Json{{"id", f.id}, {"steps", Json::array()}}}) {
        auto text = save_and_write_reply(*f.server.state(), other, Json{{"unlocked", true}});
        ASSERT_TRUE(text);
        Json again = {{"unlocked", true}, {"workshop", f.stored()}};
        EXPECT_EQ(*text, write_document_compact(again));
    }
    // Without an id there is no workshop to save under, so an error is expected instead of a
    // reply.
    Json no_id = {{"steps", Json::array({Json::object()})}};
    EXPECT_FALSE(save_and_write_reply(*f.server.state(), no_id, Json::object()));
}

} // namespace
} // namespace zarn
