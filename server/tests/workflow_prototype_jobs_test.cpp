// Step 05's storyboard and deck work against a stand-in engine and a real store: one frame
// inferred from the whole storyboard (prompt, answers taken key by key, the frame and the active
// version it replaces), the storyboard regenerated as a new version, and a new deck outline.
#include <gtest/gtest.h>

#include <thread>

#include "image/proposal_deck.hpp"
#include "image/storyboard_prompts.hpp"
#include "image/storyboard_script.hpp"
#include "store/job_table.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "support/engine_calls.hpp"
#include "support/guidance_fixture.hpp"
#include "support/run_async.hpp"
#include "support/sample_text.hpp"
#include "util/text.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/prototype_jobs.hpp"
#include "workflow/step_context.hpp"
#include "workflow/step_model.hpp"

namespace zarn {
namespace {

namespace gt = guidance_text;
using test::chat_answer;
using test::cjk;
using test::engine_call;
using test::GuidanceFixture;
using test::json_answer;
using test::run_async;
using test::s;
using test::Turnstile;
using testkit::StubHttpServer;
using testkit::StubReply;
using testkit::StubRequest;

// The titles carry a space on both sides, " t1 " to " t5 ", so a test can tell a text that was
// trimmed from one used as it is stored. Descriptions have two characters ("d1"), short enough
// that inference asks for a new text instead of an extension.
Json five_frames() {
    Json frames = Json::array();
    for (int k = 1; k <= 5; ++k) {
        const std::string n = std::to_string(k);
        frames.push_back(Json{{"title", fill_template(" t{} ", {n})},
                              {"desc", fill_template("d{}", {n})},
                              {"imagePrompt", fill_template("p{}", {n})}});
    }
    return frames;
}

// A document with five steps; step 05 holds `frames` and an active storyboard version.
Json storyboard_doc(const Json& frames) {
    Json doc = {{"id", "ws-x"}, {"steps", Json::array()}};
    // Six entries are made, indices 0 to 5, and step 05 is index 4. A test that wants step 05 gone
    // therefore has to erase index 4 twice, which leaves indices 0 to 3.
    for (int k = 0; k < 6; ++k)
        doc["steps"].push_back(Json{{"fields", Json::object()}, {"notes", Json::array()}});
    // The answers of the earlier steps are padded with spaces on purpose: the prompt and the
    // built-in texts are expected to hold "Persona", "how might we", "idea" and "anchor" without
    // them.
    doc["steps"][2]["fields"][s(gt::kRequiredFields2[0])] = " Persona ";
    doc["steps"][2]["hmwChoice"] = " how might we ";
    doc["steps"][3]["fields"][s(gt::kRequiredFields3[0])] = " idea ";
    doc["steps"][4]["storyboardAnchor"] = " anchor ";
    doc["steps"][4]["storyboardFrames"] = frames;
    // The one version starts with no frames and is the active one, so a test can see that
    // inference writes the new frames into this entry instead of adding a second version.
    doc["steps"][4]["storyboardGallery"] =
        Json::array({{{"id", "sb-1"}, {"version", 1}, {"frames", Json::array()}}});
    doc["steps"][4]["activeStoryboardId"] = "sb-1";
    return doc;
}

// What one inference gave, next to the chat requests it caused. Tests read `calls` both for the
// prompt that was sent and for the proof that nothing was sent at all.
struct Inference {
    std::expected<InferredFrame, std::string> result;
    std::vector<test::EngineCall> calls;
};

// Runs one inference against a stub engine of its own, so the recorded calls belong to this run
// alone. An empty `model` stands for a workshop without an engine model. With `frames` null the
// frames in `doc` are used; otherwise the given array takes their place first.
Inference infer(Json doc, std::uint64_t index, StubReply reply, std::string_view model = "m",
                const Json* frames = nullptr) {
    StubHttpServer engine;
    engine.on("POST", "/api/chat", reply);
    const EngineSettings settings{std::string(model), engine.port()};
    Inference out{run_async(infer_storyboard_frame_text(settings, std::move(doc), index, frames)), {}};
    // The calls are read after run_async has returned, when the inference is finished, and before
    // the stub engine goes out of scope.
    out.calls = test::engine_calls(engine);
    return out;
}

// The object a model is asked to write for a frame. It has no index and no number in the title;
// the inference adds both itself.
Json answer(std::string_view title, std::string_view desc, std::string_view prompt) {
    return {{"title", title}, {"desc", desc}, {"imagePrompt", prompt}};
}

TEST(StoryboardInference, PromptOfTheLastFrame) {
    const Json frames = five_frames();
    // Index 99 is past the end and is taken as the last frame, index 4 of five. The two texts of 8
    // characters are just long enough to be accepted, so the model's answer is used.
    Inference r = infer(storyboard_doc(frames), 99, json_answer(answer("x", cjk(8), cjk(8))));
    ASSERT_TRUE(r.result) << r.result.error();
    ASSERT_EQ(r.calls.size(), 1u);
    const auto& call = r.calls[0];
    std::string outline;
    // The outline lists the whole storyboard with two-digit numbers, one line a frame, and marks
    // the frame being written: here k == 5. Its titles keep their stored spaces (" t1 "), unlike
    // the title "t5" of the frame itself.
    for (int k = 1; k <= 5; ++k) {
        const std::string n = std::to_string(k);
        if (k > 1) outline += "\n";
        outline += fill_template(gt::kOutlineLine, {"0" + n, fill_template(" t{} ", {n}), "d" + n,
                                                    k == 5 ? gt::kOutlineMarker : std::string_view()});
    }
    // The last frame has a line for the frame before it, index 3, and the fixed text for a missing
    // next one. Its description "d5" is too short to build on, so the task is the one for a new
    // text.
    EXPECT_EQ(call.user,
              fill_template(gt::kFramePrompt, {"05", "5", "Persona", "how might we", "idea", "anchor",
                                               format_frame_line(frames, 3), gt::kNoNextFrame, "t5", "d5",
                                               gt::kFrameNewTask, outline, "05", "05"}));
    // format_frame_line takes an index from 0 and prints a number from 1, so index 3 becomes "04".
    // It also trims: " t4 " is printed as "t4".
    EXPECT_EQ(format_frame_line(frames, 3), fill_template(gt::kFrameLine, {"04", "t4", "d4", "p4"}));
    EXPECT_EQ(call.system, gt::kFrameSystem);
    // The expected value is the float 0.68f widened to double. It differs from the double 0.68 in
    // its later digits, so comparing with the plain literal would fail.
    EXPECT_EQ(call.options["temperature"], static_cast<double>(0.68f));
    EXPECT_EQ(call.options["num_predict"], 800);
    // The schema sent with the request requires all three texts as strings. The answer is still
    // checked after it arrives, as the key-by-key test shows.
    EXPECT_EQ(call.format, (Json{{"type", "object"},
                                 {"required", {"title", "desc", "imagePrompt"}},
                                 {"properties",
                                  {{"title", {{"type", "string"}}},
                                   {"desc", {{"type", "string"}}},
                                   {"imagePrompt", {{"type", "string"}}}}}}));
    // The index kept in the frame is the clamped one, 4 and not 99. The title "x" came without a
    // number and gets "05 · " in front.
    EXPECT_EQ(r.result->frame["index"], 4);
    EXPECT_EQ(r.result->frame["title"], "05 · x");
}

TEST(StoryboardInference, NeighboursTaskAndPersona) {
    Json frames = five_frames();
    // These two descriptions stand on either side of the limit: 9 characters ask for a new text,
    // 10 ask for an extension. The 10 are padded with spaces, which must neither count nor reach
    // the prompt.
    frames[0]["desc"] = cjk(9);
    frames[1]["desc"] = " " + cjk(10) + " ";
    frames[2] = "not a frame";
    Json doc = storyboard_doc(frames);
    // The persona key is removed, not emptied. The two cases differ: a missing key falls back to
    // another source, while an empty text is kept, as the last check of this test shows.
    doc["steps"][2]["fields"].erase(s(gt::kRequiredFields2[0]));

    // "no" is not the JSON that was asked for, so the frame is filled with the built-in texts, yet
    // the request is still recorded. One run thus shows both the prompt and the fallback.
    Inference first = infer(doc, 0, chat_answer("no"));
    ASSERT_EQ(first.calls.size(), 1u);
    EXPECT_NE(first.calls[0].user.find(s(gt::kNoPreviousFrame)), std::string::npos);
    EXPECT_NE(first.calls[0].user.find(s(gt::kFrameNewTask)), std::string::npos)
        << "9 characters: a new text";
    EXPECT_NE(first.calls[0].user.find(s(gt::kDefaultPersona)), std::string::npos);
    // Without any persona the fixed word goes into the built-in texts too.
    EXPECT_EQ(first.result->frame["desc"],
              fill_template(gt::kFrameDescBuiltIn, {gt::kDefaultPersona, "idea"}));

    // Frame index 1 has frame index 2, the plain string, as its next neighbour. That neighbour is
    // still numbered "03" in the prompt.
    Inference second = infer(doc, 1, chat_answer("no"));
    EXPECT_NE(second.calls[0].user.find(fill_template(gt::kFrameExtendTask, {cjk(10)})), std::string::npos);
    EXPECT_NE(second.calls[0].user.find(fill_template(gt::kFrameLine, {"03", "", "", ""})), std::string::npos)
        << "a frame that is not an object gives empty texts";

    // With no persona in step 03, the answer of step 01 takes its place, trimmed to "pupils". It
    // comes before the fixed default word, which is used when both are absent.
    doc["steps"][0]["fields"][s(gt::kRequiredFields0[0])] = " pupils ";
    Inference user = infer(doc, 1, chat_answer("no"), " ");
    EXPECT_EQ(user.result->frame["imagePrompt"], fill_template(gt::kFrameImageBuiltIn, {"pupils"}));
    // An empty persona is present and so wins over "pupils", which is still stored in step 01. The
    // built-in picture text is then filled with an empty string.
    doc["steps"][2]["fields"][s(gt::kRequiredFields2[0])] = "";
    Inference empty_name = infer(doc, 1, chat_answer("no"), " ");
    EXPECT_EQ(empty_name.result->frame["imagePrompt"], fill_template(gt::kFrameImageBuiltIn, {""}));
}

TEST(StoryboardInference, AnswersTakenKeyByKey) {
    // The shortest text that is accepted and the longest that is refused: 8 characters are taken
    // from the model, 7 give the built-in text for that key alone.
    const std::string long_text = cjk(8);
    const std::string short_text = cjk(7);
    const std::string builtin_title = fill_template(gt::kFrameTitleBuiltIn, {"03"});
    const std::string builtin_desc = fill_template(gt::kFrameDescBuiltIn, {"Persona", "idea"});
    const std::string builtin_prompt = fill_template(gt::kFrameImageBuiltIn, {"Persona"});
    struct Case {
        StubReply reply;
        std::string title, desc, prompt;
    };
    // The frame is index 2, so titles start with "03 · ". A leading number with its separators is
    // replaced, not doubled: "3-. · x" becomes "03 · x". A bare "03" has nothing after the number
    // and is kept as the title's text, giving "03 · 03". A blank title, a number as title, an
    // array around the object and an HTTP 500 each end in built-in texts, and none of them makes
    // the inference fail.
    const std::vector<Case> cases = {
        {json_answer(answer(" 03 · calm start ", " " + long_text + " ", long_text)), "03 · calm start",
         long_text, long_text},
        {json_answer(answer("03", short_text, long_text)), "03 · 03", builtin_desc, long_text},
        {json_answer(answer("3-. · x", long_text, short_text)), "03 · x", long_text, builtin_prompt},
        {json_answer(answer("  ", long_text, long_text)), builtin_title, long_text, long_text},
        {json_answer({{"title", 3}}), builtin_title, builtin_desc, builtin_prompt},
        {json_answer(Json::object()), builtin_title, builtin_desc, builtin_prompt},
        {json_answer(Json::array({answer("a", long_text, long_text)})), builtin_title, builtin_desc,
         builtin_prompt},
        {StubReply::json(R"({"error":"x"})", 500), builtin_title, builtin_desc, builtin_prompt},
    };
    for (const Case& c : cases) {
        Inference r = infer(storyboard_doc(five_frames()), 2, c.reply);
        ASSERT_TRUE(r.result);
        // The whole object is compared, so a key beyond these four would fail the test. No picture
        // is stored in these frames, hence no "dataUrl" either.
        EXPECT_EQ(r.result->frame,
                  (Json{{"index", 2}, {"title", c.title}, {"desc", c.desc}, {"imagePrompt", c.prompt}}))
            << c.title;
    }
}

TEST(StoryboardInference, TheFrameReplacesItsPlaceAndTheActiveVersion) {
    Json frames = five_frames();
    // A picture already drawn for the frame must survive the new texts, while a key the frame
    // format does not know, here "extra", is dropped when the frame is rebuilt.
    frames[4]["dataUrl"] = "data:image/png;base64,AAAA";
    frames[4]["extra"] = 1;
    Inference r = infer(storyboard_doc(frames), 99, chat_answer("x"), "");
    ASSERT_TRUE(r.result);
    EXPECT_TRUE(r.calls.empty()) << "no model: no request";
    const Json& doc = r.result->doc;
    const Json expected = {{"index", 4},
                           {"title", fill_template(gt::kFrameTitleBuiltIn, {"05"})},
                           {"desc", fill_template(gt::kFrameDescBuiltIn, {"Persona", "idea"})},
                           {"imagePrompt", fill_template(gt::kFrameImageBuiltIn, {"Persona"})},
                           {"dataUrl", "data:image/png;base64,AAAA"}};
    EXPECT_EQ(r.result->frame, expected);
    // The new frame is written to the same place in the list and its neighbours stay as they were,
    // spaces in their titles included.
    EXPECT_EQ(doc["steps"][4]["storyboardFrames"][4], expected);
    EXPECT_EQ(doc["steps"][4]["storyboardFrames"][0], frames[0]);
    // The active version is updated in place: the gallery still has one entry, and its frames,
    // empty before, now equal the current list.
    EXPECT_EQ(doc["steps"][4]["storyboardGallery"].size(), 1u);
    EXPECT_EQ(doc["steps"][4]["storyboardGallery"][0]["frames"], doc["steps"][4]["storyboardFrames"]);

    // Frames sent with the request replace the stored ones first.
    const Json given = Json::array({{{"title", "only"}}});
    // The index is clamped after the sent frames have replaced the stored ones. Index 3 fits the
    // five stored frames but not the one sent, so the result is index 0.
    Inference sent = infer(storyboard_doc(five_frames()), 3, chat_answer("x"), "", &given);
    ASSERT_TRUE(sent.result);
    EXPECT_EQ(sent.result->doc["steps"][4]["storyboardFrames"].size(), 1u);
    EXPECT_EQ(sent.result->frame["index"], 0);

    const Json none = Json::array();
    // The model name is set here, so an empty call list shows that the check for frames comes
    // before the request.
    Inference empty = infer(storyboard_doc(Json::array()), 0, chat_answer("x"), "m", &none);
    EXPECT_EQ(empty.result.error(), kNoStoryboardFrames);
    EXPECT_TRUE(empty.calls.empty());
    Json short_doc = storyboard_doc(five_frames());
    // Erasing index 4 moves the sixth entry into its place; the second erase removes that one too
    // and leaves four steps.
    short_doc["steps"].erase(4);
    short_doc["steps"].erase(4);
    EXPECT_EQ(infer(short_doc, 0, chat_answer("x")).result.error(), kWorkshopShapeError);
}

// Runs the jobs on workshops in a real store and reads their results back from the job table. `f`
// holds the server whose state the jobs and the requests share.
class PrototypeJobs : public ::testing::Test {
  protected:
    std::string workshop(const std::function<void(Json&)>& change, std::uint16_t port = 1) {
        // The id is kept from the creation and not read from the changed document, since a change
        // may erase "id". The file is written directly, which lets a test give the workshop a
        // shape such as a text in place of step 05.
        const std::string id = f.add_workshop("", port);
        Json doc = f.stored(id);
        change(doc);
        testkit::write_file(f.server.state()->workshops_dir / (id + ".json"), dump_json_pretty(doc));
        return id;
    }
    // The regeneration job on workshop `id`; its final record.
    Json regenerate(const std::string& id, StoryboardRegenerateJob job) {
        // `job` is a copy, so a test can call again with the same settings after changing one
        // field. The job id depends on the workshop alone; a second run can reuse it because
        // final_record has already taken the first record out.
        job.workshop_id = id;
        job.job_id = "regen-" + id;
        run_async(run_storyboard_regenerate_job(f.server.state(), job));
        return final_record(job.job_id);
    }
    Json final_record(const std::string& job) {
        // Reading a final record removes it, which is why the second read must find nothing. A
        // failed EXPECT does not leave the function, so a missing record is returned as null.
        auto record = job_table().read(job);
        EXPECT_TRUE(record);
        EXPECT_FALSE(job_table().read(job)) << "one final record";
        return record.value_or(Json());
    }
    GuidanceFixture f;
};

TEST_F(PrototypeJobs, InferenceJobKeepsAChangeSavedWhileTheModelWrites) {
    // The handler waits at the gate, which holds the model's answer back until the test has saved
    // its rename. That fixes the order: the job reads the workshop, the rename is stored, the
    // answer arrives.
    StubHttpServer engine;
    Turnstile gate;
    engine.handle("POST", "/api/chat", [&](const StubRequest&) {
        gate.pass();
        return json_answer(answer("title", cjk(8), cjk(8)));
    });
    const std::string id = workshop([](Json& doc) { doc["steps"][4]["storyboardFrames"] = five_frames(); });
    StoryboardInferJob job{id, "infer", EngineSettings{"m", engine.port()}, 1, nullptr};
    std::thread runner([&] { run_async(run_storyboard_infer_job(f.server.state(), job)); });
    // Once the request has reached the engine, the job has already read the workshop. Renaming
    // earlier could let the job read the new title from the start, and the test would prove
    // nothing.
    ASSERT_TRUE(engine.wait_for_requests(1));
    auto patch = f.rename(id, "Renamed");
    ASSERT_EQ(patch.status, 200) << patch.body;
    // More passes are given than one request needs, so an unexpected further request would be
    // answered and show up in the count below instead of waiting at the gate.
    gate.allow(4);
    runner.join();
    Json done = final_record("infer");
    Json stored = f.stored(id);
    // The record carries the workshop as it was saved, with the rename and the new frame together.
    // The job must apply its frame to the document stored at the end, not write back the one it
    // read at the start.
    EXPECT_EQ(done, (Json{{"status", "done"},
                          {"result",
                           {{"frame", stored["steps"][4]["storyboardFrames"][1]}, {"workshop", stored}}}}));
    EXPECT_EQ(stored["title"], "Renamed");
    EXPECT_EQ(stored["steps"][4]["storyboardFrames"][1]["title"], "02 · title");
    // The saved change does not make the job ask the model again; the one answer is applied to the
    // newer document.
    EXPECT_EQ(engine.requests_to("/api/chat").size(), 1u);

    // With no workshop under this id the job still ends with a record, because whoever polls the
    // table needs an end to wait for.
    StoryboardInferJob gone{"ws-gone", "infer-gone", EngineSettings{"", 1}, 0, nullptr};
    run_async(run_storyboard_infer_job(f.server.state(), gone));
    EXPECT_EQ(final_record("infer-gone"),
              (Json{{"status", "error"}, {"error", store_text::kWorkshopNotFoundThis}}));
    const std::string bare = workshop([](Json&) {});
    StoryboardInferJob empty{bare, "infer-empty", EngineSettings{"", 1}, 0, nullptr};
    run_async(run_storyboard_infer_job(f.server.state(), empty));
    EXPECT_EQ(final_record("infer-empty"), (Json{{"status", "error"}, {"error", kNoStoryboardFrames}}));
}

TEST_F(PrototypeJobs, RegenerationKeepsThePreviousStoryboardAndNotesTheNewOne) {
    const std::string id = workshop([](Json& doc) {
        doc["steps"][4]["storyboardFrames"] = five_frames();
        doc["steps"][4]["storyboardAnchor"] = "old anchor";
        doc["steps"][3]["fields"][s(gt::kRequiredFields3[0])] = "idea";
    });
    // The built-in script is derived from the workshop, so the expected frames are computed from
    // the document as it was before the job changed it.
    const Json before = f.stored(id);
    StoryboardRegenerateJob job;
    job.count = 6;
    // No model is named, so the frames come from the built-in script and the result can be
    // predicted exactly.
    job.settings = EngineSettings{"", 1};
    Json done = regenerate(id, job);
    Json stored = f.stored(id);
    EXPECT_EQ(done, (Json{{"status", "done"}, {"result", {{"workshop", stored}}}}));
    const Json& step = stored["steps"][4];
    const Json expected_frames = default_storyboard_frames(before, 6);
    EXPECT_EQ(step["storyboardFrames"], expected_frames);
    EXPECT_EQ(step["prototypeScenario"], gt::kStoryboardScenario);
    EXPECT_EQ(step["fields"][s(gt::kRequiredFields4[1])], fill_template(gt::kStoryboardCaption, {"6"}));
    EXPECT_EQ(step["storyboardAnchor"], "old anchor") << "the built-in script has no visual bible";
    // The gallery was empty while five frames were in use. They are saved as the first version
    // before the six new ones become the second and active one; without that step the old
    // storyboard would be lost.
    ASSERT_EQ(step["storyboardGallery"].size(), 2u);
    EXPECT_EQ(step["storyboardGallery"][0]["frames"], five_frames());
    EXPECT_EQ(step["storyboardGallery"][1]["frames"], expected_frames);
    EXPECT_EQ(step["activeStoryboardId"], step["storyboardGallery"][1]["id"]);
    ASSERT_EQ(step["notes"].size(), 1u);
    EXPECT_EQ(step["notes"][0]["value"], fill_template(gt::kRegenNote, {"6"}));
    EXPECT_EQ(step["notes"][0]["reply"], fill_template(gt::kRegenReply, {"6"}));
    EXPECT_EQ(step["notes"][0]["aiPowered"], true);

    // With versions already there only the new one is added; the feedback names it; 20 frames
    // asked for give 12, and every text says so.
    job.feedback = "more drama";
    job.count = 20;
    regenerate(id, job);
    Json again = f.stored(id)["steps"][4];
    ASSERT_EQ(again["storyboardGallery"].size(), 3u);
    EXPECT_EQ(again["storyboardGallery"][2]["title"], "more drama");
    EXPECT_EQ(again["storyboardFrames"].size(), 12u);
    EXPECT_EQ(again["notes"][1]["value"], fill_template(gt::kRegenNoteWithFeedback, {"12", "more drama"}));

    // A workshop with neither frames nor notes: the one new version, no note.
    const std::string plain = workshop([](Json& doc) { doc["steps"][4].erase("notes"); });
    StoryboardRegenerateJob four;
    four.count = 4;
    four.settings = EngineSettings{"", 1};
    regenerate(plain, four);
    Json p = f.stored(plain)["steps"][4];
    // With no frames there is nothing to keep, so the gallery holds the new version alone. The
    // note list was erased, and the job does not create one.
    EXPECT_EQ(p["storyboardGallery"].size(), 1u);
    EXPECT_FALSE(p.contains("notes"));
}

TEST_F(PrototypeJobs, RegenerationInEnglishMakesEveryPicturePrompt) {
    const std::string id = workshop([](Json& doc) {
        doc["steps"][4]["prototypeStyle"] = "sketch";
        doc["steps"][4]["fields"][s(gt::kRequiredFields4[0])] = "purpose";
        doc["steps"][2]["hmwChoice"] = "hmw";
    });
    const Json before = f.stored(id);
    // The language "en" makes the job replace the picture prompts of the built-in script. The
    // style, purpose and question stored above are the inputs that must reach the prompt
    // generator.
    StoryboardRegenerateJob job;
    job.count = 3;
    job.settings = EngineSettings{"", 1};
    job.lang = "en";
    regenerate(id, job);
    const Json frames = f.stored(id)["steps"][4]["storyboardFrames"];
    const Json script = default_storyboard_frames(before, 3);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const Json& fr : script) pairs.emplace_back(fr["title"], fr["desc"]);
    // The expected prompts are built by calling the generator with the same inputs the job should
    // pass: the script's titles and descriptions, an empty anchor, the stored answers, no model.
    StoryboardPrompts prompts =
        run_async(generate_storyboard_prompts(pairs, "", "purpose", "hmw", "sketch", "en", "", 1));
    ASSERT_EQ(frames.size(), 3u);
    for (std::size_t p = 0; p < 3; ++p) {
        EXPECT_EQ(frames[p]["imagePrompt"], prompts.prompts[p]) << p;
        // Without this check the test would also pass if the generator returned the script's
        // prompts unchanged.
        EXPECT_NE(frames[p]["imagePrompt"], script[p]["imagePrompt"]) << p;
    }
}

TEST_F(PrototypeJobs, RegenerationTakesTheVisualBibleOfTheModel) {
    StubHttpServer engine;
    Json frames = Json::array();
    // The texts have more than 10 characters each, so these frames are taken from the model and
    // not replaced by built-in ones.
    for (int k = 1; k <= 3; ++k)
        frames.push_back(answer("scene " + std::to_string(k), "story " + cjk(10), "picture " + cjk(10)));
    engine.on("POST", "/api/chat", json_answer({{"visualBible", "the bible"}, {"frames", frames}}));
    const std::string id = workshop([](Json&) {}, engine.port());
    StoryboardRegenerateJob job;
    job.count = 3;
    job.settings = EngineSettings{"m", engine.port()};
    regenerate(id, job);
    EXPECT_EQ(engine.requests_to("/api/chat").size(), 1u) << "every frame has a picture prompt: none is made";
    const Json step = f.stored(id)["steps"][4];
    // The anchor comes from the model's "visualBible" and is stored with the frames, in contrast
    // to the built-in script, which leaves the old anchor in place.
    EXPECT_EQ(step["storyboardAnchor"], "the bible");
    EXPECT_EQ(step["storyboardFrames"].size(), 3u);
}

TEST_F(PrototypeJobs, DeckOutlineBecomesTheCurrentDeckAndAVersion) {
    const std::string id = workshop([](Json&) {});
    const Json before = f.stored(id);
    // 30 slides are asked for and 12 are made; the expected deck and both note texts below use 12.
    // The empty feedback selects the plain note text.
    PptOutlineJob job{id, "deck-1", "", s(gt::kDefaultDeckStyle), "", 30, 1};
    run_async(run_ppt_outline_job(f.server.state(), job));
    Json done = final_record("deck-1");
    Json stored = f.stored(id);
    EXPECT_EQ(done, (Json{{"status", "done"}, {"result", {{"workshop", stored}}}}));
    const Json& step = stored["steps"][4];
    // As with the storyboard, the built-in deck is computed from the document before the job,
    // since the job changes the step it is stored in.
    const ProposalDeck deck = default_proposal_deck(before, 12);
    EXPECT_EQ(step["pptSlides"], deck.slides);
    EXPECT_EQ(step["pptTitle"], deck.deck_title);
    EXPECT_EQ(step["pptSubtitle"], deck.deck_subtitle);
    EXPECT_EQ(step["pptStyle"], gt::kDefaultDeckStyle);
    EXPECT_EQ(step["prototypeScenario"], gt::kPptScenario);
    EXPECT_EQ(step["canConfirm"], true);
    ASSERT_EQ(step["pptGallery"].size(), 1u) << "no earlier deck to keep";
    EXPECT_EQ(step["activePptId"], step["pptGallery"][0]["id"]);
    EXPECT_EQ(step["notes"][0]["value"], fill_template(gt::kPptNote, {"12"}));
    EXPECT_EQ(step["notes"][0]["reply"], fill_template(gt::kPptReply, {"12"}));

    // A gallery with entries gets one more; a deck without a gallery is kept first.
    PptOutlineJob second{id, "deck-2", "shorter", "style-b", "", 4, 1};
    run_async(run_ppt_outline_job(f.server.state(), second));
    EXPECT_EQ(final_record("deck-2")["status"], "done");
    Json again = f.stored(id)["steps"][4];
    // The first deck is already a version in the gallery, so one entry is added and not two.
    EXPECT_EQ(again["pptGallery"].size(), 2u);
    EXPECT_EQ(again["notes"][1]["value"], fill_template(gt::kPptNoteWithFeedback, {"4", "shorter"}));

    // This workshop has slides but no gallery. The old deck becomes version 0 under its own title,
    // the new one version 1, and the active id points to the new one.
    const std::string held = workshop([&](Json& doc) {
        doc["steps"][4]["pptSlides"] = deck.slides;
        doc["steps"][4]["pptTitle"] = "old deck";
    });
    run_async(run_ppt_outline_job(f.server.state(), PptOutlineJob{held, "deck-3", "", "s", "", 6, 1}));
    Json kept = f.stored(held)["steps"][4];
    ASSERT_EQ(kept["pptGallery"].size(), 2u);
    EXPECT_EQ(kept["pptGallery"][0]["title"], "old deck");
    EXPECT_EQ(kept["activePptId"], kept["pptGallery"][1]["id"]);
}

TEST_F(PrototypeJobs, EveryPathEndsWithOneFinalRecord) {
    using Start = std::function<std::string(const std::string& id)>;
    // One counter serves the three kinds of job, so the ids run i1, r2, d3, i4 and so on. A record
    // left over from one run can then not be mistaken for the result of the next.
    int n = 0;
    const std::vector<std::pair<std::string, Start>> jobs = {
        {"infer",
         [&](const std::string& id) {
             StoryboardInferJob job{id, "i" + std::to_string(++n), EngineSettings{"", 1}, 0, nullptr};
             run_async(run_storyboard_infer_job(f.server.state(), job));
             return job.job_id;
         }},
        {"regenerate",
         [&](const std::string& id) {
             StoryboardRegenerateJob job{id, "r" + std::to_string(++n), "", 4, EngineSettings{"", 1}, "zh"};
             run_async(run_storyboard_regenerate_job(f.server.state(), job));
             return job.job_id;
         }},
        {"deck",
         [&](const std::string& id) {
             PptOutlineJob job{id, "d" + std::to_string(++n), "", "s", "", 4, 1};
             run_async(run_ppt_outline_job(f.server.state(), job));
             return job.job_id;
         }},
    };
    const std::string gone(store_text::kWorkshopNotFoundThis);
    const std::string shape(kWorkshopShapeError);
    // One state of the workshop and the outcome the three jobs must share. `change` and `error`
    // carry a second meaning when null or empty, as noted beside them.
    struct Path {
        std::string what;
        std::function<void(Json&)> change; // null: no workshop
        std::string error;                 // empty: done
    };
    const std::vector<Path> paths = {
        {"stored", [](Json&) {}, ""},
        {"gone", nullptr, gone},
        {"four steps",
         [](Json& d) {
             d["steps"].erase(4);
             d["steps"].erase(4);
         },
         shape},
        {"step 05 a text", [](Json& d) { d["steps"][4] = "x"; }, shape},
        {"no id: saved under its file's name", [](Json& d) { d.erase("id"); }, ""},
    };
    for (const Path& path : paths) {
        for (const auto& [name, start] : jobs) {
            // A new workshop is made for each job, since a job that succeeds changes the document
            // the next one would start from.
            std::string id = "ws-gone";
            if (path.change)
                id = workshop([&](Json& d) {
                    // The frames are set before the path's own change, so inference has something
                    // to work on and the change can still remove or replace the whole step.
                    d["steps"][4]["storyboardFrames"] = five_frames();
                    path.change(d);
                });
            // The bytes of the file are kept, not the parsed document, so that even a rewrite with
            // the same content but another layout would be noticed after a failed job.
            const std::string before = path.change ? f.file_bytes(id) : "";
            const Json record = final_record(start(id));
            if (path.error.empty()) {
                EXPECT_EQ(record["status"], "done") << path.what << " " << name << record;
                // The record's workshop must equal what is stored under the file's name. This
                // holds for the path without "id" as well, where the document cannot say where it
                // belongs.
                EXPECT_EQ(record["result"]["workshop"], f.stored(id)) << path.what << " " << name;
            } else {
                EXPECT_EQ(record, (Json{{"status", "error"}, {"error", path.error}}))
                    << path.what << " " << name;
                if (path.change) {
                    EXPECT_EQ(f.file_bytes(id), before) << path.what << " " << name;
                }
            }
        }
    }

    // A null step 05 has no frames to infer, becomes an object for a new storyboard, and is no
    // step a deck can be put into.
    const std::map<std::string, Json> null_step = {
        {"infer", {{"status", "error"}, {"error", kNoStoryboardFrames}}},
        {"regenerate", "done"},
        {"deck", {{"status", "error"}, {"error", shape}}},
    };
    for (const auto& [name, start] : jobs) {
        // Here the three jobs differ, so the expected results come from the map above by job name.
        const std::string id = workshop([](Json& d) { d["steps"][4] = nullptr; });
        const Json record = final_record(start(id));
        const Json& expected = null_step.at(name);
        // A string in the map stands for a status alone, because a finished record also holds a
        // whole workshop; an object is compared with the complete record.
        if (expected.is_string()) {
            EXPECT_EQ(record["status"], expected) << name;
        } else {
            EXPECT_EQ(record, expected) << name;
        }
    }
}

} // namespace
} // namespace zarn
