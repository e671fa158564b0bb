// One workshop from its creation through the six steps to the project report by the step-action,
// message and report routes alone: once without a model (every builder's built-in answer) and once
// with a stand-in engine, with the portrait drawn by the stand-in sd-cli. The report names what
// the group entered.
#include <gtest/gtest.h>

#include <algorithm>

#include "ollama/engine_status.hpp"
#include "support/engine_calls.hpp"
#include "support/image_rig.hpp"
#include "support/sample_text.hpp"
#include "support/step_action_fixture.hpp"
#include "util/text.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/report_texts.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {
namespace {

namespace at = action_text;
namespace gt = guidance_text;
using test::chat_answer;
using test::engine_call;
using test::field;
using test::json_answer;
using test::json_body;
using test::s;
using testkit::StubHttpServer;
using testkit::StubReply;
using testkit::StubRequest;

// Two personas built here differ only in name. The values ending in M come from the model's
// answers, not from the group's input.
Json persona(std::string_view name) {
    return Json{{"name", name},          {"tagline", "tag"},     {"gender", gt::kFemale}, {"age", "30"},
                {"role", "role"},        {"summary", "sum"},     {"coreNeed", "NeedM"},   {"scene", "SceneM"},
                {"barrier", "BarrierM"}, {"outcome", "OutcomeM"}};
}

// The stand-in model: an answer of the kind each request asks for; anything else fails, so that
// its builder falls back. The report's polish echoes the evidence it was given between its two
// headings.
StubReply model_answer(const StubRequest& r) {
    // The checks run in order and the first match wins: pictures first, then requests without a
    // format, then the key that the requested format asks for.
    const test::EngineCall call = engine_call(r);
    auto asks = [&](std::string_view key) { return test::asks_for(call, key); };
    // The two numbered lines are expected back as the sketches "first idea" and "second idea",
    // without their numbers.
    if (!call.images.empty()) return chat_answer("1. first idea\n2. second idea");
    if (call.format.is_null()) {
        // Echoing call.user carries the evidence into the final report, so the search for the
        // group's entries at the end of run_workshop also works in the model run.
        if (call.user.find(report_text::kPolishHeadings[0]) != std::string::npos)
            return chat_answer(s(report_text::kPolishHeadings[0]) + "\n" + call.user + "\n" +
                               s(report_text::kPolishHeadings[1]));
        return chat_answer("Asked?");
    }
    // No field is extracted here, yet run_workshop expects "Uzer" in step 01's fields, so the
    // message's labelled lines have to be enough without the model.
    if (asks("fields")) return json_answer(Json{{"fields", Json::object()}, {"reply", "R"}});
    if (asks("candidates")) return json_answer(Json{{"candidates", {"TopicM1", "TopicM2", "TopicM3"}}});
    if (asks("main_questions"))
        return json_answer(Json{{"main_questions", {"a", "b"}}, {"followup_questions", {"c", "d"}}});
    // The list form is tested before the single persona, which is recognised by "tagline" and
    // answered with one object instead of an array.
    if (asks("personas")) return json_answer(Json{{"personas", {persona("Mei"), persona("Lan")}}});
    if (asks("tagline")) return json_answer(persona("Lan"));
    if (asks("rewrites")) return json_answer(Json{{"rewrites", {"h1", "h2", "h3"}}});
    if (asks("proposals")) return json_answer(Json{{"proposals", {"p1", "p2", "p3"}}});
    if (asks("positive"))
        return json_answer(Json{{"positive", "p"}, {"negative", "n"}, {"question", "q"}, {"newIdea", "i"}});
    return StubReply::json(R"({"error":"not in this script"})", 500);
}

// Drives one workshop through the server's routes and hands back the stored document after each
// action. Its calls build on what earlier ones stored, so one instance serves one run from start
// to end.
class WholeWorkshop {
  public:
    explicit WholeWorkshop(bool with_model) : model_(with_model ? "m" : "") {
        // The cache belongs to no instance, so it is emptied here to keep an earlier test in the
        // same process from affecting this run.
        clear_vision_cache();
        // The engine is installed in the run without a model too, so that engine_requests() can
        // show that nothing reached it.
        engine_.handle("POST", "/api/chat", model_answer);
        rig_.install_models();
        rig_.install_sd_cli();
        auto created = f_.server.post_json("/api/workshops", R"({"title":"Tide","teamName":"Crew"})");
        EXPECT_EQ(created.status, 200) << created.body;
        id_ = json_body(created)["workshop"]["id"];
    }

    // An action with the run's engine; its document after it.
    Json act(std::uint64_t step, std::string_view name, Json extra = Json::object(), int status = 200) {
        // extra is a by-value copy, so adding the action and engine leaves the caller's object
        // alone.
        extra["action"] = name;
        extra["engine"] = engine();
        auto r = f_.act_raw(id_, step, extra);
        // A wrong status is reported with the action's name but does not stop the run, so later
        // failures may follow from the first one named.
        EXPECT_EQ(r.status, status) << name << ": " << r.body;
        // Read back from the store and not from the reply, so the callers' checks cover what was
        // really saved.
        return stored();
    }
    // An action that starts a job, run to its end.
    Json job(std::uint64_t step, std::string_view name, Json extra = Json::object(), int status = 202) {
        extra["action"] = name;
        extra["engine"] = engine();
        // Asks for a background job. The default expected status is therefore 202, and the reply
        // carries a jobId in place of the finished result.
        extra["asyncJob"] = true;
        auto r = f_.act_raw(id_, step, extra);
        EXPECT_EQ(r.status, status) << name << ": " << r.body;
        // The stored document is read only after the job's record has been fetched and checked for
        // "done"; read earlier, it could lack the job's work.
        auto record = f_.job_result(json_body(r)["jobId"]);
        EXPECT_TRUE(record && (*record)["status"] == "done")
            << name << ": " << (record ? dump_json(*record) : "");
        return stored();
    }
    // The text goes through the message route instead of a named action; the step number is
    // zero-based here as well.
    Json message(std::uint64_t step, std::string_view text) {
        auto r = f_.message(id_, step, Json{{"message", text}, {"engine", engine()}});
        EXPECT_EQ(r.status, 200) << r.body;
        return stored();
    }
    // Generates the report, then fetches it by the markdown route and checks that both give the
    // same text. It also sets ai_report_, so ai_report() means something only after this call.
    std::string report() {
        auto made = f_.server.post_json("/api/workshops/" + id_ + "/report/generate",
                                        dump_json(Json{{"useLocalModel", true}, {"engine", engine()}}));
        EXPECT_EQ(made.status, 200) << made.body;
        auto markdown = f_.server.get("/api/workshops/" + id_ + "/report/markdown");
        EXPECT_EQ(markdown.status, 200);
        const Json reply = json_body(made);
        EXPECT_EQ(markdown.body, reply["workshop"]["report"]["markdown"].get<std::string>());
        ai_report_ = reply["aiPowered"] == true;
        return markdown.body;
    }
    Json stored() const { return f_.stored(id_); }
    std::size_t engine_requests() const { return engine_.requests_to("/api/chat").size(); }
    bool ai_report() const { return ai_report_; }

  private:
    // The two runs differ here only in the model name, which is empty for the run without a model;
    // the port is sent either way.
    Json engine() const { return Json{{"model", model_}, {"port", engine_.port()}}; }

    std::string model_;
    // Members are initialised in declaration order, and rig_ takes its directories from f_.server,
    // so f_ has to stay above rig_.
    test::StepActionFixture f_;
    StubHttpServer engine_;
    test::ImageRig rig_{f_.server.state()->base_dir, f_.server.state()->models_dir};
    std::string id_;
    bool ai_report_ = false;
};

// Step arguments are zero-based while the comments count from one: act(2, ...) works on step 03.
// The order of calls matters, since later steps read what earlier ones stored.
void run_workshop(bool with_model) {
    WholeWorkshop w(with_model);

    // Step 01: the three facts in one message, fresh candidates, the second one chosen.
    const std::string colon(gt::kFullWidthColon);
    // One message holds three lines of the form label, full-width colon, value, with the labels
    // taken from field(0, 0) to field(0, 2).
    Json doc = w.message(0, field(0, 0) + colon + "Uzer\n" + field(0, 1) + colon + "Scene0\n" + field(0, 2) +
                                colon + "Prob0");
    EXPECT_EQ(doc["steps"][0]["fields"][field(0, 0)], "Uzer");
    doc = w.act(0, "regenerate_candidates", Json{{"feedback", "sharper"}});
    // Kept as a variable because the built-in candidates are not spelled out here. Index 1 is the
    // second candidate, "TopicM2" in the model run.
    const std::string topic = doc["steps"][0]["candidates"][1];
    if (with_model) {
        EXPECT_EQ(topic, "TopicM2");
    }
    doc = w.act(0, "choose_topic", Json{{"index", 1}});
    EXPECT_EQ(doc["steps"][0]["chosen"], topic);

    // Step 02: the guide, one interview and its discovery card.
    w.act(1, "update_field", Json{{"key", field(1, 0)}, {"value", "Ann"}});
    w.act(1, "update_field", Json{{"key", field(1, 1)}, {"value", "Goal1"}});
    doc = w.act(1, "regenerate_interview_guide");
    EXPECT_TRUE(doc["steps"][1]["guideDraft"].is_object());
    w.act(1, "confirm_guide");
    w.act(1, "add_interview", Json{{"interviewee", "Ann"}});
    w.act(1, "save_interview_transcript", Json{{"transcript", "We talked about the tide."}});
    w.act(1, "select_interview_quote", Json{{"quote", "Quote1"}});
    doc = w.act(1, "save_discovery_card",
                Json{{"quote", "Quote1"}, {"observation", "Seen1"}, {"interviewee", "Ann"}});
    // With the guide confirmed and the interview's quote and card saved, the step may be
    // confirmed; this is checked before confirm_step relies on it.
    EXPECT_EQ(doc["steps"][1]["canConfirm"], true);
    w.act(1, "confirm_step");

    // Step 03: two candidates, the second chosen, iterated and drawn; the stage confirmed; the HMW.
    doc = w.act(2, "synthesize_personas", Json{{"count", 2}});
    // Fatal, because the next line indexes the second candidate.
    ASSERT_EQ(doc["steps"][2]["personaCandidates"].size(), 2u);
    const std::string second = doc["steps"][2]["personaCandidates"][1]["id"];
    w.act(2, "select_persona_candidate", Json{{"personaId", second}});
    doc = w.act(2, "iterate_single_persona", Json{{"personaId", second}, {"feedback", "older and calmer"}});
    // Iterating raises the version of the same entry: the candidate stays at index 1 instead of
    // being appended as a third.
    EXPECT_EQ(doc["steps"][2]["personaCandidates"][1]["version"], 2);
    // No personaId is sent, so the picture has to land on the selected candidate, the one at index
    // 1.
    doc = w.act(2, "generate_persona_photo");
    EXPECT_TRUE(doc["steps"][2]["personaCandidates"][1]["photoDataUrl"].get<std::string>().starts_with(
        "data:image/png"));
    w.act(2, "confirm_personas_stage");
    doc = w.act(2, "regenerate_hmw");
    EXPECT_EQ(doc["steps"][2]["hmwRewrites"].size(), 3u);
    // "HMWX" is none of the model's rewrites h1 to h3, so this covers a wording of the group's
    // own.
    doc = w.act(2, "choose_hmw", Json{{"text", "HMWX"}});
    EXPECT_EQ(doc["steps"][2]["canConfirm"], true);
    // Kept for the report check at the end, because persona values differ between the two runs and
    // cannot be written as literals.
    const Json persona_fields = doc["steps"][2]["fields"];
    EXPECT_EQ(persona_fields[field(2, 0)], doc["steps"][2]["personaCandidates"][1]["personName"]);
    w.act(2, "confirm_step");

    // Step 04: brainstorm, a Crazy 8s sheet, the Top-3 cards and the chosen one.
    w.act(3, "ideas_phase", Json{{"phase", "sketch"}});
    // Uploading the sheet is run as a job, and the sheet has to be stored whether or not a model
    // reads it.
    doc = w.job(3, "upload_crazy8_sheet", Json{{"dataUrl", "data:image/png;base64,AAAA"}});
    EXPECT_EQ(doc["steps"][3]["crazy8Sheets"].size(), 1u);
    if (with_model) {
        EXPECT_EQ(doc["steps"][3]["ideas"]["sketches"], Json::array({"first idea", "second idea"}));
    }
    // The same literal text is used as seed, vote and winner, so these actions do not depend on
    // sketches being read from the sheet.
    w.act(3, "ideas_seed", Json{{"seed", "first idea"}});
    w.act(3, "ideas_scamper_method", Json{{"method", gt::kScamperLabels[2]}});
    w.act(3, "ideas_vote", Json{{"text", "first idea"}, {"delta", 2}});
    doc = w.act(3, "regenerate_idea_suggestions");
    EXPECT_EQ(doc["steps"][3]["ideaProposals"].size(), 3u);
    w.act(3, "ideas_select_winner", Json{{"text", "first idea"}});
    w.act(3, "upload_top3_combined_photo", Json{{"dataUrl", "data:image/png;base64,BBBB"}});
    w.act(3, "upload_top3_photo", Json{{"rank", 1}, {"rawInput", "raw one"}});
    doc = w.job(3, "generate_top3_idea_cards", Json{{"rawInputs", {"raw one", "raw two", "raw three"}}});
    // The raw inputs keep their order: index 1 of the three holds "raw two".
    EXPECT_EQ(doc["steps"][3]["top3Cards"][1]["rawInput"], "raw two");
    // Overwrites the generated card with known texts before it is selected. Selecting copies from
    // the card, so an edit made afterwards would come too late for the next check.
    w.act(3, "update_top3_card",
          Json{{"cardId", "top-1"},
               {"title", "CardT"},
               {"description", "CardD"},
               {"usageScenario", "UseU"},
               {"validationGoal", "CheckV"}});
    doc = w.act(3, "select_top3_idea_card", Json{{"cardId", "top-1"}});
    // Selecting a card in step 04 also fills step 05's first field, here the purpose template with
    // "CardT" and "CheckV".
    EXPECT_EQ(doc["steps"][4]["fields"][field(4, 0)], fill_template(at::kTop3Purpose, {"CardT", "CheckV"}));
    w.act(3, "confirm_step");

    // Step 05: the storyboard form and its versions, the deck as a job, a picture and the caption.
    w.act(4, "set_prototype_config", Json{{"scenario", "storyboard"}, {"style", "illustration"}});
    doc = w.act(4, "select_prototype_type", Json{{"typeIndex", 2}});
    EXPECT_EQ(doc["steps"][4]["storyboardPanels"].size(), 9u);
    // Sends the panels back as they were read, which exercises the saving route without changing
    // the content.
    w.act(4, "update_storyboard_panels", Json{{"panels", doc["steps"][4]["storyboardPanels"]}});
    // Six differs from the nine panels above, so the frame count has to come from the request and
    // not from the panels.
    doc = w.act(4, "regenerate_storyboard_frames", Json{{"count", 6}, {"feedback", "more tension"}});
    EXPECT_EQ(doc["steps"][4]["storyboardFrames"].size(), 6u);
    w.act(4, "translate_storyboard_prompts");
    w.act(4, "infer_storyboard_frame", Json{{"frameIndex", 2}});
    doc = w.act(4, "update_storyboard_frames", Json{{"frames", doc["steps"][4]["storyboardFrames"]}});
    // The id is taken from the document after the latest update, so it names the version that is
    // active now.
    const std::string board = doc["steps"][4]["activeStoryboardId"];
    w.act(4, "select_storyboard_version", Json{{"versionId", board}});
    // The deck is built as a job; its count of 5 differs from the frames' 6, so the two lists
    // cannot be mistaken for each other.
    doc = w.job(4, "regenerate_ppt_slides", Json{{"count", 5}});
    EXPECT_EQ(doc["steps"][4]["pptSlides"].size(), 5u);
    doc = w.act(4, "update_ppt_slides", Json{{"pptTitle", "DeckT"}});
    w.act(4, "select_ppt_version", Json{{"versionId", doc["steps"][4]["activePptId"]}});
    w.act(4, "upload_prototype_image", Json{{"dataUrl", "data:image/png;base64,CCCC"}});
    // This caption is searched for in the report, so it has to survive approval and confirmation.
    w.act(4, "update_field", Json{{"key", field(4, 1)}, {"value", "CaptionD"}});
    doc = w.act(4, "approve_storyboard");
    EXPECT_EQ(doc["steps"][4]["canConfirm"], true);
    w.act(4, "confirm_step");

    // Step 06: the goal carried from step 04, the group's grid, the materials and a regrouping.
    doc = w.stored();
    // "CheckV" was typed only as the card's validation goal in step 04; nothing in this run enters
    // it into step 06.
    EXPECT_EQ(doc["steps"][5]["fields"][field(5, 0)], "CheckV");
    w.act(5, "save_feedback_grid",
          Json{{"positive", "LikedP"}, {"negative", "HurtN"}, {"improvements", "BetterI"}});
    w.act(5, "confirm_test_materials");
    doc = w.act(5, "resynthesize_feedback", Json{{"feedback", "also Q"}});
    // The newest note tells whether the model did the regrouping, so it has to match the kind of
    // run.
    EXPECT_EQ(doc["steps"][5]["notes"].back()["aiPowered"], with_model);
    w.act(5, "confirm_step");

    const std::string markdown = w.report();
    // Loaded after the report was made, since the earlier document does not hold it.
    doc = w.stored();
    EXPECT_EQ(doc["report"]["markdown"], markdown);
    // Literals stand for what was typed in; topic and persona_fields hold values that depend on
    // the run. "LikedP" is expected inside its grid line, and the card's title and description
    // inside the one-sentence idea.
    std::vector<std::string> entered = {"Tide",
                                        "Crew",
                                        topic,
                                        "Uzer",
                                        "Scene0",
                                        "Prob0",
                                        "Ann",
                                        "Quote1",
                                        "Seen1",
                                        "HMWX",
                                        persona_fields[field(2, 0)],
                                        persona_fields[field(2, 1)],
                                        persona_fields[field(2, 4)],
                                        fill_template(at::kOneSentenceIdea, {"CardT", "CardD"}),
                                        "UseU",
                                        "CheckV",
                                        "CaptionD",
                                        "BetterI",
                                        fill_template(at::kGridLines[0], {"LikedP"})};
    // Non-fatal, so one run lists all the missing texts together.
    for (const std::string& text : entered) EXPECT_NE(markdown.find(text), std::string::npos) << text;
    EXPECT_EQ(w.ai_report(), with_model);
    if (with_model) {
        // model_answer begins its polished report with this heading, so a report that starts
        // otherwise did not keep the model's text.
        EXPECT_TRUE(markdown.starts_with(report_text::kPolishHeadings[0])) << "the model's report";
    } else {
        // The count covers the whole run, so a single step that contacts the engine despite the
        // empty model name fails here.
        EXPECT_EQ(w.engine_requests(), 0u) << "no model: no request";
        EXPECT_TRUE(markdown.starts_with(report_text::kTemplate[0].heading));
    }
}

TEST(WholeWorkshop, WithoutAModel) {
    run_workshop(false);
}

TEST(WholeWorkshop, WithTheStandInEngine) {
    run_workshop(true);
}

} // namespace
} // namespace zarn
