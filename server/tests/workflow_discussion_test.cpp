// The builders the step actions and the photo jobs call, against a stand-in engine: the SCAMPER
// question, the storyboard panels, a discussion applied to a step's fields, and the summary of a
// discussion round (exact prompts and options, how answers are taken, the built-in results).
#include <gtest/gtest.h>

#include "support/engine_calls.hpp"
#include "support/run_async.hpp"
#include "support/sample_text.hpp"
#include "util/text.hpp"
#include "workflow/discussion.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/ideation_builders.hpp"
#include "workflow/step_model.hpp"

namespace zarn {
namespace {

namespace gt = guidance_text;
using test::chat_answer;
using test::cjk;
using test::engine_calls;
using test::json_answer;
using test::run_async;
using test::s;
using test::said;
using testkit::StubHttpServer;
using testkit::StubReply;

// A row's question drives two checks: an empty one expects the label's fallback text and
// ai_powered false, a filled one expects the model's trimmed text and true. The asked flag is
// separate, because a blank answer and a status 500 end in the fallback although the engine was
// called, while an empty seed or a blank model name ends there without any request.
TEST(ScamperQuestion, AsksOnceOrFallsBackToTheHint) {
    // The fallback below is filled with hint 3, so this label has to stay at index 3 as well;
    // label and hint are paired by position in the two tables.
    const std::string m = s(gt::kScamperLabels[3]);
    struct Case {
        std::string seed, label, model;
        StubReply reply;
        std::string question; // empty: the label's fallback
        bool asked;
    };
    const std::vector<Case> cases = {
        {"idea", m, "qwen", chat_answer("  Why? "), "Why?", true},
        {" ", m, "qwen", chat_answer("Q"), "Q", true}, // the seed is not trimmed for the test
        {"", m, "qwen", chat_answer("Q"), "", false},
        {"idea", m, " \t", chat_answer("Q"), "", false},
        {"idea", m, "qwen", chat_answer(""), "", true},
        {"idea", m, "qwen", StubReply::json(R"({"error":"x"})", 500), "", true},
    };
    for (const Case& c : cases) {
        // A new stub for each row keeps the request count to that row alone, so "asked" can be
        // checked as exactly 0 or 1.
        StubHttpServer engine;
        engine.on("POST", "/api/chat", c.reply);
        auto q = run_async(generate_scamper_question(c.seed, c.label, "hmw", c.model, engine.port()));
        const std::string fallback = fill_template(gt::kScamperFallback, {m, gt::kScamperHints[3]});
        EXPECT_EQ(q.question, c.question.empty() ? fallback : c.question) << c.seed << c.model;
        EXPECT_EQ(q.ai_powered, !c.question.empty());
        EXPECT_EQ(engine_calls(engine).size(), c.asked ? 1u : 0u);
    }
}

// Two known labels must bring their own hint into the prompt, and a label that matches none must
// bring the default hint while still being quoted as given. The hmw argument is empty here, which
// leaves the first slot of the prompt empty instead of dropping it.
TEST(ScamperQuestion, PromptCarriesTheHintOfTheLabel) {
    StubHttpServer engine;
    engine.on("POST", "/api/chat", chat_answer("Q"));
    // This label has the middle dot directly between its two letters, with nothing around it, and
    // is expected to get the default hint, not one from the table.
    const std::string tight = fill_template("S{}x", {gt::kMiddleDot});
    for (const auto& [label, hint] : std::vector<std::pair<std::string, std::string_view>>{
             {s(gt::kScamperLabels[3]), gt::kScamperHints[3]},
             {s(gt::kScamperLabels[6]), gt::kScamperHints[6]},
             {tight, gt::kScamperDefaultHint},
         })
        run_async(generate_scamper_question("seed", label, "", "m", engine.port()));
    // The three questions ran one after the other, so the recorded calls stand in the order of the
    // loop and can be checked by index.
    auto calls = engine_calls(engine);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].user,
              fill_template(gt::kScamperPrompt, {"", "seed", gt::kScamperLabels[3], gt::kScamperHints[3]}));
    EXPECT_EQ(calls[1].user,
              fill_template(gt::kScamperPrompt, {"", "seed", gt::kScamperLabels[6], gt::kScamperHints[6]}));
    EXPECT_EQ(calls[2].user, fill_template(gt::kScamperPrompt, {"", "seed", tight, gt::kScamperDefaultHint}));
    EXPECT_EQ(calls[0].system, facilitator_prompt());
    // The option is compared with a float widened to double. For 0.5 this makes no difference,
    // since that value is exact in both types, but the other temperatures in this file need it.
    EXPECT_EQ(calls[0].options["temperature"], static_cast<double>(0.5f));
    EXPECT_EQ(calls[0].options["num_predict"], 160);
    EXPECT_TRUE(calls[0].format.is_null());
    EXPECT_EQ(scamper_hint(gt::kDefaultScamperMethod), gt::kScamperHints[0]);
}

// Titles count up from "t0", so panels(9) equals the first nine entries of panels(12). That lets
// the test below prove that a longer answer is cut at the end and not replaced or reordered.
Json panels(std::size_t count) {
    Json list = Json::array();
    for (std::size_t k = 0; k < count; ++k)
        list.push_back(Json{{"title", fill_template("t{}", {std::to_string(k)})}, {"desc", "d"}});
    return list;
}

// Description and title with the same index belong to one panel, and nine of them make the full
// built-in board that is expected whenever the model's answer cannot be used.
Json built_in_panels() {
    Json list = Json::array();
    for (std::size_t k = 0; k < 9; ++k)
        list.push_back(Json{{"desc", gt::kPanelDescs[k]}, {"title", gt::kPanelTitles[k]}});
    return list;
}

// What decides is the number of panels: 12 are cut to 9, 8 are too few and bring the whole
// built-in set, with no mixing of the two. An object without "panels", a bare array of nine panels
// and a text that is no JSON count as no answer, yet each of them has cost one request.
TEST(StoryboardPanels, ModelPanelsOrTheBuiltInArc) {
    Json odd = panels(9);
    // One entry that is no object must come through unchanged, which shows that the entries
    // themselves are not checked, only how many there are.
    odd[4] = "a plain string";
    struct Case {
        std::string model;
        StubReply reply;
        Json expected; // null: the built-in panels
        std::size_t calls;
    };
    const std::vector<Case> cases = {
        {" ", json_answer({{"panels", panels(9)}}), nullptr, 0},
        {"m", json_answer({{"panels", panels(12)}}), panels(9), 1},
        {"m", json_answer({{"panels", panels(8)}}), nullptr, 1},
        {"m", json_answer({{"panels", odd}}), odd, 1},
        {"m", json_answer(Json::object()), nullptr, 1},
        {"m", json_answer(panels(9)), nullptr, 1},
        {"m", chat_answer("no json"), nullptr, 1},
    };
    for (const Case& c : cases) {
        StubHttpServer engine;
        engine.on("POST", "/api/chat", c.reply);
        const Json doc = {{"steps", Json::array()}};
        auto r = run_async(generate_storyboard_panels(EngineSettings{c.model, engine.port()}, doc));
        // A null expectation stands for the built-in panels, and the same null makes the next line
        // expect ai_powered to be false, so a row cannot contradict itself.
        EXPECT_EQ(r.panels, c.expected.is_null() ? built_in_panels() : c.expected);
        EXPECT_EQ(r.ai_powered, !c.expected.is_null());
        EXPECT_EQ(engine_calls(engine).size(), c.calls);
    }
}

// The prompt takes four values from the document: one from step index 0, one from 3 and two from
// 4. Text goes in untrimmed, as " scene " shows, and anything missing becomes an empty slot. The
// second request uses a document without "steps" and must still go out with four empty slots.
TEST(StoryboardPanels, RequestIsExact) {
    StubHttpServer engine;
    engine.on("POST", "/api/chat", json_answer({{"panels", panels(9)}}));
    Json doc = {{"steps", Json::array({Json::object(), Json::object(), Json::object(), Json::object(),
                                       Json::object()})}};
    doc["steps"][0]["fields"] = {{s(gt::kRequiredFields0[1]), " scene "}};
    // A number is no text, so the second slot of the prompt is expected to be empty and not "5".
    doc["steps"][3]["fields"] = {{s(gt::kRequiredFields3[0]), 5}};
    doc["steps"][4]["fields"] = {{s(gt::kRequiredFields4[0]), "use"}, {s(gt::kRequiredFields4[1]), "pic"}};
    run_async(generate_storyboard_panels(EngineSettings{"m", engine.port()}, doc));
    run_async(generate_storyboard_panels(EngineSettings{"m", engine.port()}, Json::object()));
    auto calls = engine_calls(engine);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].user, fill_template(gt::kPanelsPrompt, {" scene ", "", "use", "pic"}));
    EXPECT_EQ(calls[1].user, fill_template(gt::kPanelsPrompt, {"", "", "", ""}));
    // 0.35 has no exact binary form, and the float widened to double differs from the double
    // literal 0.35. Without the cast the comparison would fail although the request is right.
    EXPECT_EQ(calls[0].options["temperature"], static_cast<double>(0.35f));
    EXPECT_EQ(calls[0].options["num_predict"], 700);
    const Json text = {{"type", "string"}};
    const Json panel = {{"type", "object"},
                        {"required", {"title", "desc"}},
                        {"additionalProperties", false},
                        {"properties", {{"title", text}, {"desc", text}}}};
    // The schema is compared as a whole, so a key added to or dropped from the request's format
    // fails here, at the outer object as well as inside a panel.
    EXPECT_EQ(calls[0].format, (Json{{"type", "object"},
                                     {"required", {"panels"}},
                                     {"additionalProperties", false},
                                     {"properties", {{"panels", {{"type", "array"}, {"items", panel}}}}}}));
}

// Indexes 0 to 5 are valid in this document, which makes 6 the first step outside it. The fields
// objects are present but empty, and the engine object names neither model nor language until a
// test sets one.
Json six_steps() {
    Json steps = Json::array();
    for (int k = 0; k < 6; ++k) steps.push_back(Json{{"fields", Json::object()}, {"notes", Json::array()}});
    return Json{{"steps", steps}, {"engine", Json::object()}};
}

// The document is changed in place, and the returned list names the fields that this call filled.
// With the default empty model the result rests on the labelled statements in the text alone, and
// the port plays no part.
std::vector<std::string> apply(Json& doc, std::uint64_t step, std::string_view text,
                               std::string_view model = "", std::uint16_t port = 1) {
    return run_async(apply_transcript_to_step(doc, step, text, model, port));
}

// A field that holds a single blank counts as filled and keeps it, so the statement for names[0]
// is ignored. A statement with only blanks gives names[1] no value. For names[2] the first
// statement wins, trimmed to "check it", and "again" finds the field taken.
TEST(TranscriptApplication, FillsOnlyEmptyFieldsFromLabelledStatements) {
    const auto names = step_required_fields(3);
    Json doc = six_steps();
    doc["steps"][3]["fields"][s(names[0])] = " ";
    const std::string text = said(names[0], "new idea") + "\n" + said(names[1], "  ") + "\n" +
                             said(names[2], " check it ") + "\n" + said(names[2], "again");
    EXPECT_EQ(apply(doc, 3, text), (std::vector<std::string>{s(names[2])}));
    EXPECT_EQ(doc["steps"][3]["fields"], (Json{{s(names[0]), " "}, {s(names[2]), "check it"}}));

    // A step past the last one and a text that counts as blank must both end before the engine is
    // asked, even though a model is named. The whole document is compared, so a stray key would
    // show.
    for (auto [step, t] :
         std::vector<std::pair<std::uint64_t, std::string>>{{6, text}, {3, " \n\xe3\x80\x80"}}) {
        Json untouched = six_steps();
        StubHttpServer engine;
        EXPECT_TRUE(apply(untouched, step, t, "m", engine.port()).empty());
        EXPECT_EQ(untouched, six_steps());
        EXPECT_TRUE(engine.requests().empty());
    }
    // A step without a fields object takes nothing and reports nothing.
    Json bare = six_steps();
    bare["steps"][3].erase("fields");
    EXPECT_TRUE(apply(bare, 3, text).empty());
}

// The stub answers the first call with one field and the second with none. The first call
// therefore takes only names[0] from the model and leaves the statement for names[1] unread; the
// second falls back to that statement and fills names[1].
TEST(TranscriptApplication, ModelExtractionComesFirst) {
    const auto names = step_required_fields(4);
    StubHttpServer engine;
    engine.on("POST", "/api/chat",
              {json_answer({{"fields", {{s(names[0]), " from model "}}}, {"reply", "r"}}),
               json_answer({{"fields", Json::object()}, {"reply", "r"}})});
    Json doc = six_steps();
    doc["engine"]["lang"] = "en";
    const std::string text = said(names[1], "local");
    EXPECT_EQ(apply(doc, 4, text, "m", engine.port()), (std::vector<std::string>{s(names[0])}));
    // Without pairs from the model the labelled statements are read.
    EXPECT_EQ(apply(doc, 4, text, "m", engine.port()), (std::vector<std::string>{s(names[1])}));
    auto calls = engine_calls(engine);
    ASSERT_EQ(calls.size(), 2u);
    // The model is sent a copy of the step's fields, still empty at the first call, with the
    // language added under "__lang". The marker may exist only in that copy, so the stored fields
    // are checked for it at the end. The stage text counts from one, so step 4 appears as "5".
    const Json copy = {{"__lang", "en"}};
    EXPECT_EQ(calls[0].user,
              fill_template(gt::kTurnPrompt, {fill_template(gt::kTranscriptStage, {"5"}), dump_json(copy),
                                              join_field_names(names), text, gt::kReplyStyleEnglish}));
    EXPECT_EQ(doc["steps"][4]["fields"], (Json{{s(names[0]), "from model"}, {s(names[1]), "local"}}));
    EXPECT_FALSE(doc["steps"][4]["fields"].contains("__lang"));
}

// One labelled line for each required field is enough to complete a step in a single call.
std::string statements(std::uint64_t step) {
    std::string text;
    for (std::string_view name : step_required_fields(step)) text += said(name, "v") + "\n";
    return text;
}

TEST(TranscriptApplication, CompletedFirstStepsPrepareTheirNextMoment) {
    Json doc = six_steps();
    EXPECT_EQ(apply(doc, 0, statements(0)).size(), 3u);
    const Json candidates = doc["steps"][0]["candidates"];
    ASSERT_EQ(candidates.size(), 3u) << "built-in topics without a model";
    // The fields are emptied so that the second call fills and completes the step again. Otherwise
    // nothing would be filled, and the test would not show that candidates already present are
    // what stops new ones from being written.
    doc["steps"][0]["candidates"] = Json::array({"kept"});
    doc["steps"][0]["fields"] = Json::object();
    apply(doc, 0, statements(0));
    EXPECT_EQ(doc["steps"][0]["candidates"], Json::array({"kept"}));

    // A guide is prepared only when the first step holds a chosen topic that is non-empty text and
    // step 02, at index 1, is neither ready nor has a draft. A draft that is null counts as none.
    struct Case {
        std::string what;
        Json step02; // members set on step 02
        Json chosen; // /steps/0/chosen
        bool guide;
    };
    const std::vector<Case> cases = {
        {"chosen topic", Json::object(), "topic", true},
        {"draft null", {{"guideDraft", nullptr}}, "topic", true},
        {"ready", {{"ready", true}}, "topic", false},
        {"draft", {{"guideDraft", Json::object()}}, "topic", false},
        {"no topic", Json::object(), "", false},
        {"topic not text", Json::object(), 3, false},
    };
    for (const Case& c : cases) {
        Json d = six_steps();
        d["steps"][0]["chosen"] = c.chosen;
        for (const auto& [k, v] : c.step02.items()) d["steps"][1][k] = v;
        EXPECT_EQ(apply(d, 1, statements(1)).size(), 2u) << c.what;
        const Json& step02 = d["steps"][1];
        EXPECT_EQ(step02.contains("guideVersion"), c.guide) << c.what;
        // The members are read only where a guide is expected, because step02 is a const reference
        // and reading an absent key through it is not allowed.
        if (c.guide) {
            EXPECT_EQ(step02["guideVersion"], 1);
            EXPECT_TRUE(step02["guideDraft"].is_object());
        }
    }
}

// ---- round summaries

struct Summary {
    RoundSummary summary;
    std::vector<test::EngineCall> calls;
};

// Runs one round against its own stub and keeps the requests beside the result, since the stub is
// gone on return. The default reply has blanks and a newline around it, so the tests also see the
// trimming.
Summary summarize(const Json& doc, std::string_view text, std::uint64_t step, std::uint64_t seconds,
                  StubReply reply = chat_answer(" summary \n"), std::string_view model = "m") {
    StubHttpServer engine;
    engine.on("POST", "/api/chat", reply);
    Summary out{run_async(summarize_discussion_round(doc, text, "R1", model, step, seconds, engine.port())),
                {}};
    out.calls = engine_calls(engine);
    return out;
}

TEST(RoundSummary, PromptsOfTheBrainstormAndOfOtherSteps) {
    Json doc = six_steps();
    // The constant is a JSON pointer to the field. Cutting the known prefix leaves the bare field
    // name, so this holds only while the pointer starts with exactly that prefix.
    const std::string hmw_field = s(gt::kRoundHmwPointer).substr(std::string_view("/steps/2/fields/").size());
    doc["steps"][2]["fields"][hmw_field] = " how might we ";
    doc["steps"][3]["boardPhotos"] = Json::array({1, 2, 3});
    // Two logged activities make the coming round number 3, whereas the steps without a log below
    // get number 1.
    doc["steps"][3]["activityLogs"] = Json::array({1, 2});
    Summary brainstorm = summarize(doc, "  talk  ", 3, 300);
    ASSERT_EQ(brainstorm.calls.size(), 1u);
    EXPECT_EQ(
        brainstorm.calls[0].user,
        fill_template(gt::kBrainstormPrompt, {"3", "R1", "5", "3", "how might we", "talk", "3", "R1", "3"}));
    EXPECT_EQ(brainstorm.calls[0].options["num_predict"], 850);
    EXPECT_EQ(brainstorm.calls[0].options["temperature"], static_cast<double>(0.35f));
    EXPECT_EQ(brainstorm.calls[0].system, facilitator_prompt());
    EXPECT_EQ(brainstorm.summary.summary, "summary");
    EXPECT_TRUE(brainstorm.summary.ai_powered);

    const std::string focus = join_field_names(step_required_fields(2));
    // Seconds are divided by 60 and rounded down, but never below one minute: 0 and 59 are raised
    // to 1, and 119 still gives 1. The call below with 120 seconds gives 2.
    for (std::uint64_t seconds : {0u, 59u, 60u, 119u}) {
        Summary other = summarize(doc, "talk", 2, seconds);
        ASSERT_EQ(other.calls.size(), 1u);
        const std::string minutes = seconds < 120 ? "1" : "2";
        EXPECT_EQ(other.calls[0].user,
                  fill_template(gt::kRoundPrompt,
                                {gt::kStepTitles[2], "1", "R1", minutes, "0", focus, "talk", focus, "0"}));
        EXPECT_EQ(other.calls[0].options["num_predict"], 560);
    }
    // Unlike the transcript functions, a summary for a step outside the document still asks the
    // model, with a substitute title and an empty focus.
    Summary outside = summarize(doc, "talk", 6, 120);
    ASSERT_EQ(outside.calls.size(), 1u);
    EXPECT_EQ(outside.calls[0].user,
              fill_template(gt::kRoundPrompt, {gt::kNoStepTitle, "1", "R1", "2", "0", "", "talk", "", "0"}));
}

// A blank transcript gives the timer text without any request. With a transcript, the fallback is
// used for a blank answer, a status 500 and a blank model name.
TEST(RoundSummary, BuiltInSummaries) {
    Json doc = six_steps();
    doc["steps"][1]["boardPhotos"] = Json::array({1, 2, 3});
    const std::string none = s(gt::kPhotoLineNone);
    const std::string three = fill_template(gt::kPhotoLineSome, {"3"});
    const std::string focus0 = join_field_names(step_required_fields(0));

    Summary timer = summarize(doc, " \n ", 0, 60);
    EXPECT_TRUE(timer.calls.empty()) << "even with a model";
    EXPECT_EQ(timer.summary.summary, fill_template(gt::kRoundTimerSummary, {"R1", none}));
    EXPECT_FALSE(timer.summary.ai_powered);

    struct Case {
        std::string text;
        std::uint64_t step;
        StubReply reply;
        std::string model;
        std::string expected;
    };
    // The excerpt ends at 180 characters: 180 stay whole without an ellipsis, 181 are cut and get
    // one. The leading blank of the second text is trimmed before counting, or it would take up
    // one of the 180 places. Step 1 has three photos and so gets the counted photo line, and step
    // 6 has an empty focus.
    const std::vector<Case> cases = {
        {cjk(180), 0, chat_answer(" "), "m",
         fill_template(gt::kRoundFallback, {"R1", cjk(180), "", focus0, none})},
        {fill_template(" {}", {cjk(181)}), 1, StubReply::json(R"({"error":"x"})", 500), "m",
         fill_template(gt::kRoundFallback,
                       {"R1", cjk(180), gt::kEllipsis, join_field_names(step_required_fields(1)), three})},
        {"t", 6, chat_answer("x"), " ", fill_template(gt::kRoundFallback, {"R1", "t", "", "", none})},
    };
    for (const Case& c : cases) {
        Summary r = summarize(doc, c.text, c.step, 60, c.reply, c.model);
        EXPECT_EQ(r.summary.summary, c.expected) << c.step;
        EXPECT_FALSE(r.summary.ai_powered);
    }
}

} // namespace
} // namespace zarn
