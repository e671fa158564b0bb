// The topic actions of step 01 over the route, without a model and with the stand-in engine.
#include <gtest/gtest.h>

#include "store/workshop_store.hpp"
#include "stub_http_server.hpp"
#include "support/engine_calls.hpp"
#include "support/sample_text.hpp"
#include "support/step_action_fixture.hpp"
#include "util/text.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {
namespace {

namespace at = action_text;
namespace gt = guidance_text;
using test::engine_calls;
using test::error_json;
using test::json_answer;
using test::json_body;
using test::s;
using test::StepActionFixture;
using testkit::StubHttpServer;
using testkit::StubReply;

// GoogleTest builds a new fixture object for each test, so every test starts from its own f with
// the three candidates below, and no edit or note carries over from one test to another.
class TopicActions : public ::testing::Test {
  protected:
    // Three distinct texts let a test tell from the chosen value alone which index the route used.
    void SetUp() override {
        f.edit([](Json& d) { d["steps"][0]["candidates"] = Json::array({"first?", "second?", "third?"}); });
    }
    // Returns the document read back through f.stored() instead of the reply, so what follows
    // checks what was saved. The status is tested with EXPECT because ASSERT needs a function
    // returning void; after a wrong status the test goes on with whatever is stored.
    Json ok(std::uint64_t step, std::string_view name, Json extra = Json::object()) {
        auto r = f.act(step, name, std::move(extra));
        EXPECT_EQ(r.status, 200) << r.body;
        return f.stored();
    }
    // The port comes from the running stub, so the stub must exist before this call and outlive
    // the actions that reach it. Tests that skip this call take the path without a model.
    void use_engine(const StubHttpServer& engine) {
        f.edit([&](Json& d) {
            d["engine"]["model"] = "m";
            d["engine"]["port"] = engine.port();
        });
    }
    StepActionFixture f;
};

TEST_F(TopicActions, ChoosingTakesTheCandidateConfirmsAndNotes) {
    // The flag on step 0 must be cleared by the choice, while the confirmed step 2 is there to
    // show that a first confirmation has no effect further on.
    f.edit([](Json& d) {
        d["steps"][0]["needsReview"] = true;
        d["steps"][2]["confirmed"] = true;
    });
    // No index is sent, so candidate 0 is taken; the note counts from one and therefore names it
    // "1".
    const Json doc = ok(0, "choose_topic");
    const Json& step = doc["steps"][0];
    EXPECT_EQ(step["chosen"], "first?");
    EXPECT_EQ(step["fields"][s(at::kTopicField)], "first?");
    EXPECT_EQ(step["ready"], true);
    EXPECT_EQ(step["confirmed"], true);
    EXPECT_EQ(step["needsReview"], false);
    ASSERT_EQ(step["notes"].size(), 1u);
    EXPECT_EQ(step["notes"][0]["value"], fill_template(at::kChooseTopicNoteValue, {"1"}));
    EXPECT_EQ(step["notes"][0]["reply"], at::kChooseTopicNoteReply);
    EXPECT_EQ(step["notes"][0]["aiPowered"], false);
    // A first confirmation leaves the later steps alone.
    EXPECT_EQ(doc["steps"][2]["confirmed"], true);
}

TEST_F(TopicActions, TheIndexOfTheCandidate) {
    struct Case {
        Json index; // null: not sent
        std::string chosen;
        std::string number;
    };
    // The index counts from zero and the note from one: index 2 gives "third?" and the number 3. A
    // missing, negative, fractional or text index is not refused but falls back to the first
    // candidate.
    const std::vector<Case> cases = {
        {Json(), "first?", "1"},    {Json(-1), "first?", "1"}, {Json(1.5), "first?", "1"},
        {Json("2"), "first?", "1"}, {Json(2), "third?", "3"},  {Json(1), "second?", "2"},
    };
    for (const auto& c : cases) {
        Json extra = Json::object();
        if (!c.index.is_null()) extra["index"] = c.index;
        const Json doc = ok(0, "choose_topic", extra);
        EXPECT_EQ(doc["steps"][0]["chosen"], c.chosen) << dump_json(c.index);
        // The document is not reset between the cases, so the notes pile up and only the last one
        // belongs to this case.
        EXPECT_EQ(doc["steps"][0]["notes"].back()["value"],
                  fill_template(at::kChooseTopicNoteValue, {c.number}));
    }
    // Entry 0 is a number and so no usable candidate, while 2 and 3 lie past the end of a list of
    // two. The largest 64-bit value guards the bounds test against wrapping, since adding one to
    // it gives 0.
    f.edit([](Json& d) { d["steps"][0]["candidates"] = Json::array({7, "b"}); });
    const std::string before = f.file_bytes(f.id);
    for (const Json& index : {Json(0), Json(2), Json(3), Json(std::numeric_limits<std::uint64_t>::max())}) {
        auto r = f.act(0, "choose_topic", Json{{"index", index}});
        EXPECT_EQ(r.status, 400) << dump_json(index);
        EXPECT_EQ(json_body(r), error_json(at::kCandidateMissing));
    }
    // Comparing the raw bytes shows that a refused choice does not rewrite the file at all.
    EXPECT_EQ(f.file_bytes(f.id), before);
    f.edit([](Json& d) { d["steps"][0]["candidates"] = nullptr; });
    EXPECT_EQ(f.act(0, "choose_topic").status, 400);
    f.edit([](Json& d) { d["steps"][0]["candidates"] = Json::array({7, "b"}); });
    // The number in front does not spoil the list: index 1 still counts the entries as they stand
    // and finds "b". This time the document is read from the reply, under "workshop".
    EXPECT_EQ(json_body(f.act(0, "choose_topic", Json{{"index", 1}}))["workshop"]["steps"][0]["chosen"], "b");
}

TEST_F(TopicActions, ChoosingAgainMarksTheLaterStepsUnlessReopenedFirst) {
    ok(0, "choose_topic");
    // Step 1 gets a filled field because losing the confirmation is not enough to be flagged; a
    // flag needs content to look at again.
    f.edit([](Json& d) {
        d["steps"][1]["confirmed"] = true;
        d["steps"][1]["fields"]["x"] = "content";
        d["report"]["confirmed"] = true;
    });
    // Step 0 is still confirmed from the first choice, so this one counts as a change and reaches
    // the later steps and the report.
    Json doc = ok(0, "choose_topic", Json{{"index", 1}});
    EXPECT_EQ(doc["steps"][1]["confirmed"], false);
    EXPECT_EQ(doc["steps"][1]["needsReview"], true);
    EXPECT_EQ(doc["report"]["confirmed"], false);

    // Puts step 1 back as it was before the marking, so that the second half can show the other
    // outcome.
    f.edit([](Json& d) {
        d["steps"][1]["confirmed"] = true;
        d["steps"][1]["needsReview"] = false;
    });
    doc = ok(0, "rechoose_topic");
    // This reference points into doc and must not be read once doc is assigned again below.
    const Json& step = doc["steps"][0];
    EXPECT_EQ(step["ready"], false);
    EXPECT_EQ(step["confirmed"], false);
    EXPECT_EQ(step["chosen"], nullptr);
    // Reopening clears the choice but keeps the topic field and the candidates, so the user can
    // pick from the same list. The two notes come from the two choices above.
    EXPECT_EQ(step["fields"][s(at::kTopicField)], "second?");
    EXPECT_EQ(step["candidates"].size(), 3u);
    EXPECT_EQ(step["notes"].size(), 2u); // no note of its own
    // Reopening took the confirmation away, so this choice is a first confirmation again and step
    // 1 stays confirmed, although the topic did change.
    doc = ok(0, "choose_topic", Json{{"index", 2}});
    EXPECT_EQ(doc["steps"][1]["confirmed"], true);
    EXPECT_EQ(doc["steps"][1]["needsReview"], false);
}

TEST_F(TopicActions, RegeneratingWithoutAModelTakesTheTemplates) {
    const auto names = step_required_fields(0);
    // Three different letters make a swapped template argument visible, as each template takes the
    // fields in its own order and the third uses only two of them.
    f.edit([&](Json& d) {
        d["steps"][0]["fields"][s(names[0])] = "U";
        d["steps"][0]["fields"][s(names[1])] = "S";
        d["steps"][0]["fields"][s(names[2])] = "P";
        d["steps"][0]["chosen"] = "kept";
    });
    // Feedback made only of spaces, U+3000 included, counts as none, so the note below has the
    // plain text without a feedback part.
    Json doc = ok(0, "regenerate_candidates", Json{{"feedback", " \u3000 "}});
    const Json& step = doc["steps"][0];
    EXPECT_EQ(step["candidates"], Json::array({fill_template(gt::kTopicTemplate1, {"U", "S", "P"}),
                                               fill_template(gt::kTopicTemplate2, {"S", "U", "P"}),
                                               fill_template(gt::kTopicTemplate3, {"P", "U"})}));
    EXPECT_EQ(step["chosen"], "kept");
    // Comparing the whole object also rules out extra keys. The timestamp cannot be known
    // beforehand and is copied from the note itself.
    EXPECT_EQ(step["notes"].back(), (Json{{"value", at::kCandidatesNote},
                                          {"reply", at::kCandidatesReplyBuiltIn},
                                          {"aiPowered", false},
                                          {"timestamp", step["notes"].back()["timestamp"]}}));
    doc = ok(0, "regenerate_candidates", Json{{"feedback", " idea "}});
    EXPECT_EQ(doc["steps"][0]["notes"].back()["value"], fill_template(at::kCandidatesNoteFeedback, {"idea"}));

    // Without notes the candidates still change; with fields that are no object, the templates
    // are filled with empty texts.
    f.edit([](Json& d) {
        d["steps"][0]["notes"] = "none";
        d["steps"][0].erase("fields");
    });
    doc = ok(0, "regenerate_candidates");
    EXPECT_EQ(doc["steps"][0]["notes"], "none");
    EXPECT_EQ(doc["steps"][0]["candidates"][2], fill_template(gt::kTopicTemplate3, {"", ""}));
}

TEST_F(TopicActions, RegeneratingWithTheEngine) {
    StubHttpServer engine;
    engine.on("POST", "/api/chat",
              json_answer(Json{{"candidates", Json::array({" a ", "b", "", "c", "d"})}}));
    use_engine(engine);
    f.edit([](Json& d) { d["steps"][0]["notes"].push_back(Json{{"value", "earlier message"}}); });
    Json doc = ok(0, "regenerate_candidates", Json{{"feedback", "new idea"}});
    // Five entries come back: " a " is trimmed, the empty one is dropped, and the first three left
    // are kept. The empty one must go before the cut to three, or "c" would be lost.
    EXPECT_EQ(doc["steps"][0]["candidates"], Json::array({"a", "b", "c"}));
    EXPECT_EQ(doc["steps"][0]["notes"].back()["reply"], at::kCandidatesReplyByModel);
    EXPECT_EQ(doc["steps"][0]["notes"].back()["aiPowered"], true);
    const auto calls = engine_calls(engine);
    // A usable answer must be reached with a single call; the size is asserted first because
    // calls[0] is read next.
    ASSERT_EQ(calls.size(), 1u);
    // The context of the step goes with the request: the new idea and the earlier message.
    EXPECT_NE(calls[0].user.find(fill_template(gt::kContextExtra, {"new idea"})), std::string::npos);
    EXPECT_NE(calls[0].user.find("earlier message"), std::string::npos);

    // An engine that fails gives the templates and says so.
    engine.on("POST", "/api/chat", StubReply::json(R"({"error":"busy"})", 500));
    // The failure of the engine does not reach the client: ok() still expects 200, and only the
    // reply text and aiPowered tell that the templates were used.
    doc = ok(0, "regenerate_candidates");
    EXPECT_EQ(doc["steps"][0]["candidates"].size(), 3u);
    EXPECT_EQ(doc["steps"][0]["notes"].back()["reply"], at::kCandidatesReplyBuiltIn);
    EXPECT_EQ(doc["steps"][0]["notes"].back()["aiPowered"], false);
}

TEST_F(TopicActions, AStepZeroOfTheWrongShape) {
    f.edit([](Json& d) { d["steps"][0] = "text"; });
    const std::string before = f.file_bytes(f.id);
    // These two actions need the step to be an object and report the damaged document as a 500.
    // Choosing looks for its candidate first and so ends in a 400.
    for (std::string_view name : {"rechoose_topic", "regenerate_candidates"}) {
        auto r = f.act(0, name);
        EXPECT_EQ(r.status, 500) << name;
        EXPECT_EQ(json_body(r), error_json(kWorkshopShapeError));
    }
    EXPECT_EQ(f.act(0, "choose_topic").status, 400); // no candidate there either
    EXPECT_EQ(f.file_bytes(f.id), before);
}

} // namespace
} // namespace zarn
