// The step model's bookkeeping on workshop documents: labelled-field extraction, notes, field
// reads and writes, review marking, carry-over, the recent-step context and interview records.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <regex>

#include "store/new_workshop.hpp"
#include "support/sample_text.hpp"
#include "temp_dir.hpp"
#include "util/text.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/interview_records.hpp"
#include "workflow/step_context.hpp"
#include "workflow/step_model.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
namespace gt = guidance_text;
using test::s;

// Texts built from the fixed labels and separators, so that no test text is typed twice.
const std::string kColon(gt::kLabelSeparators[0]); // full-width colon
const std::string kComma(gt::kFieldSeparators[4]); // full-width comma
// U+3000 as its three UTF-8 bytes; the tests use it to show that trimming covers more than the
// ASCII blanks.
const std::string kIdeographicSpace = "\xe3\x80\x80";

// Gives count characters, starting over after 500 of them. With the default start each takes three
// bytes, so cjk(1000) has 3000 bytes. A shorter result is always the beginning of a longer one
// with the same start, which the transcript test relies on.
std::string cjk(std::size_t count, char32_t from = 0x4E00) {
    std::string out;
    for (std::size_t k = 0; k < count; ++k) append_utf8(out, from + static_cast<char32_t>(k % 500));
    return out;
}

TEST(ExtractLabeledFields, ExampleTable) {
    Json rows = parse_json(testkit::read_file(fs::path(ZARN_SOURCE_DIR) /
                                              "server/tests/data/labeled_field_examples.json"))
                    .value();
    // The fixed number of rows keeps a shortened or emptied data file from passing with nothing
    // checked; a new row needs this number changed too.
    ASSERT_EQ(rows.size(), 8u);
    for (const Json& row : rows) {
        // The pairs form a list and not a map, so their order and repeated labels are part of the
        // comparison.
        FieldPairs expected;
        for (const Json& p : row["pairs"]) expected.emplace_back(p[0], p[1]);
        std::string text = row["text"];
        EXPECT_EQ(extract_labeled_fields(text, step_required_fields(row["step"].get<int>())), expected)
            << text;
    }
}

TEST(ExtractLabeledFields, SeparatorsQuestionsAndPlaceholders) {
    const auto labels = step_required_fields(0);
    const std::string a = s(labels[0]), b = s(labels[1]), c = s(labels[2]);
    struct Case {
        std::string text;
        FieldPairs expected;
    };
    // A segment counts only if it begins with a label, and an empty expectation means that the
    // whole text yields nothing.
    const std::vector<Case> cases = {
        {"", {}},
        {"no label here, none; at all", {}},
        // Line breaks, ";" and "；" cut segments; ":" and the word for "is" separate.
        {a + kColon + "x\n" + b + ":y" + s(gt::kFieldSeparators[5]) + c + s(gt::kLabelSeparators[3]) + "z",
         {{a, "x"}, {b, "y"}, {c, "z"}}},
        // The same label twice gives two pairs, in text order.
        {a + kColon + "one" + kComma + a + kColon + "two", {{a, "one"}, {a, "two"}}},
        // Trailing exclamation marks go, spaces (U+3000 included) are trimmed.
        {kIdeographicSpace + a + kColon + " v " + s(gt::kTrailingMarks[0]) + s(gt::kTrailingMarks[0]) +
             kIdeographicSpace,
         {{a, "v"}}},
        // After a separator a placeholder gives nothing and no question test is made.
        {a + kColon + s(gt::kLabelPlaceholders[3]), {}},
        {a + kColon + s(gt::kQuestionStarts[6]), {{a, s(gt::kQuestionStarts[6])}}},
        // Without one, "is what" is no separator, a question tries the next label and an empty
        // rest ends the segment.
        {a + s(gt::kNotSeparator) + kColon + "x", {}},
        {a + " x?", {}},
        {a + s(gt::kQuestionStarts[0]), {}},
        {a + " " + s(gt::kTrailingMarks[0]), {}},
        {a + " plain", {{a, "plain"}}},
    };
    for (const Case& k : cases) EXPECT_EQ(extract_labeled_fields(k.text, labels), k.expected) << k.text;
}

TEST(ExtractLabeledFields, TriesLabelsInListOrder) {
    // The first label that begins the segment and is not a question without separator wins.
    const std::vector<std::string_view> labels = {"ab", "abc"};
    // "ab" comes first in the list and begins the segment, so it wins over the longer "abc" and
    // leaves "c:1" as the value. Longer labels that share a beginning must therefore stand earlier
    // in a list.
    EXPECT_EQ(extract_labeled_fields("abc:1", labels), (FieldPairs{{"ab", "c:1"}}));
    // "ab" leaves "c ?" and "abc" leaves "?"; both are questions without a separator, so no label
    // is taken.
    EXPECT_EQ(extract_labeled_fields("abc ?", labels), FieldPairs{});
    const std::vector<std::string_view> asking = {"ab", "ab x"};
    // "ab" leaves "x:?", a question without a separator, so the next label is tried. "ab x" is
    // followed by a colon, and after a separator even a lone "?" is a value.
    EXPECT_EQ(extract_labeled_fields("ab x:?", asking), (FieldPairs{{"ab x", "?"}}));
}

TEST(StepNotes, AppendOnlyToANotesArray) {
    Json step = Json::object();
    // A missing notes array is not created, and a step that is no object stays as it is, so a
    // caller gets no error and no note.
    append_step_note(step, "v", "r", true);
    EXPECT_EQ(step, Json::object());
    Json not_object = Json::array();
    append_step_note(not_object, "v", "r", true);
    EXPECT_EQ(not_object, Json::array());

    step["notes"] = Json::array();
    append_step_note(step, "v1", "r1", true);
    append_step_note(step, "v2", "r2", false);
    ASSERT_EQ(step["notes"].size(), 2u);
    const Json& first = step["notes"][0];
    // Exactly value, reply, aiPowered and timestamp; another key in a note would fail here.
    EXPECT_EQ(first.size(), 4u);
    EXPECT_EQ(first["value"], "v1");
    EXPECT_EQ(first["reply"], "r1");
    EXPECT_EQ(first["aiPowered"], true);
    EXPECT_EQ(step["notes"][1]["aiPowered"], false);
    // The time must be in UTC with the offset written as +00:00, and the fraction may be absent or
    // have 3, 6 or 9 digits.
    std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
    std::string t1 = first["timestamp"], t2 = step["notes"][1]["timestamp"];
    EXPECT_TRUE(std::regex_match(t1, stamp)) << t1;
    EXPECT_TRUE(std::regex_match(t2, stamp)) << t2;
    // The first 19 characters run up to the seconds, which leaves out the fraction of varying
    // width. Equal values are allowed, as both notes can fall into the same second.
    EXPECT_LE(t1.substr(0, 19), t2.substr(0, 19));
}

TEST(StepFields, ReadAndWrite) {
    Json step = {{"fields", {{"text", "a"}, {"number", 5}}}};
    EXPECT_EQ(read_step_field(step, "text"), "a");
    // A number, an absent field and a step that is no object all read as empty text, so a reader
    // cannot tell them from a field that is really empty.
    EXPECT_EQ(read_step_field(step, "number"), "");
    EXPECT_EQ(read_step_field(step, "absent"), "");
    EXPECT_EQ(read_step_field(Json("x"), "text"), "");
    // Writing does not look at the old type: the number 5 is replaced by text.
    write_step_field(step, "number", "now text");
    EXPECT_EQ(step["fields"]["number"], "now text");

    Json no_fields = {{"notes", Json::array()}};
    // The fields object must already exist. Writing neither creates it nor replaces a value of
    // another type, so the text goes nowhere.
    write_step_field(no_fields, "x", "y");
    EXPECT_EQ(no_fields, (Json{{"notes", Json::array()}}));
    Json text_fields = {{"fields", "x"}};
    write_step_field(text_fields, "x", "y");
    EXPECT_EQ(text_fields["fields"], "x");
}

TEST(StepTables, TitlesFieldsAndCardsByIndex) {
    // The tables cover the step indexes 0 to 5; any index tested beyond that gives an empty result
    // instead of failing.
    EXPECT_EQ(step_title(5), gt::kStepTitles[5]);
    EXPECT_TRUE(step_title(6).empty());
    EXPECT_EQ(step_required_fields(2).size(), 6u);
    EXPECT_TRUE(step_required_fields(6).empty());
    // The two ends of the range come from two separate calls, so step_card_indices must hand out a
    // view of storage that stays the same between them.
    std::vector<std::size_t> cards5(step_card_indices(5).begin(), step_card_indices(5).end());
    EXPECT_EQ(cards5, (std::vector<std::size_t>{7, 8, 9}));
    EXPECT_TRUE(step_card_indices(99).empty());
}

// Everything starts confirmed and nothing flagged, so each confirmation lost and each flag set in
// a test comes from the marking itself.
Json workshop_fixture() {
    Json doc = new_workshop("t", "", "");
    for (auto& step : doc["steps"]) {
        step["confirmed"] = true;
        step["needsReview"] = false;
    }
    doc["report"]["confirmed"] = true;
    return doc;
}

TEST(ReviewMarking, LaterStepsLoseConfirmationAndStepsWithContentAreFlagged) {
    Json doc = workshop_fixture();
    doc["steps"][1]["fields"]["x"] = "";                // a field, even empty
    doc["steps"][2]["notes"].push_back(Json::object()); // a note
    doc["artifacts"]["saved"][6] = Json{{"card", 1}};   // step 4's card
    doc["artifacts"]["saved"][5] = nullptr;             // step 3: a null card is no content
    doc["steps"][5]["needsReview"] = true;              // stays true without content
    doc["steps"].push_back("not a step");               // beyond index 5: untouched
    // Marking does two separate things to the steps after index 0: it takes the confirmation from
    // all five, but flags only those with a field, a note or a saved card.
    mark_later_steps_for_review(doc, 0);

    EXPECT_EQ(doc["steps"][0]["confirmed"], true);
    for (int j = 1; j <= 5; ++j) EXPECT_EQ(doc["steps"][j]["confirmed"], false) << j;
    EXPECT_EQ(doc["steps"][1]["needsReview"], true);
    EXPECT_EQ(doc["steps"][2]["needsReview"], true);
    // Step 3 lost its confirmation yet stays unflagged, because the null in its card place is not
    // content.
    EXPECT_EQ(doc["steps"][3]["needsReview"], false);
    EXPECT_EQ(doc["steps"][4]["needsReview"], true);
    // The marking sets flags but does not clear one that was there before.
    EXPECT_EQ(doc["steps"][5]["needsReview"], true);
    EXPECT_EQ(doc["steps"][6], "not a step");
    EXPECT_EQ(doc["report"]["confirmed"], false);
}

TEST(ReviewMarking, AChangeToTheLastStepOnlyUnconfirmsTheReport) {
    Json doc = workshop_fixture();
    Json before = doc;
    mark_later_steps_for_review(doc, 5);
    // No step follows index 5, so the report is the only difference; comparing the whole document
    // shows that nothing else moved.
    before["report"]["confirmed"] = false;
    EXPECT_EQ(doc, before);

    // A step whose only content is one of its cards (7, 8, 9 for the last step) is flagged.
    Json cards = workshop_fixture();
    cards["artifacts"]["saved"][9] = "card";
    mark_later_steps_for_review(cards, 4);
    EXPECT_EQ(cards["steps"][5]["needsReview"], true);
    // The changed step itself keeps its confirmation; only what comes after it is marked.
    EXPECT_EQ(cards["steps"][4]["confirmed"], true);

    // Wrong shapes only narrow what happens.
    Json odd = {{"steps", "x"}, {"report", 3}};
    // Neither the text in place of the steps nor the number in place of the report is converted,
    // and the call still returns normally.
    mark_later_steps_for_review(odd, 0);
    EXPECT_EQ(odd, (Json{{"steps", "x"}, {"report", 3}}));
    Json huge = workshop_fixture();
    // Adding one to this index would wrap to 0, and a loop starting there would take the
    // confirmation from every step. Step 0 staying confirmed shows that this does not happen.
    mark_later_steps_for_review(huge, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(huge["steps"][0]["confirmed"], true);
}

TEST(CarryOver, StepThreeTakesConfirmedStepOneFieldsWithoutOverwriting) {
    const auto from = step_required_fields(0);
    const auto to = step_required_fields(2);
    Json doc = new_workshop("t", "", "");
    // One plain value, one with spaces around it and one empty, to tell apart copying, trimming
    // and skipping.
    doc["steps"][0]["fields"] = {{s(from[0]), "user"}, {s(from[1]), " scene "}, {s(from[2]), ""}};
    Json unconfirmed = doc;
    // Step 0 is not confirmed yet, so its fields are not carried over, however well filled they
    // are.
    carry_over_step_fields(unconfirmed, 2);
    EXPECT_EQ(unconfirmed, doc);

    doc["steps"][0]["confirmed"] = true;
    // The presence of the field decides, not its content, so "user" finds its place taken and is
    // dropped.
    doc["steps"][2]["fields"][s(to[2])] = ""; // present, even empty: kept
    carry_over_step_fields(doc, 2);
    const Json& fields = doc["steps"][2]["fields"];
    EXPECT_EQ(fields[s(to[2])], "");
    EXPECT_EQ(fields[s(to[3])], " scene "); // as it stands
    EXPECT_EQ(fields[s(to[4])], "");        // the problem becomes the barrier, even empty
    // The kept field and the two carried ones, and nothing more: "user" was not put anywhere else.
    EXPECT_EQ(fields.size(), 3u);

    // Other indexes change nothing; a confirmed flag must be the boolean true.
    Json other = doc;
    // Index 3 is a real step that takes nothing over, and 7 lies past the last step.
    carry_over_step_fields(other, 3);
    carry_over_step_fields(other, 7);
    EXPECT_EQ(other, doc);
    Json text_flag = new_workshop("t", "", "");
    text_flag["steps"][0]["confirmed"] = "true";
    text_flag["steps"][0]["fields"][s(from[0])] = "user";
    Json copy = text_flag;
    carry_over_step_fields(text_flag, 2);
    EXPECT_EQ(text_flag, copy);
}

TEST(CarryOver, StepSixTakesTheTrimmedPointToValidate) {
    const std::string point = s(step_required_fields(3)[2]);
    const std::string goal = s(step_required_fields(5)[0]);
    Json doc = new_workshop("t", "", "");
    doc["steps"][3]["confirmed"] = true;
    // Here the value is trimmed on the way, U+3000 and the tab included, while step three takes
    // its values with their spaces.
    doc["steps"][3]["fields"][point] = kIdeographicSpace + " check it " + "\t";
    carry_over_step_fields(doc, 5);
    EXPECT_EQ(doc["steps"][5]["fields"][goal], "check it");

    // A second call must not replace what the user has since written.
    doc["steps"][5]["fields"][goal] = "kept";
    carry_over_step_fields(doc, 5);
    EXPECT_EQ(doc["steps"][5]["fields"][goal], "kept");

    Json blank = new_workshop("t", "", "");
    blank["steps"][3]["confirmed"] = true;
    blank["steps"][3]["fields"][point] = kIdeographicSpace + " ";
    carry_over_step_fields(blank, 5);
    // A blank point creates no field at all, unlike step three, where an empty value is carried
    // over as an empty field.
    EXPECT_EQ(blank["steps"][5]["fields"], Json::object());
}

// The notes go to step index 2, which the callers must then pass on. Values are Json so that a
// test can put in something that is no text, and a null transcript leaves the new workshop's own
// value in place.
Json doc_with_notes(const std::vector<Json>& values, const Json& transcript = nullptr) {
    Json doc = new_workshop("t", "", "");
    for (const Json& v : values) doc["steps"][2]["notes"].push_back(Json{{"value", v}, {"reply", "r"}});
    if (!transcript.is_null()) doc["steps"][2]["liveTranscript"] = transcript;
    return doc;
}

TEST(StepContext, SectionsInOrder) {
    // The heading is taken as the part of the template before its "{}", so the expected text
    // follows any change of the wording.
    const std::string messages_heading(gt::kContextMessages.substr(0, gt::kContextMessages.find("{}")));
    std::vector<Json> nine;
    for (char k = '1'; k <= '9'; ++k) nine.push_back(std::string{'m', k});
    // Only the last six messages are kept: of nine, m1 to m3 drop out and m4 is the first.
    EXPECT_EQ(build_step_context(doc_with_notes(nine), 2, ""), messages_heading + "m4\nm5\nm6\nm7\nm8\nm9");

    // System messages and blank values are skipped and do not count; values are trimmed.
    std::vector<Json> mixed = {"old",
                               " keep me ",
                               "",
                               fill_template(" {}x", {gt::kContextRegeneratePrefix}),
                               "\xf0\x9f\x94\x84 regen",
                               "\xf0\x9f\x93\xb7 photo",
                               "\xf0\x9f\x94\x8d seen",
                               5,
                               "a\nb",
                               kIdeographicSpace,
                               "n1",
                               "n2",
                               "n3"};
    // Of the thirteen values, six are usable: "old", "keep me", the one with a line break, and n1
    // to n3. If the skipped ones counted towards the limit of six, "old" would be missing. The
    // extra text is trimmed as well and comes before the messages.
    std::string context = build_step_context(doc_with_notes(mixed), 2, kIdeographicSpace + " more " + "\n");
    EXPECT_EQ(context, fill_template(gt::kContextExtra, {"more"}) + "\n" + messages_heading +
                           "old\nkeep me\na\nb\nn1\nn2\nn3");

    // The transcript's last 400 characters, never a split character.
    const std::string long_text = cjk(1000);
    std::string tail = build_step_context(doc_with_notes({}, "  " + long_text + "  "), 2, "");
    // The expected tail is what follows the first 600 of 1000 characters, so 400 are left. The
    // outer spaces have to go before the cut, or the two at the end would take the place of two
    // characters.
    EXPECT_EQ(tail, fill_template(gt::kContextTranscript, {cjk(1000).substr(cjk(600).size())}));
    // The "{}" of the template accounts for the 2 taken off, and the 400 characters put in its
    // place are added. Counting characters and not bytes matters, as each of them has three bytes.
    EXPECT_EQ(char_count(tail), char_count(gt::kContextTranscript) - 2 + 400);
}

TEST(StepContext, EmptyPartsAndMissingSteps) {
    Json doc = doc_with_notes({}, " ");
    // A part that is blank after trimming is left out together with its heading, so the result is
    // entirely empty.
    EXPECT_EQ(build_step_context(doc, 2, " \t"), "");
    // A step that does not exist only loses its messages and transcript; the extra text still goes
    // in.
    EXPECT_EQ(build_step_context(doc, 9, "x"), fill_template(gt::kContextExtra, {"x"}));
    EXPECT_EQ(build_step_context(Json("not a workshop"), 0, ""), "");
    Json odd = new_workshop("t", "", "");
    // Notes that are no array and a transcript that is no text count as absent.
    odd["steps"][1]["notes"] = "text";
    odd["steps"][1]["liveTranscript"] = 3;
    EXPECT_EQ(build_step_context(odd, 1, ""), "");
}

// Step 02 with the flat places filled and no interview list.
Json interview_fixture() {
    Json doc = new_workshop("t", "", "");
    Json& step = doc["steps"][1];
    step["interviewTranscript"] = "transcript";
    step["interviewQuotes"] = Json::array({"q1", "q2"});
    step["fields"][s(gt::kInterviewFields[0])] = "quote";
    // The spaces around the name show where it is trimmed and where it is copied unchanged.
    step["fields"][s(gt::kIntervieweeField)] = "  Ann  ";
    return doc;
}

TEST(InterviewRecords, EnsureCreatesTheFirstRecordFromTheFlatPlaces) {
    Json doc = interview_fixture();
    ASSERT_TRUE(ensure_interview_list(doc, std::nullopt));
    const Json& step = doc["steps"][1];
    ASSERT_EQ(step["interviews"].size(), 1u);
    const Json& record = step["interviews"][0];
    // The prefix "int-" and a random UUID of version 4, whose third group begins with 4.
    EXPECT_TRUE(
        std::regex_match(record["id"].get<std::string>(),
                         std::regex("int-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}")));
    EXPECT_EQ(step["activeInterviewId"], record["id"]);
    EXPECT_EQ(record["index"], 1);
    EXPECT_EQ(record["interviewee"], "Ann");
    EXPECT_EQ(record["transcript"], "transcript");
    EXPECT_EQ(record["quoteOptions"], Json::array({"q1", "q2"}));
    EXPECT_EQ(record["selectedQuote"], "quote");
    EXPECT_EQ(record["context"], "");
    EXPECT_EQ(record["behavior"], "");
    EXPECT_EQ(record["photoDataUrl"], ""); // the template's null photo is no text
    EXPECT_TRUE(record["createdAt"].get<std::string>().ends_with("+00:00"));

    // A second call must leave the document equal, which includes the id and the creation time;
    // otherwise each call would give the interview a new identity.
    Json again = doc;
    ASSERT_TRUE(ensure_interview_list(again, std::nullopt));
    EXPECT_EQ(again, doc);
}

TEST(InterviewRecords, EnsureNamesAndActiveChoice) {
    // No interviewee anywhere: the default; a name of spaces is stored unchanged on creation.
    Json blank = new_workshop("t", "", "");
    ASSERT_TRUE(ensure_interview_list(blank, std::nullopt));
    EXPECT_EQ(blank["steps"][1]["interviews"][0]["interviewee"], gt::kDefaultInterviewee);
    Json spaces = new_workshop("t", "", "");
    ASSERT_TRUE(ensure_interview_list(spaces, std::string_view("   ")));
    EXPECT_EQ(spaces["steps"][1]["interviews"][0]["interviewee"], "   ");
    // ... and changes nothing for an existing record.
    ASSERT_TRUE(ensure_interview_list(spaces, std::string_view("  ")));
    EXPECT_EQ(spaces["steps"][1]["interviews"][0]["interviewee"], "   ");
    // On an existing record a name with content replaces the old one and is trimmed, unlike the
    // name given on creation.
    ASSERT_TRUE(ensure_interview_list(spaces, std::string_view(" Bo ")));
    EXPECT_EQ(spaces["steps"][1]["interviews"][0]["interviewee"], "Bo");

    // An active id naming a deleted record makes the first record active and fills it.
    Json doc = interview_fixture();
    // The first record has an old transcript and the second has only its id, which shows which
    // record is filled and which value wins.
    doc["steps"][1]["interviews"] =
        Json::array({Json{{"id", "int-a"}, {"transcript", "old"}}, Json{{"id", "int-b"}}});
    doc["steps"][1]["activeInterviewId"] = "int-gone";
    ASSERT_TRUE(ensure_interview_list(doc, std::nullopt));
    EXPECT_EQ(doc["steps"][1]["activeInterviewId"], "int-a");
    // The flat place wins over what the record held, since the record is brought up to date from
    // the step.
    EXPECT_EQ(doc["steps"][1]["interviews"][0]["transcript"], "transcript");
    EXPECT_EQ(doc["steps"][1]["interviews"][1], (Json{{"id", "int-b"}}));

    Json no_step = {{"steps", Json::array({Json::object()})}};
    // Without a step at index 1 there is no place for the list, so the call returns false and adds
    // nothing.
    EXPECT_FALSE(ensure_interview_list(no_step, std::nullopt));
    EXPECT_EQ(no_step, (Json{{"steps", Json::array({Json::object()})}}));
}

TEST(InterviewRecords, SyncCopiesTheRecordIntoTheFlatPlaces) {
    Json doc = interview_fixture();
    doc["steps"][1]["interviews"] = Json::array(
        {Json{{"id", "int-a"}, {"transcript", "t-a"}, {"selectedQuote", 7}, {"photoDataUrl", "data:x"}}});
    Json before = doc;
    // An unknown id is no failure: the result is true although nothing was copied, so a caller
    // cannot learn from it whether the record exists.
    ASSERT_TRUE(sync_active_interview(doc, "int-none"));
    EXPECT_EQ(doc, before);

    // The copy runs the other way from ensure_interview_list, from the record to the step, and
    // makes this record the active one.
    ASSERT_TRUE(sync_active_interview(doc, "int-a"));
    const Json& step = doc["steps"][1];
    EXPECT_EQ(step["activeInterviewId"], "int-a");
    EXPECT_EQ(step["interviewTranscript"], "t-a");
    // The record has no quote options, so the old q1 and q2 are cleared instead of staying behind
    // from another interview. The missing text field below becomes empty for the same reason.
    EXPECT_EQ(step["interviewQuotes"], Json::array());
    EXPECT_EQ(step["discoveryPhoto"], "data:x");
    EXPECT_EQ(step["fields"][s(gt::kInterviewFields[0])], 7); // copied whatever its type
    EXPECT_EQ(step["fields"][s(gt::kInterviewFields[1])], "");
    // The record has no interviewee, and the name in the step stays as it was, spaces included.
    EXPECT_EQ(step["fields"][s(gt::kIntervieweeField)], "  Ann  ");

    Json bad_fields = before;
    bad_fields["steps"][1]["fields"] = "text";
    // The fields must be an object to take the copied values; text in their place makes the call
    // return false.
    EXPECT_FALSE(sync_active_interview(bad_fields, "int-a"));
}

TEST(InterviewRecords, CompleteInterviewNeedsAQuoteAndASituationOrBehaviour) {
    // Puts an entry that is no record in front, so each case also shows that such an entry is
    // skipped and the search goes on.
    auto with = [](Json record) {
        Json doc = new_workshop("t", "", "");
        doc["steps"][1]["interviews"] = Json::array({"not a record", std::move(record)});
        return doc;
    };
    EXPECT_TRUE(has_complete_interview(with({{"selectedQuote", "q"}, {"behavior", "b"}})));
    EXPECT_TRUE(has_complete_interview(with({{"selectedQuote", "q"}, {"context", "c"}})));
    // Spaces and U+3000 count as empty, so a quote with two blank descriptions is not complete.
    EXPECT_FALSE(has_complete_interview(
        with({{"selectedQuote", "q"}, {"context", " "}, {"behavior", kIdeographicSpace}})));
    // The quote must be text; a number does not count, even with a situation filled in.
    EXPECT_FALSE(has_complete_interview(with({{"selectedQuote", 1}, {"context", "c"}})));
    EXPECT_FALSE(has_complete_interview(new_workshop("t", "", "")));
}

} // namespace
} // namespace zarn
