// The facilitator's schema-shaped reply and the builders of topic candidates, interview guides,
// HMW rewrites and feedback grids, against a stand-in engine: the exact prompts, schemas and
// options sent, how answers are read, and the built-in results.
#include <gtest/gtest.h>

#include <span>

#include "support/engine_calls.hpp"
#include "support/run_async.hpp"
#include "support/sample_text.hpp"
#include "util/text.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_builders.hpp"
#include "workflow/guidance_texts.hpp"

namespace zarn {
namespace {

namespace gt = guidance_text;
using test::engine_calls;
using test::json_answer;
using test::run_async;
using test::s;
using testkit::StubHttpServer;
using testkit::StubReply;

// The temperatures begin as floats, so the JSON number sent is the float's value seen as a double.
// 0.2f widens to about 0.200000003, and a comparison with the double literal 0.2 would fail.
double widened(float f) {
    return static_cast<double>(f);
}

// Lets a test write an expected value as JSON text and compare it by structure, so line breaks
// inside the literal don't matter. The text must be valid JSON, because value() is taken without a
// check.
Json parsed(std::string_view text) {
    return parse_json(text).value();
}

// The UTF-8 bytes of U+3000, the ideographic space. Tests put it around or in place of text to
// show that trimming and blank checks cover it as well as ASCII spaces.
const std::string kSpace3000 = "\xe3\x80\x80";

// compose_step_reply with the names of step 0 and the given fields copy.
std::optional<StepReply> compose(StubHttpServer& engine, const Json& fields_copy,
                                 std::string_view model = "m",
                                 std::span<const std::string_view> names = step_required_fields(0)) {
    // This local outlives the run_async call, which hands back the finished result, so a view of
    // the title held during the run stays valid.
    const std::string title(step_title(0));
    return run_async(compose_step_reply("said", title, names, model, fields_copy, engine.port()));
}

// The expected request is built from the same guidance texts the builder uses. A reworded prompt
// still passes, while a changed slot order, schema, option or model name fails.
TEST(ComposeStepReply, RequestIsExact) {
    StubHttpServer engine;
    engine.on("POST", "/api/chat", json_answer(Json{{"fields", Json::object()}, {"reply", "ok"}}));
    const auto names = step_required_fields(0);
    // In the sorted dump "__lang" comes before "a", because '_' is 0x5F and 'a' is 0x61; the
    // substring check below relies on that. The number shows that fields which aren't strings
    // reach the prompt too.
    Json fields = {{s(names[1]), "x y"}, {"a", 1}, {"__lang", "zh"}};
    // The spaces around the model name must reach the engine unchanged. A name is refused for
    // being blank, not for being padded.
    ASSERT_TRUE(compose(engine, fields, " qwen "));

    auto calls = engine_calls(engine);
    ASSERT_EQ(calls.size(), 1u);
    const auto& call = calls[0];
    EXPECT_EQ(call.model, " qwen ");
    EXPECT_EQ(call.system, gt::kFacilitatorPrompt);
    const std::string joined =
        s(names[0]) + s(gt::kNameJoiner) + s(names[1]) + s(gt::kNameJoiner) + s(names[2]);
    // The slots are, in order, the step title, the fields as JSON, the joined field names, the
    // user's message and the reply style. The same names are joined here and listed in the schema,
    // so the model is asked for the keys that are read back.
    EXPECT_EQ(call.user, fill_template(gt::kTurnPrompt, {gt::kStepTitles[0], dump_json(fields), joined,
                                                         "said", gt::kReplyStyleChinese}));
    EXPECT_NE(call.user.find(R"("__lang":"zh","a":1)"), std::string::npos) << "compact, sorted, unescaped";
    EXPECT_EQ(call.options["temperature"], widened(0.2f));
    EXPECT_EQ(call.options["num_predict"], 480);
    // Key order inside the objects doesn't matter to this comparison, but "required" is an array,
    // so the names must stand in the order of step_required_fields.
    Json schema = {{"type", "object"},
                   {"properties",
                    {{"fields",
                      {{"type", "object"},
                       {"properties",
                        {{s(names[0]), {{"type", "string"}}},
                         {s(names[1]), {{"type", "string"}}},
                         {s(names[2]), {{"type", "string"}}}}},
                       {"required", Json::array({s(names[0]), s(names[1]), s(names[2])})},
                       {"additionalProperties", false}}},
                     {"reply", {{"type", "string"}}}}},
                   {"required", Json::array({"fields", "reply"})},
                   {"additionalProperties", false}};
    EXPECT_EQ(call.format, schema);
}

// Of the four values tried, just the exact string "en" under "__lang" gives English. "EN", "en-US"
// and a fields value that is itself the string "en" rather than an object all fall back to
// Chinese.
TEST(ComposeStepReply, LanguageFollowsTheLangMarkerExactly) {
    StubHttpServer engine;
    // One registered answer serves all four requests. An empty object is enough for a StepReply,
    // so the language can be checked from the requests alone.
    engine.on("POST", "/api/chat", json_answer(Json::object()));
    ASSERT_TRUE(compose(engine, Json{{"__lang", "en"}}));
    ASSERT_TRUE(compose(engine, Json{{"__lang", "EN"}}));
    ASSERT_TRUE(compose(engine, Json{{"__lang", "en-US"}}));
    ASSERT_TRUE(compose(engine, Json("en")));
    auto calls = engine_calls(engine);
    ASSERT_EQ(calls.size(), 4u);
    const auto names = step_required_fields(0);
    const std::string joined =
        s(names[0]) + s(gt::kNameJoiner) + s(names[1]) + s(gt::kNameJoiner) + s(names[2]);
    EXPECT_EQ(calls[0].system, s(gt::kFacilitatorPrompt) + s(gt::kEnglishSuffix));
    // The template stays Chinese; only the reply style changes.
    EXPECT_EQ(calls[0].user, fill_template(gt::kTurnPrompt, {gt::kStepTitles[0], R"({"__lang":"en"})", joined,
                                                             "said", gt::kReplyStyleEnglish}));
    for (int k = 1; k < 4; ++k) {
        EXPECT_EQ(calls[k].system, gt::kFacilitatorPrompt) << k;
        EXPECT_NE(calls[k].user.find(gt::kReplyStyleChinese), std::string::npos) << k;
    }
}

// Pairs follow the order of the names passed in, not the order in the answer. Values are trimmed,
// and a value that isn't a string, is a placeholder or stands under an unknown key is dropped
// without spoiling the rest.
TEST(ComposeStepReply, ReadsPairsInNameOrderAndDropsPlaceholders) {
    const auto names = step_required_fields(0);
    StubHttpServer engine;
    // The answers are handed out in this order, one for each request, so the compose calls below
    // must keep the same order. In the first one, just names[1] survives: 5 is a number, the text
    // of names[0] is a placeholder and "other" isn't a required name.
    engine.on("POST", "/api/chat",
              {
                  json_answer(Json{{"fields",
                                    {{s(names[2]), 5},
                                     {s(names[1]), kSpace3000 + " canteen "},
                                     {s(names[0]), s(gt::kReplyPlaceholders[0])},
                                     {"other", "x"}}},
                                   {"reply", "  hi  "}}),
                  json_answer(Json{{"fields", {{s(names[2]), "p"}, {s(names[0]), "u"}}}}),
                  json_answer(Json::array({1, 2})),
                  StubReply::json(R"({"message":{"content":"not json"}})"),
              });
    auto a = compose(engine, Json::object());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->pairs, (FieldPairs{{s(names[1]), "canteen"}}));
    EXPECT_EQ(a->reply, "hi");
    // This answer has no "reply" key, which reads as an empty reply and not as a failure. The same
    // leniency makes the array answer after it a StepReply without pairs.
    auto b = compose(engine, Json::object());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->pairs, (FieldPairs{{s(names[0]), "u"}, {s(names[2]), "p"}}));
    EXPECT_EQ(b->reply, "");
    auto c = compose(engine, Json::object()); // an array is still an answer
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->pairs.empty());
    EXPECT_EQ(c->reply, "");
    // An empty optional means there was no usable answer, which callers must tell apart from a
    // StepReply with nothing in it.
    EXPECT_FALSE(compose(engine, Json::object()));        // not JSON
    EXPECT_FALSE(compose(engine, Json::object(), " \t")); // blank model: no request
    // Four requests for five calls in this test: the blank model name was turned down before
    // anything was sent.
    EXPECT_EQ(engine.requests_to("/api/chat").size(), 4u);
}

// The built-in topics are the fallback in two cases: no model is named, or the model gives fewer
// than three usable candidates. The result has the same form in both, and ai_powered tells the
// caller which source was used.
TEST(TopicCandidates, BuiltInsAndModelAnswers) {
    const auto names = step_required_fields(0);
    Json fields = {{s(names[0]), "U"}, {s(names[1]), " S"}, {s(names[2]), 3}};
    // With a blank model nothing is requested, so port 1 is just a filler. The number in names[2]
    // reads as an empty string, while " S" keeps its leading space in the topics.
    auto built_in = run_async(generate_topic_candidates(fields, "", "  ", 1));
    EXPECT_FALSE(built_in.ai_powered);
    EXPECT_EQ(built_in.topics, (std::vector<std::string>{fill_template(gt::kTopicTemplate1, {"U", " S", ""}),
                                                         fill_template(gt::kTopicTemplate2, {" S", "U", ""}),
                                                         fill_template(gt::kTopicTemplate3, {"", "U"})}));

    StubHttpServer engine;
    // From the first answer the blank, null and number entries are dropped and the others trimmed,
    // which leaves a, b, c, d; the list is then cut to the first three. The second answer has two
    // entries, one short of the minimum.
    engine.on("POST", "/api/chat",
              {json_answer(Json{{"candidates", {" a ", kSpace3000, nullptr, 1, "b", "c", "d"}}}),
               json_answer(Json{{"candidates", {"a", "b"}}})});
    auto model = run_async(generate_topic_candidates(fields, kSpace3000 + "ctx ", "m", engine.port()));
    EXPECT_TRUE(model.ai_powered);
    EXPECT_EQ(model.topics, (std::vector<std::string>{"a", "b", "c"}));
    auto short_list = run_async(generate_topic_candidates(fields, " \n", "m", engine.port()));
    EXPECT_FALSE(short_list.ai_powered);
    EXPECT_EQ(short_list.topics, built_in.topics);

    auto calls = engine_calls(engine);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].system, gt::kFacilitatorPrompt);
    // The extra text is trimmed first and wrapped in its own template when something is left:
    // U+3000 + "ctx " becomes "ctx". The second call's blank extra leaves the slot empty, without
    // the wrapper.
    EXPECT_EQ(calls[0].user,
              fill_template(gt::kTopicPrompt, {"U", " S", "", fill_template(gt::kTopicExtra, {"ctx"})}));
    EXPECT_EQ(calls[1].user, fill_template(gt::kTopicPrompt, {"U", " S", "", ""}));
    EXPECT_EQ(calls[0].options["temperature"], widened(0.5f));
    EXPECT_EQ(calls[0].options["num_predict"], 450);
    EXPECT_EQ(calls[0].format, parsed(R"({"additionalProperties":false,"properties":{"candidates":
        {"items":{"type":"string"},"type":"array"}},"required":["candidates"],"type":"object"})"));
}

// The three texts are judged together. Letters must outnumber twice the ideographs, so 20 letters
// against 10 ideographs stay Chinese and 21 turn English. There is also a minimum number of
// letters: 11 aren't enough even with no ideograph present.
TEST(InterviewGuide, LanguageChoice) {
    struct Case {
        std::string topic, interviewee, goal;
        bool english;
    };
    const std::string ideograph = "\xe4\xb8\x80"; // U+4E00
    std::string ten;
    for (int k = 0; k < 10; ++k) ten += ideograph;
    const std::vector<Case> cases = {
        {"campus food", "students", "", true},    // 19 letters
        {"ab cd", "ef", "gh ij k", false},        // 11 letters, no ideograph
        {"abcdefghij", "klmnopqrst", ten, false}, // 20 letters, 10 ideographs
        {"abcdefghij", "klmnopqrstu", ten, true}, // 21 letters
        {"", "", "", false},
    };
    StubHttpServer engine;
    engine.on("POST", "/api/chat", json_answer(Json::object()));
    for (const Case& c : cases) {
        // Clears the requests of the previous case, so that calls[0] belongs to this one and the
        // count of one holds. The registered answer stays in place, as the later cases still get a
        // reply.
        engine.clear_log();
        auto guide =
            run_async(generate_interview_guide(c.topic, c.interviewee, c.goal, "", "m", engine.port()));
        // The empty object holds no questions, so the built-in guide is returned. The chosen
        // language is therefore read from the request and not from the guide.
        EXPECT_FALSE(guide.ai_powered);
        auto calls = engine_calls(engine);
        ASSERT_EQ(calls.size(), 1u);
        if (c.english) {
            EXPECT_EQ(calls[0].system, s(gt::kFacilitatorPrompt) + s(gt::kEnglishSuffix)) << c.topic;
            EXPECT_EQ(calls[0].user,
                      fill_template(gt::kGuidePromptEnglish, {c.topic, c.interviewee, c.goal, ""}));
        } else {
            EXPECT_EQ(calls[0].system, gt::kFacilitatorPrompt) << c.topic << c.goal;
            EXPECT_EQ(calls[0].user,
                      fill_template(gt::kGuidePromptChinese, {c.topic, c.interviewee, c.goal, ""}));
        }
    }
}

// A model guide needs at least two usable main and two usable follow-up questions, or the whole
// guide is replaced by the built-in one. A student's question goes first in the main column in
// either case.
TEST(InterviewGuide, BuiltInGuideAndModelAnswers) {
    const std::string main_key(gt::kGuideColumns[0]), follow_key(gt::kGuideColumns[1]);
    auto empty_topic = run_async(generate_interview_guide("", "i", "g", "", "", 1));
    EXPECT_FALSE(empty_topic.ai_powered);
    EXPECT_EQ(empty_topic.guide[main_key],
              fill_template(gt::kGuideBuiltInMain, {gt::kGuideDefaultTopic, "g"}));
    EXPECT_EQ(empty_topic.guide[follow_key], gt::kGuideBuiltInFollowUp);
    // The question isn't trimmed on its way into the guide: " Q? " keeps both spaces and is
    // followed by a line break and the built-in text.
    auto with_question = run_async(generate_interview_guide("t", "i", "g", " Q? ", "", 1));
    EXPECT_EQ(with_question.guide[main_key], " Q? \n" + fill_template(gt::kGuideBuiltInMain, {"t", "g"}));

    StubHttpServer engine;
    // The first answer fails on its follow-ups, where dropping the blank leaves one. The second
    // passes with exactly two of each once 7 is dropped. The third shows that five main questions
    // are kept, with no cut to a fixed number.
    engine.on("POST", "/api/chat",
              {json_answer(Json{{"main_questions", {"a", "b", "c"}}, {"followup_questions", {"x", " "}}}),
               json_answer(Json{{"main_questions", {" a ", 7, "b"}}, {"followup_questions", {"x", "y"}}}),
               json_answer(
                   Json{{"main_questions", {"1", "2", "3", "4", "5"}}, {"followup_questions", {"x", "y"}}})});
    auto rejected = run_async(generate_interview_guide("t", "i", "g", "", "m", engine.port()));
    EXPECT_FALSE(rejected.ai_powered);
    EXPECT_EQ(rejected.guide, run_async(generate_interview_guide("t", "i", "g", "", "", 1)).guide);
    auto two = run_async(generate_interview_guide("t", "i", "g", "", "m", engine.port()));
    EXPECT_TRUE(two.ai_powered);
    EXPECT_EQ(two.guide, (Json{{main_key, "a\nb"}, {follow_key, "x\ny"}}));
    auto five = run_async(generate_interview_guide("t", "i", "g", " Q ", "m", engine.port()));
    EXPECT_EQ(five.guide[main_key], " Q \n1\n2\n3\n4\n5");

    auto calls = engine_calls(engine);
    ASSERT_EQ(calls.size(), 3u);
    // t, i and g are far too few letters for English, so the Chinese template is used. The
    // question's line is a template of its own that fills the last slot.
    EXPECT_EQ(calls[2].user,
              fill_template(gt::kGuidePromptChinese,
                            {"t", "i", "g", fill_template(gt::kGuideQuestionLineChinese, {" Q "})}));
    EXPECT_EQ(calls[0].options["temperature"], widened(0.35f));
    EXPECT_EQ(calls[0].options["num_predict"], 600);
    EXPECT_EQ(calls[0].format["required"], Json::array({"main_questions", "followup_questions"}));
}

// The language is chosen from the draft alone, here with a lower minimum than the interview
// guide's: "How might we" has 10 letters and is English, "How mig" has 6 and isn't. With 4
// ideographs, 9 letters pass and 8, exactly twice as many, don't.
TEST(HmwRewrites, LanguageAndBuiltIns) {
    const auto f = step_required_fields(2);
    const std::string ideograph = "\xe4\xb8\x80";
    const std::string four = ideograph + ideograph + ideograph + ideograph;
    struct Case {
        std::string draft;
        bool english;
    };
    const std::vector<Case> cases = {{"", false},
                                     {"How mig", false},
                                     {"abcdefghi" + four, true},
                                     {"abcdefgh" + four, false},
                                     {"How might we", true}};
    // An empty string is kept and fills its slot as it is, whereas a missing field or a number is
    // replaced by its default text.
    Json fields = {{s(f[2]), ""}, {s(f[4]), "B"}, {s(f[5]), 1}}; // situation missing, outcome not a string
    for (const Case& c : cases) {
        auto r = run_async(rewrite_hmw(c.draft, "", fields, "", 1));
        EXPECT_FALSE(r.ai_powered);
        const std::string scene(gt::kHmwFieldDefaults[1]), outcome(gt::kHmwFieldDefaults[3]);
        // The two languages take the same values in a different slot order, so the argument lists
        // can't be shared between them.
        std::vector<std::string> expected =
            c.english
                ? std::vector<std::string>{fill_template(gt::kHmwBuiltInEnglish[0],
                                                         {"", "B", scene, outcome}),
                                           fill_template(gt::kHmwBuiltInEnglish[1], {"", outcome, scene}),
                                           fill_template(gt::kHmwBuiltInEnglish[2], {"B", ""})}
                : std::vector<std::string>{
                      fill_template(gt::kHmwBuiltInChinese[0], {"", scene, "B", outcome}),
                      fill_template(gt::kHmwBuiltInChinese[1], {scene, "", outcome}),
                      fill_template(gt::kHmwBuiltInChinese[2], {"B", "", scene, outcome})};
        EXPECT_EQ(r.rewrites, expected) << c.draft;
    }
}

// Exactly three rewrites come back whichever source is used. A longer model list is trimmed and
// cut to its first three, and a list of two is thrown away for the built-in rewrites instead of
// being topped up.
TEST(HmwRewrites, ModelAnswersAndPrompts) {
    StubHttpServer engine;
    engine.on("POST", "/api/chat",
              {json_answer(Json{{"rewrites", {"1", " 2 ", "3", "4", "5"}}}),
               json_answer(Json{{"rewrites", {"1", "2"}}})});
    Json fields = Json::object();
    auto five = run_async(rewrite_hmw("How might we help", kSpace3000 + "more", fields, "m", engine.port()));
    EXPECT_TRUE(five.ai_powered);
    EXPECT_EQ(five.rewrites, (std::vector<std::string>{"1", "2", "3"}));
    auto two = run_async(rewrite_hmw("draft", " ", fields, "m", engine.port()));
    EXPECT_FALSE(two.ai_powered);
    EXPECT_EQ(two.rewrites.size(), 3u);

    auto calls = engine_calls(engine);
    ASSERT_EQ(calls.size(), 2u);
    const auto& d = gt::kHmwFieldDefaults;
    EXPECT_EQ(calls[0].system, s(gt::kFacilitatorPrompt) + s(gt::kEnglishSuffix));
    // With no fields at all, the four defaults fill the slots in their own order. The extra text
    // is trimmed and wrapped as for the topics, but the wrapper has to match the language of the
    // draft.
    EXPECT_EQ(calls[0].user,
              fill_template(gt::kHmwPromptEnglish, {"How might we help", d[0], d[1], d[2], d[3],
                                                    fill_template(gt::kHmwExtraEnglish, {"more"})}));
    EXPECT_EQ(calls[1].system, gt::kFacilitatorPrompt);
    EXPECT_EQ(calls[1].user, fill_template(gt::kHmwPromptChinese, {"draft", d[0], d[1], d[2], d[3], ""}));
    EXPECT_EQ(calls[0].options["temperature"], widened(0.5f));
    EXPECT_EQ(calls[0].options["num_predict"], 450);
    EXPECT_EQ(calls[0].format["required"], Json::array({"rewrites"}));
}

// Builds just as much of a workshop document as the grid needs: six steps, with fields in the one
// at index 5. The five empty objects matter because the step is found by its position.
Json grid_doc(const Json& fields) {
    Json doc = {{"steps", Json::array({Json::object(), Json::object(), Json::object(), Json::object(),
                                       Json::object(), Json{{"fields", fields}}})}};
    return doc;
}

// Field 1 fills the "positive" cell and field 2 the "newIdea" cell, each with a default when
// missing. The other two cells are fixed texts, so the built-in grid has its four cells whatever
// was entered.
TEST(FeedbackGrid, BuiltInGrid) {
    const auto f = step_required_fields(5);
    EngineSettings none{"", 1};
    auto empty = run_async(synthesize_feedback_grid(none, grid_doc(Json::object())));
    EXPECT_FALSE(empty.ai_powered);
    EXPECT_EQ(empty.grid, (Json{{"positive", fill_template(gt::kGridPositive, {gt::kGridPositiveDefault})},
                                {"negative", gt::kGridNegative},
                                {"question", gt::kGridQuestion},
                                {"newIdea", gt::kGridNewIdeaDefault}}));
    auto filled =
        run_async(synthesize_feedback_grid(none, grid_doc({{s(f[1]), "liked"}, {s(f[2]), "faster"}})));
    EXPECT_EQ(filled.grid["positive"], fill_template(gt::kGridPositive, {"liked"}));
    EXPECT_EQ(filled.grid["newIdea"], fill_template(gt::kGridNewIdea, {"faster"}));
    // A "steps" value that isn't an array is treated like a document without feedback; the grid
    // builder reports no error for it.
    auto odd = run_async(synthesize_feedback_grid(none, Json{{"steps", 1}}));
    EXPECT_EQ(odd.grid, empty.grid);
}

// A model grid is accepted when it is an object whose "positive" is a string, and it is then taken
// over whole, with extra keys and without adding missing cells. Anything else gives the built-in
// grid.
TEST(FeedbackGrid, ModelAnswers) {
    const auto f = step_required_fields(5);
    StubHttpServer engine;
    engine.on("POST", "/api/chat",
              {json_answer(Json{{"positive", "p"}, {"extra", 1}}), json_answer(Json{{"positive", 3}}),
               json_answer(Json::array({"p"}))});
    EngineSettings settings{"m", engine.port()};
    // Feedback of spaces counts as feedback; the model is not asked without any.
    auto none = run_async(synthesize_feedback_grid(settings, grid_doc({{s(f[2]), "i"}})));
    EXPECT_FALSE(none.ai_powered);
    // This has to be checked before the next call, as the following turns do send requests.
    EXPECT_EQ(engine.request_count(), 0u);
    auto spaces = run_async(synthesize_feedback_grid(settings, grid_doc({{s(f[1]), "  "}})));
    EXPECT_TRUE(spaces.ai_powered);
    EXPECT_EQ(spaces.grid, (Json{{"positive", "p"}, {"extra", 1}}));
    auto number = run_async(synthesize_feedback_grid(settings, grid_doc({{s(f[1]), "  "}})));
    EXPECT_FALSE(number.ai_powered);
    EXPECT_EQ(number.grid["positive"], fill_template(gt::kGridPositive, {"  "}));
    auto list = run_async(synthesize_feedback_grid(settings, grid_doc({{s(f[1]), "fb"}})));
    EXPECT_FALSE(list.ai_powered);
    // Nothing is expected to answer on port 1, so a failed connection ends in the built-in grid
    // just as a bad answer does.
    auto unreachable =
        run_async(synthesize_feedback_grid(EngineSettings{"m", 1}, grid_doc({{s(f[1]), "fb"}})));
    EXPECT_FALSE(unreachable.ai_powered);

    auto calls = engine_calls(engine);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].user, fill_template(gt::kGridPrompt, {"  ", ""}));
    EXPECT_EQ(calls[0].system, gt::kFacilitatorPrompt);
    EXPECT_EQ(calls[0].options["temperature"], widened(0.25f));
    EXPECT_EQ(calls[0].options["num_predict"], 450);
    // The schema asks for four cells although the reader insists on "positive" alone, so an answer
    // that ignores part of the schema can still be used.
    EXPECT_EQ(calls[0].format["required"], Json::array({"positive", "negative", "question", "newIdea"}));
}

} // namespace
} // namespace zarn
