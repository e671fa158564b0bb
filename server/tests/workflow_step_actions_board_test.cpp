// Board photos and discussion rounds over the route: uploads with the background reading that
// starts once the upload is saved, deletions, the live transcript, and rounds closed inside the
// request or as a job, without a model and with the stand-in engine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "store/workshop_store.hpp"
#include "stub_http_server.hpp"
#include "support/engine_calls.hpp"
#include "support/sample_text.hpp"
#include "support/step_action_fixture.hpp"
#include "util/text.hpp"
#include "workflow/board_photo_jobs.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {
namespace {

namespace at = action_text;
namespace gt = guidance_text;
using test::chat_answer;
using test::engine_call;
using test::engine_calls;
using test::error_json;
using test::json_answer;
using test::json_body;
using test::s;
using test::StepActionFixture;
using test::Turnstile;
using testkit::StubHttpServer;
using testkit::StubReply;
using testkit::StubRequest;

// Matches a lower-case version 4 UUID: the third group has to start with 4. It is used with
// regex_match, so the whole text must fit and extra characters around the id fail.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}");

// The stub serves photo readings and text requests under one path, so the handlers tell them apart
// by whether the request carries images.
bool is_vision(const StubRequest& r) {
    return !engine_call(r).images.empty();
}

// Gives each test its own server and workshop, since the test framework builds a new fixture
// object for each test. No model is set up unless a test calls use_engine(), so the other tests
// follow the path without a model.
class BoardActions : public ::testing::Test {
  protected:
    // Runs an action that should succeed and returns the step as the fixture reads it afterwards,
    // not the step in the reply. A wrong status is reported with the reply's body, but the test
    // goes on.
    Json ok(std::uint64_t step, std::string_view name, Json extra = Json::object()) {
        auto r = f.act(step, name, std::move(extra));
        EXPECT_EQ(r.status, 200) << name << ": " << r.body;
        return f.step(step);
    }
    // Points the stored workshop at the stub server. Call it before the action under test, because
    // the settings are read from the stored document.
    void use_engine(const StubHttpServer& engine) {
        f.edit([&](Json& d) {
            d["engine"]["model"] = "m";
            d["engine"]["port"] = engine.port();
        });
    }
    // Waits until `pred` holds for the stored workshop (the background reading lands there).
    template <class Pred> bool stored_becomes(Pred pred) {
        // Uses the steady clock so that a change of the system time can't shorten or stretch the
        // wait. After ten seconds it gives up and returns false, and the caller has to check that.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // The workshop is read again on each turn, because the background work saves it from
            // another thread.
            if (pred(f.stored())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    StepActionFixture f;
};

// ---- uploads

TEST_F(BoardActions, AnUploadFilesThePhotoAndItsNote) {
    // The picture's text and the caption come with spaces around them and no name is sent, so this
    // one call covers both the trimming and the default name.
    Json step =
        ok(3, "upload_board_photo", Json{{"dataUrl", "  data:image/png;base64,AAAA  "}, {"caption", " c "}});
    ASSERT_EQ(step["boardPhotos"].size(), 1u);
    const Json& photo = step["boardPhotos"][0];
    EXPECT_TRUE(std::regex_match(photo["id"].get<std::string>(), kUuid)) << photo["id"];
    EXPECT_EQ(photo["dataUrl"], "data:image/png;base64,AAAA");
    EXPECT_EQ(photo["name"], at::kDefaultPhotoName);
    EXPECT_EQ(photo["caption"], "c");
    EXPECT_EQ(photo["ocrText"], "");
    EXPECT_TRUE(photo["uploadedAt"].is_string());
    EXPECT_EQ(step["notes"].back()["value"], fill_template(at::kUploadNoteValue, {at::kDefaultPhotoName}));
    EXPECT_EQ(step["notes"].back()["reply"], at::kUploadNoteReply);
    EXPECT_EQ(step["notes"].back()["aiPowered"], false);
    // Step index 3 has no single picture of its own. Reading a key that is absent gives null here,
    // so this holds whether the key is missing or null.
    EXPECT_EQ(step["discoveryPhoto"], nullptr);
    EXPECT_EQ(step["customPrototypeImage"], nullptr);

    // A name that is sent but blank is kept as an empty text. The default name is for uploads
    // without a name, and the note repeats the empty one.
    step = ok(3, "upload_board_photo", Json{{"dataUrl", "data:b"}, {"name", "  "}});
    EXPECT_EQ(step["boardPhotos"].size(), 2u);
    EXPECT_EQ(step["boardPhotos"][1]["name"], "");
    EXPECT_EQ(step["notes"].back()["value"], fill_template(at::kUploadNoteValue, {""}));
    // A step whose photo list is no list starts a new one.
    f.edit([](Json& d) { d["steps"][3]["boardPhotos"] = "x"; });
    step = ok(3, "upload_board_photo", Json{{"dataUrl", "data:c"}, {"name", " n.png "}});
    ASSERT_EQ(step["boardPhotos"].size(), 1u);
    EXPECT_EQ(step["boardPhotos"][0]["name"], "n.png");
}

TEST_F(BoardActions, TheFirstPhotoIsAlsoThePictureOfStepsTwoAndFive) {
    // Indices count from 0, so 1 and 4 are the second and the fifth step, and each of them keeps
    // its picture under a different key.
    for (std::uint64_t i : {1u, 4u}) {
        const char* key = i == 1 ? "discoveryPhoto" : "customPrototypeImage";
        // An empty text counts as no picture yet, so the next upload may fill it.
        f.edit([&](Json& d) { d["steps"][i][key] = ""; });
        ok(i, "upload_board_photo", Json{{"dataUrl", "data:first"}});
        // The second photo joins the list but doesn't replace the picture, which stays with the
        // first upload.
        Json step = ok(i, "upload_board_photo", Json{{"dataUrl", "data:second"}});
        EXPECT_EQ(step[key], "data:first") << i;
        EXPECT_EQ(step["boardPhotos"].size(), 2u);
    }
}

TEST_F(BoardActions, UploadRefusalsSaveNothing) {
    const std::string before = f.file_bytes(f.id);
    // Covers a missing picture, a blank one and a number. The blank one includes U+3000, the
    // ideographic space, so trimming has to know more than the ASCII spaces.
    for (const Json& url : {Json(), Json(" \u3000"), Json(12)}) {
        Json extra = Json::object();
        // Null stands for leaving the key out altogether, not for sending a null.
        if (!url.is_null()) extra["dataUrl"] = url;
        auto r = f.act(0, "upload_board_photo", extra);
        EXPECT_EQ(r.status, 400) << dump_json(url);
        EXPECT_EQ(json_body(r), error_json(at::kMissingPhoto));
    }
    // 16 * 1024 * 1024 is 16777216 characters, counted on the text of the data URL and not on the
    // decoded picture. One character more is refused with 413.
    const std::string limit(16 * 1024 * 1024, 'A');
    auto over = f.act(0, "upload_board_photo", Json{{"dataUrl", limit + "A"}});
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(json_body(over), error_json(at::kPhotoTooLarge));
    EXPECT_EQ(f.file_bytes(f.id), before);
    // Exactly the limit is taken (surrounding spaces do not count).
    EXPECT_EQ(f.act(0, "upload_board_photo", Json{{"dataUrl", " " + limit + " "}}).status, 200);
}

// The background reading starts once the upload is saved; a field changed at once after the
// upload and the text read from the photo both end up in the stored workshop.
TEST_F(BoardActions, AnUploadIsReadInTheBackgroundAfterItWasSaved) {
    StubHttpServer engine;
    use_engine(engine);
    // Atomic because the handler sets it on a thread of the stub server while the test reads it on
    // its own.
    std::atomic<bool> saved_first{false};
    Turnstile vision_gate;
    engine.handle("POST", "/api/chat", [&](const StubRequest& r) {
        // Text requests are answered at once with nothing to fill in. If they waited at the gate
        // too, the field update below could hang before the test opens it.
        if (!is_vision(r)) return json_answer(Json{{"fields", Json::object()}, {"reply", ""}});
        // Looks into the store from inside the model call: the photo must already be there when
        // its reading begins.
        const Json photos = f.stored()["steps"][0]["boardPhotos"];
        saved_first = photos.is_array() && photos.size() == 1;
        vision_gate.pass();
        return chat_answer("  ON THE BOARD  ");
    });
    auto r =
        f.act(0, "upload_board_photo", Json{{"dataUrl", "data:image/png;base64,QUJD"}, {"name", "b.png"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The upload is answered without waiting for the reading, so its text is still empty in the
    // reply.
    EXPECT_EQ(json_body(r)["workshop"]["steps"][0]["boardPhotos"][0]["ocrText"], "");
    const std::string user = s(step_required_fields(0)[0]);
    // Saved while the reading is held at the gate. If the reading later stored the document it
    // began with, this value would be lost.
    ASSERT_EQ(f.act(0, "update_field", Json{{"key", user}, {"value", "typed at once"}}).status, 200);
    vision_gate.allow();
    ASSERT_TRUE(
        stored_becomes([](const Json& d) { return d["steps"][0]["boardPhotos"][0]["ocrText"] != ""; }));
    EXPECT_TRUE(saved_first);
    // Read once after the wait, so that the checks below all look at the same state of the step.
    const Json step = f.step(0);
    EXPECT_EQ(step["boardPhotos"][0]["ocrText"], "ON THE BOARD");
    EXPECT_EQ(step["fields"][user], "typed at once");
    // The reading adds its own note after the one for the upload, and that note names the photo.
    EXPECT_EQ(step["notes"].back()["value"], fill_template(gt::kOcrNoteValue, {"b.png"}));
    const auto vision = engine.requests_to("/api/chat");
    const auto first = engine_call(vision.at(0));
    EXPECT_EQ(first.user, board_photo_ocr_prompt(0));
    // The model gets just the part after the comma: data:image/png;base64,QUJD is sent as QUJD.
    EXPECT_EQ(first.images, std::vector<std::string>{"QUJD"});
}

// ---- deletions and the live transcript

TEST_F(BoardActions, PhotosAreDeletedById) {
    // The list holds the same id twice, an id that is a number and an entry that is no object, so
    // the deletion has to cope with all of them.
    f.edit([](Json& d) {
        d["steps"][3]["boardPhotos"] =
            Json::parse(R"([{"id":"a","n":1},{"id":"b"},{"id":"a","n":2},{"id":1},"loose"])");
        d["steps"][3]["discoveryPhoto"] = "kept";
    });
    // Both photos with the id "a" go, which leaves three of the five entries in their old order.
    // The odd entries are kept as they are.
    Json step = ok(3, "delete_board_photo", Json{{"photoId", "a"}});
    EXPECT_EQ(step["boardPhotos"], Json::parse(R"([{"id":"b"},{"id":1},"loose"])"));
    EXPECT_EQ(step["discoveryPhoto"], "kept");
    // A missing id, an unknown id and a numeric id are accepted but remove nothing. The number 1
    // doesn't match even the entry whose stored id is 1, because ids are compared as text.
    for (const Json& extra : {Json::object(), Json{{"photoId", "zzz"}}, Json{{"photoId", 1}}}) {
        step = ok(3, "delete_board_photo", extra);
        EXPECT_EQ(step["boardPhotos"].size(), 3u) << dump_json(extra);
    }
    // Deleting from a step without a photo list succeeds and doesn't create an empty list.
    step = ok(2, "delete_board_photo", Json{{"photoId", "a"}});
    EXPECT_FALSE(step.contains("boardPhotos"));
}

TEST_F(BoardActions, TheLiveTranscriptIsSavedTrimmedAndStamped) {
    Json step = ok(5, "save_activity_transcript", Json{{"transcript", "  we said  "}});
    EXPECT_EQ(step["liveTranscript"], "we said");
    EXPECT_TRUE(step["liveTranscriptUpdatedAt"].is_string());
    // Leaving the transcript out clears the saved one, and the time is still stamped.
    step = ok(5, "save_activity_transcript");
    EXPECT_EQ(step["liveTranscript"], "");
    EXPECT_TRUE(step["liveTranscriptUpdatedAt"].is_string());
}

// ---- discussion rounds

TEST_F(BoardActions, ARoundWithoutTranscriptOrPhotosIsStillRecorded) {
    // Sends no input at all, so the title, the 300 seconds and the empty list of photo ids are the
    // defaults. The summary has to have text even without a model.
    Json step = ok(2, "summarize_activity");
    ASSERT_EQ(step["activityLogs"].size(), 1u);
    const Json& log = step["activityLogs"][0];
    EXPECT_TRUE(std::regex_match(log["id"].get<std::string>(), kUuid));
    EXPECT_EQ(log["title"], at::kDefaultActivityTitle);
    EXPECT_EQ(log["durationSeconds"], 300);
    EXPECT_EQ(log["transcript"], "");
    EXPECT_EQ(log["photoIds"], Json::array());
    EXPECT_EQ(log["aiPowered"], false);
    EXPECT_FALSE(log["summary"].get<std::string>().empty());
    EXPECT_EQ(step["liveTranscript"], "");
    // With no transcript and no photo text the note takes the timer wording; a round with a
    // transcript uses a different one.
    EXPECT_EQ(step["notes"].back()["value"], fill_template(gt::kRoundNoteTimer, {at::kDefaultActivityTitle}));
    EXPECT_EQ(step["notes"].back()["reply"], log["summary"]);
    EXPECT_EQ(step["notes"].back()["aiPowered"], false);
}

TEST_F(BoardActions, TheRoundsInputs) {
    struct Case {
        Json extra;
        Json title;
        Json seconds;
        Json ids;
    };
    // A duration of 12.5 or -5 falls back to 300, while 42 is kept. A title that isn't a text gets
    // the default, but a blank one becomes empty and " Sprint " is trimmed. Photo ids keep their
    // spaces: from "a ", 3 and "b" the number is dropped, and a single text in place of a list
    // counts as no ids.
    const std::vector<Case> cases = {
        {Json{{"durationSeconds", 12.5}}, Json(at::kDefaultActivityTitle), Json(300), Json::array()},
        {Json{{"durationSeconds", -5}}, Json(at::kDefaultActivityTitle), Json(300), Json::array()},
        {Json{{"durationSeconds", 42}, {"activityTitle", "  "}}, Json(""), Json(42), Json::array()},
        {Json{{"activityTitle", 3}, {"roundPhotoIds", {"a ", 3, "b"}}}, Json(at::kDefaultActivityTitle),
         Json(300), Json::array({"a ", "b"})},
        {Json{{"activityTitle", " Sprint "}, {"roundPhotoIds", "a"}}, Json("Sprint"), Json(300),
         Json::array()},
    };
    for (const auto& c : cases) {
        // Rounds pile up on the same step, so the newest one is the last in the list.
        const Json log = ok(0, "summarize_activity", c.extra)["activityLogs"].back();
        EXPECT_EQ(log["title"], c.title) << dump_json(c.extra);
        EXPECT_EQ(log["durationSeconds"], c.seconds) << dump_json(c.extra);
        EXPECT_EQ(log["photoIds"], c.ids) << dump_json(c.extra);
    }
    // Each case must have added exactly one round, so none replaced an earlier one.
    EXPECT_EQ(f.step(0)["activityLogs"].size(), cases.size());
}

TEST_F(BoardActions, ARoundFillsTheFieldsItsTranscriptNames) {
    const std::string user = s(step_required_fields(0)[0]);
    // Builds a line of the form field name, full-width colon, value. The round recognises the name
    // and takes what follows as the field's value, with no model involved.
    const std::string transcript = user + s(gt::kFullWidthColon) + "night nurses";
    Json step =
        ok(0, "summarize_activity", Json{{"transcript", " " + transcript + " "}, {"activityTitle", "R1"}});
    EXPECT_EQ(step["fields"][user], "night nurses");
    EXPECT_EQ(step["liveTranscript"], transcript);
    const std::string summary = step["activityLogs"][0]["summary"];
    // The summary closes with a line naming the fields that were filled, so the reader can see
    // what the round changed.
    EXPECT_TRUE(summary.ends_with(fill_template(gt::kRoundFilledLine, {user}))) << summary;
    EXPECT_EQ(step["notes"].back()["value"], fill_template(gt::kRoundNoteTranscript, {"R1", transcript}));
}

TEST_F(BoardActions, ARoundInTheRequestReadsEveryPhotoWithoutText) {
    StubHttpServer engine;
    use_engine(engine);
    engine.handle("POST", "/api/chat", [&](const StubRequest& r) {
        return is_vision(r) ? chat_answer(" READ ") : chat_answer("the summary");
    });
    // p1 already has a text and p3 has no picture to send. That leaves p2 and p4 to be read; the
    // text of p4 is a single ideographic space, which counts as blank.
    f.edit([](Json& d) {
        d["steps"][3]["boardPhotos"] = Json::parse(R"([
            {"id":"p1","dataUrl":"data:image/png;base64,T05F","ocrText":"  known  "},
            {"id":"p2","dataUrl":"data:image/png;base64,VFdP","ocrText":""},
            {"id":"p3","dataUrl":"","ocrText":" "},
            {"id":"p4","dataUrl":"data:image/png;base64,Rk9VUg==","ocrText":"\u3000"}])");
    });
    // The filter names p1 alone, yet p2 and p4 are still read below. The ids are recorded with the
    // round, but they don't limit which photos get their text.
    Json step = ok(3, "summarize_activity",
                   Json{{"transcript", "talk"}, {"filterPhotos", true}, {"roundPhotoIds", {"p1"}}});
    // A known text keeps its spaces in the store; they are trimmed off just for the material sent
    // to the model.
    EXPECT_EQ(step["boardPhotos"][0]["ocrText"], "  known  ");
    EXPECT_EQ(step["boardPhotos"][1]["ocrText"], "READ");
    EXPECT_EQ(step["boardPhotos"][2]["ocrText"], " ");
    EXPECT_EQ(step["boardPhotos"][3]["ocrText"], "READ");
    EXPECT_EQ(step["activityLogs"][0]["photoIds"], Json::array({"p1"}));
    EXPECT_EQ(step["activityLogs"][0]["aiPowered"], true);
    EXPECT_TRUE(step["activityLogs"][0]["summary"].get<std::string>().starts_with("the summary"));

    // Splits the log into readings and text requests and keeps the order of arrival in each, which
    // the checks on vision[0] and vision[1] depend on.
    std::vector<test::EngineCall> vision;
    std::vector<test::EngineCall> others;
    for (const auto& r : engine.requests_to("/api/chat"))
        (is_vision(r) ? vision : others).push_back(engine_call(r));
    ASSERT_EQ(vision.size(), 2u); // one photo at a time, in order
    EXPECT_EQ(vision[0].images, std::vector<std::string>{"VFdP"});
    EXPECT_EQ(vision[1].images, std::vector<std::string>{"Rk9VUg=="});
    EXPECT_EQ(vision[0].system, gt::kRoundBatchSystem);
    EXPECT_EQ(vision[0].user, at::kRoundVisionPrompt);
    EXPECT_EQ(vision[0].options["num_predict"], 500);
    // The round's material is the transcript and the photos' texts in photo order.
    const std::string material =
        fill_template(gt::kCombinedBoth, {"talk", "known" + s(gt::kPhotoTextJoiner) + "READ" +
                                                      s(gt::kPhotoTextJoiner) + "READ"});
    ASSERT_FALSE(others.empty());
    EXPECT_NE(others[0].user.find(material), std::string::npos) << others[0].user;

    // Every photo has its text now: no more reading.
    engine.clear_log();
    ok(3, "summarize_activity");
    // p3 still has a blank text, but without a picture it causes no request either.
    for (const auto& r : engine.requests_to("/api/chat")) EXPECT_FALSE(is_vision(r));
}

TEST_F(BoardActions, ARoundAsAJobSavesOnlyWhenItEnds) {
    StubHttpServer engine;
    use_engine(engine);
    Turnstile gate;
    engine.handle("POST", "/api/chat", [&](const StubRequest&) {
        gate.pass();
        return chat_answer("job summary");
    });
    // Taken before the job starts, to prove that a running round leaves the stored file alone.
    const std::string before = f.file_bytes(f.id);
    auto r = f.act(1, "summarize_activity", Json{{"asyncJob", true}, {"transcript", "spoken"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const Json reply = json_body(r);
    // The reply holds the flag and the job id and no workshop, because nothing has been saved at
    // this point.
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply["async"], true);
    const std::string job = reply["jobId"];
    EXPECT_TRUE(std::regex_match(job, kUuid));
    // Once the engine has the request, the job is waiting at the gate, so the comparison below
    // falls in the middle of its run.
    ASSERT_TRUE(engine.wait_for_requests(1));
    EXPECT_EQ(f.file_bytes(f.id), before);
    // Gives more passes than one because a round may ask the model several times, and each request
    // has to get through the gate.
    gate.allow(8);
    auto done = f.job_result(job);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["status"], "done") << dump_json(*done);
    // The job's result carries the document as it was saved at the end, so a client can use it
    // without asking for the workshop again.
    EXPECT_EQ((*done)["result"]["workshop"], f.stored());
    const Json step = f.step(1);
    ASSERT_EQ(step["activityLogs"].size(), 1u);
    EXPECT_EQ(step["activityLogs"][0]["transcript"], "spoken");
    EXPECT_EQ((*done)["result"]["summary"], step["activityLogs"][0]["summary"]);

    // "asyncJob" as a text runs the round inside the request.
    auto inside = f.act(1, "summarize_activity", Json{{"asyncJob", "true"}});
    ASSERT_EQ(inside.status, 200) << inside.body;
    EXPECT_TRUE(json_body(inside).contains("workshop"));
    // The second round is added beside the one the job saved.
    EXPECT_EQ(f.step(1)["activityLogs"].size(), 2u);
}

TEST_F(BoardActions, ARoundOnAMissingStep) {
    // Removes the sixth step, so five are left. Index 5 is still accepted for the action's name,
    // and the failure comes from the document itself.
    f.edit([](Json& d) { d["steps"].erase(5); });
    const std::string before = f.file_bytes(f.id);
    // With asyncJob set, the missing step is also found before any job starts: the caller gets the
    // 500 directly and not an id of a job that fails later.
    for (const Json& extra : {Json::object(), Json{{"asyncJob", true}}}) {
        auto r = f.act(5, "summarize_activity", extra);
        EXPECT_EQ(r.status, 500) << r.body;
        EXPECT_EQ(json_body(r), error_json(kWorkshopShapeError));
    }
    EXPECT_EQ(f.act(5, "upload_board_photo", Json{{"dataUrl", "data:x"}}).status, 500);
    // None of the three failed actions may have written the document, not even its time stamp.
    EXPECT_EQ(f.file_bytes(f.id), before);
}

} // namespace
} // namespace zarn
