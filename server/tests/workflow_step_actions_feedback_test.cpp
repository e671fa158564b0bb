// Step 06's actions over the route: confirming the test materials, the group's feedback grid and
// the fields it fills, and the grid regrouped by the model.
#include <gtest/gtest.h>

#include "store/workshop_store.hpp"
#include "support/engine_calls.hpp"
#include "support/run_async.hpp"
#include "support/step_action_fixture.hpp"
#include "util/text.hpp"
#include "workflow/guidance_builders.hpp"
#include "workflow/step_action_texts.hpp"

namespace zarn {
namespace {

namespace at = action_text;
using test::error_json;
using test::json_answer;
using test::json_body;
using test::run_async;
using test::StepActionFixture;
using testkit::StubHttpServer;

// Key of step 06's field k. In these tests 0 is the test goal, 1 and 2 take the lines of the grid,
// and 3 and 4 take the improvements.
std::string field(std::size_t k) {
    return std::string(at::kFeedbackFields[k]);
}

// Runs step 06, index 5 counted from zero, and returns the step as stored, so the tests see what
// was saved and not just what was answered.
class FeedbackActions : public ::testing::Test {
  protected:
    Json ok(std::string_view name, Json extra = Json::object()) {
        auto r = f.act(5, name, std::move(extra));
        EXPECT_EQ(r.status, 200) << name << ": " << r.body;
        return f.step(5);
    }
    StepActionFixture f;
};

TEST_F(FeedbackActions, MaterialsNeedATestGoal) {
    // The null case stands for a goal that is not there and erases the key; the others store an
    // empty text and a number. All three must be refused without a write.
    for (const Json& goal : {Json(), Json(""), Json(3)}) {
        f.edit([&](Json& d) {
            if (goal.is_null())
                d["steps"][5]["fields"].erase(field(0));
            else
                d["steps"][5]["fields"][field(0)] = goal;
        });
        const std::string before = f.file_bytes(f.id);
        auto r = f.act(5, "confirm_test_materials");
        EXPECT_EQ(r.status, 400) << dump_json(goal);
        EXPECT_EQ(json_body(r), error_json(at::kTestGoalMissing));
        EXPECT_EQ(f.file_bytes(f.id), before);
    }
    // Saving the grid also stores a goal sent along with it, trimmed, which is what lets the
    // confirmation through.
    ok("save_feedback_grid", Json{{"testGoal", " goal "}});
    const Json step = ok("confirm_test_materials");
    EXPECT_EQ(step["fields"][field(0)], "goal");
    EXPECT_EQ(step["ready"], true);
    EXPECT_EQ(step["notes"].back()["value"], at::kMaterialsNoteValue);
    EXPECT_EQ(step["notes"].back()["reply"], at::kMaterialsNoteReply);
    EXPECT_EQ(step["notes"].back()["aiPowered"], false);
    // Blanks count as a goal here.
    f.edit([](Json& d) { d["steps"][5]["fields"][field(0)] = " "; });
    ok("confirm_test_materials");
}

TEST_F(FeedbackActions, TheGroupsGridAndTheFieldsItFills) {
    // The old values show which fields a save overwrites and which it keeps, and canConfirm starts
    // as false so that the save can be seen to turn it on.
    f.edit([](Json& d) {
        d["steps"][5]["fields"] =
            Json{{field(0), "goal"}, {field(1), "old"}, {field(2), "old"}, {field(3), "imp"}};
        d["steps"][5]["canConfirm"] = false;
    });
    Json step = ok("save_feedback_grid",
                   Json{{"negative", " bad "}, {"newIdea", "new"}, {"question", 4}, {"testGoal", "  "}});
    // The grid has all four keys whatever was sent: a part that is left out or is no text, like
    // the number 4, becomes empty.
    EXPECT_EQ(step["feedbackGrid"],
              (Json{{"positive", ""}, {"negative", "bad"}, {"question", ""}, {"newIdea", "new"}}));
    // Empty parts give no line. Here the second and fourth templates are joined, and the same text
    // goes into both feedback fields.
    const std::string lines = fill_template(at::kGridLines[1], {"bad"}) + std::string(at::kGridLineJoiner) +
                              fill_template(at::kGridLines[3], {"new"});
    EXPECT_EQ(step["fields"][field(1)], lines);
    EXPECT_EQ(step["fields"][field(2)], lines);
    EXPECT_EQ(step["fields"][field(0)], "goal") << "a blank goal keeps the stored one";
    EXPECT_EQ(step["fields"][field(3)], "imp");
    EXPECT_EQ(step["ready"], true);
    EXPECT_EQ(step["canConfirm"], true);

    // Each save replaces the whole grid, so "bad" and "new" are gone from it, although the fields
    // they filled keep their lines.
    step = ok("save_feedback_grid", Json{{"improvements", " better "}});
    EXPECT_EQ(step["feedbackGrid"],
              (Json{{"positive", ""}, {"negative", ""}, {"question", ""}, {"newIdea", ""}}));
    EXPECT_EQ(step["fields"][field(1)], lines) << "an empty grid leaves the feedback fields";
    EXPECT_EQ(step["fields"][field(3)], "better");
    EXPECT_EQ(step["fields"][field(4)], "better");
    // Unlike confirming the materials, saving the grid leaves no note behind.
    EXPECT_EQ(step["notes"], Json::array());

    step = ok("save_feedback_grid", Json{{"positive", "p"}, {"question", "q"}});
    EXPECT_EQ(step["fields"][field(1)], fill_template(at::kGridLines[0], {"p"}) +
                                            std::string(at::kGridLineJoiner) +
                                            fill_template(at::kGridLines[2], {"q"}));

    // The action belongs to step 06 alone here: sent to index 4 it is refused by name, and the
    // file stays the same.
    const std::string bytes = f.file_bytes(f.id);
    auto r = f.act(4, "save_feedback_grid", Json{{"positive", "p"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json_body(r), error_json(fill_template(at::kUnsupportedAction, {"save_feedback_grid"})));
    EXPECT_EQ(f.file_bytes(f.id), bytes);
    f.edit([](Json& d) { d["steps"][5]["fields"] = "text"; });
    const std::string broken = f.file_bytes(f.id);
    EXPECT_EQ(f.act(5, "save_feedback_grid").status, 500);
    EXPECT_EQ(f.file_bytes(f.id), broken);
}

TEST_F(FeedbackActions, TheGridRegroupedByTheModel) {
    f.edit([](Json& d) { d["steps"][5]["fields"][field(1)] = "what we saw"; });
    // With no engine answering: the built-in grid.
    Json step = ok("resynthesize_feedback", Json{{"engine", {{"model", "m"}, {"port", 1}}}});
    // The expected grid comes from calling the builder directly on the stored document, again with
    // port 1, so the test does not repeat the built-in texts.
    const FeedbackGridResult builtin = run_async(synthesize_feedback_grid(EngineSettings{"", 1}, f.stored()));
    EXPECT_EQ(step["feedbackGrid"], builtin.grid);
    ASSERT_EQ(step["notes"].size(), 1u);
    EXPECT_EQ(step["notes"][0]["value"], at::kRegroupNoteValue);
    EXPECT_EQ(step["notes"][0]["reply"], at::kRegroupReplyBuiltIn);
    EXPECT_EQ(step["notes"][0]["aiPowered"], false);

    StubHttpServer engine;
    const Json grid = {{"positive", "p"}, {"negative", "n"}, {"question", "q"}, {"newIdea", "i"}};
    engine.on("POST", "/api/chat", json_answer(grid));
    // Feedback sent along gets a note of its own ahead of the regrouping note. With the one from
    // the first run that makes three, in the order they were added.
    step = ok("resynthesize_feedback",
              Json{{"feedback", " more "}, {"engine", {{"model", "m"}, {"port", engine.port()}}}});
    ASSERT_EQ(step["notes"].size(), 3u);
    EXPECT_EQ(step["notes"][1]["value"], fill_template(at::kExtraFeedbackNoteValue, {"more"}));
    EXPECT_EQ(step["notes"][1]["reply"], at::kExtraFeedbackNoteReply);
    EXPECT_EQ(step["notes"][1]["aiPowered"], false);
    EXPECT_EQ(step["notes"][2]["reply"], at::kRegroupReplyByModel);
    EXPECT_EQ(step["notes"][2]["aiPowered"], true);
    EXPECT_EQ(step["feedbackGrid"], grid);
    EXPECT_EQ(step["fields"][field(1)], "what we saw") << "the regrouped grid does not flow back";
    // The extra feedback costs no second request: one call covers the whole action.
    EXPECT_EQ(test::engine_calls(engine).size(), 1u);
}

} // namespace
} // namespace zarn
