// Step 04's actions over the route: the brainstorm (phase, SCAMPER, votes, winner, proposals),
// the Crazy 8s job start, and the Top-3 cards from their photos to the chosen one.
#include <gtest/gtest.h>

#include "store/workshop_store.hpp"
#include "support/engine_calls.hpp"
#include "support/sample_text.hpp"
#include "support/step_action_fixture.hpp"
#include "util/text.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/ideation_builders.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_context.hpp"

namespace zarn {
namespace {

namespace at = action_text;
namespace gt = guidance_text;
using test::chat_answer;
using test::error_json;
using test::json_answer;
using test::json_body;
using test::s;
using test::StepActionFixture;
using test::Turnstile;
using testkit::StubHttpServer;
using testkit::StubReply;

// Drives the brainstorm, the sheet and the Top-3 cards of step index 3 through the route and
// checks the stored step. Requests without engine settings get fixed texts; those built with
// engine() point at the stub server, which plays the model and records the prompts it receives.
// Several tests build on the state left by their earlier requests, so the order of the calls
// matters. The sheet and card generation run as jobs: the request answers at once, and the step
// may be read only after the job's record has arrived.
class IdeationActions : public ::testing::Test {
  protected:
    // Returns the step from the store and not the reply, so the checks chained onto a call look at
    // saved data.
    Json ok(std::uint64_t step_index, std::string_view name, Json extra = Json::object()) {
        auto r = f.act(step_index, name, std::move(extra));
        EXPECT_EQ(r.status, 200) << name << ": " << r.body;
        return f.step(step_index);
    }
    // Short form for step index 3, where nearly all of these actions belong; a test passes another
    // index through the longer overload.
    Json ok(std::string_view name, Json extra = Json::object()) { return ok(3, name, std::move(extra)); }
    // Adds the stub's model settings to one request. Nothing is stored, so a later request without
    // this call runs without the model again.
    Json engine(Json extra = Json::object()) {
        extra["engine"] = Json{{"model", "m"}, {"port", stub.port()}};
        return extra;
    }
    StepActionFixture f;
    StubHttpServer stub;
};

TEST_F(IdeationActions, PhaseAndVotes) {
    EXPECT_EQ(ok("ideas_phase", Json{{"phase", "sketch"}})["ideas"]["phase"], "sketch");
    // The phase is stored exactly as sent, neither trimmed nor checked against a list; a missing
    // one becomes the start phase.
    EXPECT_EQ(ok("ideas_phase", Json{{"phase", " any text "}})["ideas"]["phase"], " any text ");
    EXPECT_EQ(ok("ideas_phase")["ideas"]["phase"], at::kPhaseStart);

    // A count stored as a string is not a number, so the vote for "counted" below starts from 0
    // and gives 1, not 8.
    f.edit([](Json& d) { d["steps"][3]["ideas"]["votes"]["counted"] = "7"; });
    struct Vote {
        Json extra;
        std::string idea;
        std::uint64_t count;
    };
    // The rows run in order and add up. For "a": 1, then -5 stops at 0, then 2.5 is no integer and
    // counts as 1, then 4 gives 5. "big" reaches the largest signed 64-bit value and stays there
    // instead of overflowing. A vote without a text is counted under the empty key.
    const std::vector<Vote> votes = {
        {Json{{"text", "a"}}, "a", 1},
        {Json{{"text", "a"}, {"delta", -5}}, "a", 0},
        {Json{{"text", "a"}, {"delta", 2.5}}, "a", 1},
        {Json{{"text", "a"}, {"delta", 4}}, "a", 5},
        {Json{{"text", " a "}}, " a ", 1},
        {Json{{"text", "counted"}}, "counted", 1},
        {Json{{"text", "big"}, {"delta", std::numeric_limits<std::int64_t>::max()}}, "big",
         std::numeric_limits<std::int64_t>::max()},
        {Json{{"text", "big"}, {"delta", 1}}, "big", std::numeric_limits<std::int64_t>::max()},
        {Json{{"delta", 2}}, "", 2},
    };
    for (const Vote& v : votes)
        EXPECT_EQ(ok("ideas_vote", v.extra)["ideas"]["votes"][v.idea], v.count) << dump_json(v.extra);
    EXPECT_EQ(f.step(3)["ideas"]["votes"]["a"], 5) << "the trimmed and untrimmed texts are two ideas";
    // Votes go only into an existing votes object.
    f.edit([](Json& d) { d["steps"][3]["ideas"]["votes"] = Json::array(); });
    // The action still answers 200, but an array in place of the votes object is left as it is.
    EXPECT_EQ(ok("ideas_vote", Json{{"text", "a"}})["ideas"]["votes"], Json::array());
}

TEST_F(IdeationActions, ScamperSeedAndDimension) {
    // A blank seed is accepted: it is stored empty, and the brainstorm still moves to the SCAMPER
    // phase with the question for the default dimension.
    Json ideas = ok("ideas_seed", Json{{"seed", "  "}})["ideas"];
    EXPECT_EQ(ideas["seed"], "");
    EXPECT_EQ(ideas["phase"], at::kPhaseScamper);
    EXPECT_EQ(ideas["scamperQuestion"],
              fill_template(gt::kScamperFallback,
                            {gt::kDefaultScamperMethod, scamper_hint(gt::kDefaultScamperMethod)}));
    // An unknown dimension is stored as sent and gets the default hint in its question.
    ideas = ok("ideas_scamper_method", Json{{"method", "Z · other"}})["ideas"];
    EXPECT_EQ(ideas["method"], "Z · other");
    EXPECT_EQ(ideas["scamperQuestion"],
              fill_template(gt::kScamperFallback, {"Z · other", gt::kScamperDefaultHint}));

    // With a model: the question of the model for the seed and the stored dimension.
    f.edit([](Json& d) {
        d["steps"][2]["hmwChoice"] = "hmw";
        d["steps"][3]["ideas"]["phase"] = "test";
    });
    // The spaces around the answer check that the model's question is trimmed before it is stored.
    stub.on("POST", "/api/chat", chat_answer(" asked "));
    ideas = ok("ideas_seed", engine(Json{{"seed", " seed "}}))["ideas"];
    EXPECT_EQ(ideas["seed"], "seed");
    EXPECT_EQ(ideas["scamperQuestion"], "asked");
    ideas = ok("ideas_scamper_method", engine(Json{{"method", gt::kScamperLabels[1]}}))["ideas"];
    EXPECT_EQ(ideas["method"], gt::kScamperLabels[1]);
    EXPECT_EQ(ideas["phase"], at::kPhaseScamper) << "changing the dimension leaves the phase";
    // Each request sends one half, the seed or the dimension, and the other half must come from
    // the store. The recorded prompts show that it did.
    const auto calls = test::engine_calls(stub);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].user.find("Z · other"), std::string::npos) << "the stored dimension";
    EXPECT_NE(calls[1].user.find("seed"), std::string::npos) << "the stored seed";
}

TEST_F(IdeationActions, TheWinner) {
    // Choosing a winner changes three places together: the required field with the trimmed text,
    // the phase, and a note.
    Json step = ok("ideas_select_winner", Json{{"text", " idea "}});
    EXPECT_EQ(step["fields"][s(gt::kRequiredFields3[0])], "idea");
    EXPECT_EQ(step["ideas"]["phase"], at::kPhaseUsage);
    EXPECT_EQ(step["notes"].back()["value"], fill_template(at::kWinnerNoteValue, {"idea"}));
    EXPECT_EQ(step["notes"].back()["reply"], fill_template(at::kWinnerNoteReply, {"idea"}));
    EXPECT_EQ(step["notes"].back()["aiPowered"], false);
    // Notes of the wrong type are left alone, while the field is still written; with no text sent
    // it becomes empty.
    f.edit([](Json& d) { d["steps"][3]["notes"] = Json::object(); });
    step = ok("ideas_select_winner");
    EXPECT_EQ(step["fields"][s(gt::kRequiredFields3[0])], "");
    EXPECT_EQ(step["notes"], Json::object());
    // A brainstorm record of the wrong shape: nothing saved.
    f.edit([](Json& d) { d["steps"][3]["ideas"] = "x"; });
    const std::string bytes = f.file_bytes(f.id);
    // None of these actions can work on a brainstorm record that is a string, so they answer 500
    // before anything is saved.
    for (std::string_view name : {"ideas_select_winner", "ideas_phase", "ideas_seed"}) {
        auto r = f.act(3, name);
        EXPECT_EQ(r.status, 500) << name;
        EXPECT_EQ(json_body(r), error_json(kWorkshopShapeError));
    }
    EXPECT_EQ(f.file_bytes(f.id), bytes);
}

TEST_F(IdeationActions, IdeaProposals) {
    f.edit([](Json& d) {
        d["steps"][2]["hmwChoice"] = "hmw";
        // The number among the sketches is not a text and must be left out of the prompt, which
        // joins "s1" and "s2".
        d["steps"][3]["ideas"]["sketches"] = Json::array({"s1", 2, "s2"});
    });
    // The three fixed proposals, the first filled with the chosen question; they are also the
    // fallback when the model gives too little.
    std::vector<std::string> builtin = {fill_template(at::kIdeaProposalFirst, {"hmw"}),
                                        s(at::kIdeaProposalsOthers[0]), s(at::kIdeaProposalsOthers[1])};
    Json step = ok("regenerate_idea_suggestions");
    EXPECT_EQ(step["ideaProposals"], builtin);
    EXPECT_EQ(step["notes"].back()["value"], at::kIdeaNote);
    EXPECT_EQ(step["notes"].back()["reply"], at::kIdeaNoteReply);
    EXPECT_EQ(step["notes"].back()["aiPowered"], false);

    // Two answers, used in order. The first has four usable texts, of which the first three are
    // kept; the second has just two, so the fixed proposals are used.
    stub.on("POST", "/api/chat",
            {json_answer(Json{{"proposals", {" p1 ", "", "p2", "p3", "p4"}}}),
             json_answer(Json{{"proposals", {"p1", " ", "p2"}}})});
    // Built before the request, from the document as the action will find it, because the action
    // then adds a note and proposals to the step. The feedback appears here already trimmed.
    const std::string context = build_step_context(f.stored(), 3, "more");
    step = ok("regenerate_idea_suggestions", engine(Json{{"feedback", " more "}}));
    EXPECT_EQ(step["ideaProposals"], Json::array({"p1", "p2", "p3"}));
    EXPECT_EQ(step["notes"].back()["value"], fill_template(at::kIdeaNoteFeedback, {"more"}));
    EXPECT_EQ(step["notes"].back()["aiPowered"], true);
    step = ok("regenerate_idea_suggestions", engine());
    EXPECT_EQ(step["ideaProposals"], builtin) << "two usable proposals are not enough";
    EXPECT_EQ(step["notes"].back()["aiPowered"], false);

    const auto calls = test::engine_calls(stub);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].system, facilitator_prompt());
    EXPECT_EQ(calls[0].user,
              fill_template(at::kIdeaPrompt, {"hmw", "s1" + s(at::kSketchJoiner) + "s2", context}));
    // The setting is a float widened to double, about 0.64999998, so comparing it with the double
    // 0.65 would fail.
    EXPECT_EQ(calls[0].options["temperature"], static_cast<double>(0.65f));
    EXPECT_EQ(calls[0].options["num_predict"], 500);
    EXPECT_EQ(calls[0].format["additionalProperties"], false);
    EXPECT_EQ(calls[0].format["required"], Json::array({"proposals"}));
}

// Collects the ids in list order, so one comparison checks the number of cards, their order and
// their names.
Json card_ids(const Json& step) {
    Json ids = Json::array();
    for (const Json& c : step["top3Cards"]) ids.push_back(c["id"]);
    return ids;
}

TEST_F(IdeationActions, Top3PhotosFillTheirCards) {
    // The first upload creates the three cards and fills the second one; the others stay without a
    // picture.
    Json step = ok("upload_top3_photo", Json{{"rank", 2}, {"dataUrl", " data:2 "}, {"name", " two "}});
    EXPECT_EQ(card_ids(step), Json::array({"top-1", "top-2", "top-3"}));
    EXPECT_EQ(step["top3Cards"][1]["photoDataUrl"], "data:2");
    EXPECT_EQ(step["top3Cards"][1]["photoName"], "two");
    EXPECT_EQ(step["top3Cards"][0]["photoDataUrl"], "");
    EXPECT_EQ(step["top3Cards"][0]["rank"], 1);
    struct Case {
        Json rank;
        std::size_t position;
    };
    // The rank is clamped to 1 to 3 and the position is one less: 7 gives position 2, while 0 and
    // -1 give position 0. Null means that no rank is sent, which also gives the first card.
    for (const Case& c : std::vector<Case>{{0, 0}, {1, 0}, {Json(), 0}, {-1, 0}, {7, 2}, {3, 2}}) {
        // Removes the cards of the previous pass, whose picture would otherwise still be there.
        f.edit([](Json& d) { d["steps"][3].erase("top3Cards"); });
        Json extra = Json{{"dataUrl", "u"}};
        if (!c.rank.is_null()) extra["rank"] = c.rank;
        step = ok("upload_top3_photo", extra);
        for (std::size_t k = 0; k < 3; ++k)
            EXPECT_EQ(step["top3Cards"][k]["photoDataUrl"], k == c.position ? "u" : "") << dump_json(c.rank);
    }
    // An empty picture with a text changes only the text.
    const Json before = f.step(3)["top3Cards"];
    // The last pass left its picture on the third card, and this request without one must not
    // clear it.
    step = ok("upload_top3_photo", Json{{"rank", 3}, {"rawInput", " raw "}});
    Json expected = before;
    expected[2]["rawInput"] = "raw";
    EXPECT_EQ(step["top3Cards"], expected);

    // The combined photo goes to the cards without one.
    f.edit([](Json& d) {
        d["steps"][3].erase("top3Cards");
        // A list that does not have three cards is not filled up but replaced, so neither old id
        // survives.
        d["steps"][3]["top3Cards"] = Json::array({Json{{"id", "old"}}, Json{{"id", "old2"}}});
    });
    // Gives the second card its own picture, which the combined one must not overwrite.
    ok("upload_top3_photo", Json{{"rank", 2}, {"dataUrl", "own"}});
    step = ok("upload_top3_combined_photo", Json{{"dataUrl", " all "}});
    EXPECT_EQ(card_ids(step), Json::array({"top-1", "top-2", "top-3"})) << "two cards are replaced";
    EXPECT_EQ(step["top3Cards"][0]["photoDataUrl"], "all");
    EXPECT_EQ(step["top3Cards"][0]["photoName"], at::kTop3CombinedName);
    EXPECT_EQ(step["top3Cards"][1]["photoDataUrl"], "own");
    EXPECT_EQ(step["top3Cards"][2]["photoDataUrl"], "all");
    // The combined picture is also kept on the step itself, apart from the cards.
    EXPECT_EQ(step["top3CombinedPhoto"]["dataUrl"], "all");
    EXPECT_EQ(step["top3CombinedPhoto"]["name"], at::kTop3CombinedName);

    const std::string bytes = f.file_bytes(f.id);
    // Each action has its own text for a missing picture. The second body also asks for a job, so
    // a 400 instead of a 202 shows that the picture is checked before a job is started.
    for (const auto& [name, text] : {std::pair{"upload_top3_combined_photo", at::kTop3MissingPhoto},
                                     std::pair{"upload_crazy8_sheet", at::kCrazy8MissingPhoto}}) {
        for (const Json& extra : {Json{{"dataUrl", "  "}}, Json{{"asyncJob", true}}}) {
            auto r = f.act(3, name, extra);
            EXPECT_EQ(r.status, 400) << name;
            EXPECT_EQ(json_body(r), error_json(text));
        }
    }
    EXPECT_EQ(f.file_bytes(f.id), bytes);
}

TEST_F(IdeationActions, EditingAndChoosingACard) {
    ok("upload_top3_photo", Json{{"dataUrl", "u"}});
    // A blank title and a number are stored as empty texts, while the picture and the rank cannot
    // be changed through this action.
    Json step = ok("update_top3_card", Json{{"cardId", "top-2"},
                                            {"title", "  "},
                                            {"description", " d "},
                                            {"hmwFit", 3},
                                            {"photoDataUrl", "ignored"},
                                            {"rank", 9}});
    // Refers into step, so it may be used only until step is assigned again.
    const Json& card = step["top3Cards"][1];
    EXPECT_EQ(card["title"], "");
    EXPECT_EQ(card["description"], "d");
    EXPECT_EQ(card["hmwFit"], "");
    EXPECT_EQ(card["photoDataUrl"], "");
    EXPECT_EQ(card["rank"], 2);
    // The id with a leading space matches no card. The request still answers 200 and changes
    // nothing.
    ok("update_top3_card", Json{{"cardId", " top-2"}, {"title", "x"}});
    EXPECT_EQ(f.step(3)["top3Cards"], step["top3Cards"]) << "ids are compared as sent";

    f.edit([](Json& d) {
        Json& c = d["steps"][3]["top3Cards"][0];
        c["title"] = " T ";
        c["usageScenario"] = "use";
        c["validationGoal"] = "check";
        // Options made for an earlier idea, which choosing a card must clear.
        d["steps"][4]["plexa3dOptions"] = Json::array({"option"});
        d["steps"][4]["fields"][s(at::kTop3Step4Fields[1])] = "kept";
    });
    step = ok("select_top3_idea_card", Json{{"cardId", "top-1"}});
    const auto& names = at::kTop3Step3Fields;
    EXPECT_EQ(step["selectedTop3Id"], "top-1");
    EXPECT_EQ(step["fields"][s(names[0])], "T") << "no description: the title alone";
    EXPECT_EQ(step["fields"][s(names[1])], "use");
    EXPECT_EQ(step["fields"][s(names[2])], "check");
    // The validation goal fills two fields of the step.
    EXPECT_EQ(step["fields"][s(names[3])], "check");
    EXPECT_EQ(step["ideas"]["selected"], "T");
    EXPECT_EQ(step["ideas"]["phase"], at::kPhaseReady);
    EXPECT_EQ(step["ready"], true);
    // Choosing a card makes the step ready but leaves the confirmation to the user.
    EXPECT_EQ(step["confirmed"], false);
    EXPECT_EQ(step["notes"].back()["value"], fill_template(at::kTop3SelectNoteValue, {"T"}));
    Json prototype = f.step(4);
    EXPECT_EQ(prototype["fields"][s(at::kTop3Step4Fields[0])],
              fill_template(at::kTop3Purpose, {"T", "check"}));
    // The card has no description, and the text already in this field stays; the second card below
    // has one and replaces it.
    EXPECT_EQ(prototype["fields"][s(at::kTop3Step4Fields[1])], "kept");
    EXPECT_EQ(prototype["plexa3dOptions"], Json::array());

    step = ok("select_top3_idea_card", Json{{"cardId", "top-2"}});
    EXPECT_EQ(step["fields"][s(names[0])], fill_template(at::kOneSentenceIdea, {"", "d"}));
    EXPECT_EQ(f.step(4)["fields"][s(at::kTop3Step4Fields[1])],
              fill_template(at::kTop3Description, {"", "d"}));
    // An unknown id answers 200 and leaves the earlier choice in place.
    ok("select_top3_idea_card", Json{{"cardId", "none"}});
    EXPECT_EQ(f.step(3)["selectedTop3Id"], "top-2");
}

TEST_F(IdeationActions, TheCrazy8sAndTop3JobsStoreTheirResults) {
    // The sheet is read by the model only after the test lets it answer.
    Turnstile gate;
    stub.handle("POST", "/api/chat", [&](const testkit::StubRequest&) {
        gate.pass();
        // Two numbered lines become two sketches without their numbers, and the job's result
        // reports a count of 2.
        return chat_answer("1. first\n2. second");
    });
    const std::string bytes = f.file_bytes(f.id);
    auto started =
        f.act(3, "upload_crazy8_sheet", engine(Json{{"dataUrl", " data:sheet "}, {"asyncJob", true}}));
    EXPECT_EQ(started.status, 202) << started.body;
    const Json reply = json_body(started);
    ASSERT_TRUE(reply["jobId"].is_string());
    EXPECT_EQ(reply["status"], "running");
    EXPECT_EQ(reply.size(), 2u);
    // Waits until the job has reached the model. Otherwise the byte check below could pass merely
    // because the job had not begun.
    ASSERT_TRUE(stub.wait_for_requests(1));
    EXPECT_EQ(f.file_bytes(f.id), bytes) << "nothing saved before the job ends";
    // Must come before the wait for the result, since the handler holds its answer back until
    // then.
    gate.allow();
    auto record = f.job_result(reply["jobId"]);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["status"], "done") << dump_json(*record);
    EXPECT_EQ((*record)["result"]["count"], 2);
    const Json step = f.step(3);
    ASSERT_EQ(step["crazy8Sheets"].size(), 1u);
    EXPECT_EQ(step["crazy8Sheets"][0]["dataUrl"], "data:sheet");
    EXPECT_EQ(step["crazy8Sheets"][0]["name"], gt::kCrazy8DefaultName);
    EXPECT_EQ(step["ideas"]["sketches"], Json::array({"first", "second"}));

    // Without "asyncJob": true the request changes nothing.
    ok("upload_crazy8_sheet", Json{{"dataUrl", "d"}, {"asyncJob", "true"}});
    // Sends no "asyncJob" at all, while the request above sends the string "true"; neither starts
    // a job.
    ok("generate_top3_idea_cards", Json{{"rawInput", "a"}});
    EXPECT_EQ(f.step(3)["crazy8Sheets"].size(), 1u);
    EXPECT_FALSE(f.step(3).contains("top3Cards"));

    // The cards' job gets one text per element of "rawInputs".
    ok("upload_top3_photo", Json{{"rawInput", "kept"}, {"rank", 2}});
    // The number 5 becomes an empty text but keeps its place, so "three" still goes to the third
    // card. The single "rawInput" is not used while the list has elements.
    auto cards =
        f.act(3, "generate_top3_idea_cards",
              Json{{"rawInputs", {"one", 5, " three "}}, {"rawInput", "ignored"}, {"asyncJob", true}});
    EXPECT_EQ(cards.status, 202);
    record = f.job_result(json_body(cards)["jobId"]);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["status"], "done") << dump_json(*record);
    Json top3 = f.step(3)["top3Cards"];
    EXPECT_EQ(top3[0]["rawInput"], "one");
    EXPECT_EQ(top3[1]["rawInput"], "kept") << "an empty text leaves the card's own";
    EXPECT_EQ(top3[2]["rawInput"], "three");
    // An empty list: the non-blank lines of "rawInput".
    cards = f.act(3, "generate_top3_idea_cards",
                  Json{{"rawInputs", Json::array()}, {"rawInput", " x \n \ny"}, {"asyncJob", true}});
    // The blank middle line is dropped, so "x" and "y" go to the first two cards. The third gets
    // no text and keeps "three".
    record = f.job_result(json_body(cards)["jobId"]);
    ASSERT_TRUE(record);
    top3 = f.step(3)["top3Cards"];
    EXPECT_EQ(top3[0]["rawInput"], "x");
    EXPECT_EQ(top3[1]["rawInput"], "y");
    EXPECT_EQ(top3[2]["rawInput"], "three");
}

} // namespace
} // namespace zarn
