// The step-action route: which names each step index takes, the order of the refusals, what an
// accepted action saves and answers (the common end with the snapshot), the language copy, and
// the table the groups register their bodies in.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "store/job_table.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "stub_http_server.hpp"
#include "support/engine_calls.hpp"
#include "support/run_async.hpp"
#include "support/sample_text.hpp"
#include "support/step_action_fixture.hpp"
#include "util/text.hpp"
#include "workflow/step_action.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {
namespace {

namespace at = action_text;
using test::error_json;
using test::json_body;
using test::s;
using test::StepActionFixture;

// These two markers are negative so that they can't meet a real step index. Cast to an unsigned
// 64-bit value they become the two largest numbers, far above the indices 0 to 6 that the tests
// try.
constexpr int kAnyStep = -1;
constexpr int kSixSteps = -2;

// The accepted step of every action, written out here rather than read from the route's table.
const std::map<std::string, int>& accepted_steps() {
    // Built once, on the first call, and shared by the tests after that. A new action needs its
    // line here as well as in the route's list, or the name test below fails.
    static const std::map<std::string, int> table = [] {
        std::map<std::string, int> t;
        // Assigns by key, so a name written under two steps keeps the later one and the map ends
        // up smaller than the count the name test expects.
        auto put = [&](int step, std::initializer_list<const char*> names) {
            for (const char* n : names) t[n] = step;
        };
        put(kAnyStep, {"confirm_step", "sync_artifacts"});
        put(kSixSteps, {"update_field", "upload_board_photo", "delete_board_photo", "summarize_activity",
                        "save_activity_transcript"});
        put(0, {"choose_topic", "rechoose_topic", "regenerate_candidates"});
        put(1, {"confirm_guide", "regenerate_interview_guide", "add_interview", "select_interview",
                "delete_interview", "update_interview_meta", "save_interview_transcript",
                "submit_interview_recording", "suggest_quote_hint", "select_interview_quote",
                "upload_discovery_photo", "delete_discovery_photo", "submit_discovery_description",
                "save_discovery_card"});
        put(2, {"synthesize_personas", "confirm_personas_stage", "reopen_personas_stage",
                "select_persona_candidate", "choose_persona_focus", "iterate_single_persona",
                "generate_persona_photo", "upload_persona_photo", "delete_persona_photo", "regenerate_hmw",
                "choose_hmw"});
        put(3, {"ideas_phase", "ideas_seed", "ideas_scamper_method", "ideas_vote", "ideas_select_winner",
                "regenerate_idea_suggestions", "upload_crazy8_sheet", "upload_top3_photo",
                "upload_top3_combined_photo", "generate_top3_idea_cards", "update_top3_card",
                "select_top3_idea_card"});
        put(4, {"set_prototype_config", "select_prototype_type", "select_prototype_version",
                "upload_prototype_image", "delete_prototype_version", "select_plexa_version",
                "delete_plexa_version", "select_ppt_version", "delete_ppt_version", "update_ppt_slides",
                "regenerate_ppt_slides", "infer_storyboard_frame", "regenerate_storyboard_frames",
                "translate_storyboard_prompts", "update_storyboard_frames", "update_storyboard_panels",
                "approve_storyboard", "select_storyboard_version", "delete_storyboard_version"});
        put(5, {"confirm_test_materials", "save_feedback_grid", "resynthesize_feedback"});
        return t;
    }();
    return table;
}

// The two lists are compared both ways: each listed name must be found in the table above, and
// both sets must hold 69 names, so neither side can have a name the other lacks.
TEST(StepActionNames, TheRouteListsExactlyTheSixtyNineNames) {
    std::set<std::string> listed;
    for (const auto& a : at::kActionNames) {
        listed.insert(s(a.name));
        // at() throws for a name the table above doesn't know, which fails the test instead of
        // passing over the name.
        const int expected = accepted_steps().at(s(a.name));
        if (expected == kAnyStep) {
            EXPECT_EQ(a.accepted, at::AcceptedSteps::any) << a.name;
        } else if (expected == kSixSteps) {
            EXPECT_EQ(a.accepted, at::AcceptedSteps::workshop) << a.name;
        } else {
            EXPECT_EQ(a.accepted, at::AcceptedSteps::one) << a.name;
            // The step is compared for this kind alone; for the other two kinds the index in the
            // route's entry is not looked at.
            EXPECT_EQ(a.step, static_cast<std::uint64_t>(expected)) << a.name;
        }
    }
    EXPECT_EQ(listed.size(), 69u);
    EXPECT_EQ(accepted_steps().size(), 69u);
}

// Every name at every index 0..6: refusals answer their text and leave the file's bytes as they
// were; accepted names reach their body (whatever it answers, it is no refusal).
TEST(StepActionRoute, EveryNameAtEveryIndex) {
    StepActionFixture f;
    // Kept so that an action that succeeds can be undone before the next combination is tried.
    const Json original = f.stored();
    for (const auto& [name, accepted] : accepted_steps()) {
        // Index 6 is the first one past the six steps, so the loop covers the valid range and one
        // index beyond it.
        for (std::uint64_t step = 0; step <= 6; ++step) {
            const std::string before = f.file_bytes(f.id);
            auto r = f.act(step, name);
            // True when the name belongs at this index. For example, choose_topic has 0 in the
            // table, so it is taken at 0 and refused from 1 to 6, while update_field is taken from
            // 0 to 5. The last comparison can't hold by accident for the two negative markers.
            const bool takes = accepted == kAnyStep || (accepted == kSixSteps && step <= 5) ||
                               static_cast<std::uint64_t>(accepted) == step;
            // confirm_step takes every index, but past the six steps it has no step to confirm.
            const bool past_steps = (accepted == kSixSteps || name == "confirm_step") && step > 5;
            const std::string where = name + " at " + std::to_string(step) + ": " + r.body;
            // Both tests are needed: confirm_step at 6 is taken by its name but has no step to
            // work on, while choose_topic at 6 is simply refused.
            if (!takes || past_steps) {
                ASSERT_EQ(r.status, 400) << where;
                // The two refusals have different texts. At index 6, update_field answers that the
                // index is invalid, but choose_topic answers that the action is unsupported,
                // because its name wouldn't fit there anyway.
                const std::string text =
                    past_steps ? s(at::kInvalidStepIndex) : fill_template(at::kUnsupportedAction, {name});
                EXPECT_EQ(json_body(r), error_json(text)) << where;
            } else {
                // A body that succeeds has no "error" key, so this gives null, which differs from
                // both texts below. A body may still refuse its input here, since no action gets
                // the data it needs.
                const Json error = json_body(r).value("error", Json());
                EXPECT_NE(error, fill_template(at::kUnsupportedAction, {name})) << where;
                EXPECT_NE(error, at::kInvalidStepIndex) << where;
            }
            // Whatever the status, an answer other than 200 must not have touched the stored
            // workshop.
            if (r.status != 200) {
                EXPECT_EQ(f.file_bytes(f.id), before) << where;
            } else {
                // Puts the first document back so that the next combination doesn't start from
                // what this action changed. The bytes to compare are read again in each round, so
                // the restored file needn't match the earlier one byte for byte.
                f.store(original);
            }
        }
    }
}

TEST(StepActionRoute, RefusalsOfTheNameAndTheWorkshop) {
    StepActionFixture f;
    const std::string before = f.file_bytes(f.id);
    // The refusal text quotes the name. When the body has no usable name, the quoted name is
    // empty, and that is the text the first four cases expect.
    const std::string unsupported_empty = fill_template(at::kUnsupportedAction, {""});
    struct Case {
        std::string which;
        std::uint64_t step;
        Json body;
        int status;
        Json error;
    };
    // The first four bodies have no action text at all: a missing key, a number, an array and a
    // bare string. The next two show that names are matched exactly, with no change of case and no
    // trimming. The last three show that the workshop is looked up first: a missing one answers
    // 404 even when the name is unknown, belongs to another step or comes with index 9.
    const std::vector<Case> cases = {
        {f.id, 0, Json::object(), 400, error_json(unsupported_empty)},
        {f.id, 0, Json{{"action", 3}}, 400, error_json(unsupported_empty)},
        {f.id, 0, Json::array({"confirm_step"}), 400, error_json(unsupported_empty)},
        {f.id, 0, Json("confirm_step"), 400, error_json(unsupported_empty)},
        {f.id, 0, Json{{"action", "Confirm_step"}}, 400,
         error_json(fill_template(at::kUnsupportedAction, {"Confirm_step"}))},
        {f.id, 0, Json{{"action", "confirm_step "}}, 400,
         error_json(fill_template(at::kUnsupportedAction, {"confirm_step "}))},
        {"ws-none", 0, Json{{"action", "no_such_action"}}, 404,
         error_json(store_text::kWorkshopNotFoundShort)},
        {"ws-none", 1, Json{{"action", "choose_topic"}}, 404, error_json(store_text::kWorkshopNotFoundShort)},
        {"ws-none", 9, Json{{"action", "update_field"}}, 404, error_json(store_text::kWorkshopNotFoundShort)},
    };
    for (const auto& c : cases) {
        auto r = f.act_raw(c.which, c.step, c.body);
        EXPECT_EQ(r.status, c.status) << dump_json(c.body) << " " << r.body;
        EXPECT_EQ(json_body(r), c.error) << dump_json(c.body);
    }
    // Checked once after all the cases, since one write by any of them would show here.
    EXPECT_EQ(f.file_bytes(f.id), before);

    // The index of the path is the router's: not an unsigned integer, no handler runs.
    auto bad =
        f.server.post_json("/api/workshops/" + f.id + "/steps/-1/action", R"({"action":"confirm_step"})");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(f.file_bytes(f.id), before);
}

TEST(StepActionRoute, TheCommonEndSavesWritesTheSnapshotAndAnswersTheWorkshop) {
    StepActionFixture f;
    // Taken as a string before the action, because the save must give the document a new time
    // stamp.
    const std::string before = f.stored()["updatedAt"];
    auto r = f.act(0, "confirm_step");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    const Json reply = json_body(r);
    const Json stored = f.stored();
    // The reply is the whole saved document under one key, with the new time stamp included, so
    // the answer must be built from what was saved and not from an earlier state.
    EXPECT_EQ(reply, (Json{{"workshop", stored}}));
    EXPECT_NE(stored["updatedAt"], before);
    EXPECT_EQ(stored["steps"][0]["confirmed"], true);

    const auto folder = f.server.state()->output_dir / f.id;
    // The snapshot is compared with the store's own file byte for byte, so both have to be written
    // in the same format.
    EXPECT_EQ(testkit::read_file(folder / "workshop-snapshot.json"), f.file_bytes(f.id));
    // Without a report text no report file is made, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(folder / "project-report.md"));

    // The report goes beside it when it has a text; a later action replaces the snapshot.
    f.edit([](Json& d) { d["report"]["markdown"] = "# report"; });
    // confirm_step is taken at any of the six indices, so a second action on another step is
    // enough to have the snapshot written again.
    ASSERT_EQ(f.act(4, "confirm_step").status, 200);
    EXPECT_EQ(testkit::read_file(folder / "workshop-snapshot.json"), f.file_bytes(f.id));
    EXPECT_EQ(testkit::read_file(folder / "project-report.md"), "# report");
}

TEST(StepActionRoute, TheLanguageIsStoredOnlyWithAnAcceptedAction) {
    StepActionFixture f;
    const std::string before = f.file_bytes(f.id);
    // Serves as the request's engine settings and, further down, as the exact object expected in
    // the store.
    const Json en = Json{{"lang", "en"}};
    // Accepted name, refused by its body; a name refused at this index; unknown name.
    EXPECT_EQ(f.act(0, "update_field", Json{{"engine", en}}).status, 400);
    EXPECT_EQ(f.act(1, "choose_topic", Json{{"engine", en}}).status, 400);
    EXPECT_EQ(f.act(0, "nothing", Json{{"engine", en}}).status, 400);
    // One comparison covers the three refusals above: the language must not reach the store ahead
    // of the check that refuses the action.
    EXPECT_EQ(f.file_bytes(f.id), before);

    auto r = f.act(0, "confirm_step", Json{{"engine", Json{{"lang", "en"}, {"model", "m"}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json_body(r)["workshop"]["engine"]["lang"], "en");
    EXPECT_EQ(f.stored()["engine"]["lang"], "en");
    // The model of a request is not stored.
    EXPECT_EQ(f.stored()["engine"]["model"], "");

    // A workshop without `engine` gets one; one whose `engine` is a text cannot take the language.
    f.edit([](Json& doc) { doc.erase("engine"); });
    ASSERT_EQ(f.act(0, "confirm_step", Json{{"engine", en}}).status, 200);
    // The new object holds the language and nothing else; no default model or port is filled in.
    EXPECT_EQ(f.stored()["engine"], en);
    f.edit([](Json& doc) { doc["engine"] = "x"; });
    const std::string shaped = f.file_bytes(f.id);
    // The action itself would succeed, as the last line of this test shows. It is copying the
    // language into a text that fails, and then the confirmation is not saved either.
    auto wrong = f.act(0, "confirm_step", Json{{"engine", en}});
    EXPECT_EQ(wrong.status, 500);
    EXPECT_EQ(json_body(wrong), error_json(kWorkshopShapeError));
    EXPECT_EQ(f.file_bytes(f.id), shaped);
    // Without a language the same document is fine.
    EXPECT_EQ(f.act(0, "confirm_step").status, 200);
}

// An action that waits for the model while another action is saved: both changes are kept, and
// the model is asked once.
TEST(StepActionRoute, AChangeSavedWhileABodyWaitsForTheModelIsKept) {
    StepActionFixture f;
    testkit::StubHttpServer engine;
    // Holds the engine's answer back, so that the test decides when the waiting action may go on.
    test::Turnstile reply_gate;
    engine.handle("POST", "/api/chat", [&](const testkit::StubRequest&) {
        reply_gate.pass();
        return test::json_answer(Json{{"candidates", {"a?", "b?", "c?"}}});
    });
    // The port is known once the stub server exists, and the settings have to be stored before the
    // action starts, since the action takes its model and port from the workshop.
    f.edit([&](Json& d) {
        d["engine"]["model"] = "m";
        d["engine"]["port"] = engine.port();
    });
    // Filled by the sender thread and read here after join(), which makes the result visible to
    // this thread without a lock.
    std::optional<test::HttpResult> slow;
    std::thread sender([&] { slow = f.act(0, "regenerate_candidates"); });
    // From here on the first action is waiting inside the model call, so the change below is
    // certain to be saved between its start and its end.
    ASSERT_TRUE(engine.wait_for_requests(1));
    // A field of another step: the request of the rerun is the same one.
    const std::string idea = s(step_required_fields(3)[0]);
    ASSERT_EQ(f.act(3, "update_field", Json{{"key", idea}, {"value", "meanwhile"}}).status, 200);
    // Allows more passes than the single expected request needs. A repeated model call would then
    // get through and show up in the count at the end, where a single pass would leave the test
    // hanging.
    reply_gate.allow(4);
    sender.join();
    ASSERT_TRUE(slow);
    ASSERT_EQ(slow->status, 200) << slow->body;
    const Json stored = f.stored();
    EXPECT_EQ(stored["steps"][3]["fields"][idea], "meanwhile");
    EXPECT_EQ(stored["steps"][0]["candidates"], Json::array({"a?", "b?", "c?"}));
    // The body runs again on the newer document, so one note proves that the first run left
    // nothing behind.
    EXPECT_EQ(stored["steps"][0]["notes"].size(), 1u);
    // The slow action answers with the document that holds both changes, not with the one it
    // started from.
    EXPECT_EQ(json_body(*slow)["workshop"], stored);
    EXPECT_EQ(engine.requests_to("/api/chat").size(), 1u);
}

// A context of no workshop, for what the action plumbing does by itself.
struct BareContext {
    // The server state is null, so this context suits code that doesn't reach for the store or the
    // server. Run 0 stands for the first run of a body.
    explicit BareContext(boost::asio::any_io_executor executor)
        : ctx{.state = nullptr,
              .workshop_id = "ws-1",
              .step = 0,
              .body = body,
              .doc = doc,
              .settings = settings,
              .calls = live_llm_calls(),
              .executor = std::move(executor),
              .run = 0,
              .memo = memo} {}
    Json body = Json::object();
    Json doc = Json::object();
    EngineSettings settings;
    StepActionMemo memo;
    // Must stay the last member. Members are initialised in the order of their declaration, and
    // this one is built from the four above it.
    StepActionContext ctx;
};

// Takes its arguments by value because an awaitable doesn't start until it is awaited or spawned.
// By then the caller's own variables may be gone, and references to them would dangle.
Awaitable<void> finish_with(std::string job_id, Json result) {
    put_job(job_id, Json{{"status", "done"}, {"result", std::move(result)}});
    co_return;
}

TEST(StepActionJobs, AStartPutsTheFirstRecordAndRunsTheWorkOnTheRequestsExecutor) {
    boost::asio::io_context ioc;
    BareContext bare(ioc.get_executor());
    StepActionContext& ctx = bare.ctx;
    struct Case {
        JobStartReply form;
        int status;
        Json reply_without_id;
    };
    // The three forms differ in the status code and in the key beside the job id; the stored
    // record and the work are the same for each.
    const std::vector<Case> cases = {
        {JobStartReply::accepted, 202, Json{{"status", "running"}}},
        {JobStartReply::running, 200, Json{{"status", "running"}}},
        {JobStartReply::async, 200, Json{{"async", true}}},
    };
    for (const auto& c : cases) {
        StepActionOutcome out =
            start_step_job(ctx, Json{{"status", "running"}, {"progress", 5}}, c.form, [](std::string id) {
                return finish_with(id, Json{{"n", 1}});
            });
        ASSERT_EQ(out.kind(), StepActionOutcome::Kind::reply);
        EXPECT_EQ(out.status(), c.status);
        Json reply = out.reply_body();
        const std::string id = reply["jobId"];
        // The id differs on each start, so it is taken out before the rest of the reply is
        // compared.
        reply.erase("jobId");
        EXPECT_EQ(reply, c.reply_without_id);
        // Nothing ran yet: the work waits for the request's executor.
        EXPECT_EQ(job_table().read(id), (Json{{"status", "running"}, {"progress", 5}}));
        // An io_context whose run() has ended for lack of work stays stopped, and a later run()
        // would return at once. Without the restart, the second and third jobs would never run.
        ioc.restart();
        ioc.run();
        // The progress value is gone: the final record replaces the first one and is not merged
        // into it.
        EXPECT_EQ(job_table().read(id), (Json{{"status", "done"}, {"result", {{"n", 1}}}}));
    }
}

// The count goes up when the coroutine runs, not when it is created, and it is also the result. An
// answer of 1 therefore proves that it came from the first real call.
Awaitable<JsonResult> counted(int& calls) {
    ++calls;
    co_return Json(calls);
}

TEST(StepActionJobs, SlowCallsAreMadeOnTheFirstRunOnly) {
    // An empty executor will do, because run_async drives the awaitables and no job is started
    // here.
    BareContext bare({});
    StepActionContext& ctx = bare.ctx;
    int calls = 0;
    const std::function<Awaitable<JsonResult>()> call = [&calls] { return counted(calls); };
    EXPECT_EQ(test::run_async(ctx.once("a", call)), Json(1));
    // Asking again under the same key within one run gives the remembered 1; a second real call
    // would have given 2.
    EXPECT_EQ(test::run_async(ctx.once("a", call)), Json(1));
    // Marks the context as a rerun. The memo lives outside the context and keeps the answers of
    // the first run.
    ctx.run = 1;
    EXPECT_EQ(test::run_async(ctx.once("a", call)), Json(1));
    // A key the first run never asked for gets an error on a rerun, not a fresh call, so a slow
    // call can't be started at that point.
    const JsonResult fresh = test::run_async(ctx.once("b", call));
    EXPECT_EQ(fresh, JsonResult(std::unexpected(std::string(kNotRepeated))));
    EXPECT_EQ(calls, 1);
}

TEST(StepActionTable, OnlyListedNamesAndOneBodyEach) {
    StepActionTable table;
    // A listed name without a registered body is simply not found; being on the list is not
    // enough.
    EXPECT_EQ(table.find("confirm_step"), nullptr);
    table.add_plain("confirm_step", [](StepActionContext&) { return StepActionOutcome::save(); });
    EXPECT_NE(table.find("confirm_step"), nullptr);
    // A second body for a name is refused, not put in place of the first, so two groups can't
    // silently override each other.
    EXPECT_THROW(
        table.add_plain("confirm_step", [](StepActionContext&) { return StepActionOutcome::save(); }),
        std::logic_error);
    // A name must be on the route's list before it can have a body, so a misspelt registration
    // fails as soon as the table is filled.
    EXPECT_THROW(
        table.add_plain("no_such_action", [](StepActionContext&) { return StepActionOutcome::save(); }),
        std::logic_error);
    // The process's table is filled without a clash (a clash would throw here), and no listed
    // name is left without its body.
    for (const auto& a : at::kActionNames) EXPECT_NE(step_action_table().find(a.name), nullptr) << a.name;
}

} // namespace
} // namespace zarn
