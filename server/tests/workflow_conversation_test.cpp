// One conversation turn on a workshop document: the order of the turn, the general path with
// its replies and flags, and the flows of the six steps, with and without a model.
#include <gtest/gtest.h>

#include "store/new_workshop.hpp"
#include "store/workshop_store.hpp"
#include "support/engine_calls.hpp"
#include "support/run_async.hpp"
#include "support/sample_text.hpp"
#include "util/text.hpp"
#include "workflow/guidance_builders.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/step_conversation.hpp"
#include "workflow/step_model.hpp"

namespace zarn {
namespace {

namespace gt = guidance_text;
using test::engine_calls;
using test::json_answer;
using test::run_async;
using test::s;
using test::stated;
using testkit::StubHttpServer;
using testkit::StubReply;

// The separator between a label and its content in messages, kept as a string so that it can be
// joined with +.
const std::string kColon(gt::kFullWidthColon);

// The fixed part of a template before its first slot.
std::string before_slot(std::string_view text) {
    // A text without a slot comes back whole, since find then gives npos and substr stops at the
    // end. For example, "ab{}c" gives "ab".
    return s(text.substr(0, text.find("{}")));
}

std::string field_name(std::uint64_t step, std::size_t field) {
    return s(step_required_fields(step)[field]);
}

// Runs one turn to its end and changes doc in place. By default no model is named, so the local
// rules answer and port 1 isn't contacted.
TurnResult turn(Json& doc, std::uint64_t step, std::string_view message, std::string_view model = "",
                std::uint16_t port = 1) {
    return run_async(process_step_message(doc, step, message, model, port));
}

// The complete result of an ordinary turn. Comparing against it also shows that no further key,
// such as the discovery card's flag, is present.
Json reply(const std::string& text, bool ai) {
    return Json{{"reply", text}, {"aiPowered", ai}};
}

// Call this after a turn that saved a note, because back() on an empty array is undefined. The
// reference points into doc and must not be kept across another turn, which may grow the array and
// move its elements.
const Json& last_note(const Json& doc, std::uint64_t step) {
    return doc["steps"][step]["notes"].back();
}

// Returns a copy, so the result stays usable while doc changes. The step must already have a
// "fields" key, because the lookup on a const document doesn't create one.
Json fields_of(const Json& doc, std::uint64_t step) {
    return doc["steps"][step]["fields"];
}

// A refused turn must leave the document exactly as it was, so each case starts from its own copy
// and compares the whole of it afterwards.
TEST(StepTurn, RefusalsChangeNothing) {
    const Json fresh = new_workshop("t", "", "");
    struct Case {
        std::uint64_t step;
        std::string message;
        int status;
        std::string_view text;
    };
    // U+3000 counts as white space here, alone or mixed with ASCII blanks. The steps are 0 to 5,
    // so 6 is the first index out of range.
    const std::vector<Case> cases = {
        {0, " \t\xe3\x80\x80", 400, gt::kEmptyMessage},
        {3, "\xe3\x80\x80", 400, gt::kEmptyMessage},
        {6, "x", 400, gt::kNoSuchStep},
        {99, "x", 400, gt::kNoSuchStep},
    };
    for (const Case& c : cases) {
        Json doc = fresh;
        auto r = turn(doc, c.step, c.message);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().status, c.status);
        EXPECT_EQ(r.error().text, c.text);
        EXPECT_EQ(doc, fresh) << c.message;
    }
    Json no_ideation = fresh;
    // A document with a single step shows that the ideation step answers differently: if its entry
    // is missing the step is reported as not existing, while step index 2 reports a damaged
    // document with status 500.
    no_ideation["steps"] = Json::array({Json::object()});
    auto r = turn(no_ideation, 3, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, gt::kNoSuchStep);

    auto shape = turn(no_ideation, 2, "x");
    ASSERT_FALSE(shape);
    EXPECT_EQ(shape.error().status, 500);
    EXPECT_EQ(shape.error().text, kWorkshopShapeError);
}

// The general path trims the message, extracts what it states, stores the fields and then asks for
// the rest. The reply names the missing fields together and then the first of them again as the
// one to give next.
TEST(StepTurn, WithoutAModelTheLocalExtractionFillsFieldsAndTheReplyAsksForWhatIsMissing) {
    Json doc = new_workshop("t", "", "");
    auto r = turn(doc, 0, "  " + stated(0, 0, "freshmen") + "  ");
    ASSERT_TRUE(r);
    const std::string missing = field_name(0, 1) + s(gt::kNameJoiner) + field_name(0, 2);
    EXPECT_EQ(*r, reply(fill_template(gt::kMissingStep1, {missing, field_name(0, 1)}), false));
    EXPECT_EQ(fields_of(doc, 0), (Json{{field_name(0, 0), "freshmen"}}));
    // The note keeps the trimmed message, and its reply and flag match what the caller was given,
    // so the saved conversation agrees with the one shown.
    EXPECT_EQ(last_note(doc, 0)["value"], stated(0, 0, "freshmen"));
    EXPECT_EQ(last_note(doc, 0)["reply"], (*r)["reply"]);
    EXPECT_EQ(last_note(doc, 0)["aiPowered"], false);

    // Steps 02 and 03 have their own missing replies; a field of spaces counts as filled.
    doc["steps"][0]["chosen"] = "topic";
    doc["steps"][1]["fields"][field_name(1, 0)] = "  ";
    ASSERT_TRUE(turn(doc, 1, "x"));
    // Both slots hold field 1, since it is the whole list of missing fields and also the first of
    // them.
    EXPECT_EQ(last_note(doc, 1)["reply"],
              fill_template(gt::kMissingStep2, {field_name(1, 1), field_name(1, 1)}));
    ASSERT_TRUE(turn(doc, 2, "nothing stated"));
    EXPECT_EQ(
        last_note(doc, 2)["reply"],
        fill_template(gt::kMissingOther, {join_field_names(step_required_fields(2)), field_name(2, 0)}));
    // Steps 01 and 02 never set the flags of readiness on the general path.
    EXPECT_EQ(doc["steps"][0]["canConfirm"], false);
}

// For a field found by both sources the model's value wins, and the local extraction adds just the
// fields the model left out. Here "model user" beats "local user", and "canteen" comes from the
// message.
TEST(StepTurn, TheModelAnswerComesFirstAndTheLocalExtractionFillsIn) {
    StubHttpServer engine;
    engine.on("POST", "/api/chat",
              {json_answer(Json{{"fields", {{field_name(0, 0), "model user"}}}, {"reply", "Nice."}}),
               json_answer(Json{{"fields", Json::object()}, {"reply", ""}})});
    Json doc = new_workshop("t", "", "");
    // The language is taken from the document's engine settings and handed on as "__lang" in a
    // copy of the fields. It must not end up in the stored fields, which is checked below.
    doc["engine"]["lang"] = "en";
    const std::string message = stated(0, 0, "local user") + "\n" + stated(0, 1, "canteen");
    auto r = turn(doc, 0, message, "m", engine.port());
    ASSERT_TRUE(r);
    EXPECT_EQ(fields_of(doc, 0), (Json{{field_name(0, 0), "model user"}, {field_name(0, 1), "canteen"}}));
    EXPECT_EQ(*r, reply(fill_template(gt::kMissingWithModel, {"Nice.", field_name(0, 2)}), true));
    auto calls = engine_calls(engine);
    ASSERT_EQ(calls.size(), 1u);
    // The prompt shows the fields as they were before this turn. What the message states locally
    // isn't in it yet, so the marker stands alone in the object.
    EXPECT_NE(calls[0].user.find(R"({"__lang":"en"})"), std::string::npos);
    EXPECT_FALSE(doc["steps"][0]["fields"].contains("__lang"));

    // An empty reply still counts as the model's answer; the fixed texts are used.
    ASSERT_TRUE(turn(doc, 0, "more", "m", engine.port()));
    EXPECT_EQ(last_note(doc, 0)["reply"],
              fill_template(gt::kMissingStep1, {field_name(0, 2), field_name(0, 2)}));
    // The flag tells whether the model answered, not whose words were used, so it is true here
    // although the text is a fixed one.
    EXPECT_EQ(last_note(doc, 0)["aiPowered"], true);

    // The commands never go to the model.
    for (std::string_view command : gt::kNoModelMessages)
        ASSERT_TRUE(turn(doc, 0, command, "m", engine.port()));
    // Still the two requests from above, so the loop added none. The same commands also leave the
    // last note's flag false.
    EXPECT_EQ(engine.requests_to("/api/chat").size(), 2u);
    EXPECT_EQ(last_note(doc, 0)["aiPowered"], false);
}

// A missing topic and an empty one are treated alike. The check comes after the fields are stored
// but before a guide is drafted, so the user's statements aren't lost and both can be used once a
// topic is chosen.
TEST(StepTurn, StepTwoWantsAChosenTopicFirst) {
    Json doc = new_workshop("t", "", "");
    const Json expected = reply(s(gt::kChooseTopicFirst), false);
    EXPECT_EQ(*turn(doc, 1, "x"), expected);
    doc["steps"][0]["chosen"] = "";
    EXPECT_EQ(*turn(doc, 1, stated(1, 0, "a") + "\n" + stated(1, 1, "b")), expected);
    EXPECT_EQ(doc["steps"][1]["guideDraft"], nullptr);
    EXPECT_EQ(fields_of(doc, 1).size(), 2u); // the fields were applied first
}

// Tells two kinds of turn apart. One that changes no field makes a complete step confirmable and
// leaves the rest alone; one that changes a field also takes back the confirmations that rested on
// the old value.
TEST(StepTurn, ReadinessOfThePrototypeStep) {
    Json doc = new_workshop("t", "", "");
    doc["steps"][4]["fields"] = {{field_name(4, 0), "use"}, {field_name(4, 1), "pic"}};
    doc["steps"][4]["ready"] = true;
    // Gives the following step content of its own. It still isn't marked for review after the
    // first turn, because no field of the prototype step changed.
    doc["steps"][5]["fields"]["x"] = "y";
    auto r = turn(doc, 4, "no field stated");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, reply(s(gt::kStep5Done), false));
    EXPECT_EQ(doc["steps"][4]["canConfirm"], true);
    EXPECT_EQ(doc["steps"][4]["ready"], true);
    EXPECT_EQ(doc["steps"][5]["needsReview"], false);

    doc["steps"][4]["confirmed"] = true;
    doc["steps"][5]["confirmed"] = true;
    doc["report"]["confirmed"] = true;
    // A new value for a field clears this step's confirmation and readiness, marks the following
    // step for review and takes back its confirmation and the report's. The step stays confirmable
    // because its fields are still complete.
    ASSERT_TRUE(turn(doc, 4, stated(4, 0, "new use")));
    EXPECT_EQ(doc["steps"][4]["confirmed"], false);
    EXPECT_EQ(doc["steps"][4]["ready"], false);
    EXPECT_EQ(doc["steps"][4]["canConfirm"], true);
    EXPECT_EQ(doc["steps"][5]["confirmed"], false);
    EXPECT_EQ(doc["steps"][5]["needsReview"], true);
    EXPECT_EQ(doc["report"]["confirmed"], false);
}

// A fresh workshop has none of the topic step's fields filled, so a message that isn't taken as a
// command ends in the missing-field reply.
Json with_candidates(std::vector<std::string> candidates) {
    Json doc = new_workshop("t", "", "");
    doc["steps"][0]["candidates"] = candidates;
    return doc;
}

// The prefixes are templates with a slot for the candidate's number, which counts from 1: n = 2
// changes the entry at index 1. The text follows directly, with spaces left in to test the
// trimming.
std::string edit_command(std::size_t prefix, int n, std::string_view text) {
    return fill_template(gt::kEditTopicPrefixes[prefix], {std::to_string(n)}) + s(text);
}

// A command that can't be carried out isn't an error: it falls through to the general path like an
// ordinary message and leaves the candidates as they were.
TEST(TopicFlow, EditAndOwnTopicCommands) {
    struct Case {
        std::vector<std::string> before;
        std::string message;
        std::vector<std::string> after;
        std::string reply; // empty: the general path answered
    };
    const std::string own = s(gt::kOwnTopicPrefixes[0]) + " mine ";
    // The third and fourth cases fall through, one for its blank text and one because candidate 3
    // doesn't exist in a list of two. An own topic takes the fourth place: it is appended after
    // three candidates, but replaces "d" in a list of five and leaves "e" alone.
    const std::vector<Case> cases = {
        {{"a", "b", "c"},
         edit_command(0, 2, " new "),
         {"a", "new", "c"},
         fill_template(gt::kTopicEdited, {"2"})},
        {{"a", "b", "c"}, edit_command(3, 1, "x"), {"x", "b", "c"}, fill_template(gt::kTopicEdited, {"1"})},
        {{"a", "b", "c"}, edit_command(5, 3, " "), {"a", "b", "c"}, ""},
        {{"a", "b"}, edit_command(0, 3, "x"), {"a", "b"}, ""},
        {{"a", "b", "c"}, own, {"a", "b", "c", "mine"}, s(gt::kOwnTopicAdded)},
        {{"a", "b", "c", "d", "e"},
         s(gt::kOwnTopicPrefixes[1]) + "mine",
         {"a", "b", "c", "mine", "e"},
         s(gt::kOwnTopicAdded)},
    };
    for (const Case& c : cases) {
        Json doc = with_candidates(c.before);
        auto r = turn(doc, 0, c.message);
        ASSERT_TRUE(r) << c.message;
        EXPECT_EQ(doc["steps"][0]["candidates"], c.after) << c.message;
        if (!c.reply.empty()) {
            EXPECT_EQ(*r, reply(c.reply, false)) << c.message;
            EXPECT_EQ(last_note(doc, 0)["reply"], c.reply);
        } else {
            // Only the start of the reply is compared, as the names of the missing fields fill the
            // slots after it.
            EXPECT_TRUE((*r)["reply"].get<std::string>().starts_with(before_slot(gt::kMissingStep1)));
        }
    }
    // A confirmed step takes no commands.
    Json confirmed = with_candidates({"a", "b", "c"});
    confirmed["steps"][0]["confirmed"] = true;
    ASSERT_TRUE(turn(confirmed, 0, edit_command(0, 1, "x")));
    EXPECT_EQ(confirmed["steps"][0]["candidates"][0], "a");
}

// Once the three fields are known, candidates are generated in the same turn and replace the old
// list instead of extending it.
TEST(TopicFlow, CompleteFieldsGiveThreeCandidates) {
    Json doc = with_candidates({"old"});
    const std::string message = stated(0, 0, "U") + "\n" + stated(0, 1, "S") + "\n" + stated(0, 2, "P");
    auto r = turn(doc, 0, message);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, reply(s(gt::kTopicsBuiltIn), false));
    // The fields are read back after the turn, so the expected topics are built from what was
    // really stored.
    auto built_in = run_async(generate_topic_candidates(fields_of(doc, 0), "", "", 1));
    EXPECT_EQ(doc["steps"][0]["candidates"], built_in.topics);

    // A confirmed step gets new candidates on every turn; with the model's words first.
    StubHttpServer engine;
    // One turn makes two requests, first for the step reply and then for the candidates, and the
    // answers must be queued in that order.
    engine.on("POST", "/api/chat",
              {json_answer(Json{{"fields", Json::object()}, {"reply", "R"}}),
               json_answer(Json{{"candidates", {"1", "2", "3"}}})});
    doc["steps"][0]["confirmed"] = true;
    auto again = turn(doc, 0, "again", "m", engine.port());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, reply(fill_template(gt::kTopicsWithModelReply, {"R"}), true));
    EXPECT_EQ(doc["steps"][0]["candidates"], Json::array({"1", "2", "3"}));
}

// A chosen topic is the precondition for the interview flows; without it a turn ends with the
// request to choose one.
Json interview_doc() {
    Json doc = new_workshop("t", "", "");
    doc["steps"][0]["chosen"] = "topic";
    return doc;
}

// A saved student question has no effect until the guide is drafted. It is stored trimmed and then
// passed to the guide builder, and the first draft gets version 1.
TEST(InterviewFlow, StudentQuestionAndTheGeneratedGuide) {
    Json doc = interview_doc();
    const std::string question = s(gt::kStudentQuestionPrefixes[0]) + " Why? ";
    EXPECT_EQ(*turn(doc, 1, question), reply(s(gt::kStudentQuestionSaved), false));
    EXPECT_EQ(doc["steps"][1]["studentQuestion"], "Why?");

    auto r = turn(doc, 1, stated(1, 0, "Ann") + "\n" + stated(1, 1, "habits"));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, reply(fill_template(gt::kGuideDrafted, {"Ann"}), false));
    auto expected = run_async(generate_interview_guide("topic", "Ann", "habits", "Why?", "", 1));
    EXPECT_EQ(doc["steps"][1]["guideDraft"], expected.guide);
    EXPECT_EQ(doc["steps"][1]["guideVersion"], 1);

    // Once ready, the student-question command is not taken: the discovery card answers.
    doc["steps"][1]["ready"] = true;
    auto card = turn(doc, 1, question);
    ASSERT_TRUE(card);
    // The presence of this key shows that the discovery card answered and not the guide commands.
    // The stored question must stay untouched.
    EXPECT_EQ((*card)["generateDiscoveryCard"], false);
    EXPECT_EQ(doc["steps"][1]["studentQuestion"], "Why?");
}

// An edit command replaces one column of an existing draft and raises the version. The new text is
// trimmed at its ends but keeps inner line breaks, and no text at all empties the column.
TEST(InterviewFlow, GuideRevisionCommandsAndVersions) {
    const std::string main_key(gt::kGuideColumns[0]), follow_key(gt::kGuideColumns[1]);
    struct Case {
        Json version;
        std::string message;
        std::string column;
        std::string text;
        std::int64_t next;
    };
    // A version that isn't an integer counts as 1, so null and 3.5 both lead to 2. An integer is
    // simply raised by one, even when negative: -4 gives -3.
    const std::vector<Case> cases = {
        {1, s(gt::kEditMainPrefixes[0]) + " q1\nq2 ", main_key, "q1\nq2", 2},
        {nullptr, s(gt::kEditFollowUpPrefixes[1]), follow_key, "", 2},
        {3.5, s(gt::kEditFollowUpPrefixes[0]) + "f", follow_key, "f", 2},
        {-4, s(gt::kEditMainPrefixes[1]) + "m", main_key, "m", -3},
    };
    for (const Case& c : cases) {
        Json doc = interview_doc();
        doc["steps"][1]["guideDraft"] = {{main_key, "old main"}, {follow_key, "old follow"}};
        doc["steps"][1]["guideVersion"] = c.version;
        auto r = turn(doc, 1, c.message);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r,
                  reply(fill_template(gt::kGuideColumnEdited, {c.column, std::to_string(c.next)}), false));
        EXPECT_EQ(doc["steps"][1]["guideDraft"][c.column], c.text);
        EXPECT_EQ(doc["steps"][1]["guideVersion"], c.next);
    }
}

// A revision counts when at least one column comes back with text. A blank column means
// "unchanged", so the old text stays, and an answer with two blank columns is discarded along with
// its reply.
TEST(InterviewFlow, ModelRevisionOfTheGuide) {
    const std::string main_key(gt::kGuideColumns[0]), follow_key(gt::kGuideColumns[1]);
    StubHttpServer engine;
    engine.on("POST", "/api/chat",
              {json_answer(Json{{main_key, " "}, {follow_key, ""}, {"reply", "r"}}),
               json_answer(Json{{main_key, ""}, {follow_key, " new follow "}, {"reply", " Changed. "}}),
               json_answer(Json{{main_key, "m2"}})});
    Json doc = interview_doc();
    // The number in the follow-up column reads as empty text in the prompt, as the first call
    // below shows.
    doc["steps"][1]["guideDraft"] = {{main_key, "old main"}, {follow_key, 7}};
    doc["steps"][1]["guideVersion"] = 1;

    // The model did answer, but without a usable column. The turn therefore gives the help text
    // with the flag false, and the version doesn't move.
    EXPECT_EQ(*turn(doc, 1, "shorter please", "m", engine.port()), reply(s(gt::kGuideRevisionHelp), false));
    EXPECT_EQ(doc["steps"][1]["guideVersion"], 1);
    EXPECT_EQ(*turn(doc, 1, "more", "m", engine.port()),
              reply(fill_template(gt::kGuideRevisedWithReply, {"Changed.", "2"}), true));
    EXPECT_EQ(doc["steps"][1]["guideDraft"], (Json{{main_key, "old main"}, {follow_key, "new follow"}}));
    // The third answer has neither follow-up nor reply. The main column alone is enough for
    // version 3, and the text without a reply slot is used.
    EXPECT_EQ(*turn(doc, 1, "x", "m", engine.port()), reply(fill_template(gt::kGuideRevised, {"3"}), true));
    EXPECT_EQ(doc["steps"][1]["guideDraft"][main_key], "m2");
    EXPECT_EQ(*turn(doc, 1, "x"), reply(s(gt::kGuideRevisionHelp), false)); // no model

    auto calls = engine_calls(engine);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].system, gt::kFacilitatorPrompt);
    EXPECT_EQ(calls[0].user, fill_template(gt::kGuideRevisionPrompt, {"old main", "", "shorter please"}));
    EXPECT_EQ(calls[0].options["temperature"], static_cast<double>(0.25f));
    EXPECT_EQ(calls[0].options["num_predict"], 600);
    EXPECT_EQ(calls[0].format, (Json{{"type", "object"},
                                     {"properties",
                                      {{main_key, {{"type", "string"}}},
                                       {follow_key, {{"type", "string"}}},
                                       {"reply", {{"type", "string"}}}}},
                                     {"required", Json::array({main_key, follow_key, "reply"})},
                                     {"additionalProperties", false}}));
    // Four turns, four notes: the two that ended in the help text are recorded as well.
    EXPECT_EQ(doc["steps"][1]["notes"].size(), 4u);
}

// Covers the interview step once it is ready, where messages fill the discovery fields. The card
// is requested when both are present, even in a turn that adds nothing new.
TEST(InterviewFlow, DiscoveryCard) {
    const std::string quote(gt::kDiscoveryFields[0]), situation(gt::kDiscoveryFields[1]);
    Json doc = interview_doc();
    doc["steps"][1]["ready"] = true;
    doc["steps"][1]["confirmed"] = true;

    auto missing = turn(doc, 1, quote + kColon + "said it");
    ASSERT_TRUE(missing);
    EXPECT_EQ((*missing)["reply"], fill_template(gt::kDiscoveryMissing, {situation}));
    EXPECT_EQ((*missing)["generateDiscoveryCard"], false);
    // A new field value doesn't withdraw the confirmation while the card is incomplete. That
    // happens in the next turn, when the second field completes it.
    EXPECT_EQ(doc["steps"][1]["confirmed"], true);

    auto complete = turn(doc, 1, situation + kColon + "at night");
    ASSERT_TRUE(complete);
    EXPECT_EQ(*complete,
              (Json{{"reply", gt::kDiscoveryReady}, {"aiPowered", false}, {"generateDiscoveryCard", true}}));
    EXPECT_EQ(doc["steps"][1]["confirmed"], false);
    EXPECT_EQ(doc["steps"][1]["canConfirm"], true);

    // Sets both flags against what the next turn should do: without a new value the confirmation
    // must survive, while canConfirm is raised again because the fields are complete.
    doc["steps"][1]["confirmed"] = true;
    doc["steps"][1]["canConfirm"] = false;
    auto nothing_new = turn(doc, 1, "looks good");
    ASSERT_TRUE(nothing_new);
    EXPECT_EQ((*nothing_new)["reply"], gt::kDiscoveryComplete);
    EXPECT_EQ((*nothing_new)["generateDiscoveryCard"], true);
    EXPECT_EQ(doc["steps"][1]["confirmed"], true);
    EXPECT_EQ(doc["steps"][1]["canConfirm"], true);
    EXPECT_EQ(doc["steps"][1]["ready"], true);

    // The model's reply replaces the fixed texts; its pairs are used without merging.
    StubHttpServer engine;
    engine.on("POST", "/api/chat",
              json_answer(Json{{"fields", {{quote, "model quote"}}}, {"reply", "Good."}}));
    auto with_model = turn(doc, 1, situation + kColon + "local", "m", engine.port());
    ASSERT_TRUE(with_model);
    EXPECT_EQ((*with_model)["reply"], fill_template(gt::kDiscoveryReadyWithReply, {"Good."}));
    EXPECT_EQ(fields_of(doc, 1)[quote], "model quote");
    // The message states a new situation, but the model's pairs took the place of the local
    // extraction, so the earlier value remains. This differs from the general path, where both
    // sources are merged.
    EXPECT_EQ(fields_of(doc, 1)[situation], "at night");
    auto calls = engine_calls(engine);
    ASSERT_EQ(calls.size(), 1u);
    // Checks the first slot alone: the part of the template before it, then the discovery title in
    // place of the step's own. Adding "{}" to the cut text makes it a one-slot template again.
    EXPECT_TRUE(
        calls[0].user.starts_with(fill_template(before_slot(gt::kTurnPrompt) + "{}", {gt::kDiscoveryTitle})));
}

// An empty string already counts as a chosen persona, because the HMW flow looks at whether the
// value is a string. With the fresh document's value the flow stays closed.
Json synthesis_doc() {
    Json doc = new_workshop("t", "", "");
    doc["steps"][2]["personaChosen"] = "";
    return doc;
}

// A draft is recognised in two ways. After a prefix, the trimmed rest is the draft; if a marker
// merely occurs in the text, in either case of letters, the whole message is the draft.
TEST(SynthesisFlow, OwnHmwQuestion) {
    struct Case {
        std::string message;
        std::string draft; // empty: no HMW text, the general path answers
    };
    const std::string prefix(gt::kHmwPrefixes[0]);
    // A prefix with nothing behind it isn't a draft. The text with "hmw" and the colon keeps that
    // label, so it is matched as a marker and not stripped like a prefix.
    const std::vector<Case> cases = {
        {prefix + " make it easy ", "make it easy"},
        {s(gt::kHmwPrefixes[3]) + "x", "x"},
        {prefix + " ", ""},
        {"hmw" + kColon + " help them", "hmw" + kColon + " help them"},
        {"We ask How Might We help", "We ask How Might We help"},
        {"x " + s(gt::kHmwChineseMarkers[2]) + " y", "x " + s(gt::kHmwChineseMarkers[2]) + " y"},
        {s(gt::kNoModelMessages[1]), ""},
        {"plain text", ""},
    };
    for (const Case& c : cases) {
        Json doc = synthesis_doc();
        auto r = turn(doc, 2, c.message);
        ASSERT_TRUE(r) << c.message;
        if (c.draft.empty()) {
            EXPECT_EQ(doc["steps"][2]["hmwOriginal"], nullptr) << c.message;
            continue;
        }
        EXPECT_EQ(*r, reply(s(gt::kHmwRewritten), false)) << c.message;
        EXPECT_EQ(doc["steps"][2]["hmwOriginal"], c.draft);
        EXPECT_EQ(doc["steps"][2]["hmwChoice"], nullptr);
        // Run without a model on the same fields, the builder gives the rewrites the turn must
        // have stored, in whichever language the draft calls for.
        auto expected = run_async(rewrite_hmw(c.draft, "", fields_of(doc, 2), "", 1));
        EXPECT_EQ(doc["steps"][2]["hmwRewrites"], expected.rewrites);
    }
    // Before a persona focus is chosen, or once the step is confirmed, there is no HMW text.
    for (Json doc : {new_workshop("t", "", ""), synthesis_doc()}) {
        // Leaves one obstacle in each document: the fresh one has no persona string and stays
        // unconfirmed, while the other has one and is confirmed.
        doc["steps"][2]["confirmed"] = doc["steps"][2]["personaChosen"].is_string();
        ASSERT_TRUE(turn(doc, 2, prefix + "x"));
        EXPECT_EQ(doc["steps"][2]["hmwOriginal"], nullptr);
    }
}

TEST(SynthesisFlow, CompleteFieldsMakeTheStepConfirmable) {
    Json doc = synthesis_doc();
    std::string message;
    // States the required fields one per line, so a single message completes the step whatever
    // their number is.
    for (std::size_t k = 0; k < step_required_fields(2).size(); ++k) message += stated(2, k, "v") + "\n";
    auto r = turn(doc, 2, message);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, reply(s(gt::kStep3Done), false));
    EXPECT_EQ(doc["steps"][2]["canConfirm"], true);
}

// Builds a message that names its phase. The label is removed from the stored content just when it
// belongs to the current phase.
std::string labelled(std::size_t phase, std::string_view content) {
    return s(gt::kPhaseLabels[phase]) + kColon + s(content);
}

// Follows one document through the phases. A sketch leaves the phase as it is, so the test moves
// it on by hand; usage and test content move the phase on by themselves and fill the step's
// fields.
TEST(IdeationFlow, PhasesAdvanceAndStoreTheirContent) {
    Json doc = new_workshop("t", "", "");
    doc["steps"][3].erase("ideas");
    // First message: the phase becomes sketch; nothing is stored without a sketches list.
    auto first = turn(doc, 3, labelled(0, " a sketch "));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, reply(s(gt::kSketchRecorded), false));
    EXPECT_EQ(doc["steps"][3]["ideas"], (Json{{"phase", "sketch"}}));
    // The note keeps the message with its label and inner space; only the outer white space is
    // gone.
    EXPECT_EQ(last_note(doc, 3)["value"], labelled(0, " a sketch"));

    doc["steps"][3]["ideas"]["sketches"] = Json::array();
    ASSERT_TRUE(turn(doc, 3, labelled(0, "two")));
    EXPECT_EQ(doc["steps"][3]["ideas"]["sketches"], Json::array({"two"}));

    doc["steps"][3]["ideas"]["phase"] = "scamper";
    doc["steps"][3]["ideas"]["variants"] = Json::array();
    // The sketch label doesn't belong to this phase, so it stays part of the detail. No method is
    // named in the message, and the default one is stored.
    auto variant = turn(doc, 3, labelled(0, "whole"));
    ASSERT_TRUE(variant);
    EXPECT_EQ((*variant)["reply"], fill_template(gt::kVariantRecorded, {gt::kDefaultScamperMethod}));
    EXPECT_EQ(doc["steps"][3]["ideas"]["variants"],
              Json::array({Json{{"method", gt::kDefaultScamperMethod}, {"detail", labelled(0, "whole")}}}));

    doc["steps"][3]["ideas"]["phase"] = "usage";
    EXPECT_EQ(*turn(doc, 3, labelled(2, "steps")), reply(s(gt::kUsageRecorded), false));
    EXPECT_EQ(doc["steps"][3]["ideas"]["phase"], "test");
    EXPECT_EQ(*turn(doc, 3, "check it"), reply(s(gt::kTestRecorded), false));
    EXPECT_EQ(doc["steps"][3]["ideas"]["phase"], "ready");
    EXPECT_EQ(doc["steps"][3]["canConfirm"], true);
    EXPECT_EQ(fields_of(doc, 3), (Json{{field_name(3, 1), "steps"}, {field_name(3, 2), "check it"}}));

    const std::size_t notes = doc["steps"][3]["notes"].size();
    // In the ready phase the turn gives a fixed answer and adds no note, which the unchanged count
    // shows.
    EXPECT_EQ(*turn(doc, 3, "more"), reply(s(gt::kPhaseNotInConversation), false));
    EXPECT_EQ(doc["steps"][3]["notes"].size(), notes);

    // A label with nothing after it is refused (the turn is not saved then).
    Json empty = new_workshop("t", "", "");
    // The message as a whole isn't blank, so it passes the first check and is refused after its
    // label has been removed.
    auto refused = turn(empty, 3, labelled(0, " "));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, gt::kEmptyContent);

    // A missing "ideas" is created on the first turn, but one of the wrong type is a damaged
    // document and gives status 500.
    Json odd = new_workshop("t", "", "");
    odd["steps"][3]["ideas"] = "text";
    auto shape = turn(odd, 3, "x");
    ASSERT_FALSE(shape);
    EXPECT_EQ(shape.error().status, 500);
}

// The comment is free text without a schema and replaces the fixed reply if something is left
// after trimming. A blank one gives the fixed reply with the flag false.
TEST(IdeationFlow, SpokenCommentExceptInTheTestPhase) {
    StubHttpServer engine;
    engine.on("POST", "/api/chat", {test::chat_answer("  What a bright idea!  "), test::chat_answer(" ")});
    Json doc = new_workshop("t", "", "");
    auto r = turn(doc, 3, "umbrella", "m", engine.port());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, reply("What a bright idea!", true));
    EXPECT_EQ(*turn(doc, 3, "again", "m", engine.port()), reply(s(gt::kSketchRecorded), false));
    doc["steps"][3]["ideas"]["phase"] = "test";
    EXPECT_EQ(*turn(doc, 3, "t", "m", engine.port()), reply(s(gt::kTestRecorded), false));

    auto calls = engine_calls(engine);
    // Three turns but two requests, as the test phase doesn't ask for a comment. The ideation step
    // also sends no request to extract fields.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].system, gt::kFacilitatorPrompt);
    // The prompt includes the fixed reply, so the model knows what the user would otherwise be
    // told.
    EXPECT_EQ(calls[0].user, fill_template(gt::kIdeationCommentPrompt,
                                           {gt::kPhaseLabels[0], "umbrella", gt::kSketchRecorded}));
    EXPECT_EQ(calls[0].options["temperature"], static_cast<double>(0.35f));
    EXPECT_EQ(calls[0].options["num_predict"], 160);
    EXPECT_TRUE(calls[0].format.is_null());
}

// The flag is raised when the step has a goal, isn't confirmed and the message holds a feedback
// marker. The last two cases each remove one of the first two conditions while keeping the marker.
TEST(TestFlow, FeedbackFlagAndGrid) {
    const std::string goal = field_name(5, 0);
    struct Case {
        std::string goal_value;
        bool confirmed;
        std::string message;
        bool flagged;
    };
    const std::vector<Case> cases = {
        {"g", false, "x " + s(gt::kFeedbackChineseMarkers[0]), true},
        {"g", false, "The User liked it", true},
        {"g", false, "nothing", false},
        {"", false, s(gt::kFeedbackChineseMarkers[0]), false},
        {"g", true, s(gt::kFeedbackChineseMarkers[0]), false},
    };
    for (const Case& c : cases) {
        Json doc = new_workshop("t", "", "");
        doc["steps"][5]["fields"][goal] = c.goal_value;
        doc["steps"][5]["confirmed"] = c.confirmed;
        ASSERT_TRUE(turn(doc, 5, c.message));
        EXPECT_EQ(doc["steps"][5]["ready"], c.flagged) << c.message;
    }

    Json doc = new_workshop("t", "", "");
    doc["steps"][5]["ready"] = true;
    doc["steps"][5]["fields"] = {{goal, "g"}, {field_name(5, 1), "liked"}};
    auto r = turn(doc, 5, stated(5, 2, "bigger"));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, reply(s(gt::kStep6Done), false));
    // Built from the document after the turn, so "bigger" is already among the fields, as it must
    // be when the turn itself makes the grid.
    auto expected = run_async(synthesize_feedback_grid(EngineSettings{"", 1}, doc));
    EXPECT_EQ(doc["steps"][5]["feedbackGrid"], expected.grid);
    EXPECT_EQ(doc["steps"][5]["ready"], true); // the readiness update leaves the flag alone
    EXPECT_EQ(doc["steps"][5]["canConfirm"], true);
}

} // namespace
} // namespace zarn
