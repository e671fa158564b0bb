// The step actions as the server program answers a class: indexes the client sends past the
// steps are the client's mistake (never the damaged-document reply), a document that really is
// damaged still says so, and the built-in interview guide shows the students their own goal.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ports.hpp"
#include "run_program.hpp"
#include "store/workshop_store.hpp"
#include "support/guidance_fixture.hpp"
#include "support/sample_text.hpp"
#include "support/server_process.hpp"
#include "support/test_server.hpp"
#include "testing_paths.hpp"
#include "util/text.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_context.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
namespace at = action_text;
namespace gt = guidance_text;
using namespace std::chrono_literals;
using test::error_json;
using test::s;

constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

// The program on a free port with its three folders in a temporary folder, no model set and no
// engine program anywhere it looks.
class ServedSteps : public ::testing::Test {
  protected:
    void SetUp() override {
        server_ = std::make_unique<test::ServerProcess>(
            dir_.path(), testkit::Environment{{"ZARN_DATA_DIR", (dir_.path() / "workshops").string()},
                                              {"ZARN_OUTPUT_DIR", (dir_.path() / "output").string()},
                                              {"ZARN_MODELS_DIR", (dir_.path() / "models").string()}});
        ASSERT_TRUE(server_->serving()) << server_->err();
        port_ = server_->port();
        auto made = post("/api/workshops", Json{{"title", "class"}});
        ASSERT_EQ(made.status, 200) << made.body;
        id_ = test::json_body(made)["workshop"]["id"];
    }
    void TearDown() override {
        if (server_) {
            EXPECT_EQ(server_->stop(SIGINT).exit_code, 0);
        }
    }

    test::HttpResult post(const std::string& target, const Json& body) {
        return test::raw_exchange(
            port_,
            test::make_request("POST", target, {{"Content-Type", "application/json"}}, dump_json(body)));
    }
    test::HttpResult act(std::uint64_t step, std::string_view name, Json extra = Json::object()) {
        extra["action"] = name;
        return post("/api/workshops/" + id_ + "/steps/" + std::to_string(step) + "/action", extra);
    }
    fs::path file() const { return dir_.path() / "workshops" / (id_ + ".json"); }
    std::string bytes() const { return testkit::read_file(file()); }
    Json stored() const { return parse_json(bytes()).value(); }
    // Another program's change to the stored file (the server keeps no copy).
    void rewrite(const std::function<void(Json&)>& change) const {
        Json doc = stored();
        change(doc);
        testkit::write_file(file(), doc.dump(2));
    }

    testkit::TempDir dir_;
    std::uint16_t port_ = 0;
    std::unique_ptr<test::ServerProcess> server_;
    std::string id_;
};

TEST_F(ServedSteps, IndexesFromTheClientAreNeverTakenForADamagedDocument) {
    const Json invalid_step = error_json(at::kInvalidStepIndex);
    const Json cards =
        Json::array({Json{{"index", 10}, {"html", "a"}}, Json{{"index", kLargest}, {"html", "b"}}});
    struct Case {
        std::uint64_t step;
        std::string action;
        Json extra;
        int status;
        Json error; // null: the common end
    };
    const std::vector<Case> cases = {
        // The step of the path, past the six steps.
        {6, "confirm_step", {}, 400, invalid_step},
        {7, "confirm_step", {{"artifacts", cards}}, 400, invalid_step},
        {kLargest, "confirm_step", {}, 400, invalid_step},
        {6, "update_field", {{"key", "k"}, {"value", "v"}}, 400, invalid_step},
        {kLargest, "update_field", {{"key", "k"}, {"value", "v"}}, 400, invalid_step},
        {6, "upload_board_photo", {{"dataUrl", "data:image/png;base64,AA=="}}, 400, invalid_step},
        {6, "delete_board_photo", {{"photoId", "p"}}, 400, invalid_step},
        {kLargest, "summarize_activity", {{"asyncJob", true}}, 400, invalid_step},
        {6, "save_activity_transcript", {{"transcript", "t"}}, 400, invalid_step},
        // Storing cards needs no step: any index.
        {kLargest, "sync_artifacts", {{"artifacts", cards}}, 200, {}},
        // Indexes inside the body: cards past the ten places are skipped, a candidate that is not
        // there is refused, frames, ranks and forms stay within their lists.
        {0, "confirm_step", {{"artifacts", cards}}, 200, {}},
        {0, "choose_topic", {{"index", kLargest}}, 400, error_json(at::kCandidateMissing)},
        {3, "upload_top3_photo", {{"rank", kLargest}, {"dataUrl", "data:image/png;base64,AA=="}}, 200, {}},
        {4,
         "infer_storyboard_frame",
         {{"frameIndex", kLargest}, {"frames", Json::array({Json{{"title", "a"}}})}},
         200,
         {}},
        {4, "select_prototype_type", {{"typeIndex", kLargest}}, 200, {}},
    };
    for (const auto& c : cases) {
        const std::string before = bytes();
        auto r = act(c.step, c.action, c.extra);
        const std::string where = c.action + " at " + std::to_string(c.step) + ": " + r.body;
        EXPECT_EQ(r.status, c.status) << where;
        if (c.error.is_null()) {
            EXPECT_EQ(test::json_body(r)["workshop"], stored()) << where;
        } else {
            EXPECT_EQ(test::json_body(r), c.error) << where;
            EXPECT_EQ(bytes(), before) << where;
        }
    }
}

TEST_F(ServedSteps, ADamagedDocumentStillSaysSo) {
    const Json damaged = error_json(kWorkshopShapeError);
    // A step the document lacks although every workshop has it.
    rewrite([](Json& d) { d["steps"].erase(5); });
    std::string before = bytes();
    for (std::string_view name : {"confirm_step", "update_field"}) {
        auto r = act(5, name, Json{{"key", "k"}, {"value", "v"}});
        EXPECT_EQ(r.status, 500) << name;
        EXPECT_EQ(test::json_body(r), damaged) << name;
    }
    EXPECT_EQ(bytes(), before);
    // Steps that are no list at all; past the six steps the index is still the client's mistake.
    rewrite([](Json& d) { d["steps"] = "none"; });
    before = bytes();
    auto r = act(0, "confirm_step");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(test::json_body(r), damaged);
    r = act(6, "confirm_step");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(test::json_body(r), error_json(at::kInvalidStepIndex));
    EXPECT_EQ(bytes(), before);
}

TEST_F(ServedSteps, TheBuiltInGuideAsksAboutTheGoalAsTheGroupWroteIt) {
    const std::string goal = test::cjk(6);
    const std::string learn = s(gt::kRequiredFields1[1]);
    ASSERT_EQ(act(1, "update_field", Json{{"key", learn}, {"value", goal}}).status, 200);
    ASSERT_EQ(act(1, "save_activity_transcript", Json{{"transcript", test::cjk(8, 0x5000)}}).status, 200);
    // The step has context (the feedback, the spoken discussion): it is for the model only.
    const std::string feedback = test::cjk(5, 0x6000);
    ASSERT_FALSE(build_step_context(stored(), 1, feedback).empty());

    auto r = act(1, "regenerate_interview_guide", Json{{"feedback", feedback}});
    ASSERT_EQ(r.status, 200) << r.body;
    const Json step = stored()["steps"][1];
    EXPECT_EQ(step["guideDraft"][s(gt::kGuideColumns[0])],
              fill_template(gt::kGuideBuiltInMain, {gt::kGuideDefaultTopic, goal}));
    EXPECT_EQ(step["guideDraft"][s(gt::kGuideColumns[1])], gt::kGuideBuiltInFollowUp);
    EXPECT_EQ(step["notes"].back()["aiPowered"], false);
}

} // namespace
} // namespace zarn
