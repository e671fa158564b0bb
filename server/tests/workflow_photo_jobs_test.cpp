// The photo jobs of the guidance against a stand-in engine and a real store: the single board
// photo, the discussion round with its batches and progress, the Crazy 8s sheet and the Top-3
// cards; one final record on every path with the vision gate free again, and jobs on one workshop
// that finish together keeping each other's results.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "ollama/engine_status.hpp"
#include "store/job_table.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "support/engine_calls.hpp"
#include "support/guidance_fixture.hpp"
#include "support/run_async.hpp"
#include "support/sample_text.hpp"
#include "util/text.hpp"
#include "workflow/board_photo_jobs.hpp"
#include "workflow/discussion.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/ideation_jobs.hpp"
#include "workflow/job_records.hpp"
#include "workflow/step_context.hpp"
#include "workflow/step_model.hpp"

namespace zarn {
namespace {

namespace gt = guidance_text;
using test::chat_answer;
using test::engine_call;
using test::EngineCall;
using test::GuidanceFixture;
using test::json_answer;
using test::run_async;
using test::s;
using test::said;
using test::Turnstile;
using testkit::StubHttpServer;
using testkit::StubReply;
using testkit::StubRequest;

// The tag takes the place of the base64 data. The engine receives the part after the comma
// unchanged, so tests recognise a photo by its tag in the request's images.
std::string url(std::string_view tag) {
    return "data:image/png;base64," + s(tag);
}

// The ocrText key is left out when there is no text, so a test can tell a photo that was not read
// from one with a stored text.
Json photo(std::string_view id, std::string_view ocr = "") {
    Json p = {{"id", id}, {"dataUrl", url(id)}, {"name", s(id) + ".png"}};
    if (!ocr.empty()) p["ocrText"] = ocr;
    return p;
}

class PhotoJobs : public ::testing::Test {
  protected:
    // What is remembered about a model's vision ability outlives a single test. It is cleared on
    // both sides so that no test depends on what ran before it.
    void SetUp() override { clear_vision_cache(); }
    void TearDown() override { clear_vision_cache(); }

    // Every final record is handed out once, and the vision gate is free.
    Json final_record(const std::string& job) {
        // Reading a finished record also removes it, so this can be called once per job and the
        // record must be used from the return value. A running record can be read repeatedly.
        auto record = job_table().read(job);
        EXPECT_TRUE(record) << job;
        EXPECT_FALSE(job_table().read(job)) << "one final record";
        // The permit is held until the function returns. A job that kept the gate on one of its
        // ways out would make try_lock fail here.
        VisionJobGate::Guard permit;
        EXPECT_TRUE(f.server.state()->vision_job_gate.try_lock(permit)) << "the gate is released";
        // A missing record becomes a null Json, so the caller's comparison fails with a message
        // and the test run goes on.
        return record.value_or(Json());
    }

    // The workshop with the engine of `engine` and `change` applied (written as it is, even
    // without an id of its own).
    std::string workshop(StubHttpServer& engine, const std::function<void(Json&)>& change = {}) {
        const std::string id = f.add_workshop("llava", engine.port());
        Json doc = f.stored(id);
        if (change) change(doc);
        // The file is written directly, under the id in its name, so a document without an id or
        // with steps of the wrong shape reaches the job exactly as the test made it.
        testkit::write_file(f.server.state()->workshops_dir / (id + ".json"), dump_json_pretty(doc));
        return id;
    }

    // Prepares a round that uses all photos of the step, as no filter is set, and files its launch
    // record first, the state in which the job finds the table. The job id comes from the workshop
    // id, so rounds on different workshops do not share a record.
    DiscussionRoundJob round(const std::string& id, StubHttpServer& engine, std::uint64_t step = 0) {
        DiscussionRoundJob job;
        job.workshop_id = id;
        job.job_id = "round-" + id;
        job.step_index = step;
        job.transcript = "we talked";
        job.activity_title = "Round A";
        job.duration_seconds = 600;
        job.model = "llava";
        job.port = engine.port();
        put_job(job.job_id, round_launch_record());
        return job;
    }

    void run_round(const DiscussionRoundJob& job) {
        run_async(run_board_photos_summary_job(f.server.state(), job));
    }

    GuidanceFixture f;
};

// Photo readings are the requests with images. Among the rest, the summary has no format, while
// the fields and the cards come with a schema; the handlers below tell them apart that way.
bool is_vision(const EngineCall& c) {
    return !c.images.empty();
}

TEST_F(PhotoJobs, RoundReadsPhotosInBatchesAndFilesTheRound) {
    StubHttpServer engine;
    engine.on("POST", "/api/show", StubReply::json(R"({"capabilities":["vision"]})")); // 3 per batch
    // The handler can run on a thread of the engine, so access to the shared list is guarded.
    std::mutex m;
    std::vector<Json> records_seen;
    // The handler holds a reference to this string. It is filled after the job is prepared and
    // before the job runs, thus before the first request.
    std::string job_id;
    const auto names = step_required_fields(0);
    engine.handle("POST", "/api/chat", [&](const StubRequest& r) {
        {
            std::lock_guard lock(m);
            // Reading the record while a request is being answered captures the progress shown
            // during that very call. One entry per request results.
            records_seen.push_back(job_table().read(job_id).value_or(Json()));
        }
        EngineCall call = engine_call(r);
        if (is_vision(call)) return chat_answer("seen " + call.images.front());
        // The blanks around the answer check that the summary is trimmed before it is stored.
        if (call.format.is_null()) return chat_answer(" the summary ");
        return json_answer({{"fields", {{s(names[0]), "students"}}}, {"reply", "r"}});
    });
    const std::string id = workshop(engine, [](Json& doc) {
        // Eight photos, of which "a" has its text and is not read again. The blank text of "b"
        // counts as none, so seven remain and are read as b c d, e f g and h.
        Json photos = Json::array({photo("a", " kept "), photo("b", " \n")});
        for (const char* tag : {"c", "d", "e", "f", "g", "h"}) photos.push_back(photo(tag));
        doc["steps"][0]["boardPhotos"] = photos;
    });
    DiscussionRoundJob job = round(id, engine);
    job_id = job.job_id;
    EXPECT_EQ(job_table().read(job_id),
              (Json{{"status", "running"}, {"progress", 5}, {"message", gt::kRoundLaunchMessage}}));
    run_round(job);

    // The values are the number of the batch, the number of batches, its first and last photo, and
    // the number of photos to read. Photos are counted among the seven, so "4" to "6" are e, f and
    // g and not the fourth to sixth photo of the step.
    auto batch = [](int progress, std::string k, std::string first, std::string last) {
        return Json{{"status", "running"},
                    {"progress", progress},
                    {"message", fill_template(gt::kRoundBatchMany, {k, "3", first, last, "7"})}};
    };
    // The batches share the range from 10 up to the summary's 80, here in steps of 21 and 22
    // because whole numbers are stored. Each record must be in place before its request is sent,
    // or the handler would have seen the one before.
    EXPECT_EQ(records_seen, (std::vector<Json>{
                                batch(10, "1", "1", "3"),
                                batch(31, "2", "4", "6"),
                                batch(53, "3", "7", "7"),
                                {{"status", "running"}, {"progress", 80}, {"message", gt::kRoundSummarizing}},
                                {{"status", "running"}, {"progress", 92}, {"message", gt::kRoundFilling}},
                            }));
    auto calls = test::engine_calls(engine);
    // Three batches, the summary and the fields, in this order.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].images, (std::vector<std::string>{"b", "c", "d"})) << "white-space text is read again";
    EXPECT_EQ(calls[2].images, (std::vector<std::string>{"h"}));
    EXPECT_EQ(calls[0].system, gt::kRoundBatchSystem);
    EXPECT_EQ(calls[1].user, fill_template(gt::kRoundBatchPrompt, {"4", "6", "7"}));
    EXPECT_EQ(calls[1].options["num_predict"], 700);

    // A batch gives one text for its photos, and that text goes into the summary once, not three
    // times. The stored " kept " is trimmed for this purpose and comes first, following the order
    // of the photos.
    const std::string photo_texts = s("kept") + s(gt::kPhotoTextJoiner) + "seen b" + s(gt::kPhotoTextJoiner) +
                                    "seen e" + s(gt::kPhotoTextJoiner) + "seen h";
    const std::string combined = fill_template(gt::kCombinedBoth, {"we talked", photo_texts});
    EXPECT_NE(calls[3].user.find(combined), std::string::npos);

    Json done = final_record(job_id);
    Json stored = f.stored(id);
    // The line about the filled fields is added to the trimmed answer, and the same combined text
    // must appear in the result, the log and the note.
    const std::string summary = "the summary" + fill_template(gt::kRoundFilledLine, {s(names[0])});
    // The result carries the workshop as it was saved, so it is compared with a fresh read of the
    // file.
    EXPECT_EQ(done, (Json{{"status", "done"},
                          {"progress", 100},
                          {"result", {{"summary", summary}, {"workshop", stored}}}}));
    const Json& step = stored["steps"][0];
    std::vector<std::string> ocr;
    // The shared text is written onto every photo of its batch. The text of "a" stays as it was,
    // blanks included, because trimming happened on the way to the summary alone.
    for (const Json& p : step["boardPhotos"]) ocr.push_back(p["ocrText"]);
    EXPECT_EQ(ocr, (std::vector<std::string>{" kept ", "seen b", "seen b", "seen b", "seen e", "seen e",
                                             "seen e", "seen h"}));
    EXPECT_EQ(step["fields"][s(names[0])], "students");
    EXPECT_EQ(step["liveTranscript"], "we talked");
    ASSERT_EQ(step["activityLogs"].size(), 1u);
    Json log = step["activityLogs"][0];
    // 36 characters is the length of a UUID in its usual form with hyphens. The timestamp must
    // carry the UTC offset.
    EXPECT_EQ(log["id"].get<std::string>().size(), 36u);
    EXPECT_TRUE(log["timestamp"].get<std::string>().ends_with("+00:00"));
    // Id and time differ from run to run, so they are removed before the remaining members are
    // compared exactly.
    log.erase("id");
    log.erase("timestamp");
    EXPECT_EQ(log, (Json{{"title", "Round A"},
                         {"durationSeconds", 600},
                         {"transcript", "we talked"},
                         {"summary", summary},
                         {"photoIds", Json::array()},
                         {"aiPowered", true}}));
    ASSERT_EQ(step["notes"].size(), 1u);
    EXPECT_EQ(step["notes"][0]["value"], fill_template(gt::kRoundNoteTranscript, {"Round A", "we talked"}));
    EXPECT_EQ(step["notes"][0]["reply"], summary);
}

TEST_F(PhotoJobs, RoundChoosesItsPhotos) {
    StubHttpServer engine;
    engine.on("POST", "/api/show", StubReply::json(R"({"capabilities":["vision"]})"));
    engine.handle("POST", "/api/chat", [&](const StubRequest& r) {
        EngineCall call = engine_call(r);
        // Photo "d" has a text already, so the second batch consists of "e" alone, and this error
        // hits that batch and no other.
        if (call.images == std::vector<std::string>{"e"}) return StubReply::json(R"({"error":"down"})", 500);
        // The empty answer to the text requests makes the job build its summary itself, from the
        // transcript and the photo texts.
        return chat_answer(is_vision(call) ? "read " + call.images.front() : "");
    });
    auto with_photos = [](Json& doc) {
        Json photos = Json::array();
        for (const char* tag : {"a", "b", "c", "d", "e"}) photos.push_back(photo(tag));
        // The list also gets a photo without an id and an entry that is not an object. Neither may
        // stop the round.
        photos[3]["ocrText"] = "old d";
        photos.push_back(Json{{"dataUrl", url("no-id")}});
        photos.push_back("not a photo");
        doc["steps"][2]["boardPhotos"] = photos;
    };

    // Only the listed photos; the second batch fails and leaves no trace.
    const std::string id = workshop(engine, with_photos);
    DiscussionRoundJob job = round(id, engine, 2);
    job.filter_photos = true;
    // "ghost" belongs to no photo. It has no influence on the reading.
    job.round_photo_ids = {"a", "b", "c", "d", "e", "ghost"};
    run_round(job);
    // A failed batch does not fail the round: the job ends as done with the texts it has.
    EXPECT_EQ(final_record(job.job_id)["status"], "done");
    Json step = f.stored(id)["steps"][2];
    EXPECT_EQ(step["boardPhotos"][0]["ocrText"], "read a");
    EXPECT_EQ(step["boardPhotos"][2]["ocrText"], "read a");
    EXPECT_EQ(step["boardPhotos"][3]["ocrText"], "old d");
    EXPECT_FALSE(step["boardPhotos"][4].contains("ocrText"));
    EXPECT_FALSE(step["boardPhotos"][5].contains("ocrText")) << "not listed";
    // The log records the ids as they were given, so "ghost" and the unread "e" are in it too.
    EXPECT_EQ(step["activityLogs"][0]["photoIds"], Json(job.round_photo_ids));

    struct Case {
        std::string what;
        bool filter;
        std::vector<std::string> ids;
        std::string model, transcript;
        std::string combined; // what the summary was made of
    };
    // An empty list with the filter on means no photos, so the stored "old d" stays out as well.
    // With the filter off the list is ignored: in the second case it names "a", yet the text of
    // "d" is used. Without a model nothing new is read, but stored texts still count.
    const std::vector<Case> cases = {
        {"empty list", true, {}, "llava", "we talked", "we talked"},
        {"no model", false, {"a"}, "", "we talked", fill_template(gt::kCombinedBoth, {"we talked", "old d"})},
        {"no transcript", false, {}, "", "", fill_template(gt::kCombinedPhotosOnly, {"old d"})},
    };
    for (const Case& c : cases) {
        // Clears the requests of the previous case, since the check below looks at the whole log.
        engine.clear_log();
        const std::string other = workshop(engine, with_photos);
        DiscussionRoundJob j = round(other, engine, 2);
        j.filter_photos = c.filter;
        j.round_photo_ids = c.ids;
        j.model = c.model;
        j.transcript = c.transcript;
        run_round(j);
        EXPECT_EQ(final_record(j.job_id)["status"], "done") << c.what;
        for (const auto& call : test::engine_calls(engine)) EXPECT_FALSE(is_vision(call)) << c.what;
        Json st = f.stored(other)["steps"][2];
        // The summary built without an answer contains the beginning of the combined text, at most
        // 180 characters of it. Finding that part shows which photos and which transcript went in.
        EXPECT_NE(st["activityLogs"][0]["summary"].get<std::string>().find(s(take_chars(c.combined, 180))),
                  std::string::npos)
            << c.what;
        EXPECT_EQ(st["liveTranscript"], c.transcript);
    }

    // Neither transcript nor photo text: the timer summary and the timer note.
    const std::string empty = workshop(engine);
    // A model is set here, but with nothing to summarise the note is still marked as not made by
    // it.
    DiscussionRoundJob quiet = round(empty, engine, 1);
    quiet.transcript = "";
    run_round(quiet);
    Json done = final_record(quiet.job_id);
    const std::string timer = fill_template(gt::kRoundTimerSummary, {"Round A", gt::kPhotoLineNone});
    EXPECT_EQ(done["result"]["summary"], timer);
    Json st = f.stored(empty)["steps"][1];
    EXPECT_EQ(st["notes"][0]["value"], fill_template(gt::kRoundNoteTimer, {"Round A"}));
    EXPECT_EQ(st["notes"][0]["aiPowered"], false);
    EXPECT_EQ(st["liveTranscript"], "");
}

TEST_F(PhotoJobs, SinglePhotoTextGoesOntoThePhotoTheFieldsAndANote) {
    StubHttpServer engine;
    const auto names = step_required_fields(0);
    // The answer holds two labelled lines, the form from which fields can be filled without the
    // model.
    const std::string text = said(names[0], "pupils") + "\n" + said(names[1], "canteen");
    engine.handle("POST", "/api/chat", [&](const StubRequest& r) {
        EngineCall call = engine_call(r);
        // The tag in the image decides the reply, so the same handler serves the blank answer
        // tested further down.
        if (call.images == std::vector<std::string>{"blank"}) return chat_answer(" \n ");
        if (is_vision(call)) return chat_answer(text);
        return StubReply::json(R"({"error":"no"})", 500); // the extraction falls back to the labels
    });
    const std::string id = workshop(engine, [](Json& doc) {
        // Two photos share the id "p" to show that the text goes onto the first match and that the
        // search does not stop at "x".
        doc["steps"][0]["boardPhotos"] = Json::array({photo("x"), photo("p"), photo("p")});
    });
    // This job is started without a job id and leaves no record to check, so the lambda tests the
    // gate itself after each run. The steps below include runs that store nothing.
    auto ocr = [&](const std::string& which, std::string photo_id, std::string data) {
        run_async(run_board_photo_ocr_job(f.server.state(), which, 0, std::move(photo_id), "board.png",
                                          std::move(data), s(board_photo_ocr_prompt(0)), "llava",
                                          engine.port()));
        VisionJobGate::Guard permit;
        EXPECT_TRUE(f.server.state()->vision_job_gate.try_lock(permit));
    };
    ocr(id, "p", url("p"));
    auto calls = test::engine_calls(engine);
    // More requests follow the reading, as the job also tries to extract the fields; the first one
    // is what matters here.
    ASSERT_GE(calls.size(), 1u);
    EXPECT_EQ(calls[0].system, gt::kOcrSystem);
    EXPECT_EQ(calls[0].user, gt::kBoardPhotoOcrPrompts[0]);
    EXPECT_EQ(calls[0].options["num_predict"], 500);
    Json step = f.stored(id)["steps"][0];
    // The other photo is untouched: the job writes to the photo it was started for.
    EXPECT_FALSE(step["boardPhotos"][0].contains("ocrText"));
    EXPECT_EQ(step["boardPhotos"][1]["ocrText"], text);
    EXPECT_FALSE(step["boardPhotos"][2].contains("ocrText")) << "the first photo of that id";
    EXPECT_EQ(step["fields"][s(names[1])], "canteen");
    // Both labels were found in the text although the extraction request failed, so the reply
    // names both fields.
    const std::string filled =
        fill_template(gt::kOcrFilledLine, {join_filled_fields({s(names[0]), s(names[1])})});
    EXPECT_EQ(step["notes"][0]["value"], fill_template(gt::kOcrNoteValue, {"board.png"}));
    EXPECT_EQ(step["notes"][0]["reply"], fill_template(gt::kOcrNoteReply, {text, filled}));

    // A photo deleted meanwhile: the fields and the note all the same.
    ocr(id, "gone", url("gone"));
    // The second note is added behind the first. A missing photo costs just the place for its
    // text, not the result.
    EXPECT_EQ(f.stored(id)["steps"][0]["notes"].size(), 2u);

    // A blank answer, a workshop that is gone, a wrong shape: nothing is written.
    const std::string before = f.file_bytes(id);
    // Comparing the bytes of the file proves more than comparing the content: even writing back an
    // equal document with a new time or layout would show.
    ocr(id, "p", url("blank"));
    EXPECT_EQ(f.file_bytes(id), before);
    ocr("ws-gone", "p", url("p"));
    // The step becomes a plain text, which the job cannot add anything to. The bytes are taken
    // after this change is stored, so they are the state that must survive.
    Json odd = f.stored(id);
    odd["steps"][0] = "text";
    f.store(odd);
    const std::string odd_bytes = f.file_bytes(id);
    ocr(id, "p", url("p"));
    EXPECT_EQ(f.file_bytes(id), odd_bytes);
    // A step number beyond the list is answered with the prompt at index 5 instead of reading past
    // the end.
    EXPECT_EQ(board_photo_ocr_prompt(9), gt::kBoardPhotoOcrPrompts[5]);
}

TEST(Crazy8Sketches, LinesBecomeIdeas) {
    const std::string blank = s(gt::kBlankPanel);
    struct Case {
        std::string answer;
        std::vector<std::string> ideas;
    };
    // Marks are stripped from the start of a line as a run, so "-1" and the marks after it go
    // together. A closing bracket is not one of them and stays, giving ") x", and neither is the
    // full-width digit 3 in the third case. The ideographic space is trimmed before the marks. A
    // line left empty, like "1.2.3.", and a blank panel, bare or in brackets, give no idea.
    const std::vector<Case> cases = {
        {"1. a\r\n2. b\r\n", {"a", "b"}},
        {"-1" + s(gt::kCrazy8LeadingMarks[2]) + s(gt::kCrazy8LeadingMarks[3]) + " idea", {"idea"}},
        {"1) x\n\xef\xbc\x93 full\n\xe3\x80\x80 3. y", {") x", "\xef\xbc\x93 full", "y"}},
        {"5." + blank + "\n6 (" + blank + ")\n7. z\n1.2.3.\n \n", {"z"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_crazy8_sketches(c.answer), c.ideas) << c.answer;
    std::string ten;
    // Ten lines for a sheet of eight panels: the surplus is cut at the end. "idea 8" also shows
    // that a number is removed at the start of a line and nowhere else.
    for (int k = 1; k <= 10; ++k) ten += std::to_string(k) + ". idea " + std::to_string(k) + "\n";
    auto ideas = parse_crazy8_sketches(ten);
    ASSERT_EQ(ideas.size(), 8u);
    EXPECT_EQ(ideas.back(), "idea 8");
}

// The eight numbered texts expected when the sheet yields no idea, built from the same template as
// the job's.
std::vector<std::string> fallback_ideas() {
    std::vector<std::string> out;
    for (int k = 1; k <= 8; ++k) out.push_back(fill_template(gt::kCrazy8Fallback, {std::to_string(k)}));
    return out;
}

TEST_F(PhotoJobs, Crazy8SheetIdeasAndPool) {
    StubHttpServer engine;
    std::string answer;
    // The answer is captured by reference, so a test step changes the engine's reply by assigning
    // to the string before it starts the next job.
    engine.handle("POST", "/api/chat", [&](const StubRequest&) { return chat_answer(answer); });
    auto sheet = [&](const std::string& id, std::string model) {
        // The members are set by position: workshop, job, model, port, data URL, then the id and
        // name of the sheet. The model is part of the job id to keep the records of the runs
        // apart.
        Crazy8Job job{id,           "c8-" + id + model, std::move(model), engine.port(),
                      url("sheet"), "sheet-1",          "sheet.jpg"};
        // Puts the job into the table as running, the state its final record has to replace.
        put_job(job.job_id, Json{{"status", "running"}});
        run_async(run_crazy8_recognition_job(f.server.state(), job));
        return final_record(job.job_id);
    };

    answer.clear();
    // The remainder by 3 makes the ideas repeat as 1, 2, 0, and ten lines go over the limit of
    // eight. One answer thus tests the cut and the duplicates.
    for (int k = 1; k <= 10; ++k) answer += std::to_string(k) + ". idea " + std::to_string(k % 3) + "\n";
    const std::string id = workshop(engine, [](Json& doc) {
        // The pool already has "idea 2" and a neighbouring key that is none of the job's business.
        doc["steps"][3]["ideas"] = {{"sketches", {"idea 2"}}, {"other", 1}};
    });
    Json done = sheet(id, "llava");
    Json stored = f.stored(id);
    // The count is that of the recognised panels, duplicates included, not of the ideas new to the
    // pool.
    EXPECT_EQ(done, (Json{{"status", "done"}, {"result", {{"count", 8}, {"workshop", stored}}}}));
    const Json& step = stored["steps"][3];
    const std::vector<std::string> ideas = {"idea 1", "idea 2", "idea 0", "idea 1",
                                            "idea 2", "idea 0", "idea 1", "idea 2"};
    ASSERT_EQ(step["crazy8Sheets"].size(), 1u);
    Json filed = step["crazy8Sheets"][0];
    EXPECT_TRUE(filed["uploadedAt"].get<std::string>().ends_with("+00:00"));
    // The upload time changes with each run; its form was checked above, so the rest can be
    // compared as a whole.
    filed.erase("uploadedAt");
    EXPECT_EQ(filed,
              (Json{{"id", "sheet-1"}, {"name", "sheet.jpg"}, {"dataUrl", url("sheet")}, {"ideas", ideas}}));
    // The pool keeps what it had, in place, and takes the new ideas in order of first appearance.
    // "idea 2" was there, so "idea 1" and "idea 0" follow. The sheet itself keeps all eight lines
    // with their repeats.
    EXPECT_EQ(step["ideas"], (Json{{"sketches", {"idea 2", "idea 1", "idea 0"}}, {"other", 1}}));
    std::string lines;
    // The line break is put before each line except the first, so the list does not end with one.
    for (std::size_t k = 0; k < ideas.size(); ++k)
        lines += (k ? "\n" : "") + fill_template(gt::kNumberedLine, {std::to_string(k + 1), ideas[k]});
    EXPECT_EQ(step["notes"][0]["value"], s(gt::kCrazy8NoteValue) + "sheet.jpg");
    EXPECT_EQ(step["notes"][0]["reply"], fill_template(gt::kCrazy8NoteReply, {"8", lines}));
    EXPECT_EQ(step["notes"][0]["aiPowered"], true);
    auto call = test::engine_calls(engine).at(0);
    EXPECT_EQ(call.system, gt::kCrazy8System);
    EXPECT_EQ(call.user, gt::kCrazy8Prompt);
    EXPECT_EQ(call.options["num_predict"], 650);
    EXPECT_EQ(call.images, (std::vector<std::string>{"sheet"}));

    // No model: no request, the eight fallback texts, none of them in the pool.
    engine.clear_log();
    // The step has a text where the sheets belong and no notes at all. The text gives way to a new
    // list, while missing notes are not created.
    const std::string plain = workshop(engine, [](Json& doc) {
        doc["steps"][3]["crazy8Sheets"] = "text";
        doc["steps"][3].erase("notes");
    });
    // A model name of blanks counts as no model.
    done = sheet(plain, " ");
    EXPECT_EQ(done["result"]["count"], 8);
    EXPECT_TRUE(engine.requests().empty());
    const Json p = f.stored(plain)["steps"][3];
    EXPECT_EQ(p["crazy8Sheets"].size(), 1u);
    EXPECT_EQ(p["crazy8Sheets"][0]["ideas"], Json(fallback_ideas()));
    // The fallback texts are placeholders for the sheet and must not appear as ideas, but the pool
    // is still created, as an empty list.
    EXPECT_EQ(p["ideas"]["sketches"], Json::array());
    EXPECT_FALSE(p.contains("notes"));

    // An answer of blank panels only: the fallback texts, from the model.
    answer = "1. " + s(gt::kBlankPanel) + "\n2. (" + s(gt::kBlankPanel) + ")";
    const std::string blanks = workshop(engine);
    sheet(blanks, "llava");
    const Json b = f.stored(blanks)["steps"][3];
    EXPECT_EQ(b["crazy8Sheets"][0]["ideas"], Json(fallback_ideas()));
    // The model did answer, so the note is marked as its work even though the answer contained no
    // usable panel.
    EXPECT_EQ(b["notes"][0]["aiPowered"], true);
}

Json three_cards() {
    Json cards = Json::array();
    // The extra member is unknown to the job. It is there to show whether a card is extended in
    // place or built anew.
    for (int n = 1; n <= 3; ++n)
        cards.push_back(Json{{"id", fill_template("c{}", {std::to_string(n)})},
                             {"rawInput", ""},
                             {"photoDataUrl", ""},
                             {"extra", n}});
    return cards;
}

// The card expected when the model gives nothing for it. The typed text, trimmed, becomes title
// and description, and without one both come from the templates. The index counts from 0 and the
// title from 1. Members not set here, such as rawInput, keep their values.
Json fallback_card(const Json& card, std::size_t i, std::string_view hmw) {
    Json c = card;
    std::string raw(trim(c.value("rawInput", "")));
    c["title"] = raw.empty() ? fill_template(gt::kTop3Title, {std::to_string(i + 1)}) : raw;
    c["source"] = gt::kTop3Source;
    c["description"] = raw.empty() ? s(gt::kTop3Description) : raw;
    c["usageScenario"] = gt::kTop3Usage;
    c["hmwFit"] = fill_template(gt::kTop3HmwFit, {hmw});
    c["validationGoal"] = gt::kTop3Validation;
    return c;
}

TEST_F(PhotoJobs, Top3CardsWithoutAModelAreTheFallbacks) {
    StubHttpServer engine;
    struct Case {
        std::string what;
        Json cards; // step 3's top3Cards before
        std::vector<std::string> texts;
        Json expected; // before the composed keys
    };
    // Fewer than three cards are not topped up: the default set replaces them, and their own ids
    // and extra members are gone from the expected result.
    Json two = three_cards();
    two.erase(2);
    Json four = three_cards();
    // The fourth card is not among the three that are composed and has to come through without a
    // change.
    four.push_back(Json{{"id", "c4"}, {"title", "untouched"}});
    Json defaults = Json::array();
    for (int n = 1; n <= 3; ++n) {
        // The default card has its id, its rank and nine empty texts. The composed keys among them
        // are then overwritten by the fallbacks.
        Json card = {{"id", "top-" + std::to_string(n)}, {"rank", n}};
        for (const char* k : {"photoDataUrl", "photoName", "rawInput", "title", "source", "description",
                              "usageScenario", "hmwFit", "validationGoal"})
            card[k] = "";
        defaults.push_back(card);
    }
    Json defaults_with_text = defaults;
    // The typed text is stored with its blanks; trimming applies to the title and description made
    // from it.
    defaults_with_text[1]["rawInput"] = " second ";
    Json three = three_cards();
    three[0]["rawInput"] = "mine";
    // A null in the list is treated as an empty card, which ends up with the composed members
    // alone.
    Json nulls = Json::array({nullptr, three_cards()[1], three_cards()[2]});
    const std::vector<Case> cases = {
        {"missing", nullptr, {}, defaults},
        {"two cards", two, {"", " second "}, defaults_with_text},
        {"four cards", four, {}, four},
        {"own texts", three_cards(), {"mine", "", "", "not read"}, three},
        {"a null card", nulls, {}, Json::array({Json::object(), three_cards()[1], three_cards()[2]})},
    };
    for (const Case& c : cases) {
        const std::string id = workshop(engine, [&](Json& doc) {
            // The blanks in the choice must appear unchanged in the hmwFit text, since the
            // expected card is built with " hmw " as well.
            doc["steps"][2]["hmwChoice"] = " hmw ";
            if (!c.cards.is_null()) doc["steps"][3]["top3Cards"] = c.cards;
        });
        Top3Job job{id, "top3-" + id, "", engine.port(), c.texts};
        run_async(run_top3_photo_job(f.server.state(), job));
        Json done = final_record(job.job_id);
        Json stored = f.stored(id);
        EXPECT_EQ(done, (Json{{"status", "done"}, {"result", {{"workshop", stored}}}})) << c.what;
        const Json& step = stored["steps"][3];
        Json expected = c.expected;
        // Completes the first three cards; the fourth, where there is one, stays as the case gives
        // it.
        for (std::size_t i = 0; i < 3; ++i) expected[i] = fallback_card(expected[i], i, " hmw ");
        EXPECT_EQ(step["top3Cards"], expected) << c.what;
        // The job's note is the last in the list, whatever notes the workshop started with.
        EXPECT_EQ(step["notes"].back()["value"], gt::kTop3NoteValue);
        EXPECT_EQ(step["notes"].back()["aiPowered"], false);
    }
    // Checked after the loop, so it covers all five cases.
    EXPECT_TRUE(engine.requests().empty());
}

TEST_F(PhotoJobs, Top3CardsFromPhotosPoolRoundsAndTheModel) {
    StubHttpServer engine;
    Json answer;
    // The order matters: the combined photo and the broken one are matched by their tags before
    // the general reply to photos. What is left is the request for the cards, answered with the
    // value assigned later.
    engine.handle("POST", "/api/chat", [&](const StubRequest& r) {
        EngineCall call = engine_call(r);
        if (call.images == std::vector<std::string>{"combined"}) return chat_answer("three ideas");
        if (call.images == std::vector<std::string>{"broken"})
            return StubReply::json(R"({"error":"x"})", 500);
        if (is_vision(call)) return chat_answer("photo " + call.images[0]);
        return json_answer(answer);
    });
    const std::string id = workshop(engine, [](Json& doc) {
        doc["title"] = " Project ";
        doc["steps"][2]["hmwChoice"] = "hmw?";
        Json& step = doc["steps"][3];
        step["top3CombinedPhoto"] = {{"dataUrl", url("combined")}};
        Json cards = three_cards();
        // The first card has the same picture as the combined photo. It has been read as such, so
        // no request of its own follows.
        cards[0]["photoDataUrl"] = url("combined");
        cards[1]["photoDataUrl"] = url("own");
        cards[1]["rawInput"] = " text 2 ";
        cards[2]["photoDataUrl"] = url("broken");
        step["top3Cards"] = cards;
        Json pool = Json::array();
        for (int k = 1; k <= 20; ++k) pool.push_back("idea " + std::to_string(k));
        // A number among the ideas must be skipped and must not use up one of the places in the
        // prompt.
        pool[2] = 3;
        step["ideas"] = {{"sketches", pool}};
        // The rounds include one without a title and one that is no object; both still get a line.
        step["activityLogs"] =
            Json::array({{{"title", "first"}, {"summary", "sum 1"}}, {{"summary", "sum 2"}}, 7});
        step["notes"] = Json::array({{{"value", "a message"}, {"reply", "r"}}});
    });
    // The model gives two cards for three places. The first is complete, the second has a blank
    // title and a source of the wrong type, and the third is absent.
    answer = {{"cards",
               {{{"title", " T1 "},
                 {"source", "S1"},
                 {"description", "D1"},
                 {"usageScenario", "U1"},
                 {"hmwFit", "H1"},
                 {"validationGoal", "V1"}},
                {{"title", "  "}, {"source", 5}}}}};
    // The context is built before the job runs, because the job changes the step and adds a note
    // that would otherwise get into the expected prompt.
    const std::string context = build_step_context(f.stored(id), 3, "");
    Top3Job job{id, "top3-model", "llava", engine.port(), {}};
    run_async(run_top3_photo_job(f.server.state(), job));
    EXPECT_EQ(final_record(job.job_id)["status"], "done");

    auto calls = test::engine_calls(engine);
    // The failed reading of the third card's photo is in this number too. It costs the material
    // one line and does not stop the job.
    ASSERT_EQ(calls.size(), 4u) << "the combined photo, two own photos, the cards";
    EXPECT_EQ(calls[0].system, gt::kTop3CombinedSystem);
    EXPECT_EQ(calls[0].user, gt::kTop3CombinedPrompt);
    EXPECT_EQ(calls[0].options["num_predict"], 520);
    EXPECT_EQ(calls[1].system, gt::kTop3CardSystem);
    EXPECT_EQ(calls[1].user, gt::kTop3CardPrompt);
    EXPECT_EQ(calls[1].options["num_predict"], 260);
    EXPECT_EQ(calls[1].images, (std::vector<std::string>{"own"}));

    Json stored = f.stored(id);
    std::string pool;
    // The prompt takes 16 ideas at most. With the number at place 3 left out, these are 1, 2 and 4
    // to 17; counting the ones taken, not the places looked at, makes the difference.
    for (int k = 1, taken = 0; k <= 20 && taken < 16; ++k) {
        if (k == 3) continue;
        pool += (taken++ ? s(gt::kIdeaPoolJoiner) : "") + "idea " + std::to_string(k);
    }
    // Rounds are numbered by their place in the list. A missing title becomes kBrainstormTitle,
    // and the entry that is no object has an empty summary besides.
    const std::string rounds = fill_template(
        gt::kRoundBlock,
        {fill_template(gt::kRoundBlockLine, {"1", "first", "sum 1"}) + s(gt::kRoundBlockJoiner) +
         fill_template(gt::kRoundBlockLine, {"2", gt::kBrainstormTitle, "sum 2"}) + s(gt::kRoundBlockJoiner) +
         fill_template(gt::kRoundBlockLine, {"3", gt::kBrainstormTitle, ""})});
    // Of the cards just the second has a line, with its typed text as stored and the text of its
    // photo. The first has nothing beyond the combined photo, and the third neither a typed text
    // nor a readable photo.
    const std::string material = fill_template(gt::kTop3CombinedLine, {"three ideas"}) + "\n" +
                                 fill_template(gt::kTop3CardLine, {"2", " text 2 ", "photo own"});
    const EngineCall& cards = calls[3];
    EXPECT_EQ(cards.user,
              fill_template(gt::kTop3Prompt, {" Project ", "hmw?", rounds, material, pool, context}));
    EXPECT_EQ(cards.system, facilitator_prompt());
    EXPECT_EQ(cards.options["num_predict"], 1600);
    // Again a float widened to double, so the literal has to take the same way to be equal.
    EXPECT_EQ(cards.options["temperature"], static_cast<double>(0.45f));
    EXPECT_EQ(cards.format["required"], Json::array({"cards"}));
    EXPECT_EQ(cards.format["properties"]["cards"]["items"]["required"],
              Json::array({"title", "source", "description", "usageScenario", "hmwFit", "validationGoal"}));

    const Json& top = stored["steps"][3]["top3Cards"];
    EXPECT_EQ(top[0]["title"], "T1");
    EXPECT_EQ(top[0]["validationGoal"], "V1");
    EXPECT_EQ(top[0]["extra"], 1);
    // The expected card is made from the result itself: the composed members are overwritten with
    // their fallbacks, and if nothing changes by that, the job had chosen the fallbacks for each
    // of them.
    EXPECT_EQ(top[1], fallback_card(top[1], 1, "hmw?")) << "blank or wrong-typed members fall back";
    EXPECT_EQ(top[1]["title"], "text 2");
    EXPECT_EQ(top[2], fallback_card(top[2], 2, "hmw?"));
    // One usable card is enough for the note to name the model as the source, although two cards
    // are fallbacks.
    EXPECT_EQ(stored["steps"][3]["notes"].back()["aiPowered"], true);
}

// Every job ends with one final record (and the gate free) whether it stores its result, finds no
// workshop, meets a document of the wrong shape or cannot save.
TEST_F(PhotoJobs, EveryPathEndsWithOneFinalRecord) {
    StubHttpServer engine;
    // The same plain text answers each request. It is a valid sheet but not JSON, so the other
    // jobs have to finish without the structured answer they ask for.
    engine.on("POST", "/api/chat", chat_answer("1. idea"));
    using Start = std::function<std::string(const std::string& id)>; // runs the job, gives its id
    // Gives each started job an id of its own, so that a record left by one path could not be
    // taken for that of the next.
    int n = 0;
    const std::vector<std::pair<std::string, Start>> jobs = {
        {"round",
         [&](const std::string& id) {
             DiscussionRoundJob job = round(id, engine, 3);
             run_round(job);
             return job.job_id;
         }},
        {"crazy8",
         [&](const std::string& id) {
             Crazy8Job job{id, "c8-" + std::to_string(++n), "llava", engine.port(), url("s"), "s1", "s.jpg"};
             run_async(run_crazy8_recognition_job(f.server.state(), job));
             return job.job_id;
         }},
        {"top3",
         [&](const std::string& id) {
             Top3Job job{id, "t3-" + std::to_string(++n), "llava", engine.port(), {}};
             run_async(run_top3_photo_job(f.server.state(), job));
             return job.job_id;
         }},
    };
    struct Path {
        std::string what;
        // The function has two roles: it changes the document, and its absence tells the loop not
        // to create a workshop at all.
        std::function<void(Json&)> change;        // null: the workshop is gone
        std::map<std::string, std::string> error; // by job; none: done
    };
    // The jobs word the missing workshop differently: the round uses the short text, the other two
    // the one about this workshop.
    const std::string gone_short(store_text::kWorkshopNotFoundShort);
    const std::string gone_this(store_text::kWorkshopNotFoundThis);
    const std::string shape(kWorkshopShapeError);
    // The errors are listed per job because tolerance differs. A null step stops the round, while
    // the other two treat it as empty and fill it. Ideas given as a list matter to the sheet
    // alone, and a card that is a text to the cards alone. Three steps are too few for all, since
    // the jobs work on the one with index 3.
    const std::vector<Path> paths = {
        {"stored", [](Json&) {}, {}},
        {"gone", nullptr, {{"round", gone_short}, {"crazy8", gone_this}, {"top3", gone_this}}},
        {"steps too short",
         [](Json& d) {
             d["steps"] = Json::array({1, 2, 3});
         },
         {{"round", shape}, {"crazy8", shape}, {"top3", shape}}},
        {"step not an object",
         [](Json& d) { d["steps"][3] = "x"; },
         {{"round", shape}, {"crazy8", shape}, {"top3", shape}}},
        {"null step", [](Json& d) { d["steps"][3] = nullptr; }, {{"round", shape}}},
        {"ideas a list", [](Json& d) { d["steps"][3]["ideas"] = Json::array(); }, {{"crazy8", shape}}},
        {"a card a text",
         [](Json& d) {
             d["steps"][3]["top3Cards"] = {"x", {}, {}};
         },
         {{"top3", shape}}},
        {"no id: saved under its file's name", [](Json& d) { d.erase("id"); }, {}},
    };
    for (const Path& path : paths) {
        for (const auto& [name, start] : jobs) {
            std::string id = "ws-gone";
            if (path.change) id = workshop(engine, path.change);
            // Taken before the start, so that a job which fails half way can be shown to have
            // written nothing.
            const std::string before = path.change ? f.file_bytes(id) : "";
            const Json record = final_record(start(id));
            const auto error = path.error.find(name);
            if (error == path.error.end()) {
                EXPECT_EQ(record["status"], "done") << path.what << " " << name << record;
                // Success means that the result is the saved document, not merely that the status
                // says so. For the workshop without an id this also shows that it was saved to the
                // file it came from.
                EXPECT_EQ(record["result"]["workshop"], f.stored(id)) << path.what << " " << name;
            } else {
                // The whole record is compared: an error has its status and its text and no
                // leftover progress or result.
                EXPECT_EQ(record, (Json{{"status", "error"}, {"error", error->second}}))
                    << path.what << " " << name;
                if (path.change) {
                    EXPECT_EQ(f.file_bytes(id), before) << "nothing saved: " << path.what << name;
                }
            }
        }
    }
}

TEST(JobRecords, ResultsAreKeptWithinTheTableLimit) {
    const std::string prefix = R"({"a":")";
    // The prefix has 6 bytes and the closing quote and brace 2, so the text may have 8 bytes less
    // than the limit.
    const std::size_t room = kJobReplyLimit - prefix.size() - 2; // the quote and brace that close it
    const Json fits = {{"a", std::string(room, 'x')}};
    EXPECT_EQ(dump_json(fits).size(), kJobReplyLimit);
    const Json record = {{"status", "done"}, {"result", fits}};
    // The record as a whole is longer than the limit here and is still kept: the result is what is
    // measured, without the status around it.
    EXPECT_EQ(job_record_within_limit(record), record);
    const Json too_large = {{"status", "error"}, {"error", kJobReplyTooLarge}};
    // One byte more replaces the whole record by an error; the result is not shortened.
    EXPECT_EQ(job_record_within_limit({{"status", "done"}, {"result", {{"a", std::string(room + 1, 'x')}}}}),
              too_large);
    // Counted as written: an escaped quote takes two bytes, an invalid byte the three of U+FFFD.
    EXPECT_EQ(job_record_within_limit({{"result", {{"a", std::string(room / 2 + 1, '"')}}}}), too_large);
    // A third of the room is enough to go over when one byte is written as three: room / 3 + 1 of
    // them need more than room.
    EXPECT_EQ(job_record_within_limit({{"result", {{"a", std::string(room / 3 + 1, '\xff')}}}}), too_large);
    // room / 2 quotes take at most room bytes when written, so this is the largest such text that
    // stays.
    const Json escaped_fits = {{"result", {{"a", std::string(room / 2, '"')}}}};
    EXPECT_EQ(job_record_within_limit(escaped_fits), escaped_fits);

    // The limit also applies on the way into the table, and the progress of 100 passed here does
    // not appear in the error record.
    put_job_done("limit-job", {{"a", std::string(room + 1, 'x')}}, 100);
    EXPECT_EQ(job_table().read("limit-job"), too_large);
}

TEST_F(PhotoJobs, AResultTooLargeToKeepEndsAsAnError) {
    StubHttpServer engine;
    // The extra member alone is as long as the limit, so the result, which contains the workshop,
    // must exceed it.
    const std::string id = workshop(engine, [](Json& doc) { doc["big"] = std::string(kJobReplyLimit, 'x'); });
    Crazy8Job job{id, "c8-big", "", engine.port(), url("s"), "s1", "s.jpg"};
    run_async(run_crazy8_recognition_job(f.server.state(), job));
    EXPECT_EQ(final_record(job.job_id), (Json{{"status", "error"}, {"error", kJobReplyTooLarge}}));
    // The size is judged when the record is filed, after the save. An error of this kind therefore
    // does not mean that the work is lost.
    EXPECT_EQ(f.stored(id)["steps"][3]["crazy8Sheets"].size(), 1u) << "the sheet itself was saved";
}

TEST_F(PhotoJobs, JobsFinishingTogetherKeepEachOthersResults) {
    StubHttpServer engine;
    engine.on("POST", "/api/show", StubReply::json(R"({"capabilities":["vision"]})"));
    // Two separate gates hold the summary and the cards back inside the engine, so the test
    // decides when each job gets its answer.
    Turnstile summary_gate, cards_gate;
    engine.handle("POST", "/api/chat", [&](const StubRequest& r) {
        EngineCall call = engine_call(r);
        // One reply for the round's photo and for the sheet: the round stores it as it is, and the
        // sheet takes the idea out of it.
        if (is_vision(call)) return chat_answer("1. sketched idea");
        if (call.format.is_null()) {
            summary_gate.pass(); // the round's summary
            return chat_answer("round summary");
        }
        if (call.format["required"] == Json::array({"cards"})) {
            cards_gate.pass();
            return json_answer({{"cards", Json::array({{{"title", "model card"}}})}});
        }
        return json_answer({{"fields", Json::object()}, {"reply", ""}});
    });
    const std::string id =
        workshop(engine, [](Json& doc) { doc["steps"][1]["boardPhotos"] = Json::array({photo("b1")}); });

    // The round works on the step with index 1 and the others on index 3, in one and the same
    // document. A job that saved the copy it loaded at the start would undo what was stored in
    // between.
    DiscussionRoundJob round_job = round(id, engine, 1);
    std::thread round_thread([&] { run_round(round_job); });
    Top3Job top3{id, "t3", "llava", engine.port(), {"typed"}};
    std::thread top3_thread([&] { run_async(run_top3_photo_job(f.server.state(), top3)); });
    // Waits until the summary and the cards have both been requested. By then both jobs have
    // loaded the workshop, which makes the overlap certain and not a matter of timing. Photo
    // readings in the log are not counted.
    ASSERT_TRUE(engine.wait_until([&](const std::vector<StubRequest>& log) {
        int waiting = 0;
        for (const auto& r : log) {
            if (r.path != "/api/chat") continue;
            EngineCall c = engine_call(r);
            waiting +=
                !is_vision(c) && (c.format.is_null() || c.format["required"] == Json::array({"cards"}));
        }
        return waiting == 2;
    }));
    // Both wait for the model; a sheet is stored meanwhile.
    Crazy8Job sheet{id, "c8", "llava", engine.port(), url("sheet"), "s1", "s.jpg"};
    // Runs to its end on this thread while the other two are held, so it also shows that a job
    // waiting for a text answer does not block the reading of a sheet.
    run_async(run_crazy8_recognition_job(f.server.state(), sheet));
    EXPECT_EQ(job_table().read("c8").value_or(Json())["status"], "done");
    // More passes than needed: the cards are requested twice, and a second request without a pass
    // would wait for good. An unexpected repeat of the summary shows up in the count below instead
    // of hanging the test.
    summary_gate.allow(4);
    cards_gate.allow(4);
    round_thread.join();
    top3_thread.join();

    Json round_done = job_table().read(round_job.job_id).value_or(Json());
    Json top3_done = job_table().read("t3").value_or(Json());
    EXPECT_EQ(round_done["status"], "done");
    EXPECT_EQ(top3_done["status"], "done");
    Json stored = f.stored(id);
    EXPECT_EQ(stored["steps"][3]["crazy8Sheets"].size(), 1u);
    // The idea was stored by the sheet while the cards were being composed, so its presence shows
    // that the later saves were made on the newer document.
    EXPECT_EQ(stored["steps"][3]["ideas"]["sketches"], Json::array({"sketched idea"}));
    EXPECT_EQ(stored["steps"][3]["top3Cards"][0]["title"], "model card");
    // The typed text comes with the job and must be applied again on the document that is finally
    // saved.
    EXPECT_EQ(stored["steps"][3]["top3Cards"][0]["rawInput"], "typed");
    EXPECT_EQ(stored["steps"][1]["activityLogs"][0]["summary"], "round summary");
    // The photo keeps the full text with its number, as the number is taken off for the ideas of a
    // sheet and not here.
    EXPECT_EQ(stored["steps"][1]["boardPhotos"][0]["ocrText"], "1. sketched idea");
    int summaries = 0, card_requests = 0;
    for (const auto& r : engine.requests_to("/api/chat")) {
        EngineCall c = engine_call(r);
        summaries += !is_vision(c) && c.format.is_null();
        // The type is checked first, because the summary's request has a null format without
        // members to look up.
        card_requests += c.format.is_object() && c.format["required"] == Json::array({"cards"});
    }
    EXPECT_EQ(summaries, 1) << "the kept answer is used on the fresh load";
    EXPECT_EQ(card_requests, 2) << "asked again: the idea pool the cards read has changed";
}

} // namespace
} // namespace zarn
