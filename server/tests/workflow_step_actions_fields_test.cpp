// The actions of any step: confirm_step, update_field and sync_artifacts over the route.
#include <gtest/gtest.h>

#include "store/workshop_store.hpp"
#include "support/sample_text.hpp"
#include "support/step_action_fixture.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {
namespace {

namespace at = action_text;
namespace gt = guidance_text;
using test::error_json;
using test::field;
using test::json_body;
using test::s;
using test::StepActionFixture;

// Sends the actions shared by the steps through the route and checks what the stored workshop
// document holds afterwards. A test usually prepares the document with edit, sends an action, and
// reads back the document, one step or the raw file bytes. Comparing bytes before and after shows
// that a refused request wrote nothing. Derived values such as canConfirm change when an action
// runs, not when edit changes the document, so an edit is followed by an action before such a
// value is checked. Step indexes count from 0.
class FieldActions : public ::testing::Test {
  protected:
    // Sends the action and expects the common end.
    Json ok(std::uint64_t step, std::string_view name, Json extra = Json::object()) {
        // EXPECT is used below because gtest's ASSERT macros need a function that returns void;
        // after a wrong status the test goes on with whatever is stored.
        auto r = f.act(step, name, std::move(extra));
        EXPECT_EQ(r.status, 200) << r.body;
        // The document is read back from the store rather than taken from the reply, so callers
        // check what was really saved.
        return f.stored();
    }
    // gtest builds a new fixture object for each test, so edits made in one test do not reach the
    // next through this member.
    StepActionFixture f;
};

TEST_F(FieldActions, UpdateFieldStoresTrimmedTextsAndRemovesEmptyOnes) {
    const std::string user = field(0, 0);
    // The spaces around the key must go too, or the text would land under a second name. The whole
    // fields object is compared below, so such an extra entry would fail.
    Json doc = ok(0, "update_field", Json{{"key", "  " + user + " "}, {"value", " a user "}});
    EXPECT_EQ(doc["steps"][0]["fields"], (Json{{user, "a user"}}));
    // Three ways to have no text: blanks including the ideographic space U+3000, a number, and
    // null, which here means that "value" is not sent.
    for (const Json& value : {Json(" \u3000 "), Json(3), Json()}) {
        // Puts a text back first, so that in every pass there is something to remove.
        ok(0, "update_field", Json{{"key", user}, {"value", "x"}});
        Json extra = Json{{"key", user}};
        if (!value.is_null()) extra["value"] = value;
        doc = ok(0, "update_field", extra);
        EXPECT_EQ(doc["steps"][0]["fields"], Json::object()) << dump_json(value);
    }
    // A step whose fields are no object keeps them and still gets its flag.
    f.edit([](Json& d) { d["steps"][0]["fields"] = "text"; });
    // The fields are now a string. The action still answers 200, leaves the string as it is and
    // sets canConfirm to false.
    doc = ok(0, "update_field", Json{{"key", user}, {"value", "x"}});
    EXPECT_EQ(doc["steps"][0]["fields"], "text");
    EXPECT_EQ(doc["steps"][0]["canConfirm"], false);
}

TEST_F(FieldActions, UpdateFieldRefusalsSaveNothing) {
    const std::string before = f.file_bytes(f.id);
    // Null means that "key" is left out of the request; a blank and a number must be refused with
    // the same text.
    for (const Json& key : {Json(), Json(" "), Json(7)}) {
        Json extra = Json{{"value", "v"}};
        if (!key.is_null()) extra["key"] = key;
        auto r = f.act(0, "update_field", extra);
        EXPECT_EQ(r.status, 400) << dump_json(key);
        EXPECT_EQ(json_body(r), error_json(at::kMissingFieldName));
    }
    // The document has six steps, so 5 is the last index and 6 is refused as bad input.
    auto r = f.act(6, "update_field", Json{{"key", "k"}});
    EXPECT_EQ(json_body(r), error_json(at::kInvalidStepIndex));
    EXPECT_EQ(f.file_bytes(f.id), before);
    // A document with fewer steps than the index: the wrong shape.
    f.edit([](Json& d) { d["steps"].erase(5); });
    // The bytes are taken again because the edit itself changed the file.
    const std::string shorter = f.file_bytes(f.id);
    // Index 5 is allowed, but the stored document no longer has that step. The fault lies in the
    // document and not in the request, hence 500 instead of 400.
    auto missing = f.act(5, "update_field", Json{{"key", "k"}, {"value", "v"}});
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(json_body(missing), error_json(kWorkshopShapeError));
    EXPECT_EQ(f.file_bytes(f.id), shorter);
}

TEST_F(FieldActions, CanConfirmFollowsTheRequiredFields) {
    // Step 04: both fields, one of spaces only.
    ok(4, "update_field", Json{{"key", field(4, 0)}, {"value", "purpose"}});
    EXPECT_EQ(f.step(4)["canConfirm"], false);
    // Blanks are written straight into the document because update_field would trim them and
    // remove the field. The next action only makes canConfirm be worked out again, and it must
    // stay false.
    f.edit([&](Json& d) { d["steps"][4]["fields"][field(4, 1)] = "  "; });
    ok(4, "update_field", Json{{"key", field(4, 0)}, {"value", "purpose"}});
    EXPECT_EQ(f.step(4)["canConfirm"], false);
    ok(4, "update_field", Json{{"key", field(4, 1)}, {"value", "caption"}});
    EXPECT_EQ(f.step(4)["canConfirm"], true);
    // An empty text removes the field, so a step that could be confirmed loses that state again.
    ok(4, "update_field", Json{{"key", field(4, 1)}, {"value", ""}});
    EXPECT_EQ(f.step(4)["canConfirm"], false);

    // Step 02: its quote and situation, and only once the guide made the step ready.
    const std::string quote = s(gt::kInterviewFields[0]);
    const std::string situation = s(gt::kInterviewFields[1]);
    ok(1, "update_field", Json{{"key", quote}, {"value", "q"}});
    ok(1, "update_field", Json{{"key", situation}, {"value", "c"}});
    EXPECT_EQ(f.step(1)["canConfirm"], false);
    f.edit([](Json& d) { d["steps"][1]["ready"] = true; });
    // Sends a changed text so that canConfirm is worked out with the new ready flag.
    ok(1, "update_field", Json{{"key", situation}, {"value", "c2"}});
    EXPECT_EQ(f.step(1)["canConfirm"], true);
    // The required fields of step 02 itself do not count.
    ok(1, "update_field", Json{{"key", field(1, 0)}, {"value", ""}});
    EXPECT_EQ(f.step(1)["canConfirm"], true);
    // The string "true" is not the boolean true and must not count as ready.
    f.edit([](Json& d) { d["steps"][1]["ready"] = "true"; });
    ok(1, "update_field", Json{{"key", situation}, {"value", "c3"}});
    EXPECT_EQ(f.step(1)["canConfirm"], false);
}

TEST_F(FieldActions, ChangingAConfirmedStepMarksTheLaterSteps) {
    f.edit([&](Json& d) {
        for (int k = 0; k < 6; ++k) d["steps"][k]["confirmed"] = true;
        d["steps"][3]["fields"][field(3, 0)] = "idea"; // content
        d["steps"][5]["notes"].push_back(Json{{"value", "v"}});
        // The later steps get different kinds of content: index 3 a field, index 4 this saved card
        // and index 5 a note. Each of them is expected to be marked for review.
        d["artifacts"]["saved"][6] = "<p>card of step 05</p>";
        d["report"]["confirmed"] = true;
    });
    ok(2, "update_field", Json{{"key", field(2, 0)}, {"value", "name"}});
    const Json doc = f.stored();
    EXPECT_EQ(doc["steps"][2]["confirmed"], false);
    // Steps before the changed one do not depend on it and keep their confirmation.
    for (int k : {0, 1}) {
        EXPECT_EQ(doc["steps"][k]["confirmed"], true) << k;
        EXPECT_EQ(doc["steps"][k]["needsReview"], false) << k;
    }
    for (int k : {3, 4, 5}) {
        EXPECT_EQ(doc["steps"][k]["confirmed"], false) << k;
        EXPECT_EQ(doc["steps"][k]["needsReview"], true) << k;
    }
    EXPECT_EQ(doc["report"]["confirmed"], false);

    // An unconfirmed step leaves the others alone.
    f.edit([](Json& d) {
        d["steps"][4]["confirmed"] = true;
        d["steps"][4]["needsReview"] = false;
        d["report"]["confirmed"] = true;
    });
    // Step 2 lost its confirmation in the first update, so this second change has nothing to
    // withdraw from the steps after it.
    ok(2, "update_field", Json{{"key", field(2, 0)}, {"value", "other"}});
    EXPECT_EQ(f.step(4)["confirmed"], true);
    EXPECT_EQ(f.step(4)["needsReview"], false);
    EXPECT_EQ(f.stored()["report"]["confirmed"], true);
}

TEST_F(FieldActions, ConfirmStepSetsItsFlagsAndStoresTheCards) {
    f.edit([](Json& d) {
        // The flags start opposite to what confirming should leave, except canConfirm, which is
        // neither required nor changed by the action.
        d["steps"][3]["needsReview"] = true;
        d["steps"][3]["canConfirm"] = false;
        d["steps"][4]["confirmed"] = true;
        d["report"]["confirmed"] = true;
    });
    // Unusable entries are skipped without refusing the request. An entry needs an integer index
    // from 0 to 9 and a text as html, so 10, 2.0, -1 and the number 3 drop out. For index 5 the
    // later entry wins, and an empty text at 0 is stored.
    const Json cards = Json::parse(R"([
        {"index": 5, "html": "<p>first</p>"},
        {"index": 10, "html": "<p>no place</p>"},
        {"index": 2.0, "html": "<p>not an integer</p>"},
        {"index": -1, "html": "<p>negative</p>"},
        {"index": 1, "html": 3},
        {"html": "<p>no index</p>"},
        "card",
        {"index": 5, "html": "<p>second</p>"},
        {"index": 0, "html": ""}
    ])");
    const Json doc = ok(3, "confirm_step", Json{{"artifacts", cards}});
    const Json& step = doc["steps"][3];
    EXPECT_EQ(step["ready"], true);
    EXPECT_EQ(step["confirmed"], true);
    EXPECT_EQ(step["needsReview"], false);
    EXPECT_EQ(step["canConfirm"], false);
    Json expected = Json::array();
    for (int k = 0; k < 10; ++k) expected.push_back(nullptr);
    expected[0] = "";
    expected[5] = "<p>second</p>";
    EXPECT_EQ(doc["artifacts"]["drafts"], expected);
    EXPECT_EQ(doc["artifacts"]["saved"], expected);
    // Later steps and the report are not touched.
    EXPECT_EQ(doc["steps"][4]["confirmed"], true);
    EXPECT_EQ(doc["report"]["confirmed"], true);
}

TEST_F(FieldActions, ConfirmingCarriesFieldsIntoTheLaterSteps) {
    const std::string user0 = field(0, 0);
    const std::string problem = field(0, 2);
    const std::string user2 = field(2, 2);
    const std::string barrier = field(2, 4);
    const std::string goal = field(5, 0);
    f.edit([&](Json& d) {
        d["steps"][0]["confirmed"] = true;
        d["steps"][0]["fields"][user0] = "from step 01";
        d["steps"][0]["fields"][problem] = "problem";
        // The target already has a text, so the "problem" from step 0 must not replace it.
        d["steps"][2]["fields"][barrier] = "kept";
        d["steps"][3]["confirmed"] = true;
        d["steps"][3]["fields"][field(3, 2)] = "  to test  ";
    });
    // From step 05 nothing is carried (no later step takes it).
    ok(5, "confirm_step");
    // The goal belongs to step 5 itself, so confirming that step does not fill it.
    EXPECT_FALSE(f.step(5)["fields"].contains(goal));
    // Confirming step 1 fills empty fields of steps 2 and 5, with the text for step 5 trimmed.
    Json doc = ok(1, "confirm_step");
    EXPECT_EQ(doc["steps"][2]["fields"][user2], "from step 01");
    EXPECT_EQ(doc["steps"][2]["fields"][barrier], "kept");
    EXPECT_EQ(doc["steps"][5]["fields"][goal], "to test");

    // sync_artifacts carries too, and leaves the step's flags alone.
    f.edit([&](Json& d) {
        d["steps"][2]["fields"].erase(user2);
        d["steps"][4]["confirmed"] = false;
    });
    doc = ok(4, "sync_artifacts", Json{{"artifacts", Json::parse(R"([{"index":6,"html":"<b>6</b>"}])")}});
    EXPECT_FALSE(doc["steps"][2]["fields"].contains(user2)); // step 03 comes before step 05
    EXPECT_EQ(doc["steps"][4]["confirmed"], false);
    EXPECT_EQ(doc["steps"][4]["ready"], false);
    EXPECT_EQ(doc["artifacts"]["saved"][6], "<b>6</b>");
    // From step 0 the erased field lies in a later step again and is refilled, even though no
    // cards are sent.
    doc = ok(0, "sync_artifacts");
    EXPECT_EQ(doc["steps"][2]["fields"][user2], "from step 01");
}

TEST_F(FieldActions, BeyondTheStepsAndShortCardLists) {
    // sync_artifacts takes any index and stores only the cards.
    Json doc = ok(9, "sync_artifacts", Json{{"artifacts", Json::parse(R"([{"index":9,"html":"x"}])")}});
    EXPECT_EQ(doc["artifacts"]["drafts"][9], "x");
    EXPECT_EQ(doc["artifacts"]["saved"][9], "x");

    const std::string before = f.file_bytes(f.id);
    // Unlike sync_artifacts, confirm_step has flags to set and therefore needs an existing step.
    auto no_step = f.act(9, "confirm_step");
    EXPECT_EQ(no_step.status, 400);
    EXPECT_EQ(json_body(no_step), error_json(at::kInvalidStepIndex));
    EXPECT_EQ(f.file_bytes(f.id), before);

    f.edit([](Json& d) { d["artifacts"]["saved"] = Json::array({nullptr, nullptr}); });
    const std::string short_lists = f.file_bytes(f.id);
    for (std::string_view name : {"confirm_step", "sync_artifacts"}) {
        // With two places in the saved list, index 1 fits and index 4 does not. The whole request
        // fails, so the fitting card is not saved either.
        auto r = f.act(
            0, name, Json{{"artifacts", Json::parse(R"([{"index":1,"html":"a"},{"index":4,"html":"b"}])")}});
        EXPECT_EQ(r.status, 500) << name;
        EXPECT_EQ(f.file_bytes(f.id), short_lists) << name;
    }
    // Without cards the short lists do not matter.
    EXPECT_EQ(f.act(0, "sync_artifacts").status, 200);
}

} // namespace
} // namespace zarn
