// One workshop taken through all six steps by the message and enter routes, once without a model
// (built-in answers) and once with a stand-in engine: the replies, what the steps hold after each
// turn, and every prompt the engine receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ollama/engine_status.hpp"
#include "support/engine_calls.hpp"
#include "support/guidance_fixture.hpp"
#include "support/run_async.hpp"
#include "support/sample_text.hpp"
#include "util/text.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_builders.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {
namespace {

namespace gt = guidance_text;
using test::engine_call;
using test::field;
using test::json_answer;
using test::s;
using test::stated;
using testkit::StubHttpServer;
using testkit::StubReply;
using testkit::StubRequest;

const std::string kColon(gt::kFullWidthColon);

// The prompt of the facilitator's reply for a step whose fields were `fields` before the turn.
std::string reply_prompt(std::string_view title, std::span<const std::string_view> names, const Json& fields,
                         std::string_view message) {
    // The values fill the template by position: title, the earlier fields as JSON, the joined
    // field names, the message, then the reply style. A change in the template's order has to be
    // mirrored here, or every turn prompt in the script stops matching.
    return fill_template(gt::kTurnPrompt, {title, dump_json(fields), join_field_names(names), message,
                                           gt::kReplyStyleChinese});
}

// `pre` has to be the workshop as stored before the message was posted. Once the turn has run, the
// step's fields already hold the new values, and the prompt built here would differ from the one
// the engine received.
std::string turn_prompt(std::uint64_t step, const Json& pre, std::string_view message) {
    return reply_prompt(step_title(step), step_required_fields(step), pre["steps"][step]["fields"], message);
}

// The stand-in model: an answer of the kind each request asks for.
StubReply model_answer(const StubRequest& r) {
    // The kind of answer is chosen from the format of the request, not from its prompt text, so a
    // wrong prompt still gets a usable answer and shows up later, when the sent prompts are
    // compared. A request without a format gets the plain text C, which is what the sketch and
    // usage turns expect as their reply.
    const test::EngineCall call = engine_call(r);
    auto asks = [&](std::string_view key) { return test::asks_for(call, key); };
    if (call.format.is_null()) return test::chat_answer("C");
    // The field object is empty on purpose: whatever a turn stores in the step's fields must then
    // come from the message itself, so the field checks can be the same in both runs. This test
    // comes before the one for "reply", because this answer carries a reply too.
    if (asks("fields")) return json_answer(Json{{"fields", Json::object()}, {"reply", "R"}});
    if (asks("candidates")) return json_answer(Json{{"candidates", {"M1", "M2", "M3"}}});
    if (asks("main_questions"))
        return json_answer(Json{{"main_questions", {"a", "b"}}, {"followup_questions", {"c", "d"}}});
    if (asks("rewrites")) return json_answer(Json{{"rewrites", {"h1", "h2", "h3"}}});
    if (asks("positive"))
        return json_answer(Json{{"positive", "p"}, {"negative", "n"}, {"question", "q"}, {"newIdea", "i"}});
    // This is the answer to a guide revision: new column texts plus a reply. It is tested last, so
    // that requests matching one of the earlier keys never end up here.
    if (asks("reply"))
        return json_answer(
            Json{{s(gt::kGuideColumns[0]), "R1"}, {s(gt::kGuideColumns[1]), ""}, {"reply", "done"}});
    // A request of an unknown kind gets an error status instead of a plausible answer, so it
    // cannot pass unnoticed as a normal model reply.
    return StubReply::json(R"({"error":"unexpected"})", 500);
}

// One message and all that is expected of it in both runs. `run_script` applies the members in a
// fixed order: `before`, `enter`, a snapshot of the workshop, the message to `step`, then the
// comparisons and `check`.
struct ScriptTurn {
    std::function<void(Json&)> before;  // what a step action would change first (may be empty)
    // Entering goes through the real route and happens before the snapshot, so fields that
    // entering fills in are already visible to `prompts`.
    std::optional<std::uint64_t> enter; // a step entered first
    std::uint64_t step;
    std::string message;
    std::string plain_reply;
    std::string model_reply;
    // The expected "aiPowered" flag of the model run; without a model the flag must be false on
    // every turn. Turns with false here also use `none`, as they are answered without asking the
    // engine.
    bool model_ai;
    // The user prompts the engine receives, from the workshop as it was before the turn.
    std::function<std::vector<std::string>(const Json&)> prompts;
    std::function<void(const Json&, bool)> check; // on the stored workshop after the turn
};

// The turns form one story and cannot be reordered or run alone, because each starts from the
// workshop the previous one left. The values U, S and P typed in step 0, for example, come back in
// the prompt that rewrites the question in step 2, and V1 from step 3 reappears as a field of step
// 5.
std::vector<ScriptTurn> script() {
    const std::string main_col(gt::kGuideColumns[0]);
    // Two fields in one message, held apart by a separator instead of a line break; t5 covers the
    // line break.
    const std::string t2 = stated(0, 1, "S") + s(gt::kFieldSeparators[4]) + stated(0, 2, "P");
    const std::string t5 = stated(1, 0, "Ann") + "\n" + stated(1, 1, "G");
    const std::string t8 =
        s(gt::kDiscoveryFields[0]) + kColon + "quote\n" + s(gt::kDiscoveryFields[1]) + kColon + "night";
    // Only the fields with index 0, 1 and 5 are stated. Entering step 2 fills in three others
    // beforehand, and the step can be confirmed only through both together.
    const std::string t9 = stated(2, 0, "N") + "\n" + stated(2, 1, "C") + "\n" + stated(2, 5, "E");
    // The prefix marks the message as a question to rewrite and is cut off: the prompt and
    // "hmwOriginal" both hold just "help U".
    const std::string t10 = s(gt::kHmwPrefixes[0]) + "help U";
    // The number in the prefix counts from 1, so "1" changes the candidate at index 0.
    const std::string edit = fill_template(gt::kEditTopicPrefixes[0], {"1"}) + "T1";
    auto none = [](const Json&) { return std::vector<std::string>{}; };
    return {
        {{},
         {},
         0,
         stated(0, 0, "U"),
         fill_template(gt::kMissingStep1, {field(0, 1) + s(gt::kNameJoiner) + field(0, 2), field(0, 1)}),
         fill_template(gt::kMissingWithModel, {"R", field(0, 1) + s(gt::kNameJoiner) + field(0, 2)}),
         true,
         [](const Json& pre) { return std::vector<std::string>{turn_prompt(0, pre, stated(0, 0, "U"))}; },
         [](const Json& doc, bool) {
             // The whole object is compared, so a stray extra field would fail too. The engine's
             // answer holds no fields, which means U was read from the message in both runs.
             EXPECT_EQ(doc["steps"][0]["fields"], (Json{{field(0, 0), "U"}}));
         }},
        {{},
         {},
         0,
         t2,
         s(gt::kTopicsBuiltIn),
         fill_template(gt::kTopicsWithModelReply, {"R"}),
         true,
         [t2](const Json& pre) {
             // Completing the fields causes two requests, in this order: the reply to the turn,
             // then the topics. `pre` knows only U at this point, so S and P, which arrive with
             // this very message, are written out for the second prompt.
             return std::vector<std::string>{turn_prompt(0, pre, t2),
                                             fill_template(gt::kTopicPrompt, {"U", "S", "P", ""})};
         },
         [](const Json& doc, bool model) {
             Json fields = doc["steps"][0]["fields"];
             // The built-in topics are generated again from the stored fields, so the test does
             // not repeat their wording and follows any change to them.
             auto built_in = test::run_async(generate_topic_candidates(fields, "", "", 1));
             EXPECT_EQ(doc["steps"][0]["candidates"],
                       model ? Json::array({"M1", "M2", "M3"}) : Json(built_in.topics));
         }},
        {{},
         {},
         0,
         edit,
         fill_template(gt::kTopicEdited, {"1"}),
         fill_template(gt::kTopicEdited, {"1"}),
         false,
         none,
         [](const Json& doc, bool) { EXPECT_EQ(doc["steps"][0]["candidates"][0], "T1"); }},
        {[](Json& doc) {
             // Stands in for choosing and confirming a topic. T1 is the text the previous turn
             // edited in, and the guide prompt of the next turn opens with it.
             doc["steps"][0]["chosen"] = "T1";
             doc["steps"][0]["confirmed"] = true;
         },
         {},
         1,
         s(gt::kStudentQuestionPrefixes[0]) + "Q?",
         s(gt::kStudentQuestionSaved),
         s(gt::kStudentQuestionSaved),
         false,
         none,
         [](const Json& doc, bool) { EXPECT_EQ(doc["steps"][1]["studentQuestion"], "Q?"); }},
        {{},
         {},
         1,
         t5,
         fill_template(gt::kGuideDrafted, {"Ann"}),
         fill_template(gt::kGuideDraftedWithReply, {"R", "Ann"}),
         true,
         [t5](const Json& pre) {
             // Again the turn's reply comes first and the draft second. The draft prompt includes
             // Q?, the student question saved one turn earlier, so that turn has to stay in front
             // of this one.
             return std::vector<std::string>{
                 turn_prompt(1, pre, t5),
                 fill_template(gt::kGuidePromptChinese,
                               {"T1", "Ann", "G", fill_template(gt::kGuideQuestionLineChinese, {"Q?"})})};
         },
         [](const Json& doc, bool model) {
             auto built_in = test::run_async(generate_interview_guide("T1", "Ann", "G", "Q?", "", 1));
             // The student's question leads the main column, followed by the model's main
             // questions, one per line: Q?, a, b. The follow-up questions c and d fill the other
             // column without it.
             Json expected =
                 model ? Json{{s(gt::kGuideColumns[0]), "Q?\na\nb"}, {s(gt::kGuideColumns[1]), "c\nd"}}
                       : built_in.guide;
             EXPECT_EQ(doc["steps"][1]["guideDraft"], expected);
             // The first draft is version 1. The column edit makes it 2 and the model's revision
             // 3, which the later replies quote as text.
             EXPECT_EQ(doc["steps"][1]["guideVersion"], 1);
         }},
        {{},
         {},
         1,
         s(gt::kEditMainPrefixes[0]) + "M",
         fill_template(gt::kGuideColumnEdited, {main_col, "2"}),
         fill_template(gt::kGuideColumnEdited, {main_col, "2"}),
         false,
         none,
         [main_col](const Json& doc, bool) { EXPECT_EQ(doc["steps"][1]["guideDraft"][main_col], "M"); }},
        {{},
         {},
         1,
         "shorter",
         s(gt::kGuideRevisionHelp),
         fill_template(gt::kGuideRevisedWithReply, {"done", "3"}),
         true,
         [](const Json& pre) {
             // The columns are read from the snapshot, so the prompt must show the guide as it
             // stands, including the M put there by the manual edit, and not the first draft.
             const Json& guide = pre["steps"][1]["guideDraft"];
             return std::vector<std::string>{fill_template(
                 gt::kGuideRevisionPrompt, {guide[s(gt::kGuideColumns[0])].get<std::string>(),
                                            guide[s(gt::kGuideColumns[1])].get<std::string>(), "shorter"})};
         },
         [main_col](const Json& doc, bool model) {
             // Free text such as "shorter" needs a model to act on it. Without one the reply is a
             // help text and the guide stays as it was: M, still version 2. With one the column
             // becomes R1 and the version goes up to 3.
             EXPECT_EQ(doc["steps"][1]["guideDraft"][main_col], model ? "R1" : "M");
             EXPECT_EQ(doc["steps"][1]["guideVersion"], model ? 3 : 2);
         }},
        {[](Json& doc) { doc["steps"][1]["ready"] = true; },
         {},
         1,
         t8,
         s(gt::kDiscoveryReady),
         fill_template(gt::kDiscoveryReadyWithReply, {"R"}),
         true,
         [t8](const Json& pre) {
             // With "ready" set, a message to the same step is about the discovery fields, so the
             // prompt carries that title and those names in place of the ones `turn_prompt` would
             // take from the step.
             return std::vector<std::string>{
                 reply_prompt(gt::kDiscoveryTitle, gt::kDiscoveryFields, pre["steps"][1]["fields"], t8)};
         },
         [](const Json& doc, bool) {
             EXPECT_EQ(doc["steps"][1]["canConfirm"], true);
             // The value is the second line of the message, which shows that the first value,
             // "quote", ended at the line break.
             EXPECT_EQ(doc["steps"][1]["fields"][s(gt::kDiscoveryFields[1])], "night");
         }},
        {[](Json& doc) { doc["steps"][1]["confirmed"] = true; }, 2, 2, t9, s(gt::kStep3Done),
         fill_template(gt::kStep3DoneWithReply, {"R"}), true,
         [t9](const Json& pre) {
             // The fields carried over by entering the step are part of the prompt.
             EXPECT_EQ(pre["steps"][2]["fields"].size(), 3u);
             return std::vector<std::string>{turn_prompt(2, pre, t9)};
         },
         [](const Json& doc, bool) {
             // P is not in this message. It was typed in step 0 and carried over on entering, and
             // it must survive the turn's own three fields being added.
             EXPECT_EQ(doc["steps"][2]["fields"][field(2, 4)], "P");
             EXPECT_EQ(doc["steps"][2]["canConfirm"], true);
         }},
        {[](Json& doc) { doc["steps"][2]["personaChosen"] = ""; },
         {},
         2,
         t10,
         s(gt::kHmwRewritten),
         s(gt::kHmwRewrittenByModel),
         true,
         [](const Json&) {
             // The prompt mixes both sources of step 2's fields: U, S and P were carried over,
             // while E came with the previous message.
             return std::vector<std::string>{
                 fill_template(gt::kHmwPromptChinese, {"help U", "U", "S", "P", "E", ""})};
         },
         [](const Json& doc, bool model) {
             // The built-in rewrites are computed from the fields stored after the turn; this
             // works because the turn leaves those fields as they were.
             auto built_in = test::run_async(rewrite_hmw("help U", "", doc["steps"][2]["fields"], "", 1));
             EXPECT_EQ(doc["steps"][2]["hmwRewrites"],
                       model ? Json::array({"h1", "h2", "h3"}) : Json(built_in.rewrites));
             EXPECT_EQ(doc["steps"][2]["hmwOriginal"], "help U");
         }},
        {[](Json& doc) { doc["steps"][2]["confirmed"] = true; },
         {},
         3,
         s(gt::kPhaseLabels[0]) + kColon + "S1",
         s(gt::kSketchRecorded),
         "C",
         true,
         [](const Json&) {
             // The label in front of S1 selects the phase and is removed from the text. The
             // built-in reply is handed to the engine as part of the prompt, and the engine's
             // comment C then replaces it as the reply.
             return std::vector<std::string>{
                 fill_template(gt::kIdeationCommentPrompt, {gt::kPhaseLabels[0], "S1", gt::kSketchRecorded})};
         },
         [](const Json& doc, bool) { EXPECT_EQ(doc["steps"][3]["ideas"]["sketches"], Json::array({"S1"})); }},
        {[](Json& doc) { doc["steps"][3]["ideas"]["phase"] = "usage"; },
         {},
         3,
         "U1",
         s(gt::kUsageRecorded),
         "C",
         true,
         [](const Json&) {
             // This message has no label, so the phase stored in the workshop decides: "usage"
             // gives the label with index 2. Recording it moves the phase on to "test", which the
             // unlabelled V1 of the next turn relies on.
             return std::vector<std::string>{
                 fill_template(gt::kIdeationCommentPrompt, {gt::kPhaseLabels[2], "U1", gt::kUsageRecorded})};
         },
         [](const Json& doc, bool) { EXPECT_EQ(doc["steps"][3]["ideas"]["phase"], "test"); }},
        {{},
         {},
         3,
         "V1",
         s(gt::kTestRecorded),
         s(gt::kTestRecorded),
         false,
         none,
         [](const Json& doc, bool) {
             EXPECT_EQ(doc["steps"][3]["ideas"]["phase"], "ready");
             // Only usage and test become fields, at index 1 and 2. The sketch S1 stays in the
             // list of sketches, and since the whole object is compared, a field at index 0 would
             // fail here.
             EXPECT_EQ(doc["steps"][3]["fields"], (Json{{field(3, 1), "U1"}, {field(3, 2), "V1"}}));
         }},
        {[](Json& doc) { doc["steps"][3]["confirmed"] = true; },
         {},
         4,
         stated(4, 0, "P4") + "\n" + stated(4, 1, "D4"),
         s(gt::kStep5Done),
         fill_template(gt::kStep5DoneWithReply, {"R"}),
         true,
         [](const Json& pre) {
             return std::vector<std::string>{
                 turn_prompt(4, pre, stated(4, 0, "P4") + "\n" + stated(4, 1, "D4"))};
         },
         [](const Json& doc, bool) { EXPECT_EQ(doc["steps"][4]["canConfirm"], true); }},
        {{},
         5,
         5,
         stated(5, 1, "liked"),
         fill_template(gt::kMissingOther, {field(5, 2), field(5, 2)}),
         fill_template(gt::kMissingWithModel, {"R", field(5, 2)}),
         true,
         [](const Json& pre) {
             // Entering step 5 has already copied V1, the test text of step 3, into the first
             // field. That is why the reply to this turn names only the field with index 2 as
             // missing.
             EXPECT_EQ(pre["steps"][5]["fields"], (Json{{field(5, 0), "V1"}}));
             return std::vector<std::string>{turn_prompt(5, pre, stated(5, 1, "liked"))};
         },
         [](const Json& doc, bool) { EXPECT_EQ(doc["steps"][5]["ready"], true); }},
        {{},
         {},
         5,
         stated(5, 2, "more"),
         s(gt::kStep6Done),
         fill_template(gt::kStep6DoneWithReply, {"R"}),
         true,
         [](const Json& pre) {
             // The last field completes the step, so a second request follows for the feedback
             // grid. It is built from "liked", given one turn earlier, and "more", given now.
             return std::vector<std::string>{turn_prompt(5, pre, stated(5, 2, "more")),
                                             fill_template(gt::kGridPrompt, {"liked", "more"})};
         },
         [](const Json& doc, bool model) {
             // Of the four built-in cells, two quote the student's words, "liked" and "more", and
             // the other two are fixed texts.
             Json built_in = {{"positive", fill_template(gt::kGridPositive, {"liked"})},
                              {"negative", gt::kGridNegative},
                              {"question", gt::kGridQuestion},
                              {"newIdea", fill_template(gt::kGridNewIdea, {"more"})}};
             Json from_model = {{"positive", "p"}, {"negative", "n"}, {"question", "q"}, {"newIdea", "i"}};
             EXPECT_EQ(doc["steps"][5]["feedbackGrid"], model ? from_model : built_in);
         }},
    };
}

// Plays the whole script against one fresh workshop. Fatal assertions return from here and drop
// the remaining turns, which would only fail as a consequence.
void run_script(bool with_model) {
    // This cache is not part of the fixture created below, so it is emptied by hand to keep
    // results of earlier tests in the same process out of this run.
    clear_vision_cache();
    test::GuidanceFixture f;
    StubHttpServer engine;
    engine.handle("POST", "/api/chat", model_answer);
    // The workshop gets the stub's port in both runs and only the model name differs. An empty log
    // in the plain run therefore shows that the server did not ask, not that it had nowhere to
    // ask.
    const std::string id = f.add_workshop(with_model ? "m" : "", engine.port());
    int number = 0;
    for (const ScriptTurn& t : script()) {
        // Adds the turn's number, counted from 1, and its message to every failure in this pass;
        // the checks inside the lambdas would otherwise not tell which turn they belong to.
        SCOPED_TRACE("turn " + std::to_string(++number) + ": " + t.message);
        if (t.before) {
            Json doc = f.stored(id);
            t.before(doc);
            f.store(doc);
        }
        // Comes after `before`, so that a step can be confirmed and the following one entered
        // within a single turn.
        if (t.enter) {
            auto r = f.server.post_json(
                "/api/workshops/" + id + "/steps/" + std::to_string(*t.enter) + "/enter", "");
            ASSERT_EQ(r.status, 200) << r.body;
        }
        // Taken after `before` and `enter` but ahead of the message. Earlier, it would lack the
        // fields carried over; later, it would already contain the answer.
        const Json pre = f.stored(id);
        // Cleared as late as possible, so that the log holds only the requests caused by this
        // message and none from entering a step.
        engine.clear_log();
        auto r = f.message(id, t.step, Json{{"message", t.message}});
        ASSERT_EQ(r.status, 200) << r.body;
        Json reply = parse_json(r.body).value();
        EXPECT_EQ(reply["reply"], with_model ? t.model_reply : t.plain_reply);
        EXPECT_EQ(reply["aiPowered"], with_model && t.model_ai);
        const Json doc = f.stored(id);
        EXPECT_EQ(reply["workshop"], doc);
        // The turn must have appended its note as the last one, with the same reply and flag that
        // the client was given.
        const Json& note = doc["steps"][t.step]["notes"].back();
        EXPECT_EQ(note["value"], t.message);
        EXPECT_EQ(note["reply"], reply["reply"]);
        EXPECT_EQ(note["aiPowered"], reply["aiPowered"]);

        std::vector<std::string> sent;
        for (const auto& call : test::engine_calls(engine)) {
            EXPECT_EQ(call.system, facilitator_prompt());
            sent.push_back(call.user);
        }
        // Comparing whole lists checks number, order and wording of the requests at once. The
        // `prompts` function is called only in the model run, so the expectations written inside
        // some of them apply to that run alone.
        EXPECT_EQ(sent, with_model ? t.prompts(pre) : std::vector<std::string>{});
        t.check(doc, with_model);
    }
}

TEST(SixSteps, WithoutAModel) {
    run_script(false);
}

TEST(SixSteps, WithTheStandInEngine) {
    run_script(true);
}

} // namespace
} // namespace zarn
