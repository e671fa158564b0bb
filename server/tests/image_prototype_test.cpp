// POST /api/workshops/:id/steps/4/generate-image: the prompt from step 05 and the request, the
// gallery version with its fields and note, both modes, and the failures that leave the file as
// it was.
#include <gtest/gtest.h>

#include "image/image_texts.hpp"
#include "image/pencil_sketch.hpp"
#include "image/prototype_image.hpp"
#include "store/new_workshop.hpp"
#include "store/workshop_store.hpp"
#include "support/image_rig.hpp"
#include "support/test_server.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::ImageRig;
using test::TestServer;

// The modern-ui prompts below are this text, the subject, then kSketchClosing. They are compared
// whole with the prompt the fake sd-cli received, so one changed space here fails the tests.
const std::string kSketchOpening =
    "Minimalist hand-drawn black 2B graphite pencil line sketch on clean blank white sketchbook paper: ";
// The pieces are joined with nothing between them, so the space ending "pencil " and "contour "
// keeps the words apart. The leading ". " closes the subject, which is why subjects carry no full
// stop.
const std::string kSketchClosing =
    ". Quick 10-second industrial designer concept doodle using very few crisp loose thin dark-grey pencil "
    "contour "
    "lines, simplified outline human figure and simple geometric product outline, uncolored monochrome line "
    "drawing, "
    "pure white paper background with generous 75% empty white space, clean storyboard single scene.";

// The five text parts are trimmed, blank ones dropped and the rest joined with ；. The sixth
// argument picks the form: photorealistic appends a fixed ending, modern-ui wraps the parts in the
// sketch text.
TEST(PrototypePrompt, PartsAndTheTwoForms) {
    EXPECT_EQ(build_prototype_prompt("", "扫码点餐", "", "", "", "photorealistic"),
              "扫码点餐；电影感真实生活广角摄影，24mm自然光，丰富真实场景细节");
    // With no part left, the fixed ending still keeps its leading ；, so the prompt starts with it.
    EXPECT_EQ(build_prototype_prompt("", "", " ", "", "", "photorealistic"),
              "；电影感真实生活广角摄影，24mm自然光，丰富真实场景细节");
    // Without parts the sketch form takes a general subject, so no "flow for: " is left with
    // nothing behind it.
    EXPECT_EQ(build_prototype_prompt("", "", "", "", "", "modern-ui"),
              kSketchOpening + "a human-centered interactive UI prototype interface and user flow" +
                  kSketchClosing);
    // The ideographic space U+3000 is trimmed like a plain one. The style is matched by exact
    // case, so "Photorealistic" falls to the sketch form.
    EXPECT_EQ(build_prototype_prompt(" flat ", "点子", "\u3000用途", "说明 ", " 加按钮 ", "Photorealistic"),
              kSketchOpening +
                  "an interactive UI interface prototype and user interaction flow for: "
                  "flat；点子；用途；说明；加按钮" +
                  kSketchClosing);
}

class PrototypeRoute : public ::testing::Test {
  protected:
    // The workshop is built but not saved here. Tests change doc_ first and then call store, and
    // the missing-workshop checks depend on no file being there yet.
    void SetUp() override {
        rig_.install_models();
        rig_.install_sd_cli();
        doc_ = new_workshop("原型", "", "");
        id_ = doc_["id"];
    }
    void store(Json doc) { ASSERT_TRUE(save_workshop(*server_.state(), doc)); }
    Json stored() { return load_workshop(*server_.state(), id_).value_or(Json()); }
    std::string target() const { return "/api/workshops/" + id_ + "/steps/4/generate-image"; }
    test::HttpResult post(const Json& body) { return server_.post_json(target(), dump_json(body)); }
    // Reads the last logged run, so at least one must exist: back() on an empty list is undefined.
    // By position, 7 is the prompt, 11 the steps, 13 the width, 15 the height and 17 the seed.
    std::vector<std::string> last_args() { return testkit::read_fake_log(rig_.log()).back().args(); }

    TestServer server_;
    // Built from paths in the server's state, so server_ must stay declared above: members are
    // initialised in declaration order.
    ImageRig rig_{server_.state()->base_dir, server_.state()->models_dir};
    Json doc_;
    std::string id_;
};

TEST_F(PrototypeRoute, FirstVersionFromAnEmptyBody) {
    doc_["steps"][3]["fields"]["一句话点子"] = "扫码点餐";
    store(doc_);
    auto r = post(Json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    Json reply = parse_json(r.body).value();
    Json saved = stored();
    EXPECT_EQ(reply["workshop"], saved);

    auto args = last_args();
    // The idea is the one filled part, so it is the whole subject. The default scenario "app" does
    // not appear in the prompt.
    EXPECT_EQ(args[7], kSketchOpening +
                           "an interactive UI interface prototype and user interaction flow for: 扫码点餐" +
                           kSketchClosing);
    EXPECT_EQ(args[13], "512");
    EXPECT_EQ(args[15], "384");
    EXPECT_EQ(args[11], "6");
    EXPECT_EQ(args[9], "1.00");

    // The expected picture is the fake's PNG put through the same filter. If the filter gave back
    // its input, the comparisons with sketch could not tell a drawing from an untouched picture,
    // so the next line rules that out first.
    const std::string sketch = pencil_sketch_png(data_url("image/png", rig_.png()));
    ASSERT_NE(sketch, data_url("image/png", rig_.png()));
    EXPECT_EQ(reply["dataUrl"], sketch);
    EXPECT_EQ(reply["version"], 1);
    EXPECT_EQ(reply["model"], "FLUX.2 Klein 4B Q4 (stable-diffusion.cpp)");
    EXPECT_EQ(reply["params"]["width"], 512);
    EXPECT_EQ(reply["englishPrompt"], args[7]);

    const Json& step = saved["steps"][4];
    ASSERT_EQ(step["prototypeGallery"].size(), 1u);
    const Json& v1 = step["prototypeGallery"][0];
    EXPECT_EQ(v1["version"], 1);
    EXPECT_EQ(v1["scenario"], "app");
    EXPECT_EQ(v1["style"], "modern-ui");
    EXPECT_EQ(v1["note"], "");
    EXPECT_EQ(v1["dataUrl"], sketch);
    EXPECT_EQ(v1["englishPrompt"], args[7]);
    EXPECT_EQ(v1["elapsedMs"], reply["elapsedMs"]);
    EXPECT_TRUE(v1["createdAt"].get<std::string>().ends_with("+00:00"));
    // The eight fields checked above and the id make nine, so a field added to a version fails
    // here.
    EXPECT_EQ(v1.size(), 9u);
    EXPECT_EQ(step["selectedPrototypeId"], v1["id"]);
    EXPECT_EQ(step["customPrototypeImage"], sketch);
    EXPECT_EQ(step["generatedPrompt"], args[7]);
    EXPECT_EQ(step["prototypeScenario"], "app");
    EXPECT_EQ(step["prototypeStyle"], "modern-ui");
    EXPECT_EQ(step["prototypeImage"], 0);
    EXPECT_EQ(step["canConfirm"], true);
    // The purpose is written because there is an idea to quote; the next test has no idea and
    // expects the field to stay absent.
    EXPECT_EQ(step["fields"]["原型用途"], "验证「扫码点餐」核心交互与体验");
    EXPECT_EQ(step["fields"]["展示图说明"], "SD 1.5 + LCM 生成原型 V1（场景：app · 风格：modern-ui）");
    ASSERT_EQ(step["notes"].size(), 1u);
    const Json& note = step["notes"][0];
    EXPECT_EQ(note["value"], "🎨 使用本地 SD 1.5 + LCM 生成原型 V1（app · modern-ui）");
    // The reply gives the time in seconds, so "0." expects the fake run to end in under a second.
    EXPECT_TRUE(note["reply"].get<std::string>().starts_with("已由本机 SD 1.5 + LCM 生成原型 V1（耗时 0."))
        << note["reply"];
    EXPECT_EQ(note["aiPowered"], true);
    // Nothing of any other step changes.
    for (int i : {0, 1, 2, 3, 5}) EXPECT_EQ(saved["steps"][i], doc_["steps"][i]) << i;
}

TEST_F(PrototypeRoute, LaterVersionsKeepTheCaptionAndUseTheIterationNote) {
    doc_["steps"][4]["fields"]["展示图说明"] = "已有说明";
    // The request below names no scenario, style or type, so these stored values must be used in
    // place of "app", "modern-ui" and 0.
    doc_["steps"][4]["prototypeScenario"] = "kiosk";
    doc_["steps"][4]["prototypeStyle"] = "";
    doc_["steps"][4]["prototypeImage"] = 1;
    doc_["engine"]["lang"] = "zh";
    store(doc_);
    ASSERT_EQ(post(Json::object()).status, 200);
    // The second post makes version 2. The note is trimmed before it goes into the prompt, the
    // gallery and the step's note, and the language replaces the stored "zh".
    auto r = post(Json{{"iterationNote", "  加一个语音按钮  "}, {"engine", {{"lang", "en"}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(
        last_args()[7],
        kSketchOpening +
            "an interactive UI interface prototype and user interaction flow for: 已有说明；加一个语音按钮" +
            kSketchClosing);
    Json saved = stored();
    const Json& step = saved["steps"][4];
    ASSERT_EQ(step["prototypeGallery"].size(), 2u);
    EXPECT_EQ(step["prototypeGallery"][1]["version"], 2);
    EXPECT_EQ(step["prototypeGallery"][1]["note"], "加一个语音按钮");
    EXPECT_EQ(step["prototypeGallery"][1]["scenario"], "kiosk");
    EXPECT_EQ(step["prototypeGallery"][1]["style"], ""); // an empty stored style is a style
    EXPECT_EQ(step["prototypeImage"], 1);
    EXPECT_EQ(step["selectedPrototypeId"], step["prototypeGallery"][1]["id"]);
    EXPECT_EQ(step["fields"]["展示图说明"], "已有说明");
    EXPECT_FALSE(step["fields"].contains("原型用途")); // no idea, no purpose
    // Index 1, because the first post already added a note. With an iteration note the text quotes
    // it and leaves out scenario and style.
    EXPECT_EQ(step["notes"][1]["value"], "🎨 SD 迭代原型 V2：加一个语音按钮");
    EXPECT_EQ(saved["engine"]["lang"], "en");
}

TEST_F(PrototypeRoute, PhotorealisticStaysInColour) {
    doc_["steps"][3]["fields"]["一句话点子"] = "扫码点餐";
    store(doc_);
    // Values present in the request are kept even when odd: the empty scenario does not become
    // "app", and -2 is stored as it is.
    auto r = post(Json{{"style", "photorealistic"}, {"scenario", ""}, {"prototypeType", -2}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(last_args()[7], "扫码点餐；电影感真实生活广角摄影，24mm自然光，丰富真实场景细节");
    Json reply = parse_json(r.body).value();
    // The photorealistic style skips the pencil filter, so the reply holds the fake's PNG byte for
    // byte.
    EXPECT_EQ(reply["dataUrl"], data_url("image/png", rig_.png()));
    const Json step = stored()["steps"][4];
    EXPECT_EQ(step["prototypeScenario"], "");
    EXPECT_EQ(step["prototypeImage"], -2);
    EXPECT_EQ(step["fields"]["展示图说明"], "SD 1.5 + LCM 生成原型 V1（场景： · 风格：photorealistic）");
}

TEST_F(PrototypeRoute, RequestOptionsFallBackToTheirDefaults) {
    store(doc_);
    struct Case {
        std::string body;
        std::string steps, width, height;
        // Without a value the loop leaves the seed argument unchecked.
        std::optional<std::string> seed;
    };
    // Steps are held between 2 and 8: 1 becomes 2 and 20 becomes 8. Sizes of zero or less, and the
    // non-integer 768.0, give the default 512 or 384; 700 becomes 704 and 1000 becomes 1024, both
    // multiples of 64. When sdParams has no usable steps, as with the text "7" or an array, the
    // outer steps count, and without those 6. The guidance scale and negative prompt change
    // nothing.
    const Case cases[] = {
        {R"({"sdParams":{"steps":1,"width":0,"height":-5,"seed":-1}})", "2", "512", "384", std::nullopt},
        {R"({"sdParams":{"steps":20,"width":768.0,"height":700,"seed":7}})", "8", "512", "704", "7"},
        {R"({"sdParams":{"steps":"7"},"steps":3})", "3", "512", "384", std::nullopt},
        {R"({"sdParams":{"steps":"7"}})", "6", "512", "384", std::nullopt},
        {R"({"sdParams":[1],"steps":5,"imageBackend":"lcm"})", "5", "512", "384", std::nullopt},
        {R"({"sdParams":{"guidanceScale":7.5,"negativePrompt":"ugly","width":1000}})", "6", "1024", "384",
         std::nullopt},
    };
    for (const Case& c : cases) {
        auto r = server_.post_json(target(), c.body);
        ASSERT_EQ(r.status, 200) << c.body << r.body;
        auto args = last_args();
        EXPECT_EQ(args[11], c.steps) << c.body;
        EXPECT_EQ(args[13], c.width) << c.body;
        EXPECT_EQ(args[15], c.height) << c.body;
        EXPECT_EQ(args[9], "1.00") << c.body;
        EXPECT_EQ(args.size(), 22u) << c.body; // no negative prompt
        if (c.seed) {
            EXPECT_EQ(args[17], *c.seed) << c.body;
        }
    }
    // The cases share one workshop, so each successful post must have added one version.
    EXPECT_EQ(stored()["steps"][4]["prototypeGallery"].size(), std::size(cases));
}

TEST_F(PrototypeRoute, OddDocumentsAndPrototypeTypeFallbacks) {
    // A gallery that is not a list is replaced and numbering starts at 1. Missing notes are not
    // created, and a prototypeImage holding text falls back to 0.
    doc_["steps"][4]["prototypeGallery"] = "not a gallery";
    doc_["steps"][4].erase("notes");
    doc_["steps"][4]["prototypeImage"] = "data:image/png;base64,AAAA";
    store(doc_);
    ASSERT_EQ(post(Json::object()).status, 200);
    Json step = stored()["steps"][4];
    EXPECT_EQ(step["prototypeGallery"].size(), 1u);
    EXPECT_EQ(step["prototypeGallery"][0]["version"], 1);
    EXPECT_FALSE(step.contains("notes"));
    EXPECT_EQ(step["canConfirm"], true);
    EXPECT_EQ(step["prototypeImage"], 0);
    ASSERT_EQ(post(Json{{"prototypeType", 2}}).status, 200);
    EXPECT_EQ(stored()["steps"][4]["prototypeImage"], 2);

    // A null step 05 is a step to write.
    doc_ = stored();
    doc_["steps"][4] = nullptr;
    store(doc_);
    ASSERT_EQ(post(Json::object()).status, 200);
    EXPECT_EQ(stored()["steps"][4]["prototypeGallery"].size(), 1u);

    // Shapes that cannot take the writes: an error and an untouched file, no picture made.
    const std::size_t runs = testkit::read_fake_log(rig_.log()).size();
    // In turn: no fifth step, steps as an object, the fifth step as a list, and its fields as
    // text.
    for (const char* shape : {R"({"steps":[{},{},{},{}]})", R"({"steps":{}})",
                              R"({"steps":[{},{},{},{},[]]})", R"({"steps":[{},{},{},{},{"fields":"x"}]})"}) {
        Json odd = parse_json(shape).value();
        // The file must carry the fixture's id, because target() posts to that one.
        odd["id"] = id_;
        store(odd);
        const Json before = stored();
        auto r = post(Json::object());
        EXPECT_EQ(r.status, 500) << shape;
        EXPECT_EQ(parse_json(r.body).value(), (Json{{"error", kWorkshopShapeError}})) << shape;
        EXPECT_EQ(stored(), before) << shape;
    }
    Json odd = new_workshop("x", "", "");
    odd["id"] = id_;
    odd["engine"] = "text";
    store(odd);
    EXPECT_EQ(post(Json::object()).status, 200); // the engine is only touched to copy a language
    // Copying a language needs an engine object to write into; the text "text" cannot take it, so
    // the request is refused.
    EXPECT_EQ(post(Json{{"engine", {{"lang", "en"}}}}).status, 500);
    EXPECT_EQ(testkit::read_fake_log(rig_.log()).size(), runs + 1);
}

TEST_F(PrototypeRoute, FailuresLeaveTheFileAsItWas) {
    // Nothing is stored yet, so the workshop is unknown and sd-cli must not run.
    EXPECT_EQ(post(Json::object()).body, R"({"error":"未找到工作坊"})");
    EXPECT_TRUE(testkit::read_fake_log(rig_.log()).empty());

    store(doc_);
    const Json before = stored();
    rig_.install_sd_cli({.stderr_text = "out of memory\n", .exit_code = 1});
    // The request carries a language too, so the comparison below also shows that a failed picture
    // does not save the engine change.
    auto r = post(Json{{"engine", {{"lang", "en"}}}});
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(parse_json(r.body).value()["error"],
              "FLUX.2 Klein 4B Q4 (stable-diffusion.cpp) 生图失败 (exit code: 1): out of memory");
    EXPECT_EQ(stored(), before);
}

TEST_F(PrototypeRoute, JobModeGivesTheSameReplyAsTheRequest) {
    // A missing workshop: the launch succeeds, the job ends with the work's own text.
    auto launch = post(Json{{"asyncJob", true}});
    // The launch does not look the workshop up, so a job starts even for an unknown id and the
    // error arrives through polling.
    ASSERT_EQ(launch.status, 202);
    Json started = parse_json(launch.body).value();
    EXPECT_EQ(started["status"], "running");
    EXPECT_EQ(test::poll_job(server_, started["jobId"].get<std::string>()),
              (Json{{"error", "未找到工作坊"}, {"status", "error"}}));
    // Just the JSON value true starts a job. The text "true", 1 and null are handled in the
    // request itself, which answers 404 at once.
    for (const char* flag : {R"("true")", "1", "null"}) {
        auto sync = server_.post_json(target(), std::string(R"({"asyncJob":)") + flag + "}");
        EXPECT_EQ(sync.status, 404) << flag;
    }

    store(doc_);
    auto first = post(Json{{"asyncJob", true}, {"iterationNote", "后台"}});
    ASSERT_EQ(first.status, 202);
    // The same body again starts a second job with its own id; equal requests are not merged.
    auto second = post(Json{{"asyncJob", true}, {"iterationNote", "后台"}});
    const std::string a = parse_json(first.body).value()["jobId"];
    const std::string b = parse_json(second.body).value()["jobId"];
    EXPECT_NE(a, b);
    Json done_a = test::poll_job(server_, a);
    Json done_b = test::poll_job(server_, b);
    ASSERT_EQ(done_a["status"], "done") << done_a;
    ASSERT_EQ(done_b["status"], "done") << done_b;
    // Both versions are kept: each job stored its picture into a fresh load.
    Json saved = stored();
    EXPECT_EQ(saved["steps"][4]["prototypeGallery"].size(), 2u);
    // The jobs may finish in either order. The one that made version 2 saved last, so its reply
    // must match the file, while the other's shows one version.
    const Json& later = done_a["result"]["version"] == 2 ? done_a : done_b;
    EXPECT_EQ(later["result"]["workshop"], saved);
    EXPECT_EQ(later["result"]["dataUrl"], saved["steps"][4]["customPrototypeImage"]);
    // Once poll_job has received the ending, the job can no longer be found under its id.
    EXPECT_EQ(server_.get("/api/jobs/" + a).status, 404);
}

} // namespace
} // namespace zarn
