// POST /api/image/test in both modes, the prompt it writes from a project title, POST
// /api/image/cancel, and the job records that a work reply becomes.
#include <gtest/gtest.h>

#include "image/image_test.hpp"
#include "image/image_texts.hpp"
#include "image/image_timings.hpp"
#include "ports.hpp"
#include "store/job_table.hpp"
#include "support/engine_calls.hpp"
#include "support/image_rig.hpp"
#include "support/test_server.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::chat_answer;
using test::ImageRig;
using test::TestServer;
using testkit::StubReply;

// Runs the picture route against a real test server and a fake picture program that logs its
// arguments. Each test posts a body through run() and compares the reply with what the program was
// given. The fake engine stands by for tests that need a prompt written.
class ImageTestRoute : public ::testing::Test {
  protected:
    // Installs what a successful run needs. Tests that want a failure or a slow run remove or
    // replace parts of it afterwards.
    void SetUp() override {
        rig_.install_models();
        rig_.install_sd_cli();
    }
    // The reply body and the fake's arguments of this request's run.
    std::pair<Json, std::vector<std::string>> run(const Json& body, int expected_status = 200) {
        auto r = server_.post_json("/api/image/test", dump_json(body));
        EXPECT_EQ(r.status, expected_status) << r.body;
        auto calls = testkit::read_fake_log(rig_.log());
        std::vector<std::string> args;
        // The log grows over the whole test, so runs_ marks how many runs have been handed out. A
        // request that started no program leaves the argument list empty and the counter where it
        // was.
        if (calls.size() > runs_) args = calls[runs_++].args();
        return {parse_json(r.body).value_or(Json()), args};
    }
    std::uint16_t rig_engine_port() { return rig_.engine().port(); }

    TestServer server_;
    // Needs the directories of the running server, so server_ has to be declared before it:
    // members are built in declaration order.
    ImageRig rig_{server_.state()->base_dir, server_.state()->models_dir};
    std::size_t runs_ = 0;
};

// Shows the positions the other tests rely on: 7 is the prompt, 11 the steps, 13 the width, 15 the
// height and 17 the seed. The size is asserted first because the indexing would otherwise run past
// the end.
TEST_F(ImageTestRoute, EmptyBodyUsesTheDefaultPromptAndSeed) {
    auto [reply, args] = run(Json::object());
    ASSERT_EQ(args.size(), 22u);
    EXPECT_EQ(args[7], image_text::kTestDefaultPrompt);
    EXPECT_EQ(args[11], "4");
    EXPECT_EQ(args[13], "512");
    EXPECT_EQ(args[15], "512");
    EXPECT_EQ(args[17], "42");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["isBlack"], false);
    EXPECT_EQ(reply["dataUrl"], data_url("image/png", rig_.png()));
    EXPECT_EQ(reply["model"], "FLUX.2 Klein 4B Q4 (stable-diffusion.cpp)");
    EXPECT_EQ(reply["device"], "CPU/Vulkan");
    EXPECT_EQ(reply["message"], "FLUX.2 Klein 4B Q4 (stable-diffusion.cpp) 生图测试通过！");
    EXPECT_TRUE(reply["elapsedMs"].is_number_unsigned());
    // Seven keys are checked above; the count makes an extra one fail.
    EXPECT_EQ(reply.size(), 7u);
    EXPECT_TRUE(rig_.engine().requests_to("/api/chat").empty());
}

// Values out of range are adjusted rather than refused. Width 700 goes down to 640, height 5000 to
// 1024, and 1 step is raised to 2.
TEST_F(ImageTestRoute, OwnPromptSizesAndSteps) {
    auto [reply, args] =
        run(Json{{"prompt", "\u3000 a red bicycle  "}, {"width", 700}, {"height", 5000}, {"steps", 1}});
    EXPECT_EQ(args[7], "a red bicycle");
    EXPECT_EQ(args[13], "640");
    EXPECT_EQ(args[15], "1024");
    EXPECT_EQ(args[11], "2");
    const auto seed = std::stoll(args[17]); // no fixed seed with a prompt of one's own
    EXPECT_TRUE(seed >= 0 && seed < 2'000'000'000);

    // The negative height ends at the default 512, and 30 steps are lowered to 12.
    auto [r2, a2] = run(parse_json(R"({"width":512.0,"height":-3,"steps":30})").value());
    EXPECT_EQ(a2[13], "512");
    EXPECT_EQ(a2[15], "512");
    EXPECT_EQ(a2[11], "12");
    auto [r3, a3] = run(Json{{"width", 300}, {"steps", 4.5}});
    EXPECT_EQ(a3[13], "512"); // 256 asked, raised by the picture's own bounds
    EXPECT_EQ(a3[11], "4");
}

// The title and the tags go to the engine, and its answer becomes the picture prompt. Blanks and
// both layers of quotes are stripped from the answer before the fixed style words are added.
TEST_F(ImageTestRoute, ProjectTitleWritesThePromptThroughTheEngine) {
    auto& engine = rig_.engine();
    engine.on("POST", "/api/chat", chat_answer("  \"'A classroom of students building solar kites'\"  "));
    Json body = Json{{"projectName", " 校园风筝 "},
                     {"projectTags", Json::array({"  教育 ", "AI", "", 3})},
                     {"ollamaModel", " qwen3:8b "},
                     {"ollamaPort", rig_engine_port()}};
    auto [reply, args] = run(body);
    EXPECT_EQ(args[7],
              "A classroom of students building solar kites, modern colorful editorial illustration, rich "
              "vibrant scene, full-bleed cover artwork, warm natural lighting, no text, no watermark");
    EXPECT_EQ(args[17], "42"); // the body has no prompt of its own

    auto chats = engine.requests_to("/api/chat");
    ASSERT_EQ(chats.size(), 1u);
    Json sent = parse_json(chats[0].body).value();
    EXPECT_EQ(sent["model"], "qwen3:8b");
    EXPECT_EQ(sent["messages"][0]["content"], image_text::kTestIllustrationSystem);
    EXPECT_EQ(sent["messages"][1]["content"],
              "Project title: 校园风筝\nTags: 教育, AI. Write the English visual illustration prompt:");
    EXPECT_EQ(sent["options"]["num_predict"], 160);
    EXPECT_FLOAT_EQ(sent["options"]["temperature"].get<float>(), 0.35f);
    // The byte lengths pin the two built-in texts, since the comparisons with the constants would
    // follow an accidental edit.
    EXPECT_EQ(std::string(image_text::kTestIllustrationSystem).size(), 476u);
    EXPECT_EQ(std::string(image_text::kTestDefaultPrompt).size(), 329u);
}

// Three ways to end up with the template: an answer that is too short, no engine to ask and an
// engine that is too slow. The chat counts tell whether the engine was asked.
TEST_F(ImageTestRoute, FallbackTemplateWhenTheEngineCannotHelp) {
    const std::string title_only = "Modern colorful editorial illustration vividly depicting the real-world "
                                   "scene of \"Kites\" (concrete subject "
                                   "matter and environment matching \"Kites\"), warm natural lighting, "
                                   "full-bleed design portfolio cover "
                                   "artwork, edge-to-edge color, no text, no watermark";
    auto& engine = rig_.engine();

    // An answer of 24 bytes or fewer.
    engine.on("POST", "/api/chat", chat_answer("\"OK, a short answer 24b\""));
    auto [r1, a1] =
        run(Json{{"projectName", "Kites"}, {"ollamaModel", "m"}, {"ollamaPort", rig_engine_port()}});
    EXPECT_EQ(a1[7], title_only);
    EXPECT_EQ(a1[17], "42");

    // No model named and an engine that does not answer: no chat at all.
    const auto closed = testkit::free_port();
    // The project title takes precedence over the body's own prompt, which does not appear in the
    // picture prompt.
    auto [r2, a2] = run(Json{{"projectName", "Kites"}, {"ollamaPort", closed}, {"prompt", "ignored"}});
    EXPECT_EQ(a2[7], title_only);
    EXPECT_NE(a2[17], "42"); // the body's own prompt still drops the fixed seed
    // Still the one chat from the first run.
    EXPECT_EQ(engine.requests_to("/api/chat").size(), 1u);

    // No model named: the engine's active model is asked for and used.
    engine.on("GET", "/api/tags",
              StubReply::json(R"({"models":[{"name":"qwen3.5:4b","size":5,"digest":"abc"}]})"));
    // Answers after 3 s against the 200 ms limit set below, so the chat is sent but its answer
    // comes too late.
    engine.on("POST", "/api/chat", chat_answer("error").after(3s));
    ImageTimings t = image_timings();
    t.test_prompt_limit = 200ms;
    set_image_timings(t);
    auto [r3, a3] = run(Json{
        {"projectName", "Kites"}, {"projectTags", Json::array({"x"})}, {"ollamaPort", rig_engine_port()}});
    EXPECT_EQ(a3[7], test_fallback_prompt("Kites", "Tags: x. "));
    auto chats = engine.requests_to("/api/chat");
    // The second chat belongs to this run; its model name must be the one listed by the engine.
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(parse_json(chats[1].body).value()["model"], "qwen3.5:4b");
    engine.stop();
}

// With the model directory gone, the failure is reported as 502, and the body holds nothing but
// the error text.
TEST_F(ImageTestRoute, PictureFailureIs502) {
    fs::remove_all(server_.state()->models_dir / "flux2-klein-4b");
    auto [reply, args] = run(Json::object(), 502);
    EXPECT_EQ(reply, (Json{{"error", image_text::kModelFilesMissing}}));
}

// Follows one background job from launch through its running record to the cancelled end, then
// checks that the stop leaves no trace on the next test.
TEST_F(ImageTestRoute, JobModeRunsInTheBackgroundAndCancelStopsIt) {
    // The long sleep keeps the program busy, so the job is still running when it is looked up and
    // cancelled.
    rig_.install_sd_cli({.sleep = 30s});
    auto launch = server_.post_json("/api/image/test", R"({"asyncJob":true})");
    ASSERT_EQ(launch.status, 200) << launch.body;
    Json started = parse_json(launch.body).value();
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started["async"], true);
    const std::string job = started["jobId"];

    auto first = server_.get("/api/jobs/" + job);
    EXPECT_EQ(parse_json(first.body).value(),
              (Json{{"stage", "正在加载本地生图模型并生成 512×512 测试图…"}, {"status", "running"}}));
    // Cancelling makes sense only once the program has started, so its log entry is awaited first.
    testkit::wait_for_fake_calls(rig_.log(), 1);
    // A cancel may still find nothing to stop just after the start, so it is repeated every 10 ms,
    // up to 500 times, until the reply reports something other than 0.
    for (int i = 0;
         i < 500 && server_.post_json("/api/image/cancel", "").body == R"({"cancelled":0,"ok":true})"; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(test::poll_job(server_, job), (Json{{"error", "已停止生成"}, {"status", "error"}}));
    // The final record can be fetched once: after poll_job has read it, the job is unknown.
    EXPECT_EQ(server_.get("/api/jobs/" + job).status, 404);

    // Nothing running: nothing cancelled, and the next test is not taken for a stopped one.
    EXPECT_EQ(server_.post_json("/api/image/cancel", "").body, R"({"cancelled":0,"ok":true})");
    // Brings back the fast program; with the sleeping one the next request would block for 30 s.
    rig_.install_sd_cli();
    auto second =
        server_.post_json("/api/image/test", R"({"asyncJob":"true"})"); // not a boolean: in the request
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(parse_json(second.body).value()["ok"], true);
}

// The rules for turning a reply into a job record. Status 200 and 201 give "done" with the parsed
// body, or an empty object if it does not parse. The other statuses give "error" with the body's
// own text if that is a string, even an empty one, and the fixed text otherwise.
TEST(JobRecord, WorkRepliesBecomeFinalRecords) {
    struct Case {
        int status;
        std::string body;
        Json record;
    };
    const Case cases[] = {
        {200, R"({"ok":true})", Json{{"status", "done"}, {"result", {{"ok", true}}}}},
        {201, "[1,2]", Json{{"status", "done"}, {"result", {1, 2}}}},
        {200, "not json", Json{{"status", "done"}, {"result", Json::object()}}},
        {200, "", Json{{"status", "done"}, {"result", Json::object()}}},
        {404, R"({"error":"未找到工作坊"})", Json{{"error", "未找到工作坊"}, {"status", "error"}}},
        {502, R"({"error":""})", Json{{"error", ""}, {"status", "error"}}},
        {500, R"({"error":7})", Json{{"error", "固定文字"}, {"status", "error"}}},
        {500, R"({"error":{"a":1}})", Json{{"error", "固定文字"}, {"status", "error"}}},
        {400, R"(["error"])", Json{{"error", "固定文字"}, {"status", "error"}}},
        {302, "", Json{{"error", "固定文字"}, {"status", "error"}}},
    };
    for (const Case& c : cases) {
        Reply reply(static_cast<std::uint16_t>(c.status));
        reply.body = c.body;
        EXPECT_EQ(job_record_from_reply(reply, "固定文字"), c.record) << c.status << " " << c.body;
    }
    // Over the limit: a success cannot be kept, a failure loses its own text.
    Reply big(200);
    // The wrapping adds 8 bytes to kJobReplyLimit letters, so this body is just over the limit.
    big.body = R"({"a":")" + std::string(kJobReplyLimit, 'x') + R"("})";
    EXPECT_EQ(job_record_from_reply(big, "固定文字"),
              (Json{{"error", kJobReplyTooLarge}, {"status", "error"}}));
    big.status = 500;
    big.body = R"({"error":")" + std::string(kJobReplyLimit, 'x') + R"("})";
    EXPECT_EQ(job_record_from_reply(big, "固定文字"), (Json{{"error", "固定文字"}, {"status", "error"}}));
    Reply edge(200);
    // Here the 8 bytes of wrapping are subtracted, so the body is exactly at the limit, which is
    // still accepted. The assertion below guards this sum.
    edge.body = R"({"a":")" + std::string(kJobReplyLimit - 8, 'x') + R"("})";
    ASSERT_EQ(edge.body.size(), kJobReplyLimit);
    EXPECT_EQ(job_record_from_reply(edge, "x")["status"], "done");
}

} // namespace
} // namespace zarn
