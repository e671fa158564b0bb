// Step 03's actions over the route: persona synthesis (counts, built-in profiles, the model's
// candidates, the evidence of the prompt), the stage, choosing, the focus, iteration, portraits,
// and the HMW question.
#include <gtest/gtest.h>

#include "fake_program.hpp"
#include "store/workshop_store.hpp"
#include "support/engine_calls.hpp"
#include "support/image_rig.hpp"
#include "support/sample_text.hpp"
#include "support/step_action_fixture.hpp"
#include "util/text.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/persona_actions.hpp"
#include "workflow/persona_cards.hpp"
#include "workflow/step_action_texts.hpp"

namespace zarn {
namespace {

namespace at = action_text;
namespace gt = guidance_text;
using test::cjk;
using test::error_json;
using test::json_answer;
using test::json_body;
using test::s;
using test::StepActionFixture;
using testkit::StubHttpServer;
using testkit::StubReply;

// Step 03's form field k (name, need, user, situation, barrier, outcome).
std::string form(std::size_t k) {
    // The tests address step 03's fields by position through this helper, so a reworded key in the
    // guidance table needs no change here.
    return s(gt::kRequiredFields2[k]);
}

// The built-in profile rows in the order the candidates take them. The tests read cell 0 as the
// tagline, cells 0 and 1 inside the summary and cell 5 as the outcome, so reordering a row's cells
// breaks those expectations.
const std::array<const std::array<std::string_view, 6>*, 4> kRows = {
    &at::kPersonaProfile0, &at::kPersonaProfile1, &at::kPersonaProfile2, &at::kPersonaProfile3};

// k is the zero-based place in the candidate list. The number shown is k + 1 while the row wraps
// after four: k = 4 gives number 5 with row 0 again.
std::string builtin_name(std::size_t k) {
    return fill_template(at::kBuiltInPersonaDisplay, {std::to_string(k + 1), (*kRows[k % 4])[0]});
}

// "name（role）": a name followed by its role in full-width brackets.
std::string bracketed(std::string_view name, std::string_view role) {
    // The opening bracket comes from the separator table and the closing one from the bracket
    // table. The two indexes have to stay a matching pair, or the name is no longer split from the
    // role in the tests below.
    return s(name) + s(gt::kTitleSeparators[4]) + s(role) + s(gt::kClosingBrackets[1]);
}

// Builds one persona as the model would send it. Apart from name and tagline, each value is its
// own key between blanks, such as " gender " under "gender", so a stored "gender" proves both that
// the value was trimmed and that it landed in the right field.
Json persona_answer(std::string_view name, std::string_view tagline = "") {
    Json p = {{"name", name}, {"tagline", tagline}};
    for (std::string_view key :
         {"gender", "age", "role", "summary", "coreNeed", "scene", "barrier", "outcome"})
        p[s(key)] = fill_template(" {} ", {key});
    return p;
}

class DefinitionActions : public ::testing::Test {
  protected:
    // Sends the action and expects the common end; the stored step 03.
    Json ok(std::string_view name, Json extra = Json::object()) {
        // Steps are counted from zero, so step 03 is index 2. The status check is an EXPECT
        // because ASSERT macros return void and cannot be used in a function that returns a value;
        // after a failure the stored step is still handed back.
        auto r = f.act(2, name, std::move(extra));
        EXPECT_EQ(r.status, 200) << name << ": " << r.body;
        return f.step(2);
    }
    // The body's engine: the stand-in with model "m".
    Json engine(Json extra = Json::object()) {
        // Points the action at the stub's port. Synthesis and iteration sent without this are
        // expected to fall back to built-in text, with aiPowered false in the note.
        extra["engine"] = Json{{"model", "m"}, {"port", stub.port()}};
        return extra;
    }
    // Returns all calls the stub has recorded so far, across actions. Indexes therefore keep
    // growing within a test: the second engine action is found at calls()[1], not at 0.
    std::vector<test::EngineCall> calls() const { return test::engine_calls(stub); }
    StepActionFixture f;
    StubHttpServer stub;
};

// Covers how the requested count becomes a number of candidates, first for a fresh list and then
// for appending. The append checks rely on the list that the last case of the loop leaves behind.
TEST_F(DefinitionActions, SynthesisCounts) {
    struct Case {
        Json count;
        std::size_t made;
    };
    // Whole numbers from zero up are held within 1 to 6, so 0 gives 1 and 9 gives 6. A negative
    // number, a fraction, a text or no count at all gives the default of 3; note that -2 is not
    // raised to 1.
    const std::vector<Case> cases = {{0, 1}, {9, 6}, {-2, 3}, {2.5, 3}, {"4", 3}, {Json(), 3}, {4, 4}};
    for (const Case& c : cases) {
        Json extra = Json::object();
        // A null in the table stands for a body without the key, not for a null that is sent.
        if (!c.count.is_null()) extra["count"] = c.count;
        // Without append each synthesis replaces the list, which is why the size equals the case's
        // own count and does not add up over the loop.
        EXPECT_EQ(ok("synthesize_personas", extra)["personaCandidates"].size(), c.made) << dump_json(c.count);
    }
    // Appending makes exactly one, whatever the count.
    EXPECT_EQ(ok("synthesize_personas", Json{{"append", true}, {"count", 5}})["personaCandidates"].size(),
              5u);
    // Append has to be the boolean true. The text "true" counts as no append, so the five
    // candidates are replaced by the two asked for.
    EXPECT_EQ(ok("synthesize_personas", Json{{"append", "true"}, {"count", 2}})["personaCandidates"].size(),
              2u);
}

TEST_F(DefinitionActions, BuiltInCandidatesAndTheirActivation) {
    // The topic and the problem are set so they can be traced into the candidates, while the
    // target user is left out to bring up its default. The stage starts as confirmed so that the
    // later false shows synthesis reopening it.
    f.edit([](Json& d) {
        d["steps"][0]["chosen"] = "topic";
        d["steps"][0]["fields"][s(gt::kRequiredFields0[2])] = "problem";
        d["steps"][2]["personaConfirmed"] = true;
    });
    // Kept from before the action because the expected cards below are composed from this state,
    // not from a document that already holds the new personas.
    const Json before = f.stored();
    const Json step = ok("synthesize_personas");
    const Json& made = step["personaCandidates"];
    ASSERT_EQ(made.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        const Json& c = made[k];
        const auto& row = *kRows[k];
        EXPECT_TRUE(c["id"].get<std::string>().starts_with(at::kPersonaIdPrefix));
        EXPECT_EQ(c["name"], builtin_name(k));
        EXPECT_EQ(c["personName"], fill_template(at::kBuiltInPersonaName, {std::to_string(k + 1)}));
        EXPECT_EQ(c["tagline"], row[0]);
        EXPECT_EQ(c["role"], at::kDefaultTargetUser) << "no target user: the default";
        EXPECT_EQ(c["summary"], fill_template(at::kBuiltInPersonaSummary, {"topic", row[0], row[1]}));
        EXPECT_EQ(c["barrier"], "problem");
        EXPECT_EQ(c["outcome"], row[5]);
        EXPECT_EQ(c["gender"], "");
        EXPECT_EQ(c["version"], 1);
        EXPECT_EQ(c["discussionNotes"], "");
        // The card is composed from a candidate that has no details yet. Leaving them in would
        // feed the result back into its own input.
        Json bare = c;
        bare.erase("details");
        EXPECT_EQ(c["details"], local_persona_card(before, &bare, c["name"].get<std::string>()));
    }
    EXPECT_NE(made[0]["id"], made[1]["id"]);
    // The first is the active persona, the stage open again.
    EXPECT_EQ(step["personaConfirmed"], false);
    EXPECT_EQ(step["activePersonaId"], made[0]["id"]);
    EXPECT_EQ(step["personaChosen"], made[0]["name"]);
    EXPECT_EQ(step["personaDetails"], made[0]["details"]);
    // The form takes the person's name, whereas personaChosen takes the display name with the
    // profile's tagline. Mixing the two up would fail one of these checks.
    EXPECT_EQ(step["fields"][form(0)], made[0]["personName"]);
    EXPECT_EQ(step["fields"][form(2)], at::kDefaultTargetUser);
    EXPECT_EQ(step["fields"][form(4)], "problem");
    const Json& note = step["notes"].back();
    EXPECT_EQ(note["value"], fill_template(at::kSynthesisNoteValue, {"3"}));
    EXPECT_EQ(note["reply"], fill_template(at::kSynthesisNoteReply, {"3"}));
    EXPECT_EQ(note["aiPowered"], false);
}

// Appending must go on counting from the candidates already there and must leave the active
// persona alone, unlike a fresh synthesis, which activates its first candidate.
TEST_F(DefinitionActions, AppendedBuiltInsContinueTheNumbering) {
    ok("synthesize_personas");
    const Json active = f.step(2)["activePersonaId"];
    Json step = ok("synthesize_personas", Json{{"append", true}});
    ASSERT_EQ(step["personaCandidates"].size(), 4u);
    EXPECT_EQ(step["personaCandidates"][3]["name"], builtin_name(3));
    step = ok("synthesize_personas", Json{{"append", true}});
    EXPECT_EQ(step["personaCandidates"][4]["name"], builtin_name(4)) << "row 0 again, numbered 5";
    EXPECT_EQ(step["personaCandidates"][4]["tagline"], at::kPersonaProfile0[0]);
    EXPECT_EQ(step["activePersonaId"], active);
    EXPECT_EQ(step["notes"].back()["value"], at::kAppendNoteValue);
    // The value says that one was appended, but the reply carries the total: 3 made at first plus
    // two appended gives 5.
    EXPECT_EQ(step["notes"].back()["reply"], fill_template(at::kSynthesisNoteReply, {"5"}));
}

TEST_F(DefinitionActions, TheModelsCandidatesThenBuiltIns) {
    const std::string name = cjk(2);
    const std::string role = cjk(3, 0x5000);
    // With a count of 3 the first three elements are considered. The first has no tagline, so its
    // bracketed role must become one; the second has a blank name; the third is no object. "Li"
    // would be usable but stands fourth.
    Json answer = {{"personas", Json::array({persona_answer(fill_template(" {} ", {bracketed(name, role)})),
                                             persona_answer("  ", "tag"), "not an object",
                                             persona_answer("Li", " tag "), persona_answer("unused")})}};
    stub.on("POST", "/api/chat", json_answer(answer));
    const Json step = ok("synthesize_personas", engine(Json{{"count", 3}}));
    const Json& made = step["personaCandidates"];
    ASSERT_EQ(made.size(), 3u) << "elements past the third are not looked at";
    EXPECT_EQ(made[0]["personName"], name);
    EXPECT_EQ(made[0]["tagline"], role);
    EXPECT_EQ(made[0]["name"], fill_template(at::kPersonaDisplayName, {name, role}));
    EXPECT_EQ(made[0]["gender"], "gender");
    EXPECT_EQ(made[0]["coreNeed"], "coreNeed");
    EXPECT_EQ(made[0]["version"], 1);
    // The second element has no name and the third is no object: the fourth is not looked at,
    // and the third candidate is the built-in one of row 2.
    EXPECT_EQ(made[1]["name"], builtin_name(1));
    EXPECT_EQ(made[2]["name"], builtin_name(2));
    // One usable candidate from the model is enough to mark the whole synthesis as made by it.
    EXPECT_EQ(step["notes"].back()["aiPowered"], true);

    const auto sent = calls();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].system, facilitator_prompt());
    // The setting is a float, and 0.4f widened to double is about 0.400000006, not 0.4. The
    // expected value has to go through the same conversion to compare equal.
    EXPECT_EQ(sent[0].options["temperature"], static_cast<double>(0.4f));
    EXPECT_EQ(sent[0].options["num_predict"], 1800);
    EXPECT_EQ(sent[0].format["required"], Json::array({"personas"}));
    // The ten required keys are name, tagline and the eight that persona_answer fills in its loop.
    EXPECT_EQ(sent[0].format["properties"]["personas"]["items"]["required"].size(), 10u);
    EXPECT_FALSE(sent[0].format.contains("additionalProperties"));

    // An answer without a usable candidate: every candidate built in, not made by the model.
    stub.on("POST", "/api/chat", json_answer(Json{{"personas", "none"}}));
    // The stub's new reply replaces the earlier one. Here "personas" is a text instead of an
    // array, so the engine has answered but nothing in the answer can be used.
    EXPECT_EQ(ok("synthesize_personas", engine(Json{{"count", 1}}))["notes"].back()["aiPowered"], false);
}

TEST_F(DefinitionActions, TheSynthesisPromptAndItsEvidence) {
    // An empty object holds no persona, so built-in candidates are stored while the stub still
    // records each prompt. The test is about those prompts, not about the candidates.
    stub.on("POST", "/api/chat", json_answer(Json::object()));
    const std::string user = s(gt::kRequiredFields0[0]);
    // Fills the synthesis template in the order of its slots. The count and the target user recur
    // in several places, so they are passed once here and repeated below; a change in the
    // template's slot order has to be followed in this list.
    auto prompt = [&](std::string_view n, std::string_view target, std::string_view problem,
                      std::string_view evidence) {
        return fill_template(at::kSynthesisPrompt,
                             {n, "topic", n, target, problem, evidence, n, target, n, target, target});
    };
    auto interview = [](std::string name, std::string quote, std::string context, std::string behavior) {
        return Json{
            {"interviewee", name}, {"selectedQuote", quote}, {"context", context}, {"behavior", behavior}};
    };
    f.edit([&](Json& d) {
        d["steps"][0]["chosen"] = "topic";
        d["steps"][0]["fields"][user] = "pupils";
        d["steps"][0]["fields"][s(gt::kRequiredFields0[2])] = "";
        // Five elements for three lines. A quote, a name or a context is enough for a line,
        // behaviour alone is not, and an element that is no object is passed over.
        d["steps"][1]["interviews"] =
            Json::array({interview(" ", "q1", "", "b1"), interview("", "", "", "only behaviour"),
                         interview(" Ann ", "", "", ""), "not an object", interview("Bo", " ", " c5 ", "")});
    });
    ok("synthesize_personas", engine(Json{{"count", 2}}));
    // The numbers are places in the stored list, so skipped elements leave gaps: 1, 3 and 5. The
    // values come out trimmed, and a blank name becomes the anonymous one.
    const std::string lines =
        fill_template(at::kEvidenceInterviewLine, {"1", at::kAnonymousInterviewee, "q1", "", "b1"}) + "\n" +
        fill_template(at::kEvidenceInterviewLine, {"3", "Ann", "", "", ""}) + "\n" +
        fill_template(at::kEvidenceInterviewLine, {"5", "Bo", "", "c5", ""});
    ASSERT_EQ(calls().size(), 1u);
    EXPECT_EQ(calls()[0].user, prompt("2", "pupils", "", lines)) << "an empty stored problem stays empty";

    // No interview line: the step's own quote and situation, else the project line.
    f.edit([&](Json& d) {
        // An interview with behaviour alone yields no line, which brings up the next source of
        // evidence. Erasing the target user at the same time switches the prompt to the default
        // one.
        d["steps"][1]["interviews"] = Json::array({interview("", "", "", "b")});
        d["steps"][1]["fields"][s(gt::kInterviewFields[1])] = " c ";
        d["steps"][0]["fields"].erase(user);
    });
    ok("synthesize_personas", engine(Json{{"count", 1}}));
    // The step's own fields go in as stored: " c " keeps its blanks, whereas the interview context
    // " c5 " above was trimmed.
    EXPECT_EQ(calls()[1].user,
              prompt("1", at::kDefaultTargetUser, "", fill_template(at::kEvidenceFieldsLine, {"", " c "})));
    // With the quote and the situation gone as well, the last source is left: a line made of the
    // topic, the target user and the problem.
    f.edit([&](Json& d) { d["steps"][1]["fields"] = Json::object(); });
    ok("synthesize_personas", engine(Json{{"count", 1}}));
    const std::string project =
        fill_template(at::kEvidenceProjectLine, {"topic", at::kDefaultTargetUser, ""});
    EXPECT_EQ(calls()[2].user, prompt("1", at::kDefaultTargetUser, "", project));

    // Appending names the candidates there are.
    const Json names = f.step(2)["personaCandidates"];
    ok("synthesize_personas", engine(Json{{"append", true}}));
    const std::string note =
        fill_template("\n{}", {fill_template(at::kAppendPersonaNote, {names[0]["name"].get<std::string>()})});
    // The body has no count, yet the prompt asks for 1, since appending makes a single persona.
    // The note follows the evidence on a line of its own.
    EXPECT_EQ(calls()[3].user, prompt("1", at::kDefaultTargetUser, "", project + note));
}

TEST_F(DefinitionActions, TheStageAndChoosingACandidate) {
    // The stage can be confirmed before there are any candidates.
    Json step = ok("confirm_personas_stage");
    EXPECT_EQ(step["personaConfirmed"], true);
    // The timestamp cannot be known in advance, so it is copied from the note itself. Comparing
    // the whole object still proves that the note has these four keys and no others.
    EXPECT_EQ(step["notes"].back(), (Json{{"value", at::kConfirmPersonasNoteValue},
                                          {"reply", at::kConfirmPersonasNoteReply},
                                          {"aiPowered", false},
                                          {"timestamp", step["notes"].back()["timestamp"]}}));
    ok("synthesize_personas");
    const Json made = f.step(2)["personaCandidates"];
    // Confirming with no chosen persona activates the first; with one it is left alone.
    f.edit([](Json& d) {
        d["steps"][2]["personaChosen"] = "";
        d["steps"][2]["activePersonaId"] = "x";
    });
    EXPECT_EQ(ok("confirm_personas_stage")["activePersonaId"], made[0]["id"]);
    // The confirmation just before activated the first candidate and so filled personaChosen. With
    // that set, confirming must not touch the active id, even one that matches no candidate.
    f.edit([](Json& d) { d["steps"][2]["activePersonaId"] = "kept"; });
    EXPECT_EQ(ok("confirm_personas_stage")["activePersonaId"], "kept");
    step = ok("reopen_personas_stage");
    EXPECT_EQ(step["personaConfirmed"], false);
    EXPECT_EQ(step["personaCandidates"], made);

    // Choosing: the texts of the candidate, its photo, and details composed once when it has none.
    f.edit([](Json& d) {
        // Prepares the second candidate for the choice: no details, so they must be composed; a
        // role and a core need that are no texts, to show what the form gets instead; and a photo
        // to be carried over.
        Json& c = d["steps"][2]["personaCandidates"][1];
        c.erase("details");
        c["role"] = 3;
        c["coreNeed"] = Json::array();
        c["photoDataUrl"] = "data:p";
    });
    const std::string id = made[1]["id"];
    stub.on("POST", "/api/chat", json_answer(Json::object()));
    // The blanks around the id are trimmed before the candidate is looked up.
    step = ok("select_persona_candidate", engine(Json{{"personaId", " " + id + " "}}));
    EXPECT_EQ(step["activePersonaId"], id);
    EXPECT_EQ(step["personaChosen"], made[1]["name"]);
    EXPECT_EQ(step["fields"][form(2)], made[1]["name"]) << "a role that is no text: the display name";
    EXPECT_EQ(step["fields"][form(1)], "");
    EXPECT_EQ(step["personaPhoto"], "data:p");
    // The engine answered with an empty object, yet the details hold the full set of keys. They
    // are also written back to the candidate, which is what spares the second choice an engine
    // call.
    EXPECT_EQ(step["personaDetails"].size(), gt::kPersonaKeys.size());
    EXPECT_EQ(step["personaCandidates"][1]["details"], step["personaDetails"]);
    EXPECT_EQ(calls().size(), 1u);
    ok("select_persona_candidate", engine(Json{{"personaId", id}}));
    EXPECT_EQ(calls().size(), 1u) << "the stored details are used";
    // An id that matches no candidate must leave the active persona as it was.
    f.act(2, "select_persona_candidate", Json{{"personaId", "nobody"}});
    EXPECT_EQ(f.step(2)["activePersonaId"], id);
}

TEST_F(DefinitionActions, FocusAndIteration) {
    // Sent without a body on a step with no persona: the focus is stored as an empty text, and a
    // full card is still composed.
    Json step = ok("choose_persona_focus");
    EXPECT_EQ(step["personaChosen"], "");
    EXPECT_EQ(step["personaDetails"].size(), gt::kPersonaKeys.size());
    EXPECT_EQ(step["notes"].back()["value"], fill_template(at::kFocusNoteValue, {""}));
    EXPECT_EQ(step["notes"].back()["aiPowered"], false);

    // Both the id and the feedback are needed, and a blank id counts as none. No candidates exist
    // yet, so the 400 also shows that the input is checked before the persona is looked up.
    for (const Json& extra :
         {Json{{"personaId", "x"}}, Json{{"feedback", "f"}}, Json{{"personaId", " "}, {"feedback", "f"}}}) {
        auto r = f.act(2, "iterate_single_persona", extra);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(json_body(r), error_json(at::kIterateInputMissing));
    }
    auto missing = f.act(2, "iterate_single_persona", Json{{"personaId", "x"}, {"feedback", "f"}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(json_body(missing), error_json(at::kPersonaNotFound));

    ok("synthesize_personas");
    // A candidate without a version counts as version 1, so the first iteration makes it 2.
    f.edit([](Json& d) { d["steps"][2]["personaCandidates"][1].erase("version"); });
    const Json made = f.step(2)["personaCandidates"];
    const std::string id = made[1]["id"];
    // Longer than the summary takes in: the discussion notes keep all 80 characters, while the
    // summary gets the old text and the first 60.
    const std::string feedback = cjk(80);
    step = ok("iterate_single_persona", Json{{"personaId", id}, {"feedback", " " + feedback + " "}});
    // A copy, not a reference, because step is assigned again below and these values are still
    // needed to check the next prompt.
    const Json c = step["personaCandidates"][1];
    EXPECT_EQ(c["version"], 2);
    EXPECT_EQ(c["discussionNotes"], feedback);
    EXPECT_EQ(c["summary"],
              fill_template(at::kIteratedSummary, {made[1]["summary"].get<std::string>(), cjk(60)}));
    EXPECT_EQ(c["name"], made[1]["name"]);
    EXPECT_EQ(step["activePersonaId"], id);
    EXPECT_EQ(step["personaDetails"], c["details"]);
    const std::string shown = c["name"];
    EXPECT_EQ(step["notes"].back()["value"], fill_template(at::kIterateNoteValue, {shown, "2"}));
    EXPECT_EQ(step["notes"].back()["aiPowered"], false);

    // The model's answer: an array counts as made by the model and changes no text.
    stub.on("POST", "/api/chat", json_answer(Json::array()));
    step = ok("iterate_single_persona", engine(Json{{"personaId", id}, {"feedback", "f"}}));
    EXPECT_EQ(step["personaCandidates"][1]["summary"], c["summary"]);
    EXPECT_EQ(step["personaCandidates"][1]["version"], 3);
    EXPECT_EQ(step["notes"].back()["aiPowered"], true);
    const auto sent = calls();
    ASSERT_GE(sent.size(), 1u);
    // Rebuilds the persona as the prompt should show it, in the state before the second iteration.
    // The person's name goes in under "name" rather than the display name, and a value that is no
    // text becomes an empty one.
    Json shown_persona = Json::object();
    for (std::string_view key :
         {"name", "tagline", "gender", "age", "role", "summary", "coreNeed", "scene", "barrier", "outcome"}) {
        const Json& v = c[s(key == "name" ? "personName" : key)];
        shown_persona[s(key)] = v.is_string() ? v : Json("");
    }
    EXPECT_EQ(sent[0].user, s(at::kIteratePromptIntro) + "\n" + s(at::kIteratePromptPersona) +
                                dump_json(shown_persona) + "\n" + s(at::kIteratePromptFeedback) + "\nf\n" +
                                s(at::kIteratePromptAnswer));
    EXPECT_EQ(sent[0].options["temperature"], static_cast<double>(0.35f));
    EXPECT_EQ(sent[0].options["num_predict"], 700);

    // A name with its role in brackets and no tagline (neither in the answer nor kept): the two
    // are taken apart.
    f.edit([](Json& d) { d["steps"][2]["personaCandidates"][1]["tagline"] = ""; });
    const std::string name = cjk(2);
    const std::string role = cjk(3, 0x5000);
    stub.on("POST", "/api/chat",
            json_answer(Json{{"name", bracketed(name, role)}, {"tagline", " "}, {"scene", " s "}}));
    step = ok("iterate_single_persona", engine(Json{{"personaId", id}, {"feedback", "f"}}));
    const Json& named = step["personaCandidates"][1];
    EXPECT_EQ(named["personName"], name);
    EXPECT_EQ(named["tagline"], role);
    EXPECT_EQ(named["name"], fill_template(at::kPersonaDisplayName, {name, role}));
    EXPECT_EQ(named["scene"], "s");
    // The iterated persona is the active one, so its new name and scene reach the step's form too.
    EXPECT_EQ(step["fields"][form(0)], name);
    EXPECT_EQ(step["fields"][form(3)], "s");
    EXPECT_EQ(step["personaChosen"], named["name"]);
}

// Calls the prompt builder directly, without the route. Each case leaves out some facts to show
// where the builder looks next for age, subject, job and setting.
TEST(PersonaPortrait, ThePromptsFacts) {
    // Three empty steps are enough, since the fallback reads step 03 at index 2.
    Json doc = {{"steps", Json::array({Json::object(), Json::object(), Json::object()})}};
    auto prompt = [](std::string_view age, std::string_view subject, std::string_view job,
                     std::string_view setting) {
        return fill_template(at::kPortraitPrompt, {age, subject, job, setting});
    };
    const std::string age35 = fill_template(at::kPortraitAge, {"35"});
    const Json woman = {{"gender", gt::kFemale}, {"age", "35"}, {"role", "teacher"}, {"scene", "class"}};
    EXPECT_EQ(persona_portrait_prompt(doc, &woman), prompt(age35, at::kPortraitWoman, "teacher", "class"));
    // With an empty gender, a marker in the person's name decides the subject. With no age, the
    // age phrase is left empty.
    const Json old_wang = {{"personName", gt::kMaleMarkers[8]}, {"gender", ""}, {"role", "cook"}};
    EXPECT_EQ(persona_portrait_prompt(doc, &old_wang), prompt("", at::kPortraitMan, "cook", ""));
    // No gender and no marker in the name gives the neutral subject, and the job comes from the
    // details because the candidate has no role.
    const Json nobody = {{"name", "x"}, {"details", {{s(gt::kPersonaKeys[3]), "nurse"}}}};
    EXPECT_EQ(persona_portrait_prompt(doc, &nobody), prompt("", at::kPortraitPerson, "nurse", ""));
    // The age from the role when the age has no digits.
    const Json aged_role = {{"age", "?"}, {"role", "pupil of 12"}};
    EXPECT_EQ(persona_portrait_prompt(doc, &aged_role),
              prompt(fill_template(at::kPortraitAge, {"12"}), at::kPortraitPerson, "pupil of 12", ""));
    // No candidate: the step's fields and details.
    doc["steps"][2]["fields"] = {{form(2), "farmer"}, {form(3), "field"}};
    doc["steps"][2]["personaDetails"] = {{s(gt::kPersonaKeys[1]), gt::kMale}, {s(gt::kPersonaKeys[2]), "60"}};
    // With a null candidate the job and the setting come from the form, the gender and the age
    // from the step's details.
    EXPECT_EQ(persona_portrait_prompt(doc, nullptr),
              prompt(fill_template(at::kPortraitAge, {"60"}), at::kPortraitMan, "farmer", "field"));
}

class PersonaPhotos : public DefinitionActions {
  protected:
    // Base class members are built first, so f and its server already exist when the rig takes
    // their directories.
    test::ImageRig rig{f.server.state()->base_dir, f.server.state()->models_dir};
};

TEST_F(PersonaPhotos, GeneratedUploadedAndDeleted) {
    rig.install_models();
    rig.install_sd_cli();
    ok("synthesize_personas");
    const Json made = f.step(2)["personaCandidates"];
    const std::string second = made[1]["id"];
    // The photo is made for the second candidate while the first is active. It still becomes the
    // step's photo, but is stored on the second candidate alone.
    Json step = ok("generate_persona_photo", Json{{"personaId", second}});
    const std::string url = step["personaPhoto"];
    EXPECT_TRUE(url.starts_with("data:image/png;base64,"));
    EXPECT_EQ(step["personaCandidates"][1]["photoDataUrl"], url);
    EXPECT_FALSE(step["personaCandidates"][0].contains("photoDataUrl"));
    const auto runs = testkit::read_fake_log(rig.log());
    ASSERT_EQ(runs.size(), 1u);
    const std::vector<std::string> args = runs[0].args();
    auto after = [&](std::string_view flag) {
        // Gives the argument after a flag, or an empty text when the flag is absent or last, so a
        // wrong command line fails a comparison instead of reading past the end.
        auto it = std::find(args.begin(), args.end(), flag);
        return it == args.end() || it + 1 == args.end() ? std::string() : *(it + 1);
    };
    // The prompt is rebuilt from the candidate as it was before the picture, so the photo itself
    // plays no part in it.
    EXPECT_EQ(after("-p"), persona_portrait_prompt(f.stored(), &made[1]));
    EXPECT_EQ(after("-W"), "512");
    EXPECT_EQ(after("-H"), "512");
    EXPECT_EQ(after("--steps"), "4");

    // Uploads and deletes target the active persona without an id; an unknown id still sets the
    // step's photo.
    step = ok("upload_persona_photo", Json{{"dataUrl", " data:u "}});
    EXPECT_EQ(step["personaPhoto"], "data:u");
    EXPECT_EQ(step["personaCandidates"][0]["photoDataUrl"], "data:u");
    // Without a dataUrl the step's photo becomes empty. No candidate matches the id, which is why
    // the first still has its upload further down.
    step = ok("upload_persona_photo", Json{{"personaId", "nobody"}});
    EXPECT_EQ(step["personaPhoto"], "");
    step = ok("delete_persona_photo", Json{{"personaId", second}});
    EXPECT_EQ(step["personaCandidates"][1]["photoDataUrl"], "");
    EXPECT_EQ(step["personaCandidates"][0]["photoDataUrl"], "data:u");

    // A failed picture answers 502 with its text and saves nothing.
    rig.install_sd_cli({.stderr_text = "out of memory\n", .exit_code = 1});
    // Taken after the earlier changes and right before the failing call. Equal bytes afterwards
    // mean that not even a note was written.
    const std::string bytes = f.file_bytes(f.id);
    auto failed = f.act(2, "generate_persona_photo", Json::object());
    EXPECT_EQ(failed.status, 502);
    EXPECT_NE(json_body(failed)["error"].get<std::string>().find("out of memory"), std::string::npos);
    EXPECT_EQ(f.file_bytes(f.id), bytes);
}

TEST_F(DefinitionActions, HmwRewritesAndTheChoice) {
    const std::string user = form(2);
    f.edit([&](Json& d) { d["steps"][2]["fields"][user] = "pupils"; });
    Json step = ok("regenerate_hmw");
    // Just the user field was filled in, so the other slots of the wording are expected to show
    // the names of their fields.
    const std::string wording = fill_template(at::kHmwDraftTemplate, {"pupils", form(3), form(4), form(5)});
    EXPECT_EQ(step["hmwOriginal"], wording);
    EXPECT_EQ(step["hmwRewrites"].size(), 3u);
    EXPECT_EQ(step["notes"].back()["value"], at::kHmwNote);
    EXPECT_EQ(step["notes"].back()["aiPowered"], false);
    step = ok("regenerate_hmw", Json{{"feedback", " more "}});
    EXPECT_EQ(step["hmwOriginal"], wording) << "the stored wording is used from now on";
    EXPECT_EQ(step["notes"].back()["value"], fill_template(at::kHmwNoteFeedback, {"more"}));

    // The choice: "text" whenever present, else "value", else the first rewrite.
    const std::string first = f.step(2)["hmwRewrites"][0];
    struct Case {
        Json extra;
        std::string chosen;
    };
    // A "text" that is blank or no text still shuts out "value" and leads to the first rewrite.
    // "value" counts when there is no "text" key at all.
    const std::vector<Case> cases = {{Json{{"text", "  "}}, first},
                                     {Json{{"value", " v "}}, "v"},
                                     {Json{{"text", 3}, {"value", "v"}}, first},
                                     {Json{{"text", " t "}, {"value", "v"}}, "t"}};
    for (const Case& c : cases) {
        step = ok("choose_hmw", c.extra);
        EXPECT_EQ(step["hmwChoice"], c.chosen) << dump_json(c.extra);
        EXPECT_EQ(step["ready"], false) << "no persona chosen yet";
    }
    EXPECT_EQ(step["notes"].back()["value"], fill_template(at::kChooseHmwNoteValue, {"t"}));
    EXPECT_EQ(step["notes"].back()["reply"], fill_template(at::kChooseHmwNoteReply, {"t"}));
    // An empty personaChosen is enough for the step to become ready. Before this edit the test had
    // not set one, and the same choice left ready false.
    f.edit([](Json& d) { d["steps"][2]["personaChosen"] = ""; });
    step = ok("choose_hmw", Json{{"text", "t"}});
    EXPECT_EQ(step["ready"], true);
    EXPECT_EQ(step["canConfirm"], true);

    // With a blank text and no rewrites to fall back on there is nothing to choose, so the action
    // answers 400 and leaves the file alone.
    f.edit([](Json& d) { d["steps"][2]["hmwRewrites"] = Json::array(); });
    const std::string bytes = f.file_bytes(f.id);
    auto r = f.act(2, "choose_hmw", Json{{"text", "  "}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json_body(r), error_json(at::kHmwMissing));
    EXPECT_EQ(f.file_bytes(f.id), bytes);
}

TEST_F(DefinitionActions, AStepOfTheWrongShapeSavesNothing) {
    // A text where the fields object belongs: the action must end with the shape error and leave
    // the stored file byte for byte as it was.
    f.edit([](Json& d) { d["steps"][2]["fields"] = "text"; });
    const std::string bytes = f.file_bytes(f.id);
    for (std::string_view name : {"synthesize_personas", "confirm_personas_stage"}) {
        auto r = f.act(2, name);
        EXPECT_EQ(r.status, 500) << name;
        EXPECT_EQ(json_body(r), error_json(kWorkshopShapeError));
    }
    EXPECT_EQ(f.file_bytes(f.id), bytes);
    // Goes one level up: the step itself is a number. The actions tried here are others than
    // above, and each must answer 500 before anything is written.
    f.edit([](Json& d) { d["steps"][2] = 5; });
    const std::string broken = f.file_bytes(f.id);
    for (std::string_view name :
         {"choose_hmw", "regenerate_hmw", "upload_persona_photo", "reopen_personas_stage"})
        EXPECT_EQ(f.act(2, name, Json{{"text", "t"}}).status, 500) << name;
    EXPECT_EQ(f.file_bytes(f.id), broken);
}

} // namespace
} // namespace zarn
