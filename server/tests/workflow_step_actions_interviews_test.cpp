// Step 02 over the route: the interview guide, the list of interviews mirrored in the step's flat
// places, and the discovery card with its quotes and hint, without a model and with the stand-in
// engine.
#include <gtest/gtest.h>

#include "store/workshop_store.hpp"
#include "stub_http_server.hpp"
#include "support/engine_calls.hpp"
#include "support/sample_text.hpp"
#include "support/step_action_fixture.hpp"
#include "util/text.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_context.hpp"
#include "workflow/step_model.hpp"

namespace zarn {
namespace {

namespace at = action_text;
namespace gt = guidance_text;
using test::chat_answer;
using test::engine_calls;
using test::error_json;
using test::json_answer;
using test::json_body;
using test::s;
using test::StepActionFixture;
using testkit::StubHttpServer;
using testkit::StubReply;

// Drives the actions of step index 1 and checks that its interviews stay consistent in two places:
// the list of records, and the step's flat places, which hold a working copy of the active
// interview. Selecting or adding an interview first folds the working copy into its record and
// then loads the other one, while deleting loads a record without folding. Quotes, descriptions
// and photos are written to the flat places and to the active record. These constants are the keys
// of the flat texts in the step's fields. With the stub engine in the document the model's answers
// are used, and without it the fixed fallbacks.
const std::string kQuote = s(gt::kInterviewFields[0]);
const std::string kSituation = s(gt::kInterviewFields[1]);
const std::string kBehaviour = s(gt::kInterviewFields[2]);
const std::string kInterviewee = s(gt::kIntervieweeField);

// Sends the requests to step index 1 and offers the prepared states that the tests share.
class InterviewActions : public ::testing::Test {
  protected:
    // Returns the step as stored after the action, so that both the records and the flat places
    // can be checked.
    Json ok(std::string_view name, Json extra = Json::object()) {
        auto r = f.act(1, name, std::move(extra));
        EXPECT_EQ(r.status, 200) << name << ": " << r.body;
        return f.step(1);
    }
    // A refusal must meet three conditions: status 400, exactly this error text, and a file that
    // has not changed by a single byte.
    void refused(std::string_view name, Json extra, std::string_view text) {
        const std::string before = f.file_bytes(f.id);
        auto r = f.act(1, name, std::move(extra));
        EXPECT_EQ(r.status, 400) << name << ": " << r.body;
        EXPECT_EQ(json_body(r), error_json(text)) << name;
        EXPECT_EQ(f.file_bytes(f.id), before) << name;
    }
    // Writes the settings into the document, so later actions of the test use the engine without
    // naming it in the request. The stub must still be running when they are sent.
    void use_engine(const StubHttpServer& engine) {
        f.edit([&](Json& d) {
            d["engine"]["model"] = "m";
            d["engine"]["port"] = engine.port();
        });
    }
    // Three stored interviews "int-a", "int-b", "int-c" with transcripts "ta", "tb", "tc"; "int-a"
    // active and mirrored.
    void three_interviews() {
        f.edit([](Json& d) {
            Json& step = d["steps"][1];
            step["interviews"] = Json::array();
            for (std::string k : {"a", "b", "c"}) {
                // The index is worked out before the record is appended, so the records get 1, 2
                // and 3.
                step["interviews"].push_back(Json{{"id", "int-" + k},
                                                  {"index", step["interviews"].size() + 1},
                                                  {"interviewee", "person " + k},
                                                  {"transcript", "t" + k},
                                                  {"quoteOptions", Json::array({"q" + k})},
                                                  {"selectedQuote", "s" + k},
                                                  {"context", "c" + k},
                                                  {"behavior", "b" + k},
                                                  {"photoDataUrl", "p" + k}});
            }
            // The flat places must repeat the values of the active record. If they differed, the
            // next fold would write them into "int-a" and spoil the checks.
            step["activeInterviewId"] = "int-a";
            step["interviewTranscript"] = "ta";
            step["interviewQuotes"] = Json::array({"qa"});
            step["fields"][kQuote] = "sa";
            step["fields"][kSituation] = "ca";
            step["fields"][kBehaviour] = "ba";
            step["discoveryPhoto"] = "pa";
        });
    }
    // The flat places of step 02.
    static Json flat(const Json& step) {
        // A field that is not set is read as null, so a comparison can tell it from a field
        // holding an empty text.
        return Json{{"transcript", step["interviewTranscript"]},
                    {"quotes", step["interviewQuotes"]},
                    {"quote", step["fields"].value(kQuote, Json())},
                    {"situation", step["fields"].value(kSituation, Json())},
                    {"behaviour", step["fields"].value(kBehaviour, Json())},
                    {"photo", step["discoveryPhoto"]}};
    }
    StepActionFixture f;
};

// ---- the guide

TEST_F(InterviewActions, ConfirmingTheGuideCopiesTheDraftIntoTheFields) {
    refused("confirm_guide", Json::object(), at::kNoGuideDraft);
    const Json draft = Json{{s(gt::kGuideColumns[0]), "main?"}, {s(gt::kGuideColumns[1]), "more?"}};
    f.edit([&](Json& d) {
        d["steps"][1]["guideDraft"] = draft;
        // With no version stored, the note must speak of version 1.
        d["steps"][1].erase("guideVersion");
        d["steps"][1]["fields"][s(gt::kGuideColumns[0])] = "old";
    });
    Json step = ok("confirm_guide");
    EXPECT_EQ(step["fields"][s(gt::kGuideColumns[0])], "main?");
    EXPECT_EQ(step["fields"][s(gt::kGuideColumns[1])], "more?");
    // Confirming copies the draft and does not use it up.
    EXPECT_EQ(step["guideDraft"], draft);
    EXPECT_EQ(step["ready"], true);
    // The guide makes the step ready; confirming the guide is not the same as confirming the step.
    EXPECT_EQ(step["confirmed"], false);
    EXPECT_EQ(step["notes"].back()["value"], fill_template(at::kConfirmGuideNoteValue, {"1"}));
    EXPECT_EQ(step["notes"].back()["reply"], at::kConfirmGuideNoteReply);
    f.edit([](Json& d) { d["steps"][1]["guideVersion"] = 3; });
    EXPECT_EQ(ok("confirm_guide")["notes"].back()["value"], fill_template(at::kConfirmGuideNoteValue, {"3"}));
}

TEST_F(InterviewActions, RegeneratingTheGuideRaisesItsVersion) {
    // One stored version and the version expected after regenerating.
    struct Case {
        Json version; // null: none stored
        Json next;
    };
    // A usable version is raised by one, so 2 becomes 3. A missing version, a negative one, the
    // float 2.0 and the string "7" count as 1 and become 2.
    for (const auto& c : std::vector<Case>{{Json(), Json(2)},
                                           {Json(2), Json(3)},
                                           {Json(-4), Json(2)},
                                           {Json(2.0), Json(2)},
                                           {Json("7"), Json(2)}}) {
        f.edit([&](Json& d) {
            // Erased first, so the null case really has no version and nothing is left from the
            // previous pass.
            d["steps"][1].erase("guideVersion");
            if (!c.version.is_null()) d["steps"][1]["guideVersion"] = c.version;
        });
        Json step = ok("regenerate_interview_guide");
        EXPECT_EQ(step["guideVersion"], c.next) << dump_json(c.version);
        EXPECT_TRUE(step["guideDraft"].contains(s(gt::kGuideColumns[0])));
        EXPECT_EQ(step["notes"].back()["value"], at::kGuideNote);
        EXPECT_EQ(step["notes"].back()["reply"], at::kGuideNoteReply);
        // No engine is set, so the draft comes from the fixed texts and the note must not claim a
        // model.
        EXPECT_EQ(step["notes"].back()["aiPowered"], false);
        // The confirmed guide stays until the next confirmation.
        EXPECT_FALSE(step["fields"].contains(s(gt::kGuideColumns[0])));
    }
    // The feedback is trimmed before it goes into the note.
    EXPECT_EQ(ok("regenerate_interview_guide", Json{{"feedback", " x "}})["notes"].back()["value"],
              fill_template(at::kGuideNoteFeedback, {"x"}));
}

TEST_F(InterviewActions, TheGuideRequestCarriesTheStepContextAfterTheGoal) {
    StubHttpServer engine;
    // The model returns questions alone; the user's own question is expected to be put in front of
    // them.
    engine.on(
        "POST", "/api/chat",
        json_answer(Json{{"main_questions", {"m1", "m2", "m3"}}, {"followup_questions", {"f1", "f2"}}}));
    use_engine(engine);
    // Short texts: the prompt stays Chinese.
    f.edit([](Json& d) {
        d["steps"][0]["chosen"] = "t";
        d["steps"][1]["fields"][s(gt::kRequiredFields1[0])] = "w";
        d["steps"][1]["fields"][s(gt::kRequiredFields1[1])] = "g";
        d["steps"][1]["fields"][s(at::kQuestionsField)] = "q?";
        d["steps"][1]["notes"].push_back(Json{{"value", "nurse"}});
    });
    // Taken before the request, because the action adds a note and a draft to the step and the
    // context would no longer be the one that was sent.
    const std::string context = build_step_context(f.stored(), 1, "");
    // With an empty context, the prompt comparison below would prove nothing about where the
    // context goes.
    ASSERT_FALSE(context.empty());
    Json step = ok("regenerate_interview_guide");
    // The user's question comes first, then the model's main questions, one to a line.
    EXPECT_EQ(step["guideDraft"][s(gt::kGuideColumns[0])], "q?\nm1\nm2\nm3");
    EXPECT_EQ(step["notes"].back()["aiPowered"], true);
    const auto calls = engine_calls(engine);
    ASSERT_EQ(calls.size(), 1u);
    // The context has no place of its own in the template; it follows the goal after a line break.
    EXPECT_EQ(calls[0].user,
              fill_template(gt::kGuidePromptChinese, {"t", "w", "g\n" + context,
                                                      fill_template(gt::kGuideQuestionLineChinese, {"q?"})}));
}

// ---- the list of interviews

TEST_F(InterviewActions, AddingToAFreshStepReplacesTheBlankFirstRecord) {
    Json step = ok("add_interview");
    // One record and not two: the blank record of a fresh step is replaced and not kept as an
    // empty first interview. ASSERT stops here, since the lines below read the element.
    ASSERT_EQ(step["interviews"].size(), 1u);
    const Json& record = step["interviews"][0];
    // Without a name, the interviewee is called by the number of the record.
    const std::string name = fill_template(at::kNumberedInterviewee, {"1"});
    EXPECT_EQ(record["index"], 1);
    EXPECT_EQ(record["interviewee"], name);
    EXPECT_EQ(record["quoteOptions"], Json::array());
    for (const char* key : {"transcript", "selectedQuote", "context", "behavior", "photoDataUrl"})
        EXPECT_EQ(record[key], "") << key;
    // The rest of the id is not fixed, so only its prefix can be compared.
    EXPECT_TRUE(record["id"].get<std::string>().starts_with("int-"));
    EXPECT_EQ(step["activeInterviewId"], record["id"]);
    EXPECT_EQ(step["liveTranscript"], "");
    // The texts are set to empty, not removed, as the comparison with empty strings instead of
    // null shows.
    EXPECT_EQ(flat(step), (Json{{"transcript", ""},
                                {"quotes", Json::array()},
                                {"quote", ""},
                                {"situation", ""},
                                {"behaviour", ""},
                                {"photo", ""}}));
    EXPECT_EQ(step["notes"].back()["value"], fill_template(at::kAddInterviewNoteValue, {"1", name}));
    EXPECT_EQ(step["notes"].back()["reply"], fill_template(at::kAddInterviewNoteReply, {"1", name}));
}

TEST_F(InterviewActions, AddingAfterATranscriptKeepsTheFirstRecord) {
    f.edit([](Json& d) {
        // The transcript stands only in the flat place, with no record for it yet. Adding an
        // interview must first turn it into record 1, or the talk would be lost.
        d["steps"][1]["interviewTranscript"] = "first talk";
        d["steps"][1]["liveTranscript"] = "live";
    });
    Json step = ok("add_interview", Json{{"interviewee", "  Ms Chen "}});
    ASSERT_EQ(step["interviews"].size(), 2u);
    EXPECT_EQ(step["interviews"][0]["transcript"], "first talk");
    EXPECT_EQ(step["interviews"][0]["index"], 1);
    EXPECT_EQ(step["interviews"][1]["index"], 2);
    EXPECT_EQ(step["interviews"][1]["interviewee"], "Ms Chen");
    EXPECT_EQ(step["activeInterviewId"], step["interviews"][1]["id"]);
    // The flat places now belong to the new interview and start empty, and so does the live
    // transcript.
    EXPECT_EQ(step["interviewTranscript"], "");
    EXPECT_EQ(step["liveTranscript"], "");
    EXPECT_EQ(step["notes"].back()["value"], fill_template(at::kAddInterviewNoteValue, {"2", "Ms Chen"}));
    // The number in a default name is the position in the list, so the third interview gets 3
    // although the second has a name of its own.
    step = ok("add_interview");
    EXPECT_EQ(step["interviews"][2]["interviewee"], fill_template(at::kNumberedInterviewee, {"3"}));
}

TEST_F(InterviewActions, SelectingFoldsTheWorkingCopyFirst) {
    refused("select_interview", Json{{"interviewId", "  "}}, at::kMissingInterviewId);
    three_interviews();
    // Edits the working copy alone; the record of "int-a" still holds "ca".
    f.edit([](Json& d) { d["steps"][1]["fields"][kSituation] = "edited"; });
    // The order matters: "edited" has to reach record "int-a" before the values of "int-b"
    // overwrite the flat places. The id is trimmed before the search.
    Json step = ok("select_interview", Json{{"interviewId", " int-b "}});
    EXPECT_EQ(step["interviews"][0]["context"], "edited");
    EXPECT_EQ(step["activeInterviewId"], "int-b");
    EXPECT_EQ(flat(step), (Json{{"transcript", "tb"},
                                {"quotes", {"qb"}},
                                {"quote", "sb"},
                                {"situation", "cb"},
                                {"behaviour", "bb"},
                                {"photo", "pb"}}));
    f.edit([](Json& d) { d["steps"][1]["interviewTranscript"] = "more of b"; });
    // An unknown id keeps the active interview, but the working copy is folded into its record all
    // the same.
    step = ok("select_interview", Json{{"interviewId", "int-none"}});
    EXPECT_EQ(step["activeInterviewId"], "int-b");
    EXPECT_EQ(step["interviews"][1]["transcript"], "more of b");
}

TEST_F(InterviewActions, DeletingRenumbersAndActivatesTheFirst) {
    three_interviews();
    f.edit([](Json& d) {
        // Makes the last interview active without loading it, so that deleting another one shows
        // which record is active afterwards.
        d["steps"][1]["activeInterviewId"] = "int-c";
        d["steps"][1]["interviewTranscript"] = "unsaved edit";
    });
    // The middle record goes, and "int-c" moves from index 3 to 2.
    Json step = ok("delete_interview", Json{{"interviewId", "int-b"}});
    ASSERT_EQ(step["interviews"].size(), 2u);
    EXPECT_EQ(step["interviews"][0]["id"], "int-a");
    EXPECT_EQ(step["interviews"][1]["id"], "int-c");
    EXPECT_EQ(step["interviews"][1]["index"], 2);
    // The first record becomes active even though the previously active "int-c" still exists.
    EXPECT_EQ(step["activeInterviewId"], "int-a");
    EXPECT_EQ(step["interviewTranscript"], "ta"); // the edit was not folded in
    // The unsaved edit belonged to "int-c", whose record keeps its old text; the edit is gone.
    EXPECT_EQ(step["interviews"][1]["transcript"], "tc");

    ok("delete_interview", Json{{"interviewId", "int-a"}});
    // "int-c" is the only record now. The request answers 200 and keeps it, so the list does not
    // become empty.
    step = ok("delete_interview", Json{{"interviewId", "int-c"}});
    ASSERT_EQ(step["interviews"].size(), 1u); // the last one stays
    EXPECT_EQ(step["interviews"][0]["id"], "int-c");
    EXPECT_EQ(step["interviews"][0]["index"], 1);
    f.edit([](Json& d) { d["steps"][1]["interviewTranscript"] = "edit"; });
    // Without an id nothing is deleted, but the flat places are loaded again from the record,
    // which replaces "edit" with "tc".
    step = ok("delete_interview");
    EXPECT_EQ(step["interviewTranscript"], "tc");
}

TEST_F(InterviewActions, RenamingAndTranscripts) {
    three_interviews();
    Json step = ok("update_interview_meta", Json{{"interviewId", "int-b"}, {"interviewee", " Bo "}});
    EXPECT_EQ(step["interviews"][1]["interviewee"], "Bo");
    // Without an id, the name goes to the active interview.
    step = ok("update_interview_meta", Json{{"interviewee", "Al"}});
    EXPECT_EQ(step["interviews"][0]["interviewee"], "Al");
    // A blank name is ignored, so a record cannot lose its name this way.
    step = ok("update_interview_meta", Json{{"interviewId", "int-c"}, {"interviewee", "  "}});
    EXPECT_EQ(step["interviews"][2]["interviewee"], "person c");
    // The name is kept in the record and not in the step's own interviewee field.
    EXPECT_FALSE(step["fields"].contains(kInterviewee));

    // Saving the transcript of an interview that is not active changes its record but neither the
    // working copy nor the live transcript.
    step = ok("save_interview_transcript", Json{{"interviewId", "int-c"}, {"transcript", " later "}});
    EXPECT_EQ(step["interviews"][2]["transcript"], "later");
    EXPECT_EQ(step["interviewTranscript"], "ta");
    EXPECT_FALSE(step.contains("liveTranscript"));
    // An unknown id is not refused, and its text must not end up in the active interview.
    step = ok("save_interview_transcript", Json{{"interviewId", "int-none"}, {"transcript", "lost"}});
    EXPECT_EQ(flat(step)["transcript"], "ta");

    // For the active interview the trimmed text goes to three places: the flat transcript, the
    // live transcript and the record.
    step = ok("save_interview_transcript", Json{{"transcript", " now "}, {"interviewee", " Ann "}});
    EXPECT_EQ(step["interviewTranscript"], "now");
    EXPECT_EQ(step["liveTranscript"], "now");
    EXPECT_EQ(step["interviews"][0]["transcript"], "now");
    EXPECT_EQ(step["interviews"][0]["interviewee"], "Ann");
    // A missing transcript clears the stored one, while a missing name keeps the stored name.
    step = ok("save_interview_transcript", Json{{"interviewId", "int-a"}});
    EXPECT_EQ(step["interviews"][0]["transcript"], "");
    EXPECT_EQ(step["interviews"][0]["interviewee"], "Ann");
}

TEST_F(InterviewActions, AStepTwoOfTheWrongShape) {
    // Leaves just the first step, so index 1 is a valid index with no step behind it.
    f.edit([](Json& d) { d["steps"] = Json::array({d["steps"][0]}); });
    const std::string before = f.file_bytes(f.id);
    for (std::string_view name :
         {"confirm_guide", "regenerate_interview_guide", "add_interview", "select_interview",
          "delete_interview", "update_interview_meta", "save_interview_transcript",
          "submit_interview_recording", "select_interview_quote", "upload_discovery_photo",
          "delete_discovery_photo", "submit_discovery_description", "save_discovery_card"}) {
        // One body serves all the names. It carries an id, a transcript and a quote because some
        // of the actions refuse a request without them with 400, which could hide the 500 wanted
        // here.
        auto r = f.act(1, name, Json{{"interviewId", "x"}, {"transcript", "t"}, {"quote", "q"}});
        EXPECT_EQ(r.status, 500) << name << ": " << r.body;
        EXPECT_EQ(json_body(r), error_json(kWorkshopShapeError)) << name;
    }
    EXPECT_EQ(f.file_bytes(f.id), before);
}

// ---- quotes and the discovery card

TEST_F(InterviewActions, QuotesWithoutAModelAreTheFirstSentences) {
    refused("submit_interview_recording", Json{{"transcript", "  "}}, at::kEmptyRecording);
    // A quote chosen earlier must survive a new recording, which renews the list of options only.
    f.edit([](Json& d) { d["steps"][1]["fields"][kQuote] = "chosen before"; });
    Json step = ok(
        "submit_interview_recording",
        Json{{"transcript", " one sentence. two sentence! three sentence? four sentence; five sentence "}});
    // The text is split at "!", "?" and ";" but not at an ASCII full stop, so five sentences give
    // four quotes, the first holding two of them.
    EXPECT_EQ(step["interviewQuotes"], Json::array({"one sentence. two sentence", "three sentence",
                                                    "four sentence", "five sentence"}));
    EXPECT_EQ(step["interviewTranscript"],
              "one sentence. two sentence! three sentence? four sentence; five sentence");
    EXPECT_EQ(step["fields"][kQuote], "chosen before");
    EXPECT_EQ(step["interviews"][0]["quoteOptions"], step["interviewQuotes"]);
    EXPECT_EQ(step["interviews"][0]["selectedQuote"], "chosen before");
    // Neither the request nor the step names anyone, so the note uses the general wording.
    EXPECT_EQ(step["notes"].back()["value"],
              fill_template(at::kRecordingNoteValue, {at::kCurrentInterviewee}));
    EXPECT_EQ(step["notes"].back()["reply"], fill_template(at::kRecordingNoteReply, {"4"}));
    EXPECT_EQ(step["notes"].back()["aiPowered"], false);
}

TEST_F(InterviewActions, QuotesFromTheEngine) {
    StubHttpServer engine;
    use_engine(engine);
    f.edit([](Json& d) {
        d["steps"][0]["chosen"] = "topic";
        // With no name in the request, this field supplies the name for the prompt and the note.
        d["steps"][1]["fields"][kInterviewee] = "field name";
    });
    // The model's list, the quotes expected in the step, and whether the note credits the model.
    struct Case {
        Json quotes;
        Json stored;
        bool ai;
    };
    // At most five quotes are kept, so seven become five. Blank entries and numbers are dropped
    // and the rest trimmed. If nothing usable is left, or the answer is no list, the transcript is
    // split as without a model; this one has no mark to split at and stays whole.
    const std::vector<Case> cases = {
        {Json::array({"1", "2", "3", "4", "5", "6", "7"}), Json::array({"1", "2", "3", "4", "5"}), true},
        {Json::array({"", "  ", " ok ", 3}), Json::array({"ok"}), true},
        {Json::array({"", " "}), Json::array({"whole transcript"}), false},
        {Json("not a list"), Json::array({"whole transcript"}), false},
    };
    for (const auto& c : cases) {
        // Sets a new answer for every pass before the request is sent.
        engine.on("POST", "/api/chat", json_answer(Json{{"quotes", c.quotes}}));
        Json step = ok("submit_interview_recording", Json{{"transcript", "whole transcript"}});
        EXPECT_EQ(step["interviewQuotes"], c.stored) << dump_json(c.quotes);
        EXPECT_EQ(step["notes"].back()["aiPowered"], c.ai) << dump_json(c.quotes);
        EXPECT_EQ(step["notes"].back()["value"], fill_template(at::kRecordingNoteValue, {"field name"}));
    }
    const auto calls = engine_calls(engine);
    // The model is asked in every case, also in those that end with the fallback.
    ASSERT_EQ(calls.size(), cases.size());
    EXPECT_EQ(calls[0].system, facilitator_prompt());
    EXPECT_EQ(calls[0].user, fill_template(at::kQuotePrompt, {"topic", "field name", "whole transcript"}));
    // The setting is a float widened to double, so the expected value is widened from 0.2f in the
    // same way.
    EXPECT_DOUBLE_EQ(calls[0].options["temperature"].get<double>(), static_cast<double>(0.2f));
    EXPECT_EQ(calls[0].options["num_predict"], 500);
    EXPECT_EQ(calls[0].format,
              Json::parse(R"({"type":"object","required":["quotes"],"additionalProperties":false,
                                               "properties":{"quotes":{"type":"array","items":{"type":"string"}}}})"));
    // A given name wins and goes into the record.
    Json step = ok("submit_interview_recording", Json{{"transcript", "t"}, {"interviewee", " Li "}});
    // The engine still gives the answer that is no list, so the name is handled alike whether or
    // not the model's quotes are used.
    EXPECT_EQ(step["notes"].back()["value"], fill_template(at::kRecordingNoteValue, {"Li"}));
    EXPECT_EQ(step["interviews"][0]["interviewee"], "Li");
}

TEST_F(InterviewActions, TheHintAnswersWithoutSaving) {
    refused("suggest_quote_hint", Json::object(), at::kHintNeedsTranscript);
    StubHttpServer engine;
    use_engine(engine);
    // An opening and a closing quotation mark, which must be stripped from around the model's
    // quote.
    const std::string open = s(at::kQuoteMarks[4]);
    const std::string close = s(at::kQuoteMarks[5]);
    // The JSON object stands between other words, and its texts carry spaces and quotation marks,
    // so it has to be found in the answer and cleaned.
    engine.on("POST", "/api/chat",
              chat_answer("Here you go: {\"quote\":\" " + open + "it hurts" + close +
                          " \",\"reason\":\" why \"} thanks"));
    f.edit([](Json& d) { d["steps"][1]["interviewTranscript"] = "  stored transcript  "; });
    const std::string before = f.file_bytes(f.id);
    // The blank transcript of the request gives way to the stored one, which reaches the prompt
    // trimmed.
    auto r = f.act(1, "suggest_quote_hint", Json{{"transcript", " "}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json_body(r),
              (Json{{"ok", true}, {"quote", "it hurts"}, {"reason", "why"}, {"aiPowered", true}}));
    // The hint is a suggestion in the reply; nothing of it goes into the step until a quote is
    // selected.
    EXPECT_EQ(f.file_bytes(f.id), before);
    const auto calls = engine_calls(engine);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].system, at::kHintSystem);
    EXPECT_EQ(calls[0].user,
              fill_template(at::kHintPrompt, {at::kIntervieweeFallback, "", "stored transcript"}));
    // No schema is sent with this request, unlike the one for quotes, so the answer may be free
    // text.
    EXPECT_EQ(calls[0].format, Json());
    EXPECT_EQ(calls[0].options["num_predict"], 320);

    // A bare JSON answer; an empty reason gets the fixed one.
    engine.on("POST", "/api/chat", chat_answer(R"({"quote":"plain","reason":""})"));
    EXPECT_EQ(json_body(f.act(1, "suggest_quote_hint"))["reason"], at::kHintReasonDefault);
}

// A sentence must have some length to be a useful hint, so short pieces are passed over.
TEST_F(InterviewActions, TheHintFallsBackToTheFirstLongSentence) {
    const std::string long_text(100, 'x');
    struct Case {
        std::string transcript;
        std::string quote;
    };
    // In the first text "short" is skipped and the next piece is taken, full stop included. In the
    // second, "tiny" is skipped and the 100 characters are cut to 80. In the third, both pieces
    // are too short and the whole text is used.
    const std::vector<Case> cases = {
        {"short! the first long one. more?", "the first long one. more"},
        {"tiny!" + long_text, long_text.substr(0, 80)},
        {"a;b", "a;b"},
    };
    // No model: the request is still made (and fails before reaching any engine).
    for (const auto& c : cases) {
        auto r = f.act(1, "suggest_quote_hint", Json{{"transcript", c.transcript}});
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(
            json_body(r),
            (Json{
                {"ok", true}, {"quote", c.quote}, {"reason", at::kHintReasonDefault}, {"aiPowered", false}}))
            << c.transcript;
    }
    StubHttpServer engine;
    use_engine(engine);
    // An answer without a JSON object is treated like no answer: the reply is still 200 and does
    // not claim the model.
    engine.on("POST", "/api/chat", chat_answer("no json here"));
    EXPECT_EQ(json_body(f.act(1, "suggest_quote_hint", Json{{"transcript", "a;b"}}))["aiPowered"], false);
}

TEST_F(InterviewActions, TheCardAndWhetherTheStepCanBeConfirmed) {
    refused("select_interview_quote", Json{{"quote", " "}}, at::kSelectQuoteEmpty);
    Json step = ok("select_interview_quote", Json{{"quote", " it hurts "}});
    EXPECT_EQ(step["fields"][kQuote], "it hurts");
    EXPECT_EQ(step["interviews"][0]["selectedQuote"], "it hurts");
    // A quote alone is not enough for the step to be confirmed.
    EXPECT_EQ(step["canConfirm"], false);
    EXPECT_EQ(step["notes"].back()["value"], fill_template(at::kSelectQuoteNoteValue, {"it hurts"}));

    // The behaviour alone makes the stored record complete.
    step = ok("submit_discovery_description", Json{{"behavior", " waits "}, {"scene", " "}});
    EXPECT_EQ(step["fields"][kBehaviour], "waits");
    // A blank scene is ignored and does not create an empty field.
    EXPECT_FALSE(step["fields"].contains(kSituation));
    EXPECT_EQ(step["canConfirm"], true);
    EXPECT_EQ(step["notes"].back()["value"], at::kDescriptionNoteValue);
    // Changing the quote works out canConfirm again, and the behaviour stored before keeps it
    // true.
    step = ok("select_interview_quote", Json{{"quote", "another"}});
    EXPECT_EQ(step["canConfirm"], true);

    step = ok("submit_discovery_description", Json{{"scene", "at night"}, {"interviewee", "Wu"}});
    EXPECT_EQ(step["fields"][kSituation], "at night");
    // The request names only the scene, so the behaviour from the earlier request stays.
    EXPECT_EQ(step["fields"][kBehaviour], "waits");
    EXPECT_EQ(step["interviews"][0]["interviewee"], "Wu");
    // An empty scene does not clear the stored one.
    step = ok("submit_discovery_description", Json{{"scene", ""}});
    EXPECT_EQ(step["fields"][kSituation], "at night");
}

TEST_F(InterviewActions, PhotosOfTheCard) {
    Json step = ok("upload_discovery_photo", Json{{"dataUrl", " data:image/png;base64,AA "}});
    // The picture is stored as sent, with its spaces, unlike the texts of the card.
    EXPECT_EQ(step["discoveryPhoto"], " data:image/png;base64,AA ");
    EXPECT_EQ(step["interviews"][0]["photoDataUrl"], " data:image/png;base64,AA ");
    // An upload without a picture is accepted and clears the stored one.
    step = ok("upload_discovery_photo");
    EXPECT_EQ(step["discoveryPhoto"], "");
    // Puts a picture back, so that the deletion has something to remove.
    ok("upload_discovery_photo", Json{{"dataUrl", "x"}});
    step = ok("delete_discovery_photo");
    EXPECT_EQ(step["discoveryPhoto"], "");
    EXPECT_EQ(step["interviews"][0]["photoDataUrl"], "");
}

TEST_F(InterviewActions, SavingTheWholeCard) {
    refused("save_discovery_card", Json{{"quote", " "}, {"observation", " "}}, at::kCardIncomplete);
    three_interviews();
    // Together with the next edit this leaves the third record with neither context nor behaviour,
    // so it does not count as complete.
    f.edit([](Json& d) { d["steps"][1]["interviews"][2]["context"] = ""; });
    f.edit([](Json& d) { d["steps"][1]["interviews"][2]["behavior"] = ""; });
    // The save covers the whole card in one request and changes the active interview, here
    // "int-a".
    Json step = ok("save_discovery_card", Json{{"quote", "q"},
                                               {"observation", " seen "},
                                               {"context", "ignored"},
                                               {"interviewee", "Zhou"},
                                               {"transcript", " t "},
                                               {"photoDataUrl", " p "}});
    EXPECT_EQ(step["fields"][kQuote], "q");
    // The trimmed observation fills both the behaviour and the situation; the "context" beside it
    // is not used.
    EXPECT_EQ(step["fields"][kBehaviour], "seen");
    EXPECT_EQ(step["fields"][kSituation], "seen");
    EXPECT_EQ(step["interviewTranscript"], "t");
    // Trimmed here, although the upload action stores the picture as sent.
    EXPECT_EQ(step["discoveryPhoto"], "p");
    EXPECT_EQ(step["interviews"][0]["interviewee"], "Zhou");
    EXPECT_EQ(step["canConfirm"], true);
    EXPECT_EQ(step["notes"].back()["value"], fill_template(at::kCardNoteValue, {"Zhou"}));
    // The reply counts the complete interviews: "int-a" and "int-b" have their texts and "int-c"
    // does not, which gives 2.
    EXPECT_EQ(step["notes"].back()["reply"], fill_template(at::kCardNoteReply, {"Zhou", "2"}));

    // Without "observation" the "context" is read; a missing name is the current interviewee.
    step = ok("save_discovery_card", Json{{"context", "ctx"}});
    EXPECT_EQ(step["fields"][kSituation], "ctx");
    // A request without a quote keeps the one stored before.
    EXPECT_EQ(step["fields"][kQuote], "q");
    // The name in the note is not taken from the record, which holds "Zhou" since the first save.
    EXPECT_EQ(step["notes"].back()["value"], fill_template(at::kCardNoteValue, {at::kCurrentInterviewee}));
    // An "observation" key that is no text reads as empty, and the "context" is not looked at.
    refused("save_discovery_card", Json{{"observation", 5}, {"context", "ctx"}}, at::kCardIncomplete);
}

} // namespace
} // namespace zarn
