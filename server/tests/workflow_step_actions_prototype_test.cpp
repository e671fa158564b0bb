// Step 05's actions over the route: the prototype's form, picture and 3D versions, the proposal
// deck and the storyboard with their versions and jobs.
#include <gtest/gtest.h>

#include "image/proposal_deck.hpp"
#include "image/storyboard_prompts.hpp"
#include "image/storyboard_script.hpp"
#include "store/workshop_store.hpp"
#include "support/engine_calls.hpp"
#include "support/run_async.hpp"
#include "support/sample_text.hpp"
#include "support/step_action_fixture.hpp"
#include "util/text.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/ideation_builders.hpp"
#include "workflow/step_action_helpers.hpp"
#include "workflow/step_action_texts.hpp"

namespace zarn {
namespace {

namespace at = action_text;
namespace gt = guidance_text;
using test::chat_answer;
using test::error_json;
using test::json_body;
using test::run_async;
using test::s;
using test::StepActionFixture;
using test::Turnstile;
using testkit::StubHttpServer;

// Key of required field k of this step, read straight from the list, so k must lie inside it. The
// tests use 0 for the purpose and 1 for the caption, the two texts that decide whether the step
// can be confirmed.
std::string field(std::size_t k) {
    return s(gt::kRequiredFields4[k]);
}

// Builds n frames numbered from 1 under a tag: frames(2, "b") gives the titles b1 and b2, with "b1
// story" and "b1 picture" beside the first. Equal arguments give equal lists, so a test can
// compare a stored list whole, and different tags show which version's frames are in place.
Json frames(int n, std::string_view tag = "f") {
    Json out = Json::array();
    for (int k = 1; k <= n; ++k) {
        const std::string id = s(tag) + std::to_string(k);
        out.push_back(Json{{"title", id},
                           {"desc", fill_template("{} story", {id})},
                           {"imagePrompt", fill_template("{} picture", {id})}});
    }
    return out;
}

// Each test gets a new fixture object from the framework, so versions, notes and fields made by
// one test do not reach the next. Within a test the state does carry over from action to action,
// and many expectations depend on that order.
class PrototypeActions : public ::testing::Test {
  protected:
    // Runs one action on step index 4 and returns the step as the fixture gives it afterwards, not
    // the response body. The status check is an EXPECT because a function that returns a value
    // cannot use ASSERT; after a wrong status the test goes on with the step as it is.
    Json ok(std::string_view name, Json extra = Json::object()) {
        auto r = f.act(4, name, std::move(extra));
        EXPECT_EQ(r.status, 200) << name << ": " << r.body;
        return f.step(4);
    }
    // Puts the step into a state directly, without an action, which also allows shapes the actions
    // would not produce. The change gets a reference into the document, so it must modify that
    // object rather than a copy.
    void edit_step(const std::function<void(Json&)>& change) {
        f.edit([&](Json& d) { change(d["steps"][4]); });
    }
    StepActionFixture f;
};

// Each index is checked for what is stored, which form the note names and whether the storyboard
// panels are rebuilt; after that come the confirm rule and the free texts of the configuration.
TEST_F(PrototypeActions, TheFormOfThePrototype) {
    edit_step([](Json& st) {
        st["storyApproved"] = true;
        st["canConfirm"] = true;
    });
    struct Case {
        Json index;
        std::int64_t stored;
        std::size_t form;
        bool panels;
    };
    // The stored index and the form are separate: 5 is stored as 5, but the note names form 2, the
    // last one. Panels are rebuilt for a sent 2 and not for the 5 that ends on the same form. A
    // missing index, 1.5 and the text "1" all count as 0.
    const std::vector<Case> cases = {{2, 2, 2, true},    {5, 5, 2, false},   {Json(), 0, 0, false},
                                     {1.5, 0, 0, false}, {"1", 0, 0, false}, {1, 1, 1, false}};
    for (const Case& c : cases) {
        // The marker is set again for each case. Otherwise the panels built by the first case
        // would still be there, and the later cases could not show that they leave the list alone.
        edit_step([](Json& st) { st["storyboardPanels"] = Json::array({"old"}); });
        Json extra = Json::object();
        // A null in the table means that the request carries no typeIndex at all, not that it
        // sends a null.
        if (!c.index.is_null()) extra["typeIndex"] = c.index;
        const Json step = ok("select_prototype_type", extra);
        EXPECT_EQ(step["prototypeImage"], c.stored) << dump_json(c.index);
        EXPECT_EQ(step["storyApproved"], false);
        EXPECT_EQ(step["canConfirm"], true) << "never cleared here";
        const std::string_view name = at::kPrototypeForms[c.form];
        const std::string_view sentence = c.panels ? at::kFormSentenceStoryboard : at::kFormSentencePicture;
        EXPECT_EQ(step["notes"].back()["value"], fill_template(at::kFormNoteValue, {name}));
        EXPECT_EQ(step["notes"].back()["reply"], fill_template(at::kFormNoteReply, {name, sentence}));
        if (c.panels) {
            // The expected panels come from the generator itself, run on the stored document, so
            // the test does not break when the wording of the built-in panels changes.
            const StoryboardPanels builtin =
                run_async(generate_storyboard_panels(EngineSettings{"", 1}, f.stored()));
            EXPECT_EQ(step["storyboardPanels"], builtin.panels);
        } else {
            EXPECT_EQ(step["storyboardPanels"], Json::array({"old"}));
        }
    }
    // Confirmable once the purpose and the caption are both filled.
    edit_step([](Json& st) {
        // Starts from false with just the purpose filled, so the caption added next is the one
        // thing that can turn the flag to true.
        st["canConfirm"] = false;
        st["fields"][field(0)] = "purpose";
    });
    EXPECT_EQ(ok("select_prototype_type")["canConfirm"], false);
    edit_step([](Json& st) { st["fields"][field(1)] = "caption"; });
    EXPECT_EQ(ok("select_prototype_type")["canConfirm"], true);

    const Json before = f.step(4);
    // A style that is not a text is ignored and the whole step stays equal. Texts, by contrast,
    // are stored exactly as sent: the spaces around "s" stay, and an empty scenario is a value
    // like any other.
    EXPECT_EQ(ok("set_prototype_config", Json{{"style", 3}}), before);
    const Json step = ok("set_prototype_config", Json{{"style", " s "}, {"scenario", ""}});
    EXPECT_EQ(step["prototypeStyle"], " s ");
    EXPECT_EQ(step["prototypeScenario"], "");
}

TEST_F(PrototypeActions, PictureVersionsAndUploads) {
    edit_step([](Json& st) {
        // The gallery is irregular on purpose: the id p1 occurs twice, its first entry has no
        // version, p2 has no prompt, and the last entry is a bare string that must neither match
        // an id nor break the search.
        st["prototypeGallery"] = Json::array({Json{{"id", "p1"}, {"dataUrl", "d1"}, {"englishPrompt", "e1"}},
                                              Json{{"id", "p2"}, {"version", 2}, {"dataUrl", "d2"}},
                                              Json{{"id", "p1"}, {"version", 3}, {"dataUrl", "d3"}}, "p2"});
        st["selectedPlexa3dId"] = "kept";
    });
    const Json before = f.step(4);
    EXPECT_EQ(ok("select_prototype_version", Json{{"versionId", " p1"}}), before) << "taken as sent";
    // With two entries called p1 the first one wins, so the picture is d1 and not d3.
    Json step = ok("select_prototype_version", Json{{"versionId", "p1"}});
    EXPECT_EQ(step["customPrototypeImage"], "d1");
    EXPECT_EQ(step["selectedPrototypeId"], "p1");
    EXPECT_EQ(step["generatedPrompt"], "e1");
    EXPECT_EQ(step["prototypeImage"], 0);
    EXPECT_EQ(step["canConfirm"], true);
    EXPECT_EQ(step["selectedPlexa3dId"], "kept");
    EXPECT_EQ(step["notes"].back()["value"], fill_template(at::kVersionNoteValue, {"1"})) << "no version: V1";
    EXPECT_EQ(step["notes"].back()["reply"], fill_template(at::kVersionNoteReply, {"1"}));
    // A version without an English prompt empties the prompt left by p1 instead of keeping it.
    // This call also makes p2 the selected version, which the checks after the deletion and the
    // upload rely on.
    EXPECT_EQ(ok("select_prototype_version", Json{{"versionId", "p2"}})["generatedPrompt"], "");

    // Deleting trims the id, although selecting does not. Of the four entries both p1 objects go,
    // which leaves the p2 object and the bare string.
    step = ok("delete_prototype_version", Json{{"versionId", " p1 "}});
    EXPECT_EQ(step["prototypeGallery"].size(), 2u) << "every copy of the id goes, the string stays";
    EXPECT_EQ(step["selectedPrototypeId"], "p2");

    // An upload sets the picture and also adds a board photo, both with the data URL untrimmed. It
    // leaves the selected version as it was, so p2 stays selected while the picture shown is the
    // upload.
    step = ok("upload_prototype_image", Json{{"dataUrl", " data:up "}});
    EXPECT_EQ(step["customPrototypeImage"], " data:up ");
    ASSERT_EQ(step["boardPhotos"].size(), 1u);
    const Json& photo = step["boardPhotos"][0];
    EXPECT_EQ(photo["dataUrl"], " data:up ");
    EXPECT_EQ(photo["name"], at::kPrototypePhotoName);
    EXPECT_EQ(photo["caption"], at::kPrototypePhotoCaption);
    EXPECT_EQ(photo["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(step["selectedPrototypeId"], "p2");
    // Without a dataUrl the picture is emptied and no photo is added, so the count stays at the
    // one from the upload before.
    step = ok("upload_prototype_image");
    EXPECT_EQ(step["customPrototypeImage"], "");
    EXPECT_EQ(step["boardPhotos"].size(), 1u);
}

TEST_F(PrototypeActions, ThreeDimensionalVersions) {
    edit_step([](Json& st) {
        // m1 has everything, with spaces around its note; m2 lacks a version and a preview and its
        // note is blank. Together they reach both caption templates.
        st["plexa3dGallery"] =
            Json::array({Json{{"id", "m1"}, {"version", 4}, {"previewDataUrl", "pv"}, {"note", " n "}},
                         Json{{"id", "m2"}, {"note", "  "}}});
    });
    Json step = ok("select_plexa_version", Json{{"versionId", "m1"}});
    EXPECT_EQ(step["prototypeScenario"], at::kPlexaScenario);
    EXPECT_EQ(step["customPrototypeImage"], "pv");
    EXPECT_EQ(step["selectedPlexa3dId"], "m1");
    EXPECT_EQ(step["prototypeImage"], 1);
    EXPECT_EQ(step["ready"], true);
    // The note goes into the caption trimmed, " n " as "n". For m2 below, the blank note counts as
    // none and selects the shorter caption, and the missing version is shown as 1.
    EXPECT_EQ(step["fields"][field(1)], fill_template(at::kPlexaCaptionWithNote, {"4", "n"}));
    EXPECT_EQ(step["notes"].back()["value"], fill_template(at::kPlexaNoteValue, {"4"}));
    step = ok("select_plexa_version", Json{{"versionId", "m2"}});
    EXPECT_EQ(step["fields"][field(1)], fill_template(at::kPlexaCaption, {"1"}));
    // Deleting the chosen version leaves the choice pointing at it.
    step = ok("delete_plexa_version", Json{{"versionId", "m2"}});
    EXPECT_EQ(step["plexa3dGallery"].size(), 1u);
    EXPECT_EQ(step["selectedPlexa3dId"], "m2");
    EXPECT_EQ(step["fields"][field(1)], fill_template(at::kPlexaCaption, {"1"}));
    // Selecting the id that was just deleted still answers 200, and the choice stays at m2.
    EXPECT_EQ(ok("select_plexa_version", Json{{"versionId", "m2"}})["selectedPlexa3dId"], "m2");
}

// Builds a stored deck version whose texts reveal their source: the subtitle follows the title
// ("two sub") and the style follows the id ("v2 style"). A test can thus see which parts were
// copied from which version.
Json deck_version(std::string id, Json slides, std::string title) {
    Json v = {{"id", id},
              {"title", title},
              {"subtitle", fill_template("{} sub", {title})},
              {"style", fill_template("{} style", {id})}};
    // Null slides leave the key out altogether, which gives a version without slides rather than
    // one that holds a null.
    if (!slides.is_null()) v["slides"] = std::move(slides);
    return v;
}

TEST_F(PrototypeActions, DeckVersionsSelectedAndDeleted) {
    edit_step([](Json& st) {
        // The braces around "s1" and "s2" make arrays of one slide, not plain strings.
        st["pptGallery"] = Json::array({deck_version("v1", {"s1"}, "one"), deck_version("v2", {"s2"}, "two"),
                                        deck_version("v3", Json(), "three")});
        // With its style removed, v3 has none to hand over when selected, so the step must keep
        // "mine".
        st["pptGallery"][2].erase("style");
        st["pptStyle"] = "mine";
    });
    // Here the id is trimmed before the search, unlike the id for a picture version. v3 has no
    // slides, so the step gets an empty list rather than the slides it had before.
    Json step = ok("select_ppt_version", Json{{"versionId", " v3 "}});
    EXPECT_EQ(step["activePptId"], "v3");
    EXPECT_EQ(step["pptSlides"], Json::array());
    EXPECT_EQ(step["pptTitle"], "three");
    EXPECT_EQ(step["pptStyle"], "mine");
    EXPECT_EQ(step["prototypeScenario"], gt::kPptScenario);
    // The active one deleted: the newest left takes its place, without its style.
    step = ok("delete_ppt_version", Json{{"versionId", "v3"}});
    // v1 and v2 are left, and the later one in the list takes over with its slides, title and
    // subtitle. Its own style would be "v2 style", so the "mine" checked below shows that the
    // style is not copied.
    EXPECT_EQ(step["activePptId"], "v2");
    EXPECT_EQ(step["pptSlides"], Json::array({"s2"}));
    EXPECT_EQ(step["pptTitle"], "two");
    EXPECT_EQ(step["pptSubtitle"], "two sub");
    EXPECT_EQ(step["pptStyle"], "mine");
    // One that is not active: nothing else changes.
    step = ok("delete_ppt_version", Json{{"versionId", "v1"}});
    EXPECT_EQ(step["activePptId"], "v2");
    // The last one: no deck left, the texts stay.
    step = ok("delete_ppt_version", Json{{"versionId", "v2"}});
    EXPECT_EQ(step["activePptId"], "");
    EXPECT_EQ(step["pptSlides"], Json::array());
    EXPECT_EQ(step["pptTitle"], "two");
    // No id while no deck is active changes nothing (an empty id is no version).
    edit_step([](Json& st) {
        // No deck is active after the last deletion, and the gallery now holds a version with an
        // empty id. A missing id would equal both, so without a rule against empty ids the call
        // would delete that version and clear the slides. The id of two spaces tests the same
        // after trimming.
        st["pptSlides"] = Json::array({"current"});
        st["pptGallery"] = Json::array({deck_version("", {"x"}, "empty id")});
    });
    const Json before = f.step(4);
    EXPECT_EQ(ok("delete_ppt_version"), before);
    EXPECT_EQ(ok("delete_ppt_version", Json{{"versionId", "  "}}), before);
}

TEST_F(PrototypeActions, DeckEditsAndNewOutlines) {
    edit_step([](Json& st) { st["pptSlides"] = Json::array({"old"}); });
    Json slides = Json::array();
    // Thirteen slides are one more than the action accepts. The same list without its last entry
    // is sent again below and is stored, which fixes the limit at 12.
    for (int k = 0; k < 13; ++k) slides.push_back(Json{{"title", std::to_string(k)}});
    Json step = ok("update_ppt_slides", Json{{"slides", slides}, {"pptTitle", " T "}, {"pptStyle", 4}});
    EXPECT_EQ(step["pptSlides"], Json::array({"old"})) << "13 slides are ignored";
    EXPECT_EQ(step["pptTitle"], "T");
    ASSERT_EQ(step["pptGallery"].size(), 1u) << "the edit still becomes a version";
    // The new version must become the active one, because the next edit looks for the active
    // version to refresh; otherwise it would add a second one.
    EXPECT_EQ(step["activePptId"], step["pptGallery"][0]["id"]);
    slides.erase(12);
    step = ok("update_ppt_slides", Json{{"slides", slides}, {"pptSubtitle", "  "}});
    EXPECT_EQ(step["pptSlides"], slides);
    EXPECT_EQ(step["pptSubtitle"], "");
    ASSERT_EQ(step["pptGallery"].size(), 1u) << "the active version is refreshed in place";
    EXPECT_EQ(step["pptGallery"][0]["slides"], slides);

    // New outlines without a model: the built-in deck of the clamped count, each a new version.
    edit_step([](Json& st) {
        // The gallery is emptied while the step still has slides, so those slides exist in no
        // version and would be lost if the first new outline did not save them. The style 5 is not
        // a text and has to give way to the default style.
        st["pptGallery"] = Json::array();
        st["pptSlides"] = Json::array({"older"});
        st["pptStyle"] = 5;
    });
    struct Case {
        Json count;
        std::size_t slides;
    };
    // Counts are held between 4 and 12: 2 gives 4 and 30 gives 12. A negative count is not raised
    // to 4 but treated like a missing one, so -3 gives 6.
    for (const Case& c : std::vector<Case>{{2, 4}, {30, 12}, {Json(), 6}, {-3, 6}}) {
        Json extra = Json::object();
        if (!c.count.is_null()) extra["count"] = c.count;
        step = ok("regenerate_ppt_slides", extra);
        EXPECT_EQ(step["pptSlides"].size(), c.slides) << dump_json(c.count);
    }
    // The last case of the loop ended with six slides, so the built-in deck is made for the same
    // count.
    const ProposalDeck builtin = default_proposal_deck(f.stored(), 6);
    EXPECT_EQ(step["pptTitle"], builtin.deck_title);
    EXPECT_EQ(step["pptStyle"], gt::kDefaultDeckStyle);
    EXPECT_EQ(step["prototypeScenario"], gt::kPptScenario);
    EXPECT_EQ(step["canConfirm"], true);
    // One version for the older slides and one for each of the four cases make five.
    ASSERT_EQ(step["pptGallery"].size(), 5u) << "the older deck first, then one version per outline";
    EXPECT_EQ(step["pptGallery"][0]["slides"], Json::array({"older"}));
    EXPECT_EQ(step["activePptId"], step["pptGallery"][4]["id"]);
    EXPECT_EQ(step["notes"], Json::array()) << "no note inside the request";
    // A text already stored as the style survives a new outline, while a style in the request goes
    // before it, even an empty one.
    edit_step([](Json& st) { st["pptStyle"] = "editorial-warm"; });
    EXPECT_EQ(ok("regenerate_ppt_slides")["pptStyle"], "editorial-warm");
    EXPECT_EQ(ok("regenerate_ppt_slides", Json{{"style", ""}})["pptStyle"], "");
}

// The engine's answer is held at a gate, so the stored file can be compared while the job is under
// way. The gate has to be opened before the result is fetched, since the job cannot finish without
// the answer.
TEST_F(PrototypeActions, TheOutlineJobSavesOnlyAtItsEnd) {
    StubHttpServer engine;
    Turnstile gate;
    engine.handle("POST", "/api/chat", [&](const testkit::StubRequest&) {
        gate.pass();
        // This answer holds no usable deck; the job must still end as done, with the six slides
        // used when no count is sent.
        return chat_answer("no deck");
    });
    const std::string bytes = f.file_bytes(f.id);
    auto r = f.act(4, "regenerate_ppt_slides",
                   Json{{"asyncJob", true},
                        {"feedback", " fb "},
                        {"engine", {{"model", "m"}, {"port", engine.port()}}}});
    EXPECT_EQ(r.status, 202) << r.body;
    // Waits until the job has reached the engine. Without this the file could be compared before
    // the job had begun, and the check would prove nothing.
    ASSERT_TRUE(engine.wait_for_requests(1));
    EXPECT_EQ(f.file_bytes(f.id), bytes);
    gate.allow();
    auto record = f.job_result(json_body(r)["jobId"]);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["status"], "done") << dump_json(*record);
    const Json step = f.step(4);
    EXPECT_EQ(step["pptSlides"].size(), 6u);
    // The job writes a note, with the feedback trimmed, whereas the same action inside a request
    // leaves the notes empty.
    EXPECT_EQ(step["notes"].back()["value"], fill_template(gt::kPptNoteWithFeedback, {"6", "fb"}));
}

// Builds a stored storyboard version. Anchor and style are derived from the id, so "b2 anchor" in
// the step shows that b2 was the version they came from.
Json board_version(std::string id, int version, Json frames) {
    return Json{{"id", id},
                {"version", version},
                {"frames", std::move(frames)},
                {"anchor", fill_template("{} anchor", {id})},
                {"style", fill_template("{} style", {id})}};
}

TEST_F(PrototypeActions, StoryboardVersionsSelectedAndDeleted) {
    edit_step([](Json& st) {
        st["storyboardGallery"] =
            Json::array({board_version("b1", 1, frames(1, "a")), board_version("b2", 2, frames(2, "b")),
                         board_version("b3", 3, frames(3, "c"))});
        st["activeStoryboardId"] = "b1";
        st["storyboardAnchor"] = "mine";
        st["prototypeStyle"] = "my style";
    });
    // Selecting trims the id and replaces the frames, the anchor and the style together, so
    // neither "mine" nor "my style" remains.
    Json step = ok("select_storyboard_version", Json{{"versionId", " b2 "}});
    EXPECT_EQ(step["activeStoryboardId"], "b2");
    EXPECT_EQ(step["storyboardFrames"], frames(2, "b"));
    EXPECT_EQ(step["storyboardAnchor"], "b2 anchor");
    EXPECT_EQ(step["prototypeStyle"], "b2 style");
    EXPECT_EQ(step["prototypeScenario"], gt::kStoryboardScenario);
    EXPECT_EQ(ok("select_storyboard_version", Json{{"versionId", "none"}}), step);

    // b1 was active at the start, but the selection above moved that to b2, so deleting b1 must
    // not touch the frames.
    step = ok("delete_storyboard_version", Json{{"versionId", "b1"}});
    EXPECT_EQ(step["storyboardFrames"], frames(2, "b")) << "not the active one";
    // Now the active version goes, and b3, the last one left, supplies its id and frames. The
    // anchor still comes from b2.
    step = ok("delete_storyboard_version", Json{{"versionId", "b2"}});
    EXPECT_EQ(step["activeStoryboardId"], "b3");
    EXPECT_EQ(step["storyboardFrames"], frames(3, "c"));
    EXPECT_EQ(step["storyboardAnchor"], "b2 anchor") << "anchor and style are not restored";
    step = ok("delete_storyboard_version", Json{{"versionId", "b3"}});
    EXPECT_EQ(step["activeStoryboardId"], "");
    EXPECT_EQ(step["storyboardFrames"], Json::array());
    // No id names no version, so the frames stay even with no version active.
    edit_step([](Json& st) { st["storyboardFrames"] = frames(2); });
    const Json before = f.step(4);
    EXPECT_EQ(ok("delete_storyboard_version"), before);
}

TEST_F(PrototypeActions, StoryboardEditsPanelsAndApproval) {
    // With no version yet, the first edit creates one and makes it active; the second edit then
    // finds it and updates its frames.
    Json step = ok("update_storyboard_frames", Json{{"frames", frames(2)}});
    EXPECT_EQ(step["storyboardFrames"], frames(2));
    ASSERT_EQ(step["storyboardGallery"].size(), 1u);
    EXPECT_EQ(step["activeStoryboardId"], step["storyboardGallery"][0]["id"]);
    step = ok("update_storyboard_frames", Json{{"frames", frames(3)}});
    ASSERT_EQ(step["storyboardGallery"].size(), 1u) << "the active version takes the edit";
    EXPECT_EQ(step["storyboardGallery"][0]["frames"], frames(3));
    // An empty list, a list of 13 and a value that is no list are ignored with status 200, and
    // neither the frames nor the version changes.
    for (const Json& ignored : {Json::array(), frames(13), Json("x")})
        EXPECT_EQ(ok("update_storyboard_frames", Json{{"frames", ignored}}), step);

    edit_step([](Json& st) { st["storyApproved"] = true; });
    // Twelve panels are sent and the first nine are kept. The bare 7 is not dropped but becomes a
    // blank panel, so it uses one of the nine places; the titles "0" to "6" fill the rest. A
    // description that is not a text becomes empty.
    Json panels = Json::array({Json{{"title", " t "}, {"desc", 4}}, 7});
    for (int k = 0; k < 10; ++k) panels.push_back(Json{{"title", std::to_string(k)}});
    step = ok("update_storyboard_panels", Json{{"panels", panels}});
    ASSERT_EQ(step["storyboardPanels"].size(), 9u);
    EXPECT_EQ(step["storyboardPanels"][0], (Json{{"title", "t"}, {"desc", ""}}));
    EXPECT_EQ(step["storyboardPanels"][1], (Json{{"title", ""}, {"desc", ""}}));
    // Changing the panels withdraws the approval set just before.
    EXPECT_EQ(step["storyApproved"], false);
    const std::string bytes = f.file_bytes(f.id);
    // Unlike frames of the wrong type, panels that are no list are refused with 400, and the file
    // stays the same byte for byte.
    auto r = f.act(4, "update_storyboard_panels", Json{{"panels", "x"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json_body(r), error_json(at::kPanelsMissing));
    EXPECT_EQ(f.file_bytes(f.id), bytes);

    edit_step([](Json& st) { st["fields"][field(0)] = "purpose"; });
    // The approval is stored whether or not the step is complete; canConfirm turns true after the
    // caption has joined the purpose.
    step = ok("approve_storyboard");
    EXPECT_EQ(step["storyApproved"], true);
    EXPECT_EQ(step["canConfirm"], false);
    EXPECT_EQ(step["notes"].back()["value"], at::kApproveNoteValue);
    edit_step([](Json& st) { st["fields"][field(1)] = "caption"; });
    EXPECT_EQ(ok("approve_storyboard")["canConfirm"], true);
}

TEST_F(PrototypeActions, NewStoryboardsAndTheirVersions) {
    // Frames without a version: the old frames become the first version.
    edit_step([](Json& st) {
        st["storyboardFrames"] = frames(2, "old");
        st["storyboardAnchor"] = "kept";
    });
    Json step = ok("regenerate_storyboard_frames", Json{{"count", 2}});
    const Json built_in = default_storyboard_frames(f.stored(), 3);
    EXPECT_EQ(step["storyboardFrames"], built_in) << "counts below 4 give 3";
    // Two versions come from one call: the old frames, which no version held, and the new ones,
    // which become active.
    ASSERT_EQ(step["storyboardGallery"].size(), 2u);
    EXPECT_EQ(step["storyboardGallery"][0]["frames"], frames(2, "old"));
    EXPECT_EQ(step["activeStoryboardId"], step["storyboardGallery"][1]["id"]);
    EXPECT_EQ(step["storyboardAnchor"], "kept") << "Chinese frames that have prompts: none derived";
    EXPECT_EQ(step["prototypeScenario"], gt::kStoryboardScenario);
    EXPECT_EQ(step["fields"][field(1)], fill_template(gt::kStoryboardCaption, {"3"}));
    EXPECT_EQ(step["notes"], Json::array()) << "no feedback: no note";

    // A count of 20 is cut to 12. The trimmed feedback serves twice, as the title of the new
    // version and in the note.
    step = ok("regenerate_storyboard_frames", Json{{"count", 20}, {"feedback", " fb "}});
    EXPECT_EQ(step["storyboardFrames"].size(), 12u);
    ASSERT_EQ(step["storyboardGallery"].size(), 3u);
    EXPECT_EQ(step["storyboardGallery"][2]["title"], "fb");
    EXPECT_EQ(step["notes"].back()["value"], fill_template(at::kStoryIterateNoteValue, {"12", "fb"}));
    EXPECT_EQ(step["notes"].back()["reply"], fill_template(at::kStoryIterateNoteReply, {"12"}));
    EXPECT_EQ(step["notes"].back()["aiPowered"], true);
    // The text "9" is not read as a number, so the default of six frames applies.
    EXPECT_EQ(ok("regenerate_storyboard_frames", Json{{"count", "9"}})["storyboardFrames"].size(), 6u);

    // In English every frame gets a derived prompt, and the prompts' anchor.
    step = ok("regenerate_storyboard_frames", Json{{"lang", "en"}});
    const Json stored = f.stored();
    const Json six = default_storyboard_frames(stored, 6);
    // The expected prompts come from the generator, run on the titles and descriptions of the
    // built-in frames with the default style, because this step has no style of its own.
    const StoryboardPrompts prompts = run_async(generate_storyboard_prompts(
        title_desc_pairs(&six), "", "", "", s(gt::kDefaultPrototypeStyle), "en", "", 1));
    ASSERT_EQ(step["storyboardFrames"].size(), 6u);
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_EQ(step["storyboardFrames"][k]["imagePrompt"], prompts.prompts[k]);
    EXPECT_EQ(step["storyboardAnchor"], prompts.anchor);
}

TEST_F(PrototypeActions, PicturePromptsOfTheFrames) {
    // The list of 13 is ignored, not cut down. The fallback here is nine frames, while a new
    // storyboard without a count has six.
    Json step = ok("translate_storyboard_prompts", Json{{"frames", frames(13)}});
    const Json nine = default_storyboard_frames(f.stored(), 9);
    ASSERT_EQ(step["storyboardFrames"].size(), 9u) << "13 frames are ignored: the built-in nine";
    // No language or style was sent, so the action's own defaults have to be used for both; the
    // second call below sends them.
    const StoryboardPrompts made = run_async(generate_storyboard_prompts(
        title_desc_pairs(&nine), "", "", "", s(at::kTranslateDefaultStyle), s(at::kDefaultStoryLang), "", 1));
    for (std::size_t k = 0; k < 9; ++k) {
        EXPECT_EQ(step["storyboardFrames"][k]["imagePrompt"], made.prompts[k]);
        EXPECT_EQ(step["storyboardFrames"][k]["title"], nine[k]["title"]);
    }
    EXPECT_EQ(step["storyboardAnchor"], made.anchor);
    EXPECT_FALSE(step.contains("storyboardGallery")) << "no version is made";

    // The entry that is not a frame must keep its place: the prompts are matched to the frames by
    // position, and it comes back unchanged at index 2.
    Json given = frames(2);
    given.push_back("not a frame");
    step = ok("translate_storyboard_prompts", Json{{"frames", given}, {"lang", "en"}, {"style", "ink"}});
    const StoryboardPrompts english =
        run_async(generate_storyboard_prompts(title_desc_pairs(&given), "", "", "", "ink", "en", "", 1));
    EXPECT_EQ(step["storyboardFrames"][1]["imagePrompt"], english.prompts[1]);
    EXPECT_EQ(step["storyboardFrames"][2], "not a frame");
}

TEST_F(PrototypeActions, FrameInferenceInTheRequestAndAsAJob) {
    EXPECT_EQ(f.act(4, "infer_storyboard_frame").status, 200) << "no frames: nothing to write";
    edit_step([](Json& st) { st["storyboardFrames"] = frames(3); });
    // Just the frame at the given index is rewritten; the one before it is compared to show that.
    // The change is also saved as a version.
    Json step = ok("infer_storyboard_frame", Json{{"frameIndex", 1}});
    EXPECT_NE(step["storyboardFrames"][1], frames(3)[1]);
    EXPECT_EQ(step["storyboardFrames"][0], frames(3)[0]);
    EXPECT_EQ(step["storyboardGallery"].size(), 1u);

    // Index 7 lies past the three frames and is brought down to the last one, so the job reports
    // index 2.
    auto r = f.act(4, "infer_storyboard_frame", Json{{"asyncJob", true}, {"frameIndex", 7}});
    EXPECT_EQ(r.status, 200) << "this job answers 200";
    EXPECT_EQ(json_body(r)["status"], "running");
    auto record = f.job_result(json_body(r)["jobId"]);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["status"], "done") << dump_json(*record);
    EXPECT_EQ((*record)["result"]["frame"]["index"], 2);

    // This job answers 202, unlike the frame job above. A count of 4 is used as it is, whereas 2
    // gave three frames in the test of new storyboards.
    r = f.act(4, "regenerate_storyboard_frames", Json{{"asyncJob", true}, {"count", 4}});
    EXPECT_EQ(r.status, 202);
    record = f.job_result(json_body(r)["jobId"]);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["status"], "done");
    step = f.step(4);
    EXPECT_EQ(step["storyboardFrames"].size(), 4u);
    EXPECT_EQ(step["notes"].back()["value"], fill_template(gt::kRegenNote, {"4"})) << "the job's own note";
}

// The step is present but null, so each action has to notice the wrong shape and stop before
// writing.
TEST_F(PrototypeActions, AStepOfTheWrongShapeSavesNothing) {
    f.edit([](Json& d) { d["steps"][4] = Json(); });
    const std::string bytes = f.file_bytes(f.id);
    for (std::string_view name :
         {"set_prototype_config", "delete_ppt_version", "regenerate_ppt_slides",
          "translate_storyboard_prompts", "approve_storyboard", "update_ppt_slides"}) {
        // A versionId goes with every call because delete_ppt_version without one changes nothing
        // and answers 200, which would hide the shape error.
        auto r = f.act(4, name, Json{{"versionId", "v"}});
        EXPECT_EQ(r.status, 500) << name;
        EXPECT_EQ(json_body(r), error_json(kWorkshopShapeError));
    }
    // Compared once after the loop: a write by one of the six actions would show up here.
    EXPECT_EQ(f.file_bytes(f.id), bytes);
}

} // namespace
} // namespace zarn
