// The enter and message routes over real HTTP: what is saved and answered, the photos attached to
// a message (batches, filing, the message they extend), the background job with its progress and
// the vision gate, and a change saved by another request while a turn waits for the model.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include "ollama/engine_status.hpp"
#include "store/store_texts.hpp"
#include "support/engine_calls.hpp"
#include "support/guidance_fixture.hpp"
#include "support/run_async.hpp"
#include "support/sample_text.hpp"
#include "util/text.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {
namespace {

namespace gt = guidance_text;
using test::engine_call;
using test::error_json;
using test::GuidanceFixture;
using test::json_answer;
using test::json_body;
using test::s;
using test::Turnstile;
using testkit::StubHttpServer;
using testkit::StubReply;
using testkit::StubRequest;

// The third group must start with 4, the version digit of a random UUID, so an id built in some
// other way does not match.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}");

// A vision model with four pictures per request, or three.
void serve_probe(StubHttpServer& engine, bool big) {
    // Both answers list vision, and only the parameter size differs. With it the job test below
    // gets batches of 4; without it ten pictures go out as 3, 3, 3 and 1.
    engine.on("POST", "/api/show",
              StubReply::json(big ? R"({"capabilities":["vision"],"details":{"parameter_size":"12B"}})"
                                  : R"({"capabilities":["vision"]})"));
}

// `count` attachments "img-1" ... as data URLs.
Json images(int count, std::string_view tag = "img") {
    // Numbers start at 1, so list[k] carries "img-(k+1)" and the name "p(k+1).png". The tag lets a
    // test with several workshops tell from a picture which of them sent it.
    Json list = Json::array();
    for (int k = 1; k <= count; ++k) {
        const std::string n = std::to_string(k);
        list.push_back(Json{{"dataUrl", fill_template("data:image/png;base64,{}-{}", {tag, n})},
                            {"name", fill_template("p{}.png", {n})}});
    }
    return list;
}

// Recognition and the turn's reply both go to /api/chat, and the pictures are what sets them
// apart. The handlers and the checks below rely on this to sort the requests.
bool is_vision(const StubRequest& r) {
    return !engine_call(r).images.empty();
}

// The cache of vision probes outlives a single test, so it is cleared on both sides. A result left
// over from another test could otherwise decide the batch size here or hide an expected probe
// request.
class MessageRoute : public ::testing::Test {
  protected:
    void SetUp() override { clear_vision_cache(); }
    void TearDown() override { clear_vision_cache(); }
    GuidanceFixture f;
};

TEST_F(MessageRoute, EnterSavesAndCarriesFieldsOver) {
    // Step 7 lies beyond the last step and is still answered with 200, unlocked and saved with a
    // new updatedAt. Entering therefore does not refuse such a step the way the message route
    // does.
    for (std::uint64_t step : {3u, 7u}) {
        const std::string before = f.stored()["updatedAt"];
        auto r = f.enter(step);
        ASSERT_EQ(r.status, 200) << r.body;
        Json reply = json_body(r);
        EXPECT_EQ(reply["unlocked"], true);
        EXPECT_EQ(reply["workshop"], f.stored());
        EXPECT_NE(reply["workshop"]["updatedAt"], before);
    }
    Json doc = f.stored();
    // The third required field of the confirmed first step is expected in the fifth required field
    // of step 2 after entering. The comparison covers the whole fields object, so nothing else may
    // be carried over.
    doc["steps"][0]["confirmed"] = true;
    doc["steps"][0]["fields"][s(step_required_fields(0)[2])] = "problem";
    f.store(doc);
    ASSERT_EQ(f.enter(2).status, 200);
    EXPECT_EQ(f.stored()["steps"][2]["fields"], (Json{{s(step_required_fields(2)[4]), "problem"}}));

    auto missing = f.server.post_json("/api/workshops/ws-none/steps/2/enter", "");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(json_body(missing), error_json(store_text::kWorkshopNotFoundShort));
}

TEST_F(MessageRoute, ATurnIsSavedAndAnsweredWithTheWorkshop) {
    // The message is a labelled statement, and the workshop has no model to ask, hence aiPowered
    // is false. The engine settings in the body are stored along with the turn.
    auto r = f.message(0, Json{{"message", s(step_required_fields(0)[0]) + s(gt::kFullWidthColon) + "U"},
                               {"engine", {{"lang", "en"}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json reply = json_body(r);
    Json stored = f.stored();
    EXPECT_EQ(reply["workshop"], stored);
    EXPECT_EQ(reply["aiPowered"], false);
    EXPECT_EQ(stored["engine"]["lang"], "en");
    ASSERT_EQ(stored["steps"][0]["notes"].size(), 1u);
    EXPECT_EQ(stored["steps"][0]["notes"][0]["reply"], reply["reply"]);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
}

TEST_F(MessageRoute, RefusalsSaveNothing) {
    // The raw bytes of the file are compared after the refusals, so even a new updatedAt would
    // count as a save.
    const std::string before = f.file_bytes(f.id);
    struct Case {
        std::uint64_t step;
        Json body;
        int status;
        Json error;
    };
    // A number as message and an array as body are treated like an empty message, and the language
    // sent with the former must not be stored. For a step outside the workshop the answer is the
    // plain 400 even with photos and asyncJob, so neither photos are filed nor a job is started.
    const std::vector<Case> cases = {
        {0, Json::object(), 400, error_json(gt::kEmptyMessage)},
        {0, Json{{"message", 5}, {"engine", {{"lang", "en"}}}}, 400, error_json(gt::kEmptyMessage)},
        {0, Json::array(), 400, error_json(gt::kEmptyMessage)},
        {6, Json{{"message", "x"}, {"images", images(2)}}, 400, error_json(gt::kNoSuchStep)},
        {6, Json{{"message", "x"}, {"images", images(2)}, {"asyncJob", true}}, 400,
         error_json(gt::kNoSuchStep)},
    };
    for (const Case& c : cases) {
        auto r = f.message(c.step, c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(json_body(r), c.error) << c.body;
    }
    EXPECT_EQ(f.file_bytes(f.id), before);

    auto missing = f.message("ws-none", 0, Json{{"message", "x"}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(json_body(missing), error_json(store_text::kWorkshopNotFoundShort));

    Json odd = f.stored();
    // An engine that is text cannot take the language setting. The route answers with the shape
    // error, and the file must keep its odd content byte for byte.
    odd["engine"] = "text";
    f.store(odd);
    const std::string odd_bytes = f.file_bytes(f.id);
    auto shape = f.message(0, Json{{"message", "x"}, {"engine", {{"lang", "en"}}}});
    EXPECT_EQ(shape.status, 500);
    EXPECT_EQ(json_body(shape), error_json(kWorkshopShapeError));
    EXPECT_EQ(f.file_bytes(f.id), odd_bytes);
}

TEST_F(MessageRoute, PhotosWithoutAVisionModelAreFiledWithTheUploadText) {
    Json list = images(30);
    // Entries 1, 6 and 7 are dropped, for a blank address, for being no object and for an address
    // that is no text. Entries 4 and 5 lack a usable name but are still filed. The address of
    // entry 2 only needs trimming.
    list[1]["dataUrl"] = " \xe3\x80\x80 ";
    list[4]["name"] = "  ";
    list[5].erase("name");
    list[6] = "not an attachment";
    list[7]["dataUrl"] = 12;
    list[2]["dataUrl"] = "  data:image/png;base64,img-3 ";
    auto r = f.message(1, Json{{"images", list}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json stored = f.stored();
    const Json& photos = stored["steps"][1]["boardPhotos"];
    ASSERT_EQ(photos.size(), 21u); // 24 looked at, three skipped
    // Dropped entries close up: of the indexes 0 to 23 the kept ones are 0, 2, 3, 4, 5 and 8 to
    // 23, which makes 21, so photos[1] is entry 2 and photos[20] is entry 23 with "p24.png". The
    // number in a substitute name follows the place in the request, so entry 4 becomes 5 although
    // it is filed fourth. A missing name gets the unnumbered text instead of a numbered one.
    EXPECT_EQ(photos[0]["name"], "p1.png");
    EXPECT_EQ(photos[1]["dataUrl"], "data:image/png;base64,img-3");
    EXPECT_EQ(photos[2]["name"], "p4.png");
    EXPECT_EQ(photos[3]["name"], fill_template(gt::kAttachmentNameNumbered, {"5"}));
    EXPECT_EQ(photos[4]["name"], gt::kAttachmentName);
    EXPECT_EQ(photos[20]["name"], "p24.png");
    for (const Json& p : photos) {
        EXPECT_TRUE(std::regex_match(p["id"].get<std::string>(), kUuid));
        EXPECT_EQ(p["caption"], "");
        EXPECT_EQ(p["ocrText"], "");
        EXPECT_TRUE(p["uploadedAt"].get<std::string>().ends_with("+00:00"));
    }
    // With no message of its own the turn gets a text made from the number of photos filed, 21,
    // not the 30 that were sent.
    EXPECT_EQ(stored["steps"][1]["notes"][0]["value"], fill_template(gt::kUploadedOnly, {"21"}));
}

TEST_F(MessageRoute, OneBatchIsRecognisedWithoutBatchTexts) {
    StubHttpServer engine;
    serve_probe(engine, true);
    engine.on("POST", "/api/chat", test::chat_answer("  board text  "));
    const std::string id = f.add_workshop("llava", engine.port());
    // asyncJob is the string "true" and not a boolean, so the request is handled at once and the
    // reply has no jobId.
    Json body = {{"message", " ideas "}, {"images", images(2)}, {"asyncJob", "true"}};
    auto r = f.message(id, 4, body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(json_body(r).contains("jobId"));

    auto calls = test::engine_calls(engine);
    ASSERT_EQ(calls.size(), 2u); // the vision request, then the turn's reply
    // Two pictures fit into one request of up to four, so the prompt of step 4 goes out as it is,
    // without the batch note, and the answer gets no batch header. The pictures are sent without
    // the data URL prefix.
    EXPECT_EQ(calls[0].system, gt::kVisionSystem);
    EXPECT_EQ(calls[0].user, gt::kVisionPrompts[4]);
    EXPECT_EQ(calls[0].images, (std::vector<std::string>{"img-1", "img-2"}));
    EXPECT_EQ(calls[0].options["num_predict"], 650);
    Json stored = f.stored(id);
    // The message is trimmed and then extended with the picture count and the recognized text.
    // This longer message is what the note stores and what the model is asked about, while the
    // caption of a photo keeps only the user's own words.
    const std::string extended = fill_template(gt::kRouteRecognized, {"ideas", "2", "board text"});
    EXPECT_EQ(stored["steps"][4]["notes"][0]["value"], extended);
    EXPECT_NE(calls[1].user.find(extended), std::string::npos);
    EXPECT_EQ(stored["steps"][4]["boardPhotos"][1]["ocrText"], "board text");
    EXPECT_EQ(stored["steps"][4]["boardPhotos"][1]["caption"], "ideas");
}

TEST_F(MessageRoute, BatchesOfTheProbedSizeAndFailedRequestsAddNothing) {
    StubHttpServer engine;
    serve_probe(engine, false); // three per request
    // The handler runs while the test thread waits for its own request, so the counter is atomic.
    // It counts vision requests only; the turn's request returns before the increment and cannot
    // shift the numbers.
    std::atomic<int> vision_calls = 0;
    engine.handle("POST", "/api/chat", [&](const StubRequest& r) {
        if (!is_vision(r)) return json_answer(Json{{"fields", Json::object()}, {"reply", ""}});
        const int n = ++vision_calls;
        // The second request fails and the third answers with a blank. Both must drop out of the
        // text without stopping the batches after them.
        if (n == 2) return StubReply::json(R"({"error":"busy"})", 500);
        if (n == 3) return test::chat_answer(" ");
        return test::chat_answer("text " + std::to_string(n));
    });
    const std::string id = f.add_workshop("llava", engine.port());
    auto r = f.message(id, 0, Json{{"images", images(10)}});
    ASSERT_EQ(r.status, 200) << r.body;

    std::vector<test::EngineCall> vision;
    for (const auto& req : engine.requests_to("/api/chat"))
        if (is_vision(req)) vision.push_back(engine_call(req));
    ASSERT_EQ(vision.size(), 4u);
    // Ten pictures in threes give the spans 1-3, 4-6, 7-9 and 10-10. The prompt names batch,
    // total, first, last and the picture count, all counted from one.
    const std::vector<std::pair<int, int>> spans = {{1, 3}, {4, 6}, {7, 9}, {10, 10}};
    for (std::size_t b = 0; b < 4; ++b) {
        const auto [first, last] = spans[b];
        EXPECT_EQ(vision[b].images.size(), static_cast<std::size_t>(last - first + 1));
        EXPECT_EQ(vision[b].user,
                  fill_template(gt::kBatchPromptNote, {gt::kVisionPrompts[0], std::to_string(b + 1), "4",
                                                       std::to_string(first), std::to_string(last), "10"}));
    }
    // Only batches 1 and 4 brought text. The last one keeps its number 4 of 4 and its span 10 to
    // 10, so the remaining parts are not renumbered when others are missing.
    const std::string recognized = fill_template(gt::kBatchAnswerHeader, {"1", "3", "1", "4", "text 1"}) +
                                   "\n\n" +
                                   fill_template(gt::kBatchAnswerHeader, {"10", "10", "4", "4", "text 4"});
    Json stored = f.stored(id);
    EXPECT_EQ(stored["steps"][0]["notes"][0]["value"],
              fill_template(gt::kRouteRecognizedOnly, {"10", recognized}));
    EXPECT_EQ(stored["steps"][0]["boardPhotos"].size(), 10u);
    // Photo 10 carries the joined text of the whole upload, the part about pictures 1 to 3
    // included, and not just the answer to its own batch.
    EXPECT_EQ(stored["steps"][0]["boardPhotos"][9]["ocrText"], recognized);
}

TEST_F(MessageRoute, AnEmptyImageListStillAsksTheProbe) {
    StubHttpServer engine;
    serve_probe(engine, true);
    engine.on("POST", "/api/chat", json_answer(Json{{"fields", Json::object()}, {"reply", ""}}));
    const std::string id = f.add_workshop("llava", engine.port());
    // The list is present but empty. The probe is asked once, but no recognition follows and
    // asyncJob has no effect: the turn is already saved when the response arrives, and no
    // boardPhotos member is created.
    auto r = f.message(id, 0, Json{{"message", "hello"}, {"images", Json::array()}, {"asyncJob", true}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(engine.requests_to("/api/show").size(), 1u);
    ASSERT_EQ(engine.requests_to("/api/chat").size(), 1u);
    Json stored = f.stored(id);
    EXPECT_FALSE(stored["steps"][0].contains("boardPhotos"));
    EXPECT_EQ(stored["steps"][0]["notes"][0]["value"], "hello");
}

TEST_F(MessageRoute, BackgroundJobReportsEveryBatch) {
    StubHttpServer engine;
    serve_probe(engine, true);
    // The two turnstiles hold the engine's answers back, so the job stands still at a known point
    // while its progress record is read. Without them a record could be replaced before the test
    // sees it.
    Turnstile vision_gate, turn_gate;
    engine.handle("POST", "/api/chat", [&](const StubRequest& r) {
        if (is_vision(r)) {
            vision_gate.pass();
            return test::chat_answer("seen " + std::to_string(engine_call(r).images.size()));
        }
        turn_gate.pass();
        return json_answer(Json{{"fields", Json::object()}, {"reply", "ok"}});
    });
    const std::string id = f.add_workshop("llava", engine.port());
    const std::string before = f.file_bytes(id);

    auto permit = test::run_async(f.server.state()->vision_job_gate.lock()); // the job waits at the gate
    auto r = f.message(id, 0, Json{{"message", "m"}, {"images", images(10)}, {"asyncJob", true}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json reply = json_body(r);
    const std::string job = reply["jobId"];
    EXPECT_TRUE(std::regex_match(job, kUuid));
    // Ten pictures at four per request need three batches, the last with two pictures. The reply
    // already states this plan while the job itself has not passed the gate.
    EXPECT_EQ(
        reply,
        (Json{{"jobId", job}, {"async", true}, {"totalImages", 10}, {"batchSize", 4}, {"totalBatches", 3}}));

    // Waits until the job's record shows the given progress. A record without a progress member
    // reads as -1 and so never matches.
    auto at = [&](int progress) {
        return f.poll_job(job, [&](const Json& record) { return record.value("progress", -1) == progress; });
    };
    auto launch = at(5);
    ASSERT_TRUE(launch);
    EXPECT_EQ(*launch, (Json{{"status", "running"},
                             {"progress", 5},
                             {"message", fill_template(gt::kJobLaunchBatches, {"10", "3", "4"})},
                             {"totalImages", 10},
                             {"batchSize", 4},
                             {"totalBatches", 3}}));
    permit.release();
    // Progress, first and last picture of each batch. The record is written before the batch is
    // sent: the first starts at 10, and with three batches each later one starts 25 higher.
    const std::vector<std::tuple<int, int, int>> batches = {{10, 1, 4}, {35, 5, 8}, {60, 9, 10}};
    for (std::size_t b = 0; b < batches.size(); ++b) {
        const auto [progress, first, last] = batches[b];
        auto record = at(progress);
        ASSERT_TRUE(record) << progress;
        EXPECT_EQ(*record, (Json{{"status", "running"},
                                 {"progress", progress},
                                 {"message", fill_template(gt::kJobBatchMany,
                                                           {std::to_string(b + 1), "3", std::to_string(first),
                                                            std::to_string(last), "10"})},
                                 {"currentBatch", b + 1},
                                 {"totalBatches", 3},
                                 {"totalImages", 10}}));
        EXPECT_EQ(f.file_bytes(id), before) << "nothing is saved before the recognition ends";
        // The batch may finish only now, after its record and the untouched file were checked.
        // Letting it through earlier would let the job move on to the next record.
        vision_gate.allow();
    }
    // Recognition is over and the turn's own request is held at the second turnstile, so 88 stays
    // visible. currentBatch is no longer part of the record.
    auto after = at(88);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, (Json{{"status", "running"},
                            {"progress", 88},
                            {"message", fill_template(gt::kJobAfterBatches, {"10"})},
                            {"totalImages", 10},
                            {"totalBatches", 3}}));
    turn_gate.allow();
    auto done = f.job_result(job);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["status"], "done");
    EXPECT_EQ((*done)["progress"], 100);
    Json stored = f.stored(id);
    EXPECT_EQ((*done)["result"]["workshop"], stored);
    // Only the start of the reply is compared, so text that follows the model's "ok" does not
    // matter here.
    EXPECT_EQ((*done)["result"]["reply"].get<std::string>().substr(0, 2), "ok");

    std::vector<std::size_t> sizes;
    for (const auto& req : engine.requests_to("/api/chat"))
        if (is_vision(req)) sizes.push_back(engine_call(req).images.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 4, 2}));
    const Json& photos = stored["steps"][0]["boardPhotos"];
    ASSERT_EQ(photos.size(), 10u);
    // A header takes first picture, last picture, batch number and batch total, then the answer.
    // "seen 4" and "seen 2" come from the stub's picture count and so show that each answer sits
    // under its own batch.
    const std::string recognized =
        fill_template(gt::kBatchAnswerHeader, {"1", "4", "1", "3", "seen 4"}) + "\n\n" +
        fill_template(gt::kBatchAnswerHeader, {"5", "8", "2", "3", "seen 4"}) + "\n\n" +
        fill_template(gt::kBatchAnswerHeader, {"9", "10", "3", "3", "seen 2"});
    EXPECT_EQ(photos[0]["ocrText"], recognized);
    EXPECT_EQ(stored["steps"][0]["notes"][0]["value"],
              fill_template(gt::kJobRecognized, {"m", "10", "3", recognized}));
}

// Three jobs queue behind a permit held by the test: one whose recognition fails, one whose
// workshop is deleted and one that simply succeeds. They must run one after the other in start
// order, and a job that ends in an error must still let the next one in, or the later results and
// the final lock would never come.
TEST_F(MessageRoute, JobsWaitingAtTheGateRunInStartOrderAndEveryEndReleasesIt) {
    StubHttpServer engine;
    serve_probe(engine, true);
    std::mutex order_mutex;
    std::vector<std::string> order;
    engine.handle("POST", "/api/chat", [&](const StubRequest& r) {
        auto call = engine_call(r);
        if (call.images.empty()) return json_answer(Json{{"fields", Json::object()}, {"reply", ""}});
        // The handler can run on a server thread, so the list is guarded. The test reads it only
        // after the three jobs have ended.
        std::lock_guard lock(order_mutex);
        order.push_back(call.images[0]);
        if (call.images[0].starts_with("failing")) return StubReply::json(R"({"error":"down"})", 500);
        return test::chat_answer("text");
    });
    const std::string failing = f.add_workshop("llava", engine.port());
    const std::string vanishing = f.add_workshop("llava", engine.port());
    const std::string last = f.add_workshop("llava", engine.port());

    auto permit = test::run_async(f.server.state()->vision_job_gate.lock());
    auto start = [&](const std::string& id, std::string_view tag) {
        auto r = f.message(id, 0, Json{{"message", "m"}, {"images", images(1, tag)}, {"asyncJob", true}});
        EXPECT_EQ(r.status, 200) << r.body;
        return json_body(r)["jobId"].get<std::string>();
    };
    const std::string job_a = start(failing, "failing");
    const std::string job_b = start(vanishing, "vanishing");
    const std::string job_c = start(last, "last");
    // The deletion happens while the job is still waiting. Its recognition runs all the same, as
    // "vanishing-1" in the order shows, and the missing workshop is reported only as the job's
    // final error.
    ASSERT_EQ(f.server.request("DELETE", "/api/workshops/" + vanishing).status, 200);
    permit.release();

    auto a = f.job_result(job_a);
    auto b = f.job_result(job_b);
    auto c = f.job_result(job_c);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ((*a)["status"], "done"); // a failed recognition only adds no text
    EXPECT_EQ((*b), (Json{{"status", "error"}, {"error", store_text::kWorkshopNotFoundShort}}));
    EXPECT_EQ((*c)["status"], "done");
    EXPECT_EQ(order, (std::vector<std::string>{"failing-1", "vanishing-1", "last-1"}));
    // The failed recognition added nothing, so the note holds the plain message "m" without a text
    // about pictures.
    EXPECT_EQ(f.stored(failing)["steps"][0]["notes"][0]["value"], "m");

    // The gate is free again.
    auto again = test::run_async(f.server.state()->vision_job_gate.lock());
    again.release();
}

// The turn is held inside its model call while a rename is saved. The final document must contain
// both changes, so the turn has to be applied to the workshop as it is stored after the call and
// not to the copy read before it.
TEST_F(MessageRoute, AChangeSavedDuringTheModelCallIsKept) {
    StubHttpServer engine;
    Turnstile reply_gate;
    engine.handle("POST", "/api/chat", [&](const StubRequest&) {
        reply_gate.pass();
        return json_answer(Json{{"fields", {{s(step_required_fields(0)[0]), "model user"}}}, {"reply", "R"}});
    });
    const std::string id = f.add_workshop("m", engine.port());
    std::optional<test::HttpResult> turn;
    // The message call returns only when the turn is finished, so it runs on its own thread while
    // the test renames the workshop. The result is read after join, which also makes the write to
    // it visible here.
    std::thread sender([&] { turn = f.message(id, 0, Json{{"message", "we design for freshmen"}}); });
    // Waiting for the engine's first request makes sure that the turn has reached its model call
    // before the rename is sent. Otherwise the rename could come first and there would be no
    // overlap to test.
    ASSERT_TRUE(engine.wait_for_requests(1));
    auto patch = f.rename(id, "Renamed");
    ASSERT_EQ(patch.status, 200) << patch.body;
    // More passes are given than one call needs, so a repeated model call would not hang the test
    // but show up in the request count at the end.
    reply_gate.allow(4);
    sender.join();
    ASSERT_TRUE(turn);
    ASSERT_EQ(turn->status, 200) << turn->body;
    Json stored = f.stored(id);
    EXPECT_EQ(stored["title"], "Renamed");
    EXPECT_EQ(stored["steps"][0]["fields"][s(step_required_fields(0)[0])], "model user");
    EXPECT_EQ(stored["steps"][0]["notes"].size(), 1u);
    EXPECT_EQ(json_body(*turn)["workshop"], stored);
    EXPECT_EQ(engine.requests_to("/api/chat").size(), 1u) << "the kept answer is used again";
}

} // namespace
} // namespace zarn
