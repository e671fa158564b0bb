// Slide and storyboard-frame pictures: the prompt of each form, the bounded options, and the two
// routes that store them into `pptSlides` and `storyboardFrames` in both modes.
#include <gtest/gtest.h>

#include "image/image_texts.hpp"
#include "image/pencil_sketch.hpp"
#include "image/proposal_deck.hpp"
#include "image/slide_frame_image.hpp"
#include "image/storyboard_script.hpp"
#include "store/new_workshop.hpp"
#include "store/workshop_store.hpp"
#include "support/engine_calls.hpp"
#include "support/image_rig.hpp"
#include "support/test_server.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::ImageRig;
using test::TestServer;

// Expected ending of a Chinese scene prompt for a warm style: the tests see it for an untouched
// SlideFrameRequest and for "editorial-warm". It is compared to the character, so the wording and
// punctuation here must change together with the generator's.
const std::string kWatercolour =
    "全画幅温暖手绘水彩水粉场景插画，丰富真实室内外建筑与道具细节，暖色调自然光影，人物全身或半身"
    "融入环境，无白边，绝非大头照";
// Expected ending for "photorealistic", and also for a style sent as an empty string.
const std::string kPhoto =
    "电影感真实生活广角实拍镜头，24mm电影镜头景深，真实建筑环境与自然光线，完整交代空间与人物动作，"
    "绝非大头照";

TEST(SlideFramePrompt, SceneTextAndTheChineseForm) {
    SlideFrameRequest r;
    r.title = " 雨前 ";
    r.story = "小林出门";
    r.image_prompt = " 雨伞架 ";
    r.anchor = " 小林，18 岁 ";
    r.params.prompt_prefix = " 水彩 ";
    // The space before 雨前 goes but the one after it stays, because it sits inside the joined
    // "title：story" text. The hint and the anchor lose both of theirs.
    EXPECT_EQ(slide_frame_scene(r),
              "本格文字剧情：雨前 ：小林出门；画面补充提示：雨伞架；主角与场景一致设定：小林，18 岁；水彩");

    r.request_text = "presentation slide key visual, clean composition, no text";
    // position counts from zero while the prompt counts from one, so 2 becomes 第3幕. A count of 0
    // is raised to 1, which gives the odd but expected 第3幕/共1幕.
    r.position = 2;
    r.count = 0;
    // Nothing but request_text has changed since the scene was built; its marker phrase is what
    // makes this a slide.
    EXPECT_TRUE(is_slide_request(r));
    EXPECT_EQ(chinese_scene_prompt(r, "场景"),
              "水彩。单格宽屏画面（第3幕/"
              "共1幕），广角或中全景环境镜头，画面中完整展现真实场景与道具：场景。固定主角与场景设定："
              "小林，18 岁。微调要求：presentation slide key visual, clean composition, no text。" +
                  kWatercolour);
    // Emptied fields must take their labels with them: no prefix sentence, no 固定主角与场景设定 and no
    // 微调要求 may remain.
    r.style = "photorealistic";
    r.params.prompt_prefix.clear();
    r.anchor.clear();
    r.request_text.clear();
    r.count = 6;
    EXPECT_EQ(chinese_scene_prompt(r, "场景"),
              "单格宽屏画面（第3幕/共6幕），广角或中全景环境镜头，画面中完整展现真实场景与道具：场景。" +
                  kPhoto);

    // A title alone leaves no colon behind; nothing at all gives "，".
    SlideFrameRequest only_title;
    only_title.title = "雨前";
    EXPECT_EQ(slide_frame_scene(only_title), "本格文字剧情：雨前");
    SlideFrameRequest nothing;
    EXPECT_EQ(slide_frame_scene(nothing), "，");
    // The marker is matched with its case, so the same words in capitals do not count.
    nothing.request_text = "PRESENTATION SLIDE KEY VISUAL";
    EXPECT_FALSE(is_slide_request(nothing));
}

// Rebuilds the story part that a slide prompt gets from its bullets. Each bullet must be a string,
// since get throws on any other type, so this fits the built-in deck but not the mixed bullets
// used in a later test.
std::string joined(const Json& bullets) {
    std::string out;
    for (const Json& b : bullets) {
        if (!out.empty()) out += "；";
        out += b.get<std::string>();
    }
    return out;
}

// The idea text stored in step 3 is what later shows up inside 「」 in the purposes and in the slide
// anchor. Step 4 gets no slides or frames here, so a first request has to fall back on the
// built-in ones.
Json deck_workshop() {
    Json doc = new_workshop("提案", "", "");
    doc["steps"][3]["fields"]["一句话点子"] = "扫码借伞";
    return doc;
}

// Runs both picture routes against a real test server, with a fake engine for chat and a fake
// sd-cli for drawing. Tests store a workshop, post to step 4, then compare three things: the
// reply, the document read back from the store, and the arguments the fake sd-cli logged.
class StepPictures : public ::testing::Test {
  protected:
    void SetUp() override {
        rig_.install_models();
        rig_.install_sd_cli();
        rig_.engine().on("POST", "/api/chat", test::chat_answer(kEdited));
    }
    // Takes a copy, so the caller's doc stays as built and can be fed to the default deck or
    // frames for comparison. A failed ASSERT here leaves this helper but does not stop the calling
    // test.
    void store(Json doc) { ASSERT_TRUE(save_workshop(*server_.state(), doc)); }
    // A workshop that can't be loaded comes back as a null Json, which then fails the comparisons
    // of the caller.
    Json stored(const std::string& id) { return load_workshop(*server_.state(), id).value_or(Json()); }
    // Overwrites any engine entry in the body, so that chat requests reach the fake engine on its
    // own port. The 4 in the path is the same zero-based index as steps[4] in the document.
    test::HttpResult post(const std::string& id, std::string_view route, Json body) {
        body["engine"] = Json{{"model", "m"}, {"port", rig_.engine().port()}};
        return server_.post_json("/api/workshops/" + id + "/steps/4/" + std::string(route), dump_json(body));
    }
    // Needs at least one logged run, as it takes the last entry. The tests read arguments by
    // position: 7 is the prompt, 11 the steps, 13 the width, 15 the height, 17 the seed; a start
    // image adds four more from 22 on, with the strength at 25. A new argument placed earlier
    // shifts all of these.
    std::vector<std::string> last_args() { return testkit::read_fake_log(rig_.log()).back().args(); }
    // What the fake sd-cli draws, as a data URL. A stored dataUrl equal to this shows that the
    // picture was not turned into a sketch.
    std::string picture() const { return data_url("image/png", rig_.png()); }

    // The fixed chat answer. It is expected unchanged as the sd-cli prompt, so finding it there
    // proves that the prompt went through the editor.
    static constexpr std::string_view kEdited =
        "A clean minimalist outline illustration of a student lifting an umbrella, visible from head to toe.";
    // Must stay declared before rig_, whose initializer reads the directories from the server's
    // state; members are built in declaration order.
    TestServer server_;
    ImageRig rig_{server_.state()->base_dir, server_.state()->models_dir};
};

TEST_F(StepPictures, SlideOnAWorkshopWithoutADeck) {
    Json doc = deck_workshop();
    const std::string id = doc["id"];
    store(doc);
    auto r = post(id, "generate-ppt-slide",
                  Json{{"slideIndex", 1}, {"totalSlides", 8}, {"style", "editorial-warm"}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json reply = parse_json(r.body).value();
    Json saved = stored(id);
    EXPECT_EQ(reply["workshop"], saved);
    const Json& step = saved["steps"][4];
    // Built from the same doc and the same count as the request, so the stored pages can be
    // compared with it one to one.
    ProposalDeck deck = default_proposal_deck(doc, 8);
    EXPECT_EQ(step["pptTitle"], deck.deck_title);
    EXPECT_EQ(step["pptSubtitle"], deck.deck_subtitle);
    ASSERT_EQ(step["pptSlides"].size(), 8u);
    // The whole deck is stored, but page 0 was not requested and must equal its built-in form,
    // with nothing added.
    EXPECT_EQ(step["pptSlides"][0], deck.slides[0]);
    const Json& page = step["pptSlides"][1];
    EXPECT_EQ(reply["slide"], page);
    // An exact key count, so a field added to or lost from a drawn page fails here even if no
    // other line names it.
    EXPECT_EQ(page.size(), 9u);
    EXPECT_EQ(page["title"], deck.slides[1]["title"]);
    EXPECT_EQ(page["bullets"], deck.slides[1]["bullets"]);
    EXPECT_EQ(page["dataUrl"], picture()); // slides stay in colour
    EXPECT_EQ(page["imagePrompt"], deck.slides[1]["imagePrompt"]);
    EXPECT_EQ(step["pptStyle"], "editorial-warm");
    EXPECT_EQ(step["prototypeScenario"], "ppt");
    EXPECT_EQ(step["canConfirm"], true);
    EXPECT_EQ(step["fields"]["原型用途"], "通过项目提案 PPT 与多类型原型全面呈现「扫码借伞」");
    // The first picture also opens a gallery version, which holds the same slides and becomes the
    // active one.
    ASSERT_EQ(step["pptGallery"].size(), 1u);
    EXPECT_EQ(step["pptGallery"][0]["slides"], step["pptSlides"]);
    EXPECT_EQ(step["activePptId"], step["pptGallery"][0]["id"]);

    auto args = last_args();
    const std::string story = joined(deck.slides[1]["bullets"]);
    EXPECT_EQ(page["englishPrompt"], args[7]);
    // Index 1 of 8 gives 第2幕/共8幕. The scene holds title, joined bullets, picture hint and anchor;
    // the anchor then appears a second time in its own 固定主角与场景设定 sentence, and the slide marker
    // follows as the change request.
    EXPECT_EQ(
        args[7],
        "单格宽屏画面（第2幕/共8幕），广角或中全景环境镜头，画面中完整展现真实场景与道具：本格文字剧情：" +
            deck.slides[1]["title"].get<std::string>() + "：" + story + "；画面补充提示：" +
            deck.slides[1]["imagePrompt"].get<std::string>() +
            "；主角与场景一致设定：16:9 presentation slide key visual for '" + deck.deck_title +
            "', clean modern editorial composition, wide scenic frame, no text, no letters, no watermark。"
            "固定主角与场景设定：16:9 presentation slide key visual for '" +
            deck.deck_title +
            "', clean modern editorial composition, wide scenic frame, no text, no letters, no watermark。"
            "微调要求：presentation slide key visual, clean composition, no text。" +
            kWatercolour);
    EXPECT_EQ(args[13], "640");
    EXPECT_EQ(args[15], "384");
    EXPECT_EQ(args[11], "6");
    // The seed moves by 137 per page, so page 1 gets 424242 + 137 and pages of one deck differ
    // while staying repeatable.
    EXPECT_EQ(args[17], std::to_string(424242 + 137));
    EXPECT_TRUE(rig_.engine().requests_to("/api/chat").empty()); // slides need no LLM

    // The next picture refreshes the active version instead of adding one.
    ASSERT_EQ(post(id, "generate-ppt-slide", Json{{"slideIndex", 0}}).status, 200);
    saved = stored(id);
    EXPECT_EQ(saved["steps"][4]["pptGallery"].size(), 1u);
    EXPECT_EQ(saved["steps"][4]["pptGallery"][0]["slides"], saved["steps"][4]["pptSlides"]);
    EXPECT_EQ(saved["steps"][4]["pptStyle"], "editorial-warm"); // the stored style when the body has none
}

TEST_F(StepPictures, SlideTextsPlaceholdersAndOptions) {
    Json doc = deck_workshop();
    const std::string id = doc["id"];
    Json& step = doc["steps"][4];
    step["pptSlides"] = default_proposal_deck(doc, 6).slides;
    // Padding, an empty text and a number: the number must be dropped, the other two kept
    // untrimmed.
    step["pptSlides"][2]["bullets"] = Json::array({" a ", "", 3});
    step["pptSlides"][2]["extra"] = "dropped";
    // With an empty deck title the anchor has to fall back to the idea from step 3.
    step["pptTitle"] = "";
    step["fields"]["原型用途"] = "已有用途";
    store(doc);

    // Bullets that are all blank count as not sent, so the stored ones are used. An empty style,
    // in contrast, counts as sent and replaces the default.
    auto r = post(id, "generate-ppt-slide",
                  Json{{"slideIndex", 2},
                       {"bullets", Json::array({"  ", ""})},
                       {"speakerNotes", "  "},
                       {"style", ""},
                       {"sdParams", {{"steps", 3}, {"width", 1024}, {"height", 1024}, {"seed", 7}}},
                       {"steps", 2}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json page = parse_json(r.body).value()["slide"];
    EXPECT_EQ(page["bullets"], Json::array({" a ", ""})); // stored bullets as they are, texts only
    EXPECT_EQ(page["speakerNotes"], "");
    EXPECT_FALSE(page.contains("extra"));
    auto args = last_args();
    // sdParams wins over the top-level steps: 3, not 2.
    EXPECT_EQ(args[11], "3");
    // 1024 by 1024 is cut to the upper bounds, 640 wide and 448 high, each side on its own.
    EXPECT_EQ(args[13], "640");
    EXPECT_EQ(args[15], "448");
    // Page 2 with base seed 7 gives 7 + 274 = 281.
    EXPECT_EQ(args[17], std::to_string(7 + 2 * 137));
    EXPECT_NE(args[7].find("presentation slide key visual for '扫码借伞'"),
              std::string::npos);           // no deck title
    EXPECT_TRUE(args[7].ends_with(kPhoto)); // "" is not warm
    Json saved = stored(id);
    EXPECT_EQ(saved["steps"][4]["pptStyle"], "");
    EXPECT_EQ(saved["steps"][4]["fields"]["原型用途"], "已有用途");

    // Page 9 of a six-page deck: placeholders 07 to 09 first.
    r = post(id, "generate-ppt-slide",
             Json{{"slideIndex", 9}, {"sdParams", {{"steps", 3.5}, {"width", 300}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    saved = stored(id);
    const Json& slides = saved["steps"][4]["pptSlides"];
    // Six stored pages, placeholders at indexes 6 to 8 and the requested page at 9 make ten.
    ASSERT_EQ(slides.size(), 10u);
    EXPECT_EQ(slides[6], (Json{{"bullets", Json::array()}, {"index", 6}, {"title", "07 · 幻灯片"}}));
    EXPECT_EQ(slides[8]["title"], "09 · 幻灯片");
    // The requested page gets the plain default title, without the number that the placeholders
    // carry.
    EXPECT_EQ(slides[9]["title"], "幻灯片");
    EXPECT_EQ(slides[9]["layout"], "solution");
    args = last_args();
    EXPECT_EQ(args[11], "6"); // 8 by default, then held to 6
    // 300 lies below the lower bound and is raised to 512.
    EXPECT_EQ(args[13], "512");

    // A negative, fractional or quoted index is read as page 0 and succeeds, whereas a whole
    // number that is too large is refused with 400. The body is raw text so that each value
    // arrives exactly as written.
    for (const char* index : {"-1", "2.5", "\"3\""}) {
        r = server_.post_json("/api/workshops/" + id + "/steps/4/generate-ppt-slide",
                              std::string(R"({"slideIndex":)") + index + "}");
        ASSERT_EQ(r.status, 200) << index;
        EXPECT_EQ(parse_json(r.body).value()["slide"]["index"], 0) << index;
    }
}

TEST_F(StepPictures, SlideFailuresLeaveTheFileAsItWas) {
    Json doc = deck_workshop();
    const std::string id = doc["id"];
    store(doc);
    // Read back through the store, so that both sides of the later comparison have made the same
    // trip.
    const Json before = stored(id);
    // 12 is the first index past the limit of twelve pages.
    auto r = post(id, "generate-ppt-slide", Json{{"slideIndex", 12}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(parse_json(r.body).value()["error"], "PPT 页码超出范围（0-11）");
    rig_.install_sd_cli({.exit_code = 2});
    r = post(id, "generate-ppt-slide", Json::object());
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(stored(id), before); // the built-in deck of the failed run is not kept
    EXPECT_EQ(post("ws-none", "generate-ppt-slide", Json::object()).body, R"({"error":"未找到该工作坊"})");

    rig_.install_sd_cli();
    // In job mode the launch answers 202 even for a bad index; the range error surfaces when the
    // job is polled.
    auto launch = post(id, "generate-ppt-slide", Json{{"asyncJob", true}, {"slideIndex", 12}});
    ASSERT_EQ(launch.status, 202);
    EXPECT_EQ(test::poll_job(server_, parse_json(launch.body).value()["jobId"].get<std::string>()),
              (Json{{"error", "PPT 页码超出范围（0-11）"}, {"status", "error"}}));
    launch = post(id, "generate-ppt-slide", Json{{"asyncJob", true}});
    Json done = test::poll_job(server_, parse_json(launch.body).value()["jobId"].get<std::string>());
    ASSERT_EQ(done["status"], "done") << done;
    EXPECT_EQ(done["result"]["workshop"], stored(id));
    EXPECT_EQ(done["result"]["slide"], stored(id)["steps"][4]["pptSlides"][0]);
}

TEST_F(StepPictures, FrameOnAWorkshopWithoutFrames) {
    Json doc = deck_workshop();
    const std::string id = doc["id"];
    store(doc);
    auto r = post(id, "generate-storyboard-frame", Json{{"frameIndex", 0}, {"totalFrames", 6}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json reply = parse_json(r.body).value();
    Json saved = stored(id);
    EXPECT_EQ(reply["workshop"], saved);
    const Json& step = saved["steps"][4];
    // The built-in storyboard has nine frames although the request says totalFrames 6. That number
    // goes into the 共 6 步 text and decides which frame is the last, but does not size the stored
    // list.
    Json builtin = default_storyboard_frames(doc, 9);
    ASSERT_EQ(step["storyboardFrames"].size(), 9u);
    EXPECT_EQ(step["storyboardFrames"][1], builtin[1]);
    const Json& frame = step["storyboardFrames"][0];
    EXPECT_EQ(reply["frame"], frame);
    EXPECT_EQ(frame["title"], builtin[0]["title"]);
    EXPECT_EQ(frame["desc"], builtin[0]["desc"]);
    EXPECT_EQ(frame["imagePrompt"], builtin[0]["imagePrompt"]);
    EXPECT_EQ(frame["index"], 0);
    EXPECT_EQ(frame["model"], "FLUX.2 Klein 4B Q4 (stable-diffusion.cpp)");
    EXPECT_EQ(frame["dataUrl"], pencil_sketch_png(picture())); // "storyboard" is a sketch style
    EXPECT_EQ(step["prototypeScenario"], "storyboard");
    EXPECT_EQ(step["prototypeStyle"], "storyboard");
    EXPECT_EQ(step["prototypeImage"], 2);
    EXPECT_EQ(step["storyApproved"], true);
    EXPECT_EQ(step["canConfirm"], true);
    EXPECT_EQ(step["fields"]["原型用途"], "用逐格分镜故事板验证「扫码借伞」的完整用户旅程");
    EXPECT_EQ(step["fields"]["展示图说明"],
              "逐格极简手绘分镜故事板（共 6 步 · FLUX.2 Klein 4B Q4 (stable-diffusion.cpp) 单场景渲染）");
    EXPECT_TRUE(step["notes"].empty()); // not the last frame
    ASSERT_EQ(step["storyboardGallery"].size(), 1u);
    EXPECT_EQ(step["storyboardGallery"][0]["frames"], step["storyboardFrames"]);

    // The line-art prompt came from the editor, with the Chinese instructions for a Chinese scene.
    auto chats = rig_.engine().requests_to("/api/chat");
    ASSERT_EQ(chats.size(), 1u);
    Json sent = parse_json(chats[0].body).value();
    // The message must end with the picture hint: with no anchor stored or sent, no empty anchor
    // label may follow it.
    EXPECT_TRUE(sent["messages"][1]["content"].get<std::string>().ends_with(
        "场景描述：\n本格文字剧情：" + builtin[0]["title"].get<std::string>() + "：" +
        builtin[0]["desc"].get<std::string>() + "；画面补充提示：" +
        builtin[0]["imagePrompt"].get<std::string>()));
    EXPECT_EQ(frame["englishPrompt"], kEdited);
    EXPECT_EQ(last_args()[7], kEdited);
    EXPECT_EQ(last_args()[13], "640");
}

TEST_F(StepPictures, FramePlaceholdersStartImageAndClosingNote) {
    Json doc = deck_workshop();
    const std::string id = doc["id"];
    doc["steps"][4]["storyboardFrames"] = default_storyboard_frames(doc, 9);
    doc["steps"][4]["storyboardFrames"][1]["dataUrl"] = "data:image/png;base64," + encode_base64("previous");
    doc["steps"][4]["storyboardAnchor"] = "存的设定";
    doc["steps"][4]["fields"]["展示图说明"] = "已有说明";
    store(doc);

    const fs::path copy = rig_.base_dir() / "start-image";
    // Makes the fake sd-cli copy the start image it is given, so the test can check its bytes
    // after the run.
    rig_.install_sd_cli({.env = {{"FAKE_SDCLI_INIT_COPY", copy.string()}}});
    // Frame 2 with usePrevRef should start from the picture of frame 1, whose data URL decodes to
    // the text "previous".
    auto r = post(id, "generate-storyboard-frame",
                  Json{{"frameIndex", 2},
                       {"totalFrames", 3},
                       {"usePrevRef", true},
                       {"strength", 1.5},
                       {"style", "photorealistic"},
                       {"storyAnchor", ""},
                       {"frameTitle", "  雨中  "},
                       {"steps", 4}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto args = last_args();
    // The usual 22 arguments plus four for the start image. The strength of 1.5 is held to 0.90
    // and written with two decimals.
    ASSERT_EQ(args.size(), 26u);
    EXPECT_EQ(args[22], "-i");
    EXPECT_EQ(args[25], "0.90");
    EXPECT_EQ(testkit::read_file(copy), "previous");
    EXPECT_EQ(args[11], "4");                               // the top-level steps without sdParams
    EXPECT_EQ(args[7].find("存的设定"), std::string::npos); // the body's empty anchor wins
    // Found at position 0, so nothing precedes the frame sentence. A photorealistic frame uses the
    // Chinese scene prompt itself, not the chat answer.
    EXPECT_EQ(args[7].find("单格宽屏画面（第3幕/共3幕）"), 0u);
    Json saved = stored(id);
    Json step = saved["steps"][4];
    EXPECT_EQ(step["storyboardFrames"][2]["title"], "雨中");
    EXPECT_EQ(step["storyboardFrames"][2]["dataUrl"], picture()); // photorealistic stays in colour
    EXPECT_EQ(step["fields"]["展示图说明"], "已有说明");
    // Index 2 of 3 is the last frame, which is what adds the closing note.
    ASSERT_EQ(step["notes"].size(), 1u); // the last of three frames
    EXPECT_EQ(step["notes"][0]["value"], "🎞️ 逐格生成分镜故事板（共 3 步单场景图）");
    EXPECT_EQ(step["notes"][0]["reply"],
              "已完成全部 3 格高清单场景故事板并同步至右侧原型卡（5-1）！可对任意单格微调文案并单独重绘。");

    // Frame 11 of nine: placeholders 10 and 11 first; the text "true" is no start image.
    r = post(id, "generate-storyboard-frame",
             Json{{"frameIndex", 11},
                  {"totalFrames", 0},
                  {"usePrevRef", "true"},
                  {"strength", "0.5"},
                  {"sdParams", {{"steps", 3.5}}},
                  {"steps", 3}});
    ASSERT_EQ(r.status, 200) << r.body;
    args = last_args();
    EXPECT_EQ(args.size(), 22u);
    EXPECT_EQ(args[11], "6"); // sdParams' steps decide: 8, held to 6
    saved = stored(id);
    step = saved["steps"][4];
    // Nine stored frames, placeholders at 9 and 10 and the requested one at 11.
    ASSERT_EQ(step["storyboardFrames"].size(), 12u);
    EXPECT_EQ(step["storyboardFrames"][9], (Json{{"desc", ""}, {"index", 9}, {"title", "第 10 步"}}));
    EXPECT_EQ(step["storyboardFrames"][10]["title"], "第 11 步");
    EXPECT_EQ(step["storyboardFrames"][11]["title"], "第 12 步");
    EXPECT_EQ(step["notes"].size(), 2u); // a count of 0 counts as 1: every frame is the last
    EXPECT_EQ(step["storyboardGallery"].size(), 1u);

    // A change request that carries the slide marker makes the frame a slide: no LLM, no sketch.
    const std::size_t chats = rig_.engine().requests_to("/api/chat").size();
    r = post(id, "generate-storyboard-frame",
             Json{{"frameIndex", 0}, {"iterationNote", " more rain, presentation slide key visual "}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Compared with the count taken just before the request, as earlier frames in this test may
    // have used the chat.
    EXPECT_EQ(rig_.engine().requests_to("/api/chat").size(), chats);
    EXPECT_EQ(stored(id)["steps"][4]["storyboardFrames"][0]["dataUrl"], picture());
    // The note is trimmed at its ends before it goes into the prompt.
    EXPECT_NE(last_args()[7].find("微调要求：more rain, presentation slide key visual。"), std::string::npos);
}

TEST_F(StepPictures, FrameFailuresAndJobMode) {
    Json doc = deck_workshop();
    const std::string id = doc["id"];
    store(doc);
    const Json before = stored(id);
    auto r = post(id, "generate-storyboard-frame", Json{{"frameIndex", 12}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(parse_json(r.body).value()["error"], "分镜序号超出范围（0-11）");
    rig_.install_sd_cli({.exit_code = 2});
    EXPECT_EQ(post(id, "generate-storyboard-frame", Json::object()).status, 502);
    // Neither the refused index nor the failed drawing may leave built-in frames behind in the
    // file.
    EXPECT_EQ(stored(id), before);

    rig_.install_sd_cli();
    auto launch = post(id, "generate-storyboard-frame", Json{{"asyncJob", true}, {"frameIndex", 5}});
    ASSERT_EQ(launch.status, 202);
    Json done = test::poll_job(server_, parse_json(launch.body).value()["jobId"].get<std::string>());
    ASSERT_EQ(done["status"], "done") << done;
    EXPECT_EQ(done["result"]["workshop"], stored(id));
    EXPECT_EQ(done["result"]["frame"]["index"], 5);
    // No totalFrames was sent, so the default of 6 applies and index 5 closes the storyboard, even
    // though nine built-in frames exist.
    EXPECT_EQ(stored(id)["steps"][4]["notes"].size(), 1u); // frame 6 of 6
}

} // namespace
} // namespace zarn
