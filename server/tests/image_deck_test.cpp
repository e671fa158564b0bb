// Proposal decks: the built-in deck, the outline request and how answers are read, and the saved
// deck versions.
#include <gtest/gtest.h>

#include <regex>

#include "image/gallery_versions.hpp"
#include "image/image_texts.hpp"
#include "image/image_timings.hpp"
#include "image/proposal_deck.hpp"
#include "ports.hpp"
#include "stub_http_server.hpp"
#include "support/engine_calls.hpp"
#include "support/image_rig.hpp"
#include "support/run_async.hpp"
#include "support/scoped_env.hpp"
#include "temp_dir.hpp"
#include "testing_paths.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using test::chat_answer;
using test::expected_image_prompts;
using test::image_prompt_workshop;
using test::run_async;
using test::titles_of;
using testkit::StubHttpServer;
using testkit::StubReply;

// Checks how a proposal deck is built, asked for from a model engine, read back from the answer
// and stored as numbered versions. The built-in deck from default_proposal_deck doubles as an
// expected value, because both the outline request and the reading of its answer fill their gaps
// from it. In the request tests a stub HTTP server plays the engine or the proxy: the reply is
// registered first, the async call runs to its end, and then the recorded request and the returned
// deck are compared. The version tests use no server; they edit one JSON document and save it
// again and again, so most steps there start from the gallery the step before left.
std::string fmt_title(int i) {
    std::string title = "T";
    title += std::to_string(i);
    return title;
}

TEST(DefaultDeck, SlideCountsAndExtensionSlides) {
    const Json empty = Json::object();
    // Counts below four are raised to four, so 0, 1 and 3 give the same deck as 4.
    for (std::uint64_t count : {0u, 1u, 3u, 4u}) {
        ProposalDeck deck = default_proposal_deck(empty, count);
        ASSERT_EQ(deck.slides.size(), 4u) << count;
        EXPECT_EQ(deck.slides[3]["title"], "04 · 典型使用旅程与交互体验");
    }
    // Eight is two past the six slides with texts of their own, so 07 and 08 share one extension
    // title and differ by number.
    ProposalDeck eight = default_proposal_deck(empty, 8);
    EXPECT_EQ(titles_of(eight.slides),
              (std::vector<std::string>{"01 · 方案封面与核心愿景", "02 · 真实痛点与用户洞察",
                                        "03 · 创新方案与核心机制", "04 · 典型使用旅程与交互体验",
                                        "05 · 核心价值与预期成效", "06 · 下一步测试与迭代计划",
                                        "07 · 扩展场景与深化设计", "08 · 扩展场景与深化设计"}));
    // Twelve is the upper bound: a request for 20 is cut to it, not refused.
    EXPECT_EQ(default_proposal_deck(empty, 20).slides.size(), 12u);
    for (std::size_t i = 0; i < eight.slides.size(); ++i) {
        const Json& s = eight.slides[i];
        // The index counts from zero while the number in the title counts from one, so slide 0 is
        // titled "01 · …".
        EXPECT_EQ(s["index"], i);
        EXPECT_EQ(s["bullets"].size(), 3u);
        EXPECT_EQ(s.size(), 6u);
    }
    EXPECT_EQ(eight.slides[5]["bullets"][1], "用户测试：邀请 3–5 位目标用户进行真实任务走查与反馈收集");
    EXPECT_EQ(eight.slides[7]["layout"], "solution");
    EXPECT_EQ(eight.slides[5]["layout"], "closing");
}

TEST(DefaultDeck, FilledFromTheWorkshopWithItsDefaults) {
    // With no steps and no title in the document, each text checked below is a default.
    ProposalDeck empty = default_proposal_deck(Json::object(), 6);
    EXPECT_EQ(empty.deck_title, "创新产品方案 · 原型提案");
    EXPECT_EQ(empty.deck_subtitle, "设计思维工作坊 · 概念原型演示文稿");
    EXPECT_EQ(empty.slides[0]["bullets"][0], "核心方案：创新产品方案");
    EXPECT_EQ(empty.slides[0]["bullets"][1], "面向群体：核心用户 及同类高频场景用户");
    EXPECT_EQ(empty.slides[1]["bullets"][0], "典型用户：核心用户");
    EXPECT_EQ(empty.slides[1]["bullets"][1], "核心痛点：现有流程繁琐、信息割裂，缺乏及时可靠的协助");
    EXPECT_EQ(empty.slides[2]["bullets"][0], "HMW 聚焦：如何让关键体验更简单、更有温度？");
    EXPECT_EQ(empty.slides[2]["bullets"][1], "核心解法：软硬协同的一站式智能陪伴方案");

    const std::string idea(40, 'i');
    const std::string pain = "痛" + std::string(59, 'p'); // 60 characters, the first one of three bytes
    Json doc = Json{{"title", ""}};
    doc["steps"] = Json::array({Json{{"fields", {{"遇到的问题", pain}}}}, Json{{"fields", Json::object()}},
                                Json{{"personaDetails", {{"姓名", ""}}}, {"hmwChoice", " 如何更快？ "}},
                                Json{{"fields", {{"一句话点子", idea}}}}});
    ProposalDeck filled = default_proposal_deck(doc, 6);
    // The idea has 40 characters and the deck title stops at 28, while the bullets below carry all
    // 40.
    EXPECT_EQ(filled.deck_title, std::string(28, 'i'));
    // The chosen question is trimmed before it is used, here as the subtitle and further down in
    // the bullet of slide 03.
    EXPECT_EQ(filled.deck_subtitle, "如何更快？");
    EXPECT_EQ(filled.slides[0]["bullets"][0], "核心方案：" + idea);
    EXPECT_EQ(filled.slides[2]["bullets"][1], "核心解法：" + idea);
    // A name that is present but empty is used as it is. The default 核心用户 seen above stands in
    // when the name is missing, so empty and missing must not be merged.
    EXPECT_EQ(filled.slides[0]["bullets"][1], "面向群体： 及同类高频场景用户");
    EXPECT_EQ(filled.slides[1]["bullets"][0], "典型用户：");
    // The cut counts characters, not bytes: 48 characters are the three-byte first one plus 47
    // times 'p', which makes 50 bytes. A cut at 48 bytes would keep just 46 characters.
    EXPECT_EQ(filled.slides[1]["bullets"][1], "核心痛点：" + std::string(take_chars(pain, 48)));
    // The label 核心痛点： adds 5 characters on top of the 48, so the limit applies to the finding and
    // not to the whole bullet.
    EXPECT_EQ(char_count(filled.slides[1]["bullets"][1].get<std::string>()), 5u + 48u);
    EXPECT_EQ(filled.slides[2]["bullets"][0], "HMW 聚焦：如何更快？");

    // An empty title is a topic; an empty finding wins over the problem of step 01.
    doc["steps"][3]["fields"] = Json::object();
    doc["steps"][1]["fields"]["发现"] = "";
    ProposalDeck bare = default_proposal_deck(doc, 6);
    EXPECT_EQ(bare.deck_title, " · 原型提案");
    EXPECT_EQ(bare.slides[1]["bullets"][1], "核心痛点：");
}

TEST(OutlinePrompt, BytesOfThePromptAndTheSchema) {
    const Json doc = image_prompt_workshop();
    const Json expected = expected_image_prompts();
    // The prompts are compared as whole strings, so a changed space or line break fails here and
    // the expected text has to change together with the prompt.
    EXPECT_EQ(ppt_outline_prompt(doc, 6, "modern-deck", "  多讲讲归还  "),
              expected["outline_6_modern_extra"]);
    // A count of 2 is raised to 4 before the prompt is written, the same lower bound the deck
    // itself has, and an extra wish of blanks is passed here.
    EXPECT_EQ(ppt_outline_prompt(doc, 2, "editorial-warm", "  "), expected["outline_4_warm"]);
    // Style names are matched with their case: "Editorial-warm" is unknown and gives the same
    // prompt as an empty style. The counts 2 and 4 meet at the lower bound.
    EXPECT_EQ(ppt_outline_prompt(doc, 2, "Editorial-warm", ""), ppt_outline_prompt(doc, 4, "", ""));
    // The serialised text is compared, not the parsed value, so the order of the keys and of the
    // required lists is part of the check.
    EXPECT_EQ(
        dump_json(ppt_outline_schema()),
        R"({"additionalProperties":false,"properties":{"deckSubtitle":{"type":"string"},"deckTitle":{"type":"string"},)"
        R"("slides":{"items":{"additionalProperties":false,"properties":{"bullets":{"items":{"type":"string"},"type":"array"},)"
        R"("imagePrompt":{"type":"string"},"layout":{"type":"string"},"speakerNotes":{"type":"string"},"title":{"type":"string"}},)"
        R"("required":["title","bullets","speakerNotes","layout","imagePrompt"],"type":"object"},"type":"array"}},)"
        R"("required":["deckTitle","deckSubtitle","slides"],"type":"object"})");

    // An empty scene at step 01 is the scene; the one of step 03 is read only without it.
    Json doc2 = doc;
    doc2["steps"][0]["fields"]["具体场景"] = "";
    // The line break in the searched text matters: it proves that nothing follows the colon when
    // the scene is present but empty.
    EXPECT_NE(ppt_outline_prompt(doc2, 6, "", "").find("- 具体场景：\n"), std::string::npos);
    doc2["steps"][0]["fields"].erase("具体场景");
    EXPECT_NE(ppt_outline_prompt(doc2, 6, "", "").find("- 具体场景：不会用到\n"), std::string::npos);
}

TEST(OutlineRequest, BodySentToTheEngineAndTheDeckItAnswers) {
    StubHttpServer engine;
    // Each slide needs a different repair: the first has seven bullets and an unknown key, the
    // second has blank bullets, the third has a string where the list belongs. The titles also
    // carry three ways of leading in, "01 · ", "1. " and "·", which must all be removed before the
    // slide gets its own number.
    const std::string answer =
        R"({"deckTitle":"  雨伞站  ","deckSubtitle":"","slides":[)"
        R"({"title":"01 · 问题洞察","bullets":["a","b","c","d","e","f","g"],"speakerNotes":" 说 ","layout":"problem","imagePrompt":" 图 ","extra":1},)"
        R"({"title":"1. 问题洞察","bullets":["  ",""],"speakerNotes":"讲稿","layout":""},)"
        R"({"title":"·问题洞察","bullets":"x","layout":"grid"}]})";
    // The JSON is wrapped in a code fence, so the reader has to find the object inside other text.
    engine.on("POST", "/api/chat", chat_answer("```json\n" + answer + "\n```"));
    const Json doc = image_prompt_workshop();
    ProposalDeck deck =
        run_async(generate_ppt_outline(doc, " qwen3:8b ", engine.port(), "modern-deck", "  多讲讲归还  ", 6));

    auto requests = engine.requests_to("/api/chat");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    Json sent = parse_json(requests[0].body).value();
    const Json expected = expected_image_prompts();
    // The model name goes out with the spaces it was given; trimming it here would change the name
    // the engine sees.
    EXPECT_EQ(sent["model"], " qwen3:8b ");
    EXPECT_EQ(sent["stream"], false);
    EXPECT_EQ(sent["think"], false);
    EXPECT_EQ(sent["format"], ppt_outline_schema());
    EXPECT_EQ(sent["messages"],
              (Json::array({Json{{"content", expected["outline_system"]}, {"role", "system"}},
                            Json{{"content", expected["outline_6_modern_extra"]}, {"role", "user"}}})));
    EXPECT_EQ(dump_json(sent["options"]), R"({"num_predict":2400,"temperature":0.6})");
    // Model, stream, think, format, messages and options make six, so a further key in the body
    // fails the test.
    EXPECT_EQ(sent.size(), 6u);

    EXPECT_EQ(deck.deck_title, "雨伞站");
    // An empty subtitle in the answer is kept. One that is missing is taken from the fallback
    // deck, as the three-slide answer in the next test shows.
    EXPECT_EQ(deck.deck_subtitle, "");
    ASSERT_EQ(deck.slides.size(), 6u);
    // Five of the seven bullets stay, the notes and the image prompt lose their outer spaces, and
    // the key "extra" is dropped.
    EXPECT_EQ(deck.slides[0], (Json{{"bullets", {"a", "b", "c", "d", "e"}},
                                    {"imagePrompt", "图"},
                                    {"index", 0},
                                    {"layout", "problem"},
                                    {"speakerNotes", "说"},
                                    {"title", "01 · 问题洞察"}}));
    // Both bullets are blank and drop out, so the speaker notes take their place. The empty layout
    // was given and therefore stays empty.
    EXPECT_EQ(deck.slides[1], (Json{{"bullets", {"讲稿"}},
                                    {"imagePrompt", ""},
                                    {"index", 1},
                                    {"layout", ""},
                                    {"speakerNotes", "讲稿"},
                                    {"title", "02 · 问题洞察"}}));
    EXPECT_EQ(deck.slides[2]["title"], "03 · 问题洞察");
    // With no usable list and no notes to borrow from, the slide still gets one bullet, an empty
    // one, so the list has an element to show.
    EXPECT_EQ(deck.slides[2]["bullets"], Json::array({""}));
    EXPECT_EQ(deck.slides[2]["layout"], "grid");
    // The rest from the built-in deck, renumbered.
    ProposalDeck builtin = default_proposal_deck(doc, 6);
    // The answer held three slides for a request of six, so positions 3 to 5 equal the built-in
    // slides at the same positions, numbers 04 to 06 included.
    for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(deck.slides[i], builtin.slides[i]) << i;
}

TEST(OutlineRequest, AnswersThatFallBackOrAreCompleted) {
    const Json doc = image_prompt_workshop();
    const ProposalDeck fallback = default_proposal_deck(doc, 6);
    // Builds an answer of n slides that carry nothing but a title, under a blank deck title and
    // with no subtitle, so the other texts have to come from defaults.
    auto slides_json = [](int n) {
        Json slides = Json::array();
        for (int i = 0; i < n; ++i) slides.push_back(Json{{"title", fmt_title(i)}});
        return dump_json(Json{{"deckTitle", "   "}, {"slides", slides}});
    };
    struct Case {
        std::string content;
        bool falls_back;
    };
    // The rejected texts fail at different stages: no braces at all, a closing brace ahead of the
    // opening one, an empty slide list, slides that are no list, and a top level that is no
    // object.
    const Case cases[] = {
        {"not json at all", true},  {"} before {", true},
        {R"({"slides":[]})", true}, {R"({"slides":{}})", true},
        {R"(["slides"])", true},    {"prose first " + slides_json(3) + " and after", false},
    };
    for (const Case& c : cases) {
        ProposalDeck deck = deck_from_answer(c.content, fallback, 6);
        if (c.falls_back) {
            EXPECT_EQ(deck.deck_title, fallback.deck_title) << c.content;
            EXPECT_EQ(deck.slides, fallback.slides) << c.content;
        }
    }
    ProposalDeck three = deck_from_answer(slides_json(3), fallback, 6);
    EXPECT_EQ(three.deck_title, fallback.deck_title); // a blank title takes the built-in one
    EXPECT_EQ(three.deck_subtitle, fallback.deck_subtitle);
    EXPECT_EQ(titles_of(three.slides),
              (std::vector<std::string>{"01 · T0", "02 · T1", "03 · T2", "04 · 典型使用旅程与交互体验",
                                        "05 · 核心价值与预期成效", "06 · 下一步测试与迭代计划"}));
    // Nine slides for a request of six are cut at the end: T0 to T5 stay, and T5 becomes number
    // 06.
    ProposalDeck nine = deck_from_answer(slides_json(9), fallback, 6);
    EXPECT_EQ(nine.slides.size(), 6u);
    EXPECT_EQ(nine.slides[5]["title"], "06 · T5");

    // Odd elements and titles.
    ProposalDeck odd = deck_from_answer(R"({"slides":[7,{"title":"2024"},{"title":"  "}]})", fallback, 4);
    // The bare number 7 is not skipped. It keeps its place as slide 01 with default values, so the
    // elements after it do not move up.
    EXPECT_EQ(odd.slides[0], (Json{{"bullets", {""}},
                                   {"imagePrompt", ""},
                                   {"index", 0},
                                   {"layout", "solution"},
                                   {"speakerNotes", ""},
                                   {"title", "01 · 核心页"}}));
    // The title "2024" consists of digits and is stripped whole as if it were a slide number,
    // which leaves the new prefix with nothing behind it. The default 核心页 goes to a title that was
    // blank to begin with, as in the next slide.
    EXPECT_EQ(odd.slides[1]["title"], "02 · ");
    EXPECT_EQ(odd.slides[2]["title"], "03 · 核心页");
    // Three elements were given and four asked for, so the fourth comes from the fallback deck
    // although that one holds six.
    EXPECT_EQ(odd.slides.size(), 4u);
}

TEST(OutlineRequest, NoModelOrNoEngineGivesTheBuiltInDeck) {
    StubHttpServer engine;
    engine.on("POST", "/api/chat", StubReply::json("{}"));
    const Json doc = image_prompt_workshop();
    // A blank model name ends the call before any request is made, and the count of 13 is still
    // held to 12.
    ProposalDeck none = run_async(generate_ppt_outline(doc, "  ", engine.port(), "", "", 13));
    EXPECT_TRUE(engine.requests().empty());
    EXPECT_EQ(none.slides, default_proposal_deck(doc, 12).slides);
    // No engine is expected on a port reported as free, so this covers the failed connection, as
    // opposed to the error status below.
    ProposalDeck down = run_async(generate_ppt_outline(doc, "m", testkit::free_port(), "", "", 6));
    EXPECT_EQ(down.slides, default_proposal_deck(doc, 6).slides);
    // An error status has no message: the built-in deck.
    engine.on("POST", "/api/chat", StubReply::json(R"({"error":"model not found"})", 404));
    EXPECT_EQ(run_async(generate_ppt_outline(doc, "m", engine.port(), "", "", 6)).deck_title,
              default_proposal_deck(doc, 6).deck_title);
}

TEST(OutlineRequest, KeepsTheSystemProxy) {
    StubHttpServer proxy;
    // The empty method and prefix are there because a proxied request names the full URL as its
    // target instead of the plain path.
    proxy.on_prefix("", "", chat_answer(R"({"slides":[{"title":"经代理"}]})"));
    test::ScopedEnv env;
    env.set("http_proxy", proxy.url(""));
    // An exemption for local addresses in either spelling would send the request past the proxy,
    // straight to the port.
    env.unset("no_proxy");
    env.unset("NO_PROXY");
    const Json doc = image_prompt_workshop();
    // Nothing has to listen on port 9: the proxy answers by itself, and the port shows up again in
    // the target it recorded.
    ProposalDeck deck = run_async(generate_ppt_outline(doc, "m", 9, "", "", 4));
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].target, "http://127.0.0.1:9/api/chat");
    EXPECT_EQ(deck.slides[0]["title"], "01 · 经代理");
}

TEST(DeckVersions, AddRefreshAndNumber) {
    Json doc = Json{{"steps", Json::array({Json::object(), Json::object(), Json::object(), Json::object(),
                                           Json{{"pptSlides", Json::array()}}})}};
    const Json untouched = doc;
    // Even a forced new version changes nothing while there are no slides, so an empty deck leaves
    // no gallery behind.
    save_ppt_version(doc, true);
    EXPECT_EQ(doc, untouched);

    // The checks read through this reference, so they rely on the saves changing the element in
    // place. Adding to the steps array after this point could leave it dangling.
    Json& step = doc["steps"][4];
    step["pptSlides"] = Json::array({Json{{"title", "01 · a"}}});
    save_ppt_version(doc, false);
    ASSERT_EQ(step["pptGallery"].size(), 1u);
    // This has to be a copy: the refresh below rewrites the entry, and its id, number and time are
    // then compared with these values.
    Json first = step["pptGallery"][0];
    EXPECT_TRUE(std::regex_match(first["id"].get<std::string>(), std::regex("ppt-v1-[1-9][0-9]{12}")))
        << first["id"];
    EXPECT_EQ(first["version"], 1);
    EXPECT_EQ(first["title"], "项目提案 PPT V1");
    EXPECT_EQ(first["subtitle"], "");
    EXPECT_EQ(first["style"], "modern-deck");
    EXPECT_EQ(first["slides"], step["pptSlides"]);
    EXPECT_TRUE(first["createdAt"].get<std::string>().ends_with("+00:00"));
    EXPECT_EQ(step["activePptId"], first["id"]);

    // Refresh in place: the active entry follows the deck, its id, number and time stay.
    step["pptSlides"].push_back(Json{{"title", "02 · b"}});
    step["pptTitle"] = "  ";
    step["pptSubtitle"] = " 副 ";
    step["pptStyle"] = "";
    // Two saves in a row without a new version must still leave a single entry.
    save_ppt_version(doc, false);
    save_ppt_version(doc, false);
    ASSERT_EQ(step["pptGallery"].size(), 1u);
    const Json& refreshed = step["pptGallery"][0];
    EXPECT_EQ(refreshed["slides"].size(), 2u);
    EXPECT_EQ(refreshed["title"], "项目提案 PPT V1"); // a blank title leaves it
    EXPECT_EQ(refreshed["subtitle"], "副");
    // The empty style is stored because the key is present; the first save, with no such key, took
    // "modern-deck".
    EXPECT_EQ(refreshed["style"], "");
    for (auto key : {"id", "version", "createdAt"}) EXPECT_EQ(refreshed[key], first[key]) << key;

    // Numbers continue above the largest integer one; odd entries are skipped.
    step["pptGallery"] = Json::array({Json{{"version", 1}}, Json{{"version", 4}}, Json{{"version", 2}},
                                      Json{{"version", "7"}}, Json{{"version", 7.5}}, Json("x")});
    // This id matches no entry, so there is nothing to refresh and the save has to append,
    // although no new version was asked for.
    step["activePptId"] = "gone";
    step["pptTitle"] = " 提案 ";
    save_ppt_version(doc, false);
    EXPECT_EQ(step["pptGallery"].size(), 7u);
    // The integer versions are 1, 4 and 2, so the next is 4 + 1 = 5. The text "7" and the number
    // 7.5 do not count, or this would be 8 or more.
    EXPECT_EQ(step["pptGallery"][6]["version"], 5);
    EXPECT_EQ(step["pptGallery"][6]["title"], "提案");
    EXPECT_EQ(step["activePptId"], step["pptGallery"][6]["id"]);
    // The active id is valid again at this point, so it is the flag alone that adds the eighth
    // entry.
    save_ppt_version(doc, true);
    EXPECT_EQ(step["pptGallery"].size(), 8u);
    // A gallery that is no list is replaced by a new one, and numbering starts again at 1, as the
    // default title shows.
    step["pptGallery"] = "not a gallery";
    step.erase("pptTitle");
    save_ppt_version(doc, false);
    EXPECT_EQ(step["pptGallery"].size(), 1u);
    EXPECT_EQ(step["pptGallery"][0]["title"], "项目提案 PPT V1");

    // Steps held as an object still find their place by pointer.
    Json odd = Json{{"steps", {{"4", {{"pptSlides", {Json{{"title", "x"}}}}}}}}};
    save_ppt_version(odd, true);
    EXPECT_EQ(odd["steps"]["4"]["pptGallery"].size(), 1u);
}

} // namespace
} // namespace zarn
