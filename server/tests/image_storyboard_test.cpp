// Storyboards: the built-in frames, the script request and how its frames are cleaned, the prompt
// editor and the storyboard prompts, and the saved storyboard versions.
#include <gtest/gtest.h>

#include <regex>

#include "image/gallery_versions.hpp"
#include "image/image_texts.hpp"
#include "image/image_timings.hpp"
#include "image/storyboard_prompts.hpp"
#include "image/storyboard_script.hpp"
#include "stub_http_server.hpp"
#include "support/engine_calls.hpp"
#include "support/image_rig.hpp"
#include "support/run_async.hpp"
#include "temp_dir.hpp"
#include "testing_paths.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::chat_answer;
using test::expected_image_prompts;
using test::image_prompt_workshop;
using test::run_async;
using test::titles_of;
using testkit::StubHttpServer;

// The English line-art opening that the tests below expect in front of an edited description. It
// ends in a full stop, so the expectations join the next sentence to it with one space.
// edit_flux_prompt puts it before an answer that does not already begin this way; a change to the
// wording there has to be repeated here.
const std::string kOpening =
    "A clean minimalist outline illustration drawn entirely with thin, uniform black ink lines on "
    "a pure white background. All outlined shapes have plain white interiors, with broad white "
    "negative space.";

// The count decides the story arc as well as the length: 3 and 6 frames open with the same title,
// 7 frames open with another one, and 20 are cut to 12. With an empty project, fixed phrases take
// the place of the missing scene, protagonist and solution.
TEST(DefaultFrames, ArcsCountsAndDefaults) {
    const Json empty = Json::object();
    EXPECT_TRUE(default_storyboard_frames(empty, 0).empty());
    EXPECT_EQ(titles_of(default_storyboard_frames(empty, 3)),
              (std::vector<std::string>{"01 · 故事背景", "02 · 触发事件", "03 · 冲突升级"}));
    EXPECT_EQ(titles_of(default_storyboard_frames(empty, 6)).back(), "06 · 结局与升华");
    EXPECT_EQ(titles_of(default_storyboard_frames(empty, 7)).front(), "01 · 人物与环境");
    EXPECT_EQ(titles_of(default_storyboard_frames(empty, 7)).back(), "07 · 解决方案与行动");
    EXPECT_EQ(titles_of(default_storyboard_frames(empty, 9)).back(), "09 · 成长与未来");
    EXPECT_EQ(default_storyboard_frames(empty, 20).size(), 12u);

    // Comparing the whole object also fails on an added key. The index counts from 0 while the
    // number inside the title counts from 1, so frame 0 is titled 01.
    Json six = default_storyboard_frames(empty, 6);
    EXPECT_EQ(six[0],
              (Json{{"desc", "在日常社区与生活场景中，主人公怀着对美好日常的期待，开始新的一天。"},
                    {"imagePrompt",
                     "远景建立镜头，完整展现建筑空间与真实环境陈设，真实地点在日常社区与生活场景，画面中可见"
                     "主人公的全身或半身动态与「创新解决方案」相关现场道具，自然环境光影，丰富背景层次，"
                     "禁止大头照或画面文字"},
                    {"index", 0},
                    {"title", "01 · 故事背景"}}));
    EXPECT_EQ(six[1]["desc"],
              "突发情境打破原有平静，主人公直面「现实环境与需求之间的核心阻碍」带来的现实困扰。");
    EXPECT_EQ(six[5]["desc"],
              "问题迎刃而解，主人公收获更加从容、有尊严且充满活力的日常生活，与开篇形成温暖前后呼应。");
    Json twelve = default_storyboard_frames(empty, 12);
    // Six shot texts serve twelve frames: i = 0 compares frame 6 with frame 0, and i = 5 compares
    // frame 11 with frame 5.
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(twelve[i + 6]["imagePrompt"], twelve[i]["imagePrompt"]) << i; // shot texts repeat
    EXPECT_EQ(twelve[11]["desc"], "「创新解决方案」沉淀为可复制的温暖习惯，为更多人带来长久改变。");
}

// Follows one value through its sources. The first source that holds a string wins even when that
// string is empty, so blanking the persona's name and erasing the persona give different results.
TEST(DefaultFrames, ValuesAreTakenFirstStringFirstAndShortened) {
    Json doc = image_prompt_workshop();
    doc["steps"][2]["personaDetails"]["姓名"] = "";
    Json frames = default_storyboard_frames(doc, 6);
    EXPECT_TRUE(
        frames[2]["desc"].get<std::string>().starts_with("尝试沿用旧方式")); // an empty name, no fallback

    doc["steps"][2].erase("personaDetails");
    // With the persona gone, the target user stands in for the name. This text has 24 characters;
    // the first 14 are kept and an ellipsis follows. The cut counts characters, not bytes, so no
    // Chinese character is split.
    doc["steps"][0]["fields"]["目标用户"] = "二十个字的目标用户描述需要被截断才能放进画面里去";
    frames = default_storyboard_frames(doc, 6);
    EXPECT_TRUE(frames[2]["desc"].get<std::string>().starts_with("二十个字的目标用户描述需要被…尝试"))
        << frames[2]["desc"];
    EXPECT_TRUE(
        frames[0]["desc"].get<std::string>().starts_with("在早八课前突降暴雨中，")); // step 01's scene first
    EXPECT_NE(frames[1]["desc"].get<std::string>().find("「宿舍到教学楼距离远」"),
              std::string::npos); // trimmed finding
}

// The engine's answer is not JSON, so the frames come from the built-in set while the test looks
// at the request. The system text is the same for the three structures; only the user text depends
// on frame count, style and extra wish.
TEST(StoryboardScript, PromptsAndRequestForEachStructure) {
    StubHttpServer engine;
    engine.on("POST", "/api/chat", chat_answer("not json"));
    Json doc = image_prompt_workshop();
    const Json expected = expected_image_prompts();
    struct Case {
        std::uint64_t count;
        const char* style;
        const char* extra;
        // Names the entry of the expected prompts that the user message must equal.
        const char* key;
    };
    // The style is trimmed but compared with its case: " photorealistic " selects the photo text,
    // while "Photorealistic" falls to the sketch text. An extra wish of blanks counts as none, so
    // the third case expects a key without "extra".
    const Case cases[] = {{5, "storyboard", "", "script_5_sketch"},
                          {6, " photorealistic ", " 加一个雨夜 ", "script_6_photo_extra"},
                          {9, "Photorealistic", "  ", "script_9_sketch"}};
    for (const Case& c : cases) {
        doc["steps"][4]["prototypeStyle"] = c.style;
        StoryboardScript script =
            run_async(generate_storyboard_script(doc, engine.port(), "qwen3:8b", c.count, c.extra));
        EXPECT_EQ(script.frames.size(), c.count);
        EXPECT_EQ(script.visual_bible, "");
        // One engine serves the whole loop and keeps its earlier requests, so the newest one is
        // the request of this case.
        Json sent = parse_json(engine.requests_to("/api/chat").back().body).value();
        EXPECT_EQ(sent["messages"][0]["content"], expected["script_system"]);
        EXPECT_EQ(sent["messages"][1]["content"], expected[c.key]) << c.key;
        EXPECT_EQ(sent["format"], storyboard_script_schema());
        EXPECT_EQ(sent["options"]["num_predict"], 2400);
        EXPECT_FLOAT_EQ(sent["options"]["temperature"].get<float>(), 0.55f);
    }
    // The comparison is made on the serialized text, so it pins the exact schema sent as "format",
    // including the order of the required lists. Both objects forbid additional properties and
    // require each property they declare.
    EXPECT_EQ(
        dump_json(storyboard_script_schema()),
        R"({"additionalProperties":false,"properties":{"frames":{"items":{"additionalProperties":false,)"
        R"("properties":{"desc":{"type":"string"},"imagePrompt":{"type":"string"},"title":{"type":"string"}},)"
        R"("required":["title","desc","imagePrompt"],"type":"object"},"type":"array"},"visualBible":{"type":"string"}},)"
        R"("required":["visualBible","frames"],"type":"object"})");
}

// Covers the three levels of falling back: no model at all, an answer whose shape is unusable as a
// whole, and an answer with gaps that are filled frame by frame and key by key.
TEST(StoryboardScript, AnswersFallBackOrAreCompletedFromTheBuiltInFrames) {
    StubHttpServer engine;
    const Json doc = image_prompt_workshop();
    // Registers the answer anew on each call, so one engine can serve every answer in this test. A
    // blank model name skips the engine.
    auto run = [&](std::string_view content, std::uint64_t count, const char* model = "m") {
        engine.on("POST", "/api/chat", chat_answer(content));
        return run_async(generate_storyboard_script(doc, engine.port(), model, count, ""));
    };
    // Counts below 3 are raised to 3, so 0, 2 and 3 give the same number of frames.
    for (std::uint64_t count : {0u, 2u, 3u}) EXPECT_EQ(run("{}", count, " ").frames.size(), 3u);
    // The upper bound mirrors the lower one: 13 asked, 12 delivered.
    EXPECT_EQ(run("{}", 13, "").frames, default_storyboard_frames(doc, 12));
    EXPECT_TRUE(engine.requests().empty()); // no model, no request

    // An empty list, an object in place of the list and a root that is not an object each discard
    // the whole answer. That includes a usable visualBible: "b" must not survive without frames to
    // go with it.
    for (const char* content :
         {R"({"visualBible":"b","frames":[]})", R"({"visualBible":"b","frames":{}})", "[1]"}) {
        StoryboardScript s = run(content, 6);
        EXPECT_EQ(s.visual_bible, "") << content;
        EXPECT_EQ(s.frames, default_storyboard_frames(doc, 6)) << content;
    }
    // A fenced answer with four elements for six frames. Element 0 is complete, 1 is a number, 2
    // is an empty object and 3 has only a title; positions 4 and 5 have no element, so they are
    // taken whole from the built-in frames.
    StoryboardScript four = run(R"(```json
{"visualBible":"  小林，18 岁  ","frames":[{"title":"a","desc":"d","imagePrompt":"p"},7,{},{"title":"04 · 收获"}]}
```)",
                                6);
    const Json builtin = default_storyboard_frames(doc, 6);
    EXPECT_EQ(four.visual_bible, "小林，18 岁");
    // Stops the test here on a wrong size, because the lines below index up to frame 5.
    ASSERT_EQ(four.frames.size(), 6u);
    // A title without a number gets the number of its position, so "a" becomes "01 · a". The
    // fourth title already carries "04 · " and must not be numbered twice.
    EXPECT_EQ(four.frames[0], (Json{{"desc", "d"}, {"imagePrompt", "p"}, {"index", 0}, {"title", "01 · a"}}));
    EXPECT_EQ(four.frames[1], builtin[1]); // not an object: every key from the built-in frame
    EXPECT_EQ(four.frames[2], builtin[2]);
    EXPECT_EQ(four.frames[3]["title"], "04 · 收获");
    EXPECT_EQ(four.frames[3]["desc"], builtin[3]["desc"]);
    EXPECT_EQ(four.frames[4], builtin[4]);
    EXPECT_EQ(four.frames[5], builtin[5]);
}

// A model often repeats the title at the start of the description or the image prompt. Each case
// gives one raw element and the three texts left after that repetition has been removed, always at
// index 0 against the same built-in frame.
TEST(StoryboardScript, FrameCleaning) {
    const Json builtin =
        Json{{"desc", "内置剧情"}, {"imagePrompt", "内置画面"}, {"index", 0}, {"title", "01 · 故事背景"}};
    struct Case {
        Json element;
        std::string title, desc, image;
    };
    const std::string long_desc(200, 'x');
    // The repeated title is recognised with or without its number, with different punctuation
    // after it or none, as the built-in title, and as the part of the title before a colon:
    // "暮色——老人" under "暮色：空巷" leaves "老人". A text that is nothing but the title becomes empty and
    // gives way to the built-in one. Descriptions are also cut: 200 letters become 120 and an
    // ellipsis. A title that is not a string counts as missing, and runs of spaces shrink to one.
    const Case cases[] = {
        {Json{{"title", "暮色空巷"}, {"desc", "走进巷子"}, {"imagePrompt", "老人扶墙"}}, "01 · 暮色空巷",
         "走进巷子", "老人扶墙"},
        {Json{{"title", "01 · 暮色空巷"}, {"desc", "01 · 暮色空巷：老人走进巷子"}}, "01 · 暮色空巷",
         "老人走进巷子", "内置画面"},
        {Json{{"title", "01 · 暮色空巷"}, {"desc", "故事背景：老人走进巷子"}}, "01 · 暮色空巷",
         "老人走进巷子", "内置画面"},
        {Json{{"title", "01 · 暮色空巷"}, {"desc", "暮色空巷"}}, "01 · 暮色空巷", "内置剧情", "内置画面"},
        {Json{{"title", "01 · 暮色空巷"}, {"desc", "暮色空巷里老人走来"}}, "01 · 暮色空巷", "里老人走来",
         "内置画面"},
        {Json{{"title", "01 · 暮色空巷"}, {"desc", "01-·  暮色空巷， 老人"}}, "01 · 暮色空巷", "老人",
         "内置画面"},
        {Json{{"title", "暮色：空巷"}, {"desc", "暮色——老人"}}, "01 · 暮色：空巷", "老人", "内置画面"},
        {Json{{"title", ""}, {"desc", long_desc}}, "01 · 故事背景", long_desc.substr(0, 120) + "…",
         "内置画面"},
        {Json{{"title", "01 · 暮色空巷"}, {"imagePrompt", "01 · 暮色空巷，老人扶墙"}}, "01 · 暮色空巷",
         "内置剧情", "老人扶墙"},
        {Json{{"title", "暮色空巷"}, {"imagePrompt", "暮色空巷、 老人扶墙"}}, "01 · 暮色空巷", "内置剧情",
         "老人扶墙"},
        {Json{{"title", "01 · 暮色空巷"}, {"imagePrompt", " 01 · 暮色空巷 "}}, "01 · 暮色空巷", "内置剧情",
         "内置画面"},
        {Json{{"title", 3}, {"desc", "  a   b  "}}, "01 · 故事背景", "a b", "内置画面"},
    };
    for (const Case& c : cases) {
        Json frame = clean_script_frame(c.element, 0, builtin);
        EXPECT_EQ(frame["title"], c.title) << c.element;
        EXPECT_EQ(frame["desc"], c.desc) << c.element;
        EXPECT_EQ(frame["imagePrompt"], c.image) << c.element;
        EXPECT_EQ(frame["index"], 0);
    }
    // Index 2 gives the number 03. With null as the built-in frame there is no title to put after
    // it, so the separator is left out as well.
    EXPECT_EQ(clean_script_frame(Json::object(), 2, Json())["title"],
              "03"); // a built-in frame without a title
}

// Checks the edit request and then the cleaning of the answer. The fallback prompt is returned for
// a blank model name, an answer that is too short and an engine that exceeds the time limit.
TEST(PromptEditor, RequestAndAnswerCleaning) {
    StubHttpServer engine;
    const Json expected = expected_image_prompts();
    const std::string description = expected["edit_description"];
    const std::string fallback = expected["edit_fallback"];
    // Pads the description with blanks and a newline, so the request comparisons below also cover
    // its surrounding whitespace.
    auto edit = [&](std::string_view content, std::string lang = "en", std::string model = "m") {
        engine.on("POST", "/api/chat", chat_answer(content));
        return run_async(edit_flux_prompt("  " + description + "\n", lang, model, engine.port()));
    };
    // A blank model name is treated as no model: the fallback comes back and, as the next line
    // checks, nothing is sent.
    EXPECT_EQ(edit("x", "en", "  "), fallback);
    EXPECT_TRUE(engine.requests().empty());

    const std::string sentence =
        "A student in a raincoat lifts an umbrella from the rack, visible from head to toe";
    // The code fence and outer blanks are removed before the opening is put in front. The sentence
    // has no final full stop, and none is added.
    EXPECT_EQ(edit("  ```" + sentence + "```\n"), kOpening + " " + sentence);
    Json sent = parse_json(engine.requests_to("/api/chat").back().body).value();
    EXPECT_EQ(sent["messages"][0]["content"], expected["edit_system_en"]);
    EXPECT_EQ(sent["messages"][1]["content"], expected["edit_user_en"]);
    EXPECT_EQ(sent["options"]["num_predict"], 320);
    EXPECT_FLOAT_EQ(sent["options"]["temperature"].get<float>(), 0.25f);
    // A script request carries a JSON schema in "format"; an edit wants plain text and must not
    // send one.
    EXPECT_FALSE(sent.contains("format"));

    // Straight quotes go before curly ones: inside curly quotes they stay.
    EXPECT_EQ(edit("\"“" + sentence + "”\"", "EN"), kOpening + " " + sentence);
    // The curly pair is removed last, so the straight quotes it enclosed remain in the result.
    // This also shows that "EN" works like "en".
    EXPECT_EQ(edit("“\"" + sentence + "\"”", "EN"), kOpening + " \"" + sentence + "\"");
    EXPECT_EQ(parse_json(engine.requests().back().body).value()["messages"][1]["content"],
              expected["edit_user_en"]);
    // Only "en", in either case, selects English. A trailing space, a longer word and an empty
    // string all lead to the Chinese prompts.
    for (const char* lang : {"zh", "en ", "english", ""}) {
        edit(sentence, lang);
        Json zh = parse_json(engine.requests().back().body).value();
        EXPECT_EQ(zh["messages"][0]["content"], expected["edit_system_zh"]) << lang;
        EXPECT_EQ(zh["messages"][1]["content"], expected["edit_user_zh"]) << lang;
    }

    EXPECT_EQ(edit("\"Too short, 29 bytes exactly.\""), fallback);
    // An answer that already has the opening does not get it a second time. The newline and the
    // double space each collapse into one space.
    EXPECT_EQ(edit("  " + kOpening + "\n A student  runs. "), kOpening + " A student runs.");
    // In an answer the opening is recognised regardless of case and the text is returned as it
    // stands. In a description the case does matter, as the next test shows.
    EXPECT_EQ(edit("A CLEAN MINIMALIST OUTLINE ILLUSTRATION of a student"),
              "A CLEAN MINIMALIST OUTLINE ILLUSTRATION of a student");
    // The engine answers after 3 s while the limit is set to 200 ms, so the edit has to give up
    // and use the fallback without waiting for the answer.
    engine.on("POST", "/api/chat", chat_answer("error").after(3s));
    ImageTimings t = image_timings();
    t.edit_prompt_limit = 200ms;
    set_image_timings(t);
    EXPECT_EQ(run_async(edit_flux_prompt(description, "en", "m", engine.port())), fallback);
    // The timings are set through a free function and outlive this test, so the defaults are
    // restored here; otherwise later tests in the same process would run with the 200 ms limit.
    set_image_timings({});
    engine.stop();
}

// Two kinds of description skip the engine although a model is named: a blank one, which yields
// the bare opening, and one that already begins with the line-art wording, which is returned
// trimmed. The ideographic space U+3000 counts as blank.
TEST(PromptEditor, DescriptionsThatNeedNoEngine) {
    StubHttpServer engine;
    engine.on("POST", "/api/chat", chat_answer("A student in a raincoat lifts an umbrella, visible."));
    EXPECT_EQ(run_async(edit_flux_prompt(" \u3000 ", "en", "m", engine.port())), kOpening);
    const std::string own =
        "A clean minimalist outline illustration drawn entirely with thin lines: a bus stop.";
    EXPECT_EQ(run_async(edit_flux_prompt(" " + own + " ", "en", "m", engine.port())), own);
    EXPECT_TRUE(engine.requests().empty());
    // The same wording with a small "a" is not recognised, so this call does reach the engine. Its
    // result does not matter, only that a request was made.
    run_async(edit_flux_prompt("a clean minimalist outline illustration drawn entirely with thin lines", "en",
                               "m", engine.port()));
    EXPECT_EQ(engine.requests().size(), 1u); // the marker is case-sensitive
}

// Without a model the line-art prompts are the unedited fallback texts, which makes them fully
// predictable. The second half names a model and checks that the frames are then edited one by
// one.
TEST(StoryboardPrompts, LineArtAnchorAndOneEditPerFrame) {
    std::vector<std::pair<std::string, std::string>> frames = {{" 01 · 雨前 ", " 小林出门 "},
                                                               {"02 · 借伞", "扫码取伞"}};
    // The blank idea leaves the project context empty and lets the trimmed question supply the
    // anchor. Port 1 is a dummy, since the empty model name means that no engine is used.
    StoryboardPrompts en = run_async(
        generate_storyboard_prompts(frames, "  ", "借还", " 如何借伞？ ", "storyboard", "en", "", 1));
    EXPECT_EQ(en.anchor, "Consistent protagonist & product for: 如何借伞？");
    ASSERT_EQ(en.prompts.size(), 2u);
    EXPECT_EQ(en.prompts[0],
              kOpening +
                  " A single clear scene showing Panel 1 of 2: 01 · 雨前. 小林出门. Project context: . "
                  "Prototype purpose: 借还. Full-body view where appropriate, clear spatial "
                  "relationship with the product.. The main figure is visible from head to toe "
                  "performing the key action with simplified geometric props and minimal "
                  "architectural corner lines, leaving wide empty white space around the composition.");
    // A capital P is not the photo style, so this is line art again, in Chinese. An idea is
    // present this time and supplies the anchor.
    StoryboardPrompts zh =
        run_async(generate_storyboard_prompts(frames, " 借伞站 ", "", "", "Photorealistic", "zh", "", 1));
    EXPECT_EQ(zh.anchor, "统一主角与方案轮廓：借伞站");
    EXPECT_NE(zh.prompts[1].find("第 2/2 格：02 · 借伞。扫码取伞。核心方案：借伞站。原型用途：。"),
              std::string::npos);
    // With no frames the anchor is still written, and with neither idea nor question nothing
    // follows its colon.
    EXPECT_EQ(run_async(generate_storyboard_prompts({}, "", "", "", "x", "EN", "", 1)).anchor,
              "Consistent protagonist & product for: ");

    StubHttpServer engine;
    engine.on("POST", "/api/chat", chat_answer("A student waits under the eaves, visible from head to toe."));
    StoryboardPrompts asked =
        run_async(generate_storyboard_prompts(frames, "a", "b", "c", "storyboard", "en", "m", engine.port()));
    EXPECT_EQ(engine.requests_to("/api/chat").size(), 2u); // one edit per frame, in turn
    EXPECT_EQ(asked.prompts[1], kOpening + " A student waits under the eaves, visible from head to toe.");
}

// In the photo style a single request covers all frames, and the answer is matched to them by
// position. A position without a usable string gets a prompt built from that frame's title and
// text.
TEST(StoryboardPrompts, PhotorealisticOneRequestForAllFrames) {
    StubHttpServer engine;
    const Json expected = expected_image_prompts();
    std::vector<std::pair<std::string, std::string>> frames;
    for (const Json& f : expected["photo_frames"]) frames.emplace_back(f[0], f[1]);
    const Json doc = image_prompt_workshop();
    const std::string hmw = doc["steps"][2]["hmwChoice"], idea = doc["steps"][3]["fields"]["一句话点子"],
                      purpose = doc["steps"][4]["fields"]["原型用途"];
    auto run = [&](std::string_view content, const char* lang) {
        engine.on("POST", "/api/chat", chat_answer(content));
        return run_async(generate_storyboard_prompts(frames, idea, purpose, hmw, "photorealistic", lang, "m",
                                                     engine.port()));
    };
    // Closes each English prompt, whether it came from the model or was built from the frame.
    const std::string suffix_en = "cinematic 24mm wide film still, natural environmental lighting, deep "
                                  "architectural background, full scene";
    // The JSON is cut out of the surrounding words. The first prompt is trimmed and gets the
    // suffix; the second is the number 3, so frame 2 falls back to its own title and text.
    StoryboardPrompts en = run(R"(Sure: {"anchor":" 小林 ","prompts":[" a wet street ",3]} done)", "en");
    Json sent = parse_json(engine.requests_to("/api/chat").back().body).value();
    EXPECT_EQ(sent["messages"][0]["content"], expected["photo_system_en"]);
    EXPECT_EQ(sent["messages"][1]["content"], expected["photo_user_en"]);
    EXPECT_EQ(sent["options"]["num_predict"], 1600);
    EXPECT_FLOAT_EQ(sent["options"]["temperature"].get<float>(), 0.3f);
    EXPECT_EQ(en.anchor, "小林");
    EXPECT_EQ(en.prompts,
              (std::vector<std::string>{"a wet street, " + suffix_en,
                                        "storyboard scene 2: 02 · 借伞, 扫码取伞, " + suffix_en}));

    // One prompt for two frames: the first is used and the second is built from its frame. The
    // Chinese texts are joined with a full-width comma and have their own suffix.
    StoryboardPrompts zh = run(R"({"prompts":["雨中街道"]})", "zh");
    sent = parse_json(engine.requests_to("/api/chat").back().body).value();
    EXPECT_EQ(sent["messages"][0]["content"], expected["photo_system_zh"]);
    EXPECT_EQ(sent["messages"][1]["content"], expected["photo_user_zh"]);
    EXPECT_EQ(zh.anchor, ""); // no anchor in the answer
    EXPECT_EQ(zh.prompts[0],
              "雨中街道，电影感真实广角场景摄影，24mm电影镜头，真实环境纵深与自然光影，非大头照");
    EXPECT_EQ(zh.prompts[1],
              "第2格画面：02 · "
              "借伞，扫码取伞，电影感真实广角场景摄影，24mm电影镜头，真实环境纵深与自然光影，非大头照");

    // The closing brace comes before the opening one, so there is no object to cut out between
    // them.
    StoryboardPrompts reversed = run(R"("anchor":"x"} then {)", "en");
    EXPECT_EQ(reversed.anchor, ""); // parsed whole, which fails
    // Remembers the number of requests so far, so the last check can show that a blank model name
    // adds none.
    const std::size_t asked = engine.requests().size();
    StoryboardPrompts none =
        run_async(generate_storyboard_prompts(frames, idea, purpose, hmw, "photorealistic", "en", " ", 1));
    EXPECT_EQ(none.prompts[0], "storyboard scene 1: 01 · 雨前, 小林出门, " + suffix_en);
    EXPECT_EQ(engine.requests().size(), asked);
}

// Walks one document through saving: nothing to save, a first version, refreshes of the active
// version, then new versions with derived and given titles. The order matters, because each step
// relies on the gallery left by the one before.
TEST(StoryboardVersions, AddRefreshTitlesAndNumbers) {
    Json doc = Json{{"steps", Json::array({Json::object(), Json::object(), Json::object(),
                                           Json{{"fields", Json::object()}},
                                           Json{{"storyboardFrames", Json::array()}}})}};
    // An empty frame list saves nothing, even with a new version and a title asked for, and does
    // not create the gallery key.
    save_storyboard_version(doc, true, "x");
    EXPECT_FALSE(doc["steps"][4].contains("storyboardGallery"));

    // A reference into the document, so the changes made by the saves show up here. It holds as
    // long as the steps array is neither resized nor replaced.
    Json& step = doc["steps"][4];
    step["storyboardFrames"] = default_storyboard_frames(Json::object(), 9);
    // No new version is asked for, but there is none to refresh yet, so V1 is created and becomes
    // the active one.
    save_storyboard_version(doc, false);
    // A copy on purpose: the later comparison needs the values from before the refresh.
    Json first = step["storyboardGallery"][0];
    EXPECT_TRUE(std::regex_match(first["id"].get<std::string>(), std::regex("sb-v1-[1-9][0-9]{12}")))
        << first["id"];
    EXPECT_EQ(first["title"], "故事板 V1（9 格）");
    EXPECT_EQ(first["style"], "illustration");
    EXPECT_EQ(first["anchor"], "");
    EXPECT_EQ(first["frames"], step["storyboardFrames"]);
    EXPECT_EQ(step["activeStoryboardId"], first["id"]);

    // Refresh: frames, style and a non-empty anchor follow; id, number, title and time stay.
    step["prototypeStyle"] = "photorealistic";
    step["storyboardAnchor"] = "小林";
    step["storyboardFrames"][0]["dataUrl"] = "data:image/png;base64,AA==";
    save_storyboard_version(doc, false);
    // The second refresh has an empty anchor and must leave the stored one in place.
    step["storyboardAnchor"] = "";
    save_storyboard_version(doc, false);
    ASSERT_EQ(step["storyboardGallery"].size(), 1u);
    // This reference points into the gallery array. It is read before the push_back calls below,
    // which may move the elements.
    const Json& refreshed = step["storyboardGallery"][0];
    EXPECT_EQ(refreshed["anchor"], "小林");
    EXPECT_EQ(refreshed["style"], "photorealistic");
    EXPECT_EQ(refreshed["frames"][0]["dataUrl"], "data:image/png;base64,AA==");
    for (auto key : {"id", "version", "title", "createdAt"}) EXPECT_EQ(refreshed[key], first[key]) << key;

    // With no title given, the idea is trimmed and its first 24 of 30 letters go into the title.
    doc["steps"][3]["fields"]["一句话点子"] = "  " + std::string(30, 'i') + " ";
    step["storyboardGallery"].push_back(Json{{"version", 3}});
    // A version stored as a string does not raise the next number: the save below gives 4, not 8.
    step["storyboardGallery"].push_back(Json{{"version", "7"}});
    save_storyboard_version(doc, true, " \t ");
    EXPECT_EQ(step["storyboardGallery"].back()["version"], 4);
    EXPECT_EQ(step["storyboardGallery"].back()["title"], "故事板 V4 · " + std::string(24, 'i'));
    EXPECT_EQ(step["storyboardGallery"].back()["anchor"], "");
    save_storyboard_version(doc, true, "  雨夜版  ");
    EXPECT_EQ(step["storyboardGallery"].back()["title"], "雨夜版");
    // The active id matches no version, so a refresh has nothing to update and adds one: V1, the
    // two entries pushed by hand, V4 and 雨夜版 make five, and this is the sixth.
    step["activeStoryboardId"] = "gone";
    save_storyboard_version(doc, false);
    EXPECT_EQ(step["storyboardGallery"].size(), 6u);
    // A gallery that is not an array is replaced by a new one holding just this version.
    step["storyboardGallery"] = Json::object();
    save_storyboard_version(doc, false);
    EXPECT_EQ(step["storyboardGallery"].size(), 1u);
}

} // namespace
} // namespace zarn
