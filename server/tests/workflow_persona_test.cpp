// Persona cards of step 03: the text helpers on the examples of the guidance document, the local
// card built from a candidate and the steps, and the model's card checked key by key against it.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/engine_calls.hpp"
#include "support/run_async.hpp"
#include "support/sample_text.hpp"
#include "temp_dir.hpp"
#include "util/text.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/persona_cards.hpp"
#include "workflow/persona_text.hpp"

namespace zarn {
namespace {

namespace gt = guidance_text;
using test::cjk;
using test::engine_calls;
using test::json_answer;
using test::run_async;
using test::s;
using testkit::StubHttpServer;
using testkit::StubReply;

// The example texts quoted in the guidance document (extract_texts.py).
const Json& example() {
    // The static local is parsed on the first call and kept for the rest of the program, so the
    // file is read once and the returned reference stays valid.
    static const Json texts = parse_json(testkit::read_file(std::filesystem::path(ZARN_SOURCE_DIR) /
                                                            "server/tests/data/guidance_examples.json"))
                                  .value();
    return texts;
}
std::string ex(const char* name) {
    // at() throws for a name the file lacks, and get() throws for a value that is not a text, so a
    // misspelt example name cannot pass as an empty string.
    return example().at(name).get<std::string>();
}

// Copies the views into owned strings, the form that both the helpers' results and a Json list can
// be compared with.
template <std::size_t N> std::vector<std::string> strings(const std::array<std::string_view, N>& texts) {
    return std::vector<std::string>(texts.begin(), texts.end());
}

TEST(PersonaText, ShortTitle) {
    struct Case {
        std::string text, head, tail;
    };
    // Trimming comes before the split and covers the ideographic space U+3000, the three bytes e3
    // 80 80. In "Zhang (retired))) " the whole run of closing brackets is dropped from the tail,
    // not just one. A text that cannot be split comes back whole as the head with an empty tail.
    const std::vector<Case> cases = {
        {ex("titleSpaced"), ex("titleHead"), ex("titleTail")},
        {ex("titleTight"), ex("titleHead"), ex("titleTail")},
        {ex("titleBracketed"), ex("titleBracketedHead"), ex("titleBracketedTail")},
        {ex("titleHyphen"), ex("titleHyphen"), ""},
        {ex("titleLeadingBracket"), ex("titleLeadingBracket"), ""},
        {ex("titleOrder"), ex("titleOrderHead"), ex("titleOrderTail")}, // list order, not position
        {" \xe3\x80\x80 ", "", ""},
        {"Zhang (retired))) ", "Zhang", "retired"},
        {" - tail", "- tail", ""}, // the trimmed text has no " - " left
    };
    for (const Case& c : cases) {
        auto [head, tail] = short_title(c.text);
        EXPECT_EQ(head, c.head) << c.text;
        EXPECT_EQ(tail, c.tail) << c.text;
    }
}

TEST(PersonaText, GenderAndAge) {
    // The example with both signs expects kFemale, so the female signs take precedence over the
    // male ones. The model's answer follows the same rule further down, where kMale followed by
    // kFemale gives kFemale. A text without a sign gives "" and leaves the placeholder to the
    // caller.
    EXPECT_EQ(guess_gender(ex("genderAunt")), gt::kFemale);
    EXPECT_EQ(guess_gender(ex("genderMaster")), gt::kMale);
    EXPECT_EQ(guess_gender(ex("genderBoss")), gt::kMale);
    EXPECT_EQ(guess_gender(ex("genderBoth")), gt::kFemale);
    EXPECT_EQ(guess_gender(ex("genderNone")), "");

    // The first run of digits decides, and it must be a plausible age: 110 passes and 111 does
    // not. Leading zeros are harmless, so "007" is 7. 4294967296 is one more than a 32-bit
    // unsigned number can hold and must give no age instead of wrapping round to 0.
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> ages = {
        {ex("age52"), 52},
        {ex("age2"), std::nullopt},
        {ex("age110"), 110},
        {ex("age111"), std::nullopt},
        {ex("ageFirstRun"), std::nullopt},
        {ex("ageRange"), 30},
        {ex("ageFullWidth"), std::nullopt},
        {"12345678901", std::nullopt},
        {"4294967296", std::nullopt},
        {"age 007", 7},
        {"", std::nullopt},
    };
    for (const auto& [text, age] : ages) EXPECT_EQ(first_digit_run(text), age) << text;
}

TEST(PersonaText, SplitTraitPhrases) {
    EXPECT_EQ(split_trait_phrases(ex("traitsThree")).size(), 3u);
    EXPECT_TRUE(split_trait_phrases(ex("traitsShort")).empty());
    EXPECT_EQ(split_trait_phrases(ex("traitsAsciiStop")), (std::vector<std::string>{ex("traitsAsciiStop")}));
    // A phrase over the limit is cut to 16 characters here, not dropped. merge_trait_list differs:
    // it drops what is too long.
    EXPECT_EQ(split_trait_phrases(cjk(20)), (std::vector<std::string>{cjk(16)}));
    // Pieces are trimmed before they are counted, cut after; duplicates stay; the last piece counts.
    EXPECT_EQ(split_trait_phrases("  abcd  ;ab;\nabcd,x" + cjk(20) + "("),
              (std::vector<std::string>{"abcd", "abcd", "x" + cjk(15)}));
    // Spaces inside a phrase do not separate it.
    EXPECT_EQ(split_trait_phrases("one two three"), (std::vector<std::string>{"one two three"}));
    EXPECT_TRUE(split_trait_phrases("").empty());
}

TEST(PersonaText, MergeTraitList) {
    TraitSet used;
    // One entry per rule: "abc" has three characters and is too short, cjk(19) is one over the
    // limit of 18, " four " is trimmed and kept, the second "four" is a duplicate, and cjk(18)
    // just fits.
    const std::vector<std::string> primary = {"abc", cjk(19), " four ", "four", cjk(18)};
    // The lists are read in the order of the arguments, so "taken" from the second list follows
    // what the first one gave. The accepted phrases are also entered in used, which is how the
    // next call knows them.
    EXPECT_EQ(merge_trait_list(primary, {"taken"}, {}, used),
              (std::vector<std::string>{"four", cjk(18), "taken"}));
    // A later list of the same card skips what an earlier one took.
    EXPECT_EQ(merge_trait_list({"four", "fresh"}, {}, {}, used), (std::vector<std::string>{"fresh"}));

    TraitSet fresh;
    // Six phrases fill a board. With the first list already giving six, the other two must stay
    // out of the set as well, or a later board of the same card would lose phrases that were not
    // shown anywhere.
    const std::vector<std::string> six = {"p1 x", "p2 x", "p3 x", "p4 x", "p5 x", "p6 x"};
    EXPECT_EQ(merge_trait_list(six, {"s1 x"}, {"d1 x"}, fresh), six);
    EXPECT_FALSE(fresh.contains("s1 x")) << "candidates after the sixth are not looked at";
    EXPECT_FALSE(fresh.contains("d1 x"));
}

// A workshop whose step fields feed the persona inputs.
Json workshop() {
    // The step with index 1 stays empty here; the evidence tests add their interviews and fields
    // to it.
    Json doc = {{"steps", Json::array({Json::object(), Json::object(), Json::object()})}};
    doc["steps"][0]["chosen"] = "topic";
    // One field is present but empty and the other is a number. The two are treated differently:
    // the empty text is kept as it is, while the number counts as no text and gives way to the
    // default barrier.
    doc["steps"][0]["fields"] = {{s(gt::kRequiredFields0[1]), ""}, {s(gt::kRequiredFields0[2]), 5}};
    // The second phrase equals the first default of board 1, so the local card must show it once
    // and go on with the next default.
    doc["steps"][2]["fields"] = {{s(gt::kRequiredFields2[1]), "fast check-in," + s(gt::kPersonaTraits1[0])}};
    return doc;
}

Json candidate() {
    // The name has its bracket without a space and splits into "Zhang" and "retired". The age is
    // found in the role. The summary ends with the first default motive, which board 0 therefore
    // takes away from the motives board.
    return {{"personName", "Zhang(retired)"},
            {"role", "retired worker 52"},
            {"summary", "likes radio," + s(gt::kPersonaTraits4[0])},
            {"outcome", "feel safe"}};
}

Json card_of(const std::vector<std::pair<std::string_view, Json>>& values) {
    Json card = Json::object();
    // The keys are inserted in the order given, and a repeated key would overwrite the earlier
    // value.
    for (const auto& [k, v] : values) card[s(k)] = v;
    return card;
}

TEST(PersonaCards, LocalCardFromCandidateStepsAndDefaults) {
    const auto& k = gt::kPersonaKeys;
    std::vector<std::string> motives = strings(gt::kPersonaTraits4);
    // Board 0 comes first and has this phrase from the summary, and a phrase appears once per
    // card. The motives board is left one short, which a later test relies on.
    motives.erase(motives.begin()); // taken by the first board
    std::vector<std::string> pains = {s(gt::kPersonaDefaultBarrier)};
    // The default barrier and five defaults make up the six phrases of the board.
    for (std::size_t i = 0; i < 5; ++i) pains.emplace_back(gt::kPersonaTraits3[i]);
    // Board 0 begins with "retired worker 5" because the role has 17 characters and a phrase is
    // cut at 16, while the position keeps the full "retired worker 52". Three phrases come from
    // the candidate and three from the defaults. Board 1 takes two from the step, one from the
    // outcome and then the defaults from index 1 on, as index 0 is already used.
    const Json expected = card_of({
        {k[0], "Zhang"},
        {k[1], gt::kToBeFilled},
        {k[2], std::to_string(52) + s(gt::kAgeSuffix)},
        {k[3], "retired worker 52"},
        {k[4], gt::kPersonaIndustry},
        {k[5], gt::kToBeFilled},
        {k[6], gt::kToBeInterviewed},
        {k[7], gt::kToBeInterviewed},
        {k[8], gt::kToBeInterviewed},
        {k[9],
         {"retired worker 5", "likes radio", gt::kPersonaTraits4[0], gt::kPersonaTraits0[0],
          gt::kPersonaTraits0[1], gt::kPersonaTraits0[2]}},
        {k[10],
         {"fast check-in", gt::kPersonaTraits1[0], "feel safe", gt::kPersonaTraits1[1],
          gt::kPersonaTraits1[2], gt::kPersonaTraits1[3]}},
        {k[11], strings(gt::kPersonaTraits2)}, // the step-01 situation is present and empty
        {k[12], pains},                        // the problem is not a text: the default barrier
        {k[13], motives},                      // the outcome went into the goals already
        {k[14], strings(gt::kPersonaTraits5)},
    });
    const Json doc = workshop();
    const Json cand = candidate();
    // Called with a blank model name, the function still gives a complete card and reports it as
    // not made by the model.
    auto result = run_async(compose_persona_cards(doc, &cand, "focus", " ", 1));
    EXPECT_FALSE(result.ai_powered);
    // The written texts are compared, which is stricter than comparing the values: 1 and 1.0 are
    // equal as Json numbers but are written differently.
    EXPECT_EQ(dump_json(result.details), dump_json(expected));
    EXPECT_EQ(local_persona_card(doc, &cand, "focus"), expected);
}

TEST(PersonaCards, InputsFallBackInOrder) {
    const auto& k = gt::kPersonaKeys;
    const std::string role0 = s(gt::kRequiredFields0[0]);
    const std::string role2 = s(gt::kRequiredFields2[2]);
    struct Case {
        Json candidate; // null: none
        Json fields0, fields2;
        std::string focus;
        Json name, gender, age, position;
    };
    // In the fourth case "2024 class " takes 11 of the 18 characters, which leaves room for 7
    // more. The later cases show that personName goes before name, and that a gender is found
    // inside a longer text, as in "x" followed by kMale. A candidate that is a list or an empty
    // object gives no name, so the focus is used.
    const std::vector<Case> cases = {
        // No candidate: the focus names the persona; neither step names a role.
        {nullptr, Json::object(), Json::object(), " Li Si ", "Li Si", gt::kToBeFilled, gt::kToBeFilled,
         gt::kPersonaDefaultRole},
        // A present empty role of step 03 wins over step 01 and gives an empty position.
        {Json::array(), {{role0, "student"}}, {{role2, ""}}, "f", "f", gt::kToBeFilled, gt::kToBeFilled, ""},
        // A present non-string role: the default.
        {Json::object(),
         {{role0, "student"}},
         {{role2, 3}},
         "f",
         "f",
         gt::kToBeFilled,
         gt::kToBeFilled,
         gt::kPersonaDefaultRole},
        // Step 01's role, cut to 18 characters; the age of the role's first digits (out of range).
        {{{"name", " N "}},
         {{role0, "2024 class " + cjk(10)}},
         Json::object(),
         "f",
         "N",
         gt::kToBeFilled,
         gt::kToBeFilled,
         "2024 class " + cjk(7)},
        // The candidate's gender and age come first; the gender of the name otherwise.
        {{{"name", ex("genderAunt")}, {"gender", "x" + s(gt::kMale)}, {"age", "35"}},
         Json::object(),
         Json::object(),
         "f",
         ex("genderAunt"),
         gt::kMale,
         "35" + s(gt::kAgeSuffix),
         gt::kPersonaDefaultRole},
        {{{"personName", ex("genderAunt")}, {"name", "other"}},
         Json::object(),
         Json::object(),
         "f",
         ex("genderAunt"),
         gt::kFemale,
         gt::kToBeFilled,
         gt::kPersonaDefaultRole},
    };
    for (const Case& c : cases) {
        // The middle step has neither fields nor interviews, and no step has a chosen topic; the
        // local card must cope with both.
        Json doc = {
            {"steps", Json::array({{{"fields", c.fields0}}, Json::object(), {{"fields", c.fields2}}})}};
        // A null Json in the table stands for no candidate and has to become a null pointer. Its
        // address would instead pass a candidate that exists and happens to be null.
        const Json card = local_persona_card(doc, c.candidate.is_null() ? nullptr : &c.candidate, c.focus);
        EXPECT_EQ(card[s(k[0])], c.name) << c.candidate;
        EXPECT_EQ(card[s(k[1])], c.gender) << c.candidate;
        EXPECT_EQ(card[s(k[2])], c.age) << c.candidate;
        EXPECT_EQ(card[s(k[3])], c.position) << c.candidate;
    }
}

// An answer that fills every key, with six fresh phrases per board.
Json full_answer() {
    Json answer = Json::object();
    // The nine texts are within their limits, and the ones that must differ do: name from
    // position, and position from industry. Tests can therefore change one member and see the
    // effect of that change alone.
    const std::vector<std::string> texts = {"Wang",     "x" + s(gt::kMale), "60",       "driver", "transport",
                                            "Shenyang", "school",           "two kids", "medium"};
    for (std::size_t i = 0; i < 9; ++i) answer[s(gt::kPersonaKeys[i])] = texts[i];
    for (std::size_t b = 0; b < 6; ++b) {
        Json board = Json::array();
        // A phrase such as "board 0 phrase 1" has 16 characters, within the 4 to 18 allowed. The
        // board number makes the phrases distinct across boards, so none is lost as a duplicate.
        for (int p = 1; p <= 6; ++p)
            board.push_back("board " + std::to_string(b) + " phrase " + std::to_string(p));
        // The keys from index 9 to 14 are the six boards; those before them are plain texts.
        answer[s(gt::kPersonaKeys[9 + b])] = board;
    }
    return answer;
}

// The card full_answer() gives.
Json full_card() {
    Json card = full_answer();
    // Gender and age are rewritten by the check: the gender is reduced to the bare word found in
    // the text, and the age gets its suffix. The other thirteen members pass through as sent.
    card[s(gt::kPersonaKeys[1])] = gt::kMale;
    card[s(gt::kPersonaKeys[2])] = "60" + s(gt::kAgeSuffix);
    return card;
}

struct ModelCard {
    PersonaCards cards;
    std::vector<test::EngineCall> calls;
};

// Runs the composition against its own engine, which gives the same reply to each chat request.
// The model name has blanks around it so that a test can see whether it is sent as given.
ModelCard ask(const Json& doc, const Json* cand, StubReply reply, std::string_view focus = "focus") {
    StubHttpServer engine;
    engine.on("POST", "/api/chat", reply);
    ModelCard out{run_async(compose_persona_cards(doc, cand, focus, " m ", engine.port())), {}};
    // The calls are copied out before the engine goes away at the end of the function, and after
    // the run, so the list is complete.
    out.calls = engine_calls(engine);
    return out;
}

// The prompt of candidate() on workshop() with this focus and evidence.
std::string expected_prompt(std::string_view focus, std::string_view evidence) {
    // The values fill the template by position. The candidate's name goes in as its two halves,
    // and the empty string after the check-in text is the situation of the first step, present and
    // empty in workshop().
    return fill_template(gt::kPersonaPrompt, {"topic", "Zhang", "retired", "retired worker 52",
                                              "likes radio," + s(gt::kPersonaTraits4[0]),
                                              "fast check-in," + s(gt::kPersonaTraits1[0]), "",
                                              gt::kPersonaDefaultBarrier, "feel safe", focus, evidence});
}

TEST(PersonaCards, ModelRequestCarriesTheInputsAndTheEvidence) {
    Json doc = workshop();
    // The four entries cover what makes a line of evidence. A name alone and a text that is no
    // entry give none. The third has no name and is numbered by its place in the list, 3, although
    // it is the first one used. The fourth has behavior and context, and behavior wins.
    doc["steps"][1]["interviews"] = Json::array({
        {{"interviewee", "only a name"}},
        "not an entry",
        {{"selectedQuote", " q3 "}, {"context", "c3"}},
        {{"interviewee", " Wu "}, {"behavior", "b4"}, {"context", "c4"}},
    });
    const Json cand = candidate();
    ModelCard r = ask(doc, &cand, json_answer(full_answer()), " focus ");
    ASSERT_EQ(r.calls.size(), 1u);
    const auto& call = r.calls[0];
    EXPECT_EQ(call.model, " m ");
    EXPECT_EQ(call.system, facilitator_prompt());
    // The option starts as a float. 0.35f widened to double is not the double 0.35, so comparing
    // with the plain literal would fail.
    EXPECT_EQ(call.options["temperature"], static_cast<double>(0.35f));
    EXPECT_EQ(call.options["num_predict"], 1400);
    const std::string evidence = fill_template(gt::kEvidenceLine, {s(gt::kPersonaWho) + "3", "q3", "c3"}) +
                                 "\n" + fill_template(gt::kEvidenceLine, {"Wu", "", "b4"});
    // The focus reaches the prompt with its blanks, whereas the local card trims it when it serves
    // as the name.
    EXPECT_EQ(call.user, expected_prompt(" focus ", evidence));

    const Json& schema = call.format;
    EXPECT_EQ(schema["required"], strings(gt::kPersonaKeys)) << "in the card's order";
    EXPECT_EQ(schema["additionalProperties"], false);
    EXPECT_EQ(schema["properties"][s(gt::kPersonaKeys[0])], (Json{{"type", "string"}}));
    // The schema asks for exactly six phrases per board, the number the check of the answer needs.
    EXPECT_EQ(schema["properties"][s(gt::kPersonaKeys[9])],
              (Json{{"type", "array"}, {"minItems", 6}, {"maxItems", 6}, {"items", {{"type", "string"}}}}));

    EXPECT_TRUE(r.cards.ai_powered);
    EXPECT_EQ(r.cards.details, full_card());
}

TEST(PersonaCards, EvidenceFallsBackToTheStepQuote) {
    const Json cand = candidate();
    const std::string quote = s(gt::kQuoteField);
    // A text in the quote field is used as it stands, even when it is empty or has blanks around
    // it. A missing field or a value of another type gives kNoEvidence.
    for (const auto& [fields1, evidence] : std::vector<std::pair<Json, std::string>>{
             {{{quote, ""}}, ""},
             {{{quote, " said "}}, " said "},
             {{{quote, 1}}, s(gt::kNoEvidence)},
             {Json::object(), s(gt::kNoEvidence)},
         }) {
        Json doc = workshop();
        doc["steps"][1]["fields"] = fields1;
        // An interview with nothing but a name yields no line, so the fallback is reached although
        // the list is not empty.
        doc["steps"][1]["interviews"] = Json::array({{{"interviewee", "name only"}}});
        ModelCard r = ask(doc, &cand, json_answer(full_answer()));
        // Stops the test when there is no call, since the next line reads the first one.
        ASSERT_EQ(r.calls.size(), 1u);
        EXPECT_EQ(r.calls[0].user, expected_prompt("focus", evidence)) << fields1;
    }
}

TEST(PersonaCards, AnswerCheckedKeyByKey) {
    const auto& k = gt::kPersonaKeys;
    const Json doc = workshop();
    const Json cand = candidate();
    const Json local = local_persona_card(doc, &cand, "focus");
    struct Case {
        std::vector<std::pair<std::size_t, Json>> answer;   // changed members of full_answer()
        std::vector<std::pair<std::size_t, Json>> expected; // changed members of full_card()
    };
    // The pairs around a limit show where it lies: 20 characters pass for the position and 21 do
    // not, 40 pass for the last texts and 41 do not. A value that is too long is replaced, not
    // cut. In the third case 7 is not a text, "?" names no gender and "2" is no plausible age, so
    // all three fall back independently.
    const std::vector<Case> cases = {
        {{{0, ex("titleBracketed")}}, {{0, ex("titleBracketedHead")}}},
        {{{0, cjk(9)}}, {{0, local[s(k[0])]}}},
        {{{0, 7}, {1, "?"}, {2, "2"}}, {{0, local[s(k[0])]}, {1, local[s(k[1])]}, {2, local[s(k[2])]}}},
        {{{1, s(gt::kMale) + s(gt::kFemale)}}, {{1, gt::kFemale}}},
        {{{3, "Wang"}}, {{3, local[s(k[3])]}}},  // the position equals the decided name
        {{{3, cjk(21)}}, {{3, local[s(k[3])]}}}, // too long
        {{{3, cjk(20)}}, {{3, cjk(20)}}},
        {{{4, "driver"}}, {{4, local[s(k[4])]}}},   // the industry equals the position
        {{{5, cjk(15)}}, {{5, gt::kToBeFilled}}},   // the region is too long
        {{{5, " transport "}}, {{5, "transport"}}}, // a region equal to the industry is fine
        {{{6, cjk(41)}, {7, " "}, {8, cjk(40)}}, {{6, local[s(k[6])]}, {7, local[s(k[7])]}, {8, cjk(40)}}},
    };
    for (const Case& c : cases) {
        // Both sides start from the complete answer and its card, and only the members named in
        // the case are replaced. The comparison thus also proves that one rejected value leaves
        // the other keys alone.
        Json answer = full_answer();
        for (const auto& [key, value] : c.answer) answer[s(k[key])] = value;
        Json expected = full_card();
        for (const auto& [key, value] : c.expected) expected[s(k[key])] = value;
        ModelCard r = ask(doc, &cand, json_answer(answer));
        // Falling back on single texts does not change the origin of the card: it still counts as
        // the model's.
        EXPECT_TRUE(r.cards.ai_powered) << answer;
        EXPECT_EQ(r.cards.details, expected) << answer;
    }
}

TEST(PersonaCards, BoardsAreCompletedFromTheLocalCardOrTheWholeAnswerIsDropped) {
    const auto& k = gt::kPersonaKeys;
    const Json doc = workshop();
    const Json cand = candidate();
    const Json local = local_persona_card(doc, &cand, "focus");

    // Board 1: five usable phrases (one too short, one too long, one already on board 0): the first
    // local phrase not yet taken completes it.
    Json answer = full_answer();
    // The number 42 is skipped as well, so of the nine entries five remain, one short of a full
    // board.
    answer[s(k[10])] = {"abc",     cjk(19), "board 0 phrase 1", " b1 one ", "b1 two", "b1 three",
                        "b1 four", 42,      "b1 five"};
    ModelCard completed = ask(doc, &cand, json_answer(answer));
    EXPECT_TRUE(completed.cards.ai_powered);
    // The first local phrase of this board is "fast check-in". No board of the answer uses it, so
    // it becomes the sixth.
    EXPECT_EQ(completed.cards.details[s(k[10])],
              (Json{"b1 one", "b1 two", "b1 three", "b1 four", "b1 five", local[s(k[10])][0]}));

    // Board 0 takes every local phrase of board 1, which then has nothing left.
    Json greedy = full_answer();
    // The boards are checked in order and share one set of used phrases. Once board 0 has these
    // six, the fallback for the empty board 1 finds each of them taken. One board that cannot
    // reach six rejects the answer as a whole, including the valid name and texts.
    greedy[s(k[9])] = local[s(k[10])];
    greedy[s(k[10])] = Json::array();
    ModelCard dropped = ask(doc, &cand, json_answer(greedy));
    EXPECT_FALSE(dropped.cards.ai_powered);
    EXPECT_EQ(dropped.cards.details, local);

    // An answer that is JSON but not an object: the local texts and boards, from the model, when
    // those boards are full (here one of the motives went to an earlier board).
    ModelCard short_local = ask(doc, &cand, json_answer(Json("card")));
    EXPECT_FALSE(short_local.cards.ai_powered);
    // Without steps and candidate no default phrase is claimed by an earlier board, so the local
    // boards are full. The details then equal the local card and yet count as the model's.
    const Json bare = {{"steps", Json::array()}};
    StubHttpServer engine;
    engine.on("POST", "/api/chat", json_answer(Json("card")));
    PersonaCards not_object = run_async(compose_persona_cards(bare, nullptr, "f", "m", engine.port()));
    EXPECT_TRUE(not_object.ai_powered);
    EXPECT_EQ(not_object.details, local_persona_card(bare, nullptr, "f"));

    // An engine error and an answer that is not JSON both end in the local card after a single
    // request; there is no second attempt.
    for (StubReply failing : {StubReply::json(R"({"error":"busy"})", 500), test::chat_answer("not json")}) {
        ModelCard failed = ask(doc, &cand, failing);
        EXPECT_EQ(failed.calls.size(), 1u);
        EXPECT_FALSE(failed.cards.ai_powered);
        EXPECT_EQ(failed.cards.details, local);
    }
}

} // namespace
} // namespace zarn
