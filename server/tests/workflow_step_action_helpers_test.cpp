// The small helpers of the step actions: quote marks, the brace span, sentences and lines, lists
// out of arrays, look-ups by id, interview and persona values, and the fallbacks of the document.
#include <gtest/gtest.h>

#include "store/new_workshop.hpp"
#include "support/sample_text.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/step_action_helpers.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {
namespace {

namespace at = action_text;
namespace gt = guidance_text;
using test::s;
using Texts = std::vector<std::string>;

// Characters outside ASCII for the counting cases: U+4E00 and U+3000 (an ideographic space).
const std::string kIdeograph = "\u4e00";
const std::string kWideSpace = "\u3000";

std::string stop() {
    return s(at::kSentenceEnds[7]); // the ideographic full stop
}

TEST(StepActionText, QuoteMarks) {
    // Two different pairs of marks around the name: trimming has to continue until a character
    // that is no mark is reached, whatever kinds are nested.
    const std::string name =
        s(at::kQuoteMarks[2]) + s(at::kQuoteMarks[4]) + "Li" + s(at::kQuoteMarks[5]) + s(at::kQuoteMarks[3]);
    struct Case {
        std::string in, out;
    };
    // Each end is trimmed for itself, and marks need not match. In the second case the leading
    // space shields the front mark while the one at the end goes. A text made of marks alone
    // becomes empty, and a mark between letters stays.
    const std::vector<Case> cases = {
        {name, "Li"},     {" \"Li\"", " \"Li"}, // a space first: nothing goes at the front
        {"'\"x'\"", "x"}, {"\"'\"", ""},        {"a\"b", "a\"b"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_quote_marks(c.in), c.out) << c.in;
}

TEST(StepActionText, BraceSpan) {
    // A reply that already parsed is returned as it is, and the raw text is not looked at.
    EXPECT_EQ(extract_json_object(Json{{"a", 1}}, "ignored"), (Json{{"a", 1}}));
    const JsonResult failed = std::unexpected(std::string("no"));
    // After a failed parse the object is cut out of the chatter around it. The nested case that
    // follows shows that the cut runs to the last closing brace, not the first.
    EXPECT_EQ(extract_json_object(failed, "Sure! {\"quote\":\"q\"} Hope it helps"), (Json{{"quote", "q"}}));
    EXPECT_EQ(extract_json_object(failed, "```json\n{\"a\":{\"b\":2}}\n```"), (Json{{"a", {{"b", 2}}}}));
    // Two objects in one reply give nothing: the span from the first opening to the last closing
    // brace includes the " and " between them and does not parse. In the third text the closing
    // brace comes first, so there is no span.
    for (std::string_view reply : {"{\"a\":1} and {\"b\":2}", "no braces", "} before {", "{ broken }", ""})
        EXPECT_FALSE(extract_json_object(failed, reply)) << reply;
}

TEST(StepActionText, Sentences) {
    const std::string two_chars = kIdeograph + kIdeograph + stop();
    // Two characters and a stop: no sentence, so the whole trimmed text.
    EXPECT_EQ(split_sentences(two_chars), Texts{two_chars});
    // Blank input still yields one element, an empty text, so callers of `split_sentences` can
    // count on a first element.
    EXPECT_EQ(split_sentences("  "), Texts{""});
    EXPECT_EQ(split_sentences(""), Texts{""});
    // Six pieces are long enough, but the list stops after four. Semicolon, both ASCII marks and
    // the line break all cut.
    EXPECT_EQ(split_sentences("one long;two long!three long?four long\nfive long. six long"),
              (Texts{"one long", "two long", "three long", "four long"}));

    // Pieces of two and of eight characters: only the second one counts (characters, not bytes).
    const std::string eight = kIdeograph + kIdeograph + kIdeograph + kIdeograph + "abcd";
    const std::string text =
        kWideSpace + "ab" + s(at::kSentenceEnds[4]) + eight + kWideSpace + stop() + "tail";
    // `next_sentence` moves `pos` forward itself. The first call passes over the two-character
    // piece and returns the next one without its trailing wide space; at the end of the text
    // further calls keep returning nothing.
    std::size_t pos = 0;
    EXPECT_EQ(next_sentence(text, pos), eight);
    EXPECT_EQ(next_sentence(text, pos), std::nullopt); // "tail" has four characters
    EXPECT_EQ(next_sentence(text, pos), std::nullopt);
    // Marks the exact limit: five characters are too few although they take 15 bytes in UTF-8, and
    // one more letter makes six, which is enough.
    const std::string five = kIdeograph + kIdeograph + kIdeograph + kIdeograph + kIdeograph;
    EXPECT_EQ(split_sentences(five + "!" + five + "x"), (Texts{five + "x"}));

    // The long sentences do not cut at semicolons and have no limit.
    EXPECT_EQ(long_sentences("first part; same sentence. second one!third one?fourth one\nfifth one"),
              (Texts{"first part; same sentence. second one", "third one", "fourth one", "fifth one"}));
    // Unlike `split_sentences`, this one does not fall back to the whole text when no piece is
    // long enough; the list is simply empty.
    EXPECT_EQ(long_sentences("short!" + stop()), Texts{});
}

TEST(StepActionText, LinesAndOptionalTexts) {
    // The wide space and the carriage return count as blank too, so a line holding only these two
    // is dropped like an empty one.
    EXPECT_EQ(nonempty_lines(" a \n\n" + kWideSpace + "\r\nb\n"), (Texts{"a", "b"}));
    EXPECT_EQ(nonempty_lines(""), Texts{});
    const std::string spaced = "  x  ";
    // A null pointer means the value was absent and stays distinct from an empty text.
    // `trimmed_owned` and `owned_text` differ only in trimming.
    EXPECT_EQ(trimmed_owned(&spaced), "x");
    EXPECT_EQ(owned_text(&spaced), spaced);
    EXPECT_EQ(trimmed_owned(nullptr), std::nullopt);
    EXPECT_EQ(owned_text(nullptr), std::nullopt);
}

TEST(StepActionJson, ValuesAndLists) {
    // A parsed reply keeps its JSON type, while a failed one turns into a JSON string holding the
    // raw text.
    EXPECT_EQ(json_or_text(Json::array({1}), "x"), Json::array({1}));
    EXPECT_EQ(json_or_text(std::unexpected(std::string("e")), "plain"), Json("plain"));

    const Json list =
        Json::parse(R"([{"id":1,"name":"a"},{"id":"x","name":"b"},"text",{"name":7},{"id":"x","v":2}])");
    // Two elements carry the id "x" and the first wins. Addresses are compared, so the result must
    // point into the list itself and is valid only as long as the list is.
    EXPECT_EQ(find_by_id(&list, "x"), &list[1]);
    EXPECT_EQ(find_by_id(&list, "1"), nullptr); // a numeric id is no id
    EXPECT_EQ(find_by_id(static_cast<const Json*>(nullptr), "x"), nullptr);
    // Elements that are not objects, or whose name is missing or not a text, are skipped without
    // leaving a gap.
    EXPECT_EQ(element_names(&list), (Texts{"a", "b"}));
    EXPECT_EQ(element_names(nullptr), std::nullopt);

    Json removing = list;
    // Removal differs from the look-up: both elements with the id "x" go, and the rest keep their
    // order.
    remove_by_id(removing, "x");
    EXPECT_EQ(removing, Json::parse(R"([{"id":1,"name":"a"},"text",{"name":7}])"));
    remove_by_id(removing, "missing");
    EXPECT_EQ(removing.size(), 3u);
    // Anything but an array is left alone, even an object that has the very id asked for.
    Json not_a_list = Json{{"id", "x"}};
    remove_by_id(not_a_list, "x");
    EXPECT_EQ(not_a_list, (Json{{"id", "x"}}));

    const Json texts = Json::parse(R"([" a ", 3, "", "  ", "b", "c", "d"])");
    // Three ways to read the same array. The first keeps all seven positions and puts an empty
    // text where the number was; the second drops the number but trims nothing; the third skips
    // blanks as well and stops at three.
    EXPECT_EQ(trimmed_text_list(&texts), (Texts{"a", "", "", "", "b", "c", "d"}));
    EXPECT_EQ(text_elements(&texts), (Texts{" a ", "", "  ", "b", "c", "d"}));
    EXPECT_EQ(first_three_texts(&texts), (Texts{"a", "b", "c"}));
    for (auto fn : {trimmed_text_list, text_elements, first_three_texts})
        EXPECT_EQ(fn(nullptr), std::nullopt);

    const Json frames =
        Json::parse(R"([{"title":" T ","desc":"D","imagePrompt":"p"},{"title":2},7,{"imagePrompt":" "}])");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // There is one pair for each frame, even for the bare 7, so positions still match the source
    // array. Texts are not trimmed here, whereas the cards below are trimmed and cut to the given
    // number.
    EXPECT_EQ(title_desc_pairs(&frames), (Pairs{{" T ", "D"}, {"", ""}, {"", ""}, {"", ""}}));
    EXPECT_EQ(title_desc_pairs(nullptr), Pairs{});
    EXPECT_EQ(title_desc_cards(frames, 2),
              Json::parse(R"([{"title":"T","desc":"D"},{"title":"","desc":""}])"));
    EXPECT_TRUE(any_missing_image_prompt(frames));
    EXPECT_FALSE(any_missing_image_prompt(Json::parse(R"([{"imagePrompt":"p"}])")));
    // An element that is no object counts as missing its prompt, as do an absent and a blank one.
    EXPECT_TRUE(any_missing_image_prompt(Json::parse(R"([{"imagePrompt":"p"}, 1])")));
}

TEST(StepActionJson, AllFieldsFilled) {
    Json doc = new_workshop("t", "", "");
    const auto names = step_required_fields(4);
    // With no names to check the answer is true, whatever the step contains.
    EXPECT_TRUE(all_fields_filled({}, 4, doc));
    EXPECT_FALSE(all_fields_filled(names, 4, doc));
    doc["steps"][4]["fields"][s(names[0])] = "a";
    // A value made only of spaces, the wide one included, counts as not filled.
    doc["steps"][4]["fields"][s(names[1])] = " " + kWideSpace;
    EXPECT_FALSE(all_fields_filled(names, 4, doc));
    doc["steps"][4]["fields"][s(names[1])] = "b";
    EXPECT_TRUE(all_fields_filled(names, 4, doc));
    // The workshop has no step 9; the look-up must answer false for it and not fail.
    EXPECT_FALSE(all_fields_filled(names, 9, doc));
}

TEST(StepActionJson, InterviewRecords) {
    // `single_blank` is true only for a list of exactly one record with nothing in it, so two
    // empty records give false. A record is `complete` when it has a quote and also a context or a
    // behavior, none of them blank. Both are unset when there is no list at all.
    struct Case {
        const char* interviews;
        std::optional<bool> single_blank;
        std::optional<std::size_t> complete;
    };
    const std::vector<Case> cases = {
        {"null", std::nullopt, std::nullopt},
        {"[]", false, 0},
        {R"([{"transcript":" ","selectedQuote":"","context":null}])", true, 0},
        {"[7]", true, 0},
        {R"([{"transcript":"t"}])", false, 0},
        {R"([{},{}])", false, 0},
        {R"([{"selectedQuote":"q","behavior":" "},{"selectedQuote":"q","context":"c"},{"selectedQuote":"q","behavior":"b"}])",
         false, 2},
        {R"([{"selectedQuote":" ","context":"c","behavior":"b"}])", false, 0},
    };
    for (const auto& c : cases) {
        const Json list = Json::parse(c.interviews);
        // Turns the "null" case into a null pointer, the form in which an absent list reaches the
        // helpers.
        const Json* p = list.is_null() ? nullptr : &list;
        EXPECT_EQ(single_blank_interview(p), c.single_blank) << c.interviews;
        EXPECT_EQ(count_complete_interviews(p), c.complete) << c.interviews;
    }
}

TEST(StepActionJson, PersonaValues) {
    const Json with_keys = Json::parse(R"({"personName":null,"name":"N","gender":"g","age":3,"role":"r"})");
    // "personName" is present, so its null is returned and "name" is not consulted: the key
    // decides, not the value. The pointer itself is not null here.
    EXPECT_EQ(*persona_name_value(&with_keys), Json());
    EXPECT_EQ(*persona_gender_value(&with_keys), "g");
    EXPECT_EQ(*persona_age_value(&with_keys), 3);
    EXPECT_EQ(*persona_role_value(&with_keys), "r");

    Json details = Json::parse(R"({"name":"N","role":"r","details":{}})");
    // The constants are full JSON pointers that start with "/details/". Cutting off that part
    // leaves the bare key, which is needed to fill the object by index.
    const auto detail = [](std::string_view pointer) {
        return s(pointer.substr(std::string_view("/details/").size()));
    };
    details["details"][detail(at::kPersonaGenderDetail)] = "dg";
    details["details"][detail(at::kPersonaAgeDetail)] = "da";
    details["details"][detail(at::kPersonaRoleDetail)] = "dr";
    EXPECT_EQ(*persona_name_value(&details), "N");
    EXPECT_EQ(*persona_gender_value(&details), "dg");
    EXPECT_EQ(*persona_age_value(&details), "da");
    EXPECT_EQ(*persona_role_value(&details), "dr"); // the detail wins over "role"

    const Json bare = Json::object();
    const Json text = Json("x");
    // An object without the keys, a value that is no object and a null pointer all have to give a
    // null pointer, so callers need just one check.
    for (const Json* v : {&bare, &text, static_cast<const Json*>(nullptr)}) {
        EXPECT_EQ(persona_name_value(v), nullptr);
        EXPECT_EQ(persona_gender_value(v), nullptr);
        EXPECT_EQ(persona_age_value(v), nullptr);
        EXPECT_EQ(persona_role_value(v), nullptr);
    }
}

TEST(StepActionJson, FallbacksFromTheDocument) {
    Json doc = new_workshop("t", "", "");
    const std::string interviewee = s(gt::kIntervieweeField);
    // With the field absent the two helpers part ways: one supplies the default name, the other an
    // empty text.
    EXPECT_EQ(or_interviewee_or_default(std::nullopt, doc), at::kIntervieweeFallback);
    EXPECT_EQ(or_interviewee_field(std::nullopt, doc), "");
    // An empty name that is stored counts as present, so the default is not used. The stored name
    // is also passed on untrimmed, as the next case shows.
    doc["steps"][1]["fields"][interviewee] = "";
    EXPECT_EQ(or_interviewee_or_default(std::nullopt, doc), "");
    doc["steps"][1]["fields"][interviewee] = " Wang ";
    EXPECT_EQ(or_interviewee_or_default(std::nullopt, doc), " Wang ");
    EXPECT_EQ(or_interviewee_field(std::nullopt, doc), " Wang ");
    EXPECT_EQ(or_interviewee_field("given", doc), "given");

    EXPECT_EQ(or_current_interviewee(std::nullopt), at::kCurrentInterviewee);
    EXPECT_EQ(or_current_interviewee(""), "");

    EXPECT_EQ(or_interview_transcript(std::nullopt, doc), "");
    doc["steps"][1]["interviewTranscript"] = "  said  ";
    // The transcript is trimmed on its way out of the document, unlike the interviewee's name.
    EXPECT_EQ(or_interview_transcript(std::nullopt, doc), "said");

    EXPECT_EQ(or_active_interview_id(std::nullopt, doc), "");
    doc["steps"][1]["activeInterviewId"] = "int-1";
    doc["steps"][2]["activePersonaId"] = "p-1";
    EXPECT_EQ(or_active_interview_id(std::nullopt, doc), "int-1");
    EXPECT_EQ(or_active_persona_id(std::nullopt, doc), "p-1");
    EXPECT_EQ(or_active_persona_id("mine", doc), "mine");
    // Steps 1 and 2 are now gone, and the ids with them. The helpers must return an empty text and
    // not reach past the end of the array.
    doc["steps"] = Json::array({doc["steps"][0]}); // one step only
    EXPECT_EQ(or_active_interview_id(std::nullopt, doc), "");
    EXPECT_EQ(or_active_persona_id(std::nullopt, doc), "");

    using Title = std::pair<std::string, std::string>;
    EXPECT_EQ(or_short_title(Title{"a", "b"}, "x (y)"), (Title{"a", "b"}));
    // Without a given title the name is split at the bracket: the part before it and the part
    // inside, both trimmed.
    EXPECT_EQ(or_short_title(std::nullopt, " Mei (nurse) "), (Title{"Mei", "nurse"}));

    Json styled = new_workshop("t", "", "");
    EXPECT_EQ(or_document_text(std::nullopt, styled, DocumentText::ppt_style), std::nullopt);
    styled["steps"][4]["pptStyle"] = "editorial-warm";
    // A number where a text belongs is treated as absent, so the look-up of the prototype style
    // below finds nothing.
    styled["steps"][4]["prototypeStyle"] = 5;
    EXPECT_EQ(document_text_pointer(DocumentText::ppt_style), "/steps/4/pptStyle");
    EXPECT_EQ(or_document_text(std::nullopt, styled, DocumentText::ppt_style), "editorial-warm");
    EXPECT_EQ(or_document_text(std::nullopt, styled, DocumentText::prototype_style), std::nullopt);
    EXPECT_EQ(or_document_text("given", styled, DocumentText::ppt_style), "given");
    // The persona title has no key of its own: it is read from the first required field of step 2.
    styled["steps"][2]["fields"][s(step_required_fields(2)[0])] = "title";
    EXPECT_EQ(or_document_text(std::nullopt, styled, DocumentText::persona_title), "title");
}

} // namespace
} // namespace zarn
