// Part lists: scripts built from them (defaults, clamps, names, shapes), the size phrases, the
// fenced-block reader, and the LLM request with its prompts, schema and answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plexa/part_design.hpp"
#include "plexa/plexa_texts.hpp"
#include "run_program.hpp"
#include "support/engine_calls.hpp"
#include "support/plexa_rig.hpp"
#include "support/run_async.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using testing::HasSubstr;

// Takes JSON of whatever shape, not just part lists: the tests also use it for single parts,
// schema fragments and model answers.
Json parts(std::string_view json) {
    return parse_json(json).value();
}

// The lines of a script.
std::vector<std::string> lines_of(const std::string& script) {
    // The lines are copied into owned strings, so callers can keep them after the temporary script
    // they passed in is gone.
    std::vector<std::string> out;
    for (auto l : split_lines(script)) out.emplace_back(l);
    return out;
}

// A row holds one part, wrapped in a one-element list, so its script is three lines: the fixed
// first line, the shape statement and the material line. Numbers are printed with one decimal in
// statements and two in materials. The sphere row shows the rounding: 5.25 lies exactly halfway
// and comes out as 5.2, whereas apply_size_phrases rounds halves away from zero.
TEST(PlexaPartScript, StatementsTakeDefaultsClampsAndShapes) {
    const struct {
        const char* part;
        // Null skips this check, as in the colour row, where the shape does not matter.
        const char* statement;
        // Null in most rows about geometry, where the default material would just repeat what the
        // first rows check.
        const char* material;
    } cases[] = {
        // The cylinder of the examples: radius clamped to 1200, height to 3, axis lower-cased.
        {R"({"shape":"cylinder","r":2000,"h":0,"axis":"X"})",
         "part_1 = cyl(1200.0, 3.0, segs=36, axis=x, at=(0.0, 0.0, 20.0))",
         "  | mat(\"m_part_1\", color=(0.72, 0.75, 0.78), metallic=0.20, roughness=0.48)"},
        // A box: d defaults from the clamped w, bevel capped at 0.28 of the smaller side.
        {R"({"name":"Body","shape":"box","w":30,"d":20,"bevel":10,"x":-2000,"z":3000})",
         "body_1 = box(30.0, 20.0, 60.0, at=(-1500.0, 0.0, 2000.0)) | bevel(vertical, 5.6, segs=2)",
         "  | mat(\"m_body_1\", color=(0.72, 0.75, 0.78), metallic=0.20, roughness=0.48)"},
        {R"({"shape":"box","w":30,"d":20,"bevel":1})", "part_1 = box(30.0, 20.0, 60.0, at=(0.0, 0.0, 20.0))",
         nullptr},
        // w 1 is clamped to 4 first and d follows it (10); the cap 0.28 * 4 is below 2: no bevel.
        {R"({"shape":"box","w":1,"bevel":5})", "part_1 = box(4.0, 10.0, 60.0, at=(0.0, 0.0, 20.0))", nullptr},
        {R"({"shape":" Cone ","r":10,"h":20})",
         "part_1 = cone(6.5, 10.0, 20.0, segs=32, at=(0.0, 0.0, 20.0))", nullptr},
        {R"({"shape":"cone","r":10,"rTop":0.5,"h":20})",
         "part_1 = cone(1.5, 10.0, 20.0, segs=32, at=(0.0, 0.0, 20.0))", nullptr},
        {R"({"shape":"sphere","y":5.25})", "part_1 = sphere(30.0, segs=28) | move(0.0, 5.2, 20.0)", nullptr},
        // Tube radius: the smaller of max(0.45 r, 2.5) and max(tubeR, 2).
        {R"({"shape":"ring","r":40})", "part_1 = torus(40.0, 6.4, segs=32) | move(0.0, 0.0, 20.0)", nullptr},
        {R"({"shape":"torus","r":40,"tubeR":50})",
         "part_1 = torus(40.0, 18.0, segs=32) | move(0.0, 0.0, 20.0)", nullptr},
        {R"({"shape":"torus","r":40,"tubeR":0.5})",
         "part_1 = torus(40.0, 2.0, segs=32) | move(0.0, 0.0, 20.0)", nullptr},
        {R"({"shape":"cyl","axis":"y","w":10,"d":40})",
         "part_1 = cyl(6.0, 60.0, segs=36, axis=y, at=(0.0, 0.0, 20.0))", nullptr},
        {R"({"shape":"cyl","axis":"q"})", "part_1 = cyl(30.0, 60.0, segs=36, at=(0.0, 0.0, 20.0))", nullptr},
        // Unknown shapes and values of the wrong type take the box and the defaults.
        {R"({"shape":"pyramid","w":"50","x":true})", "part_1 = box(80.0, 60.0, 60.0, at=(0.0, 0.0, 20.0))",
         nullptr},
        {R"("not a part")", "part_1 = box(80.0, 60.0, 60.0, at=(0.0, 0.0, 20.0))",
         "  | mat(\"m_part_1\", color=(0.72, 0.75, 0.78), metallic=0.20, roughness=0.48)"},
        // Colours and material values clamped; missing colour elements keep their defaults.
        {R"({"color":[1.5,-1],"metallic":3,"roughness":0})", nullptr,
         "  | mat(\"m_part_1\", color=(0.98, 0.02, 0.78), metallic=1.00, roughness=0.08)"},
    };
    for (const auto& c : cases) {
        const auto script = lines_of(parts_to_plexa_script(Json::array({parts(c.part)})));
        // A fatal check, because the lines are indexed right after it and a shorter script would
        // be read out of bounds.
        ASSERT_EQ(script.size(), 3u) << c.part;
        EXPECT_EQ(script[0], plexa_text::kScriptFirstLine);
        if (c.statement) {
            EXPECT_EQ(script[1], c.statement) << c.part;
        }
        if (c.material) {
            EXPECT_EQ(script[2], c.material) << c.part;
        }
    }
}

// An identifier is the cleaned name plus the part's 1-based place in the list. The place is what
// makes "Leg L" and "leg-l" differ: both clean to leg_l and become leg_l_1 and leg_l_2. Where
// cleaning leaves nothing usable, "part" stands in for the name.
TEST(PlexaPartScript, NamesBecomeUniqueEngineSafeIdentifiers) {
    // A name made of "3", "D" and four CJK ideographs cleans to "3d", which does not start with
    // a letter.
    const std::string cjk = "3D\u5b89\u5168\u5e95\u5ea7";
    Json list = Json::array({Json{{"name", "Leg L"}}, Json{{"name", "leg-l"}}, Json{{"name", "box"}},
                             Json{{"name", cjk}}, Json{{"name", "__Arm__\u624b__2"}}, Json{{"name", ""}},
                             Json{{"name", 7}}, Json{{"name", "Sphere"}}});
    const auto script = lines_of(parts_to_plexa_script(list));
    std::vector<std::string> ids;
    for (std::size_t i = 1; i < script.size(); i += 2)
        ids.push_back(script[i].substr(0, script[i].find(" = ")));
    EXPECT_EQ(ids, (std::vector<std::string>{"leg_l_1", "leg_l_2", "part_3", "part_4", "arm_2_5", "part_6",
                                             "part_7", "part_8"}));
}

// The limit counts parts, not lines: of 30 parts 24 stay, giving 1 + 2 * 24 = 49 lines.
TEST(PlexaPartScript, ListsAreCutAt24AndEmptyListsGiveNothing) {
    Json many = Json::array();
    for (int i = 0; i < 30; ++i) many.push_back(Json{{"name", "p"}});
    const auto script = lines_of(parts_to_plexa_script(many));
    EXPECT_EQ(script.size(), 1u + 2u * 24u);
    // The script ends on a material line, so the cut falls between two parts and does not leave a
    // statement without its material.
    EXPECT_EQ(script.back().substr(0, 9), "  | mat(\"");
    EXPECT_EQ(parts_to_plexa_script(Json::array()), "");
    // A value that is not an array gives an empty string, not a script with just the first line in
    // it.
    EXPECT_EQ(parts_to_plexa_script(Json::object()), "");
    EXPECT_FALSE(parts_to_plexa_script(many).ends_with("\n"));
}

// Ties the prompt, the converter and the real engine together: a change to the prompt's example
// that the converter or the engine cannot handle fails here.
TEST(PlexaPartScript, TheRobotOfThePromptBuildsAScriptTheEngineRuns) {
    // The example list the part-list prompt shows the model, read back from the prompt itself.
    const std::string_view system = plexa_text::kPartsSystem;
    // The match begins at the newline, so adding 1 puts start on the opening bracket.
    const auto start = system.find("\n[{") + 1;
    // The match for the closing "}]" plus 2 is the position just past the bracket, and subtracting
    // start turns it into a length. The first "}]" at a line end in the whole prompt is taken, so
    // no earlier text of the prompt may end a line that way.
    const Json robot = parse_json(system.substr(start, system.find("}]\n") + 2 - start)).value();
    ASSERT_EQ(robot.size(), 9u);
    const std::string script = parts_to_plexa_script(robot);
    // The suffix 4 says the torso is the fourth part. Its bevel of 10.0 passes uncapped, since
    // 0.28 * 56 = 15.68 leaves room for it.
    EXPECT_THAT(
        script,
        HasSubstr("torso_4 = box(76.0, 56.0, 82.0, at=(0.0, 0.0, 105.0)) | bevel(vertical, 10.0, segs=2)"));
    EXPECT_THAT(script, HasSubstr("chest_btn_5 = cyl(12.0, 8.0, segs=36, axis=y, at=(0.0, -30.0, 110.0))"));
    test::PlexaRig rig;
    const auto file = rig.root() / "robot.plexa";
    testkit::write_file(file, script);
    const auto run =
        testkit::run_program({.argv = {test::real_plexa().string(), "eval", "--no-strict", "--out",
                                       (rig.root() / "r.stl").string(), file.string()}});
    EXPECT_TRUE(run.ok()) << run.out << run.err;
    // The engine reports as many parts as the list holds, so none was lost on the way from the
    // list to the model.
    EXPECT_THAT(run.out, HasSubstr("parts=9"));
}

// Phrases found in one note multiply: "double size but shorter" leaves the width at 1.6 but brings
// the height to 0.88, which is 1.6 * 0.55. Upper case makes no difference, and a blank note or one
// without a size phrase changes nothing.
TEST(PlexaSizePhrases, FactorsFollowTheNote) {
    const struct {
        const char* note;
        // h applies to the third element of size and is named apart from x and y because the
        // height phrases move it alone.
        double x, y, h; // factors applied to size [10, 10, 10]
    } cases[] = {
        {"make it twice as tall and wider", 1.4, 1.25, 2.0},
        {"DOUBLE HEIGHT please", 1.0, 1.0, 2.0},
        {"double size", 1.6, 1.6, 1.6},
        {"double size but shorter", 1.6, 1.6, 0.88},
        {"2x wide", 1.8, 1.5, 1.0},
        {"smaller", 0.6, 0.6, 0.6},
        {"  ", 1.0, 1.0, 1.0},
        {"nothing about size", 1.0, 1.0, 1.0},
    };
    for (const auto& c : cases) {
        // One list with the awkward forms together: a fourth size element, a text among the
        // coordinates, a pos of two elements and an entry that is not an object.
        Json list = parts(R"([{"size":[10,10,10,10],"pos":[1,-1,"z"],"w":10},{"pos":[5,5]},3])");
        // apply_size_phrases changes the list in place, so the comparison needs a copy from before
        // the call.
        const Json before = list;
        apply_size_phrases(list, c.note);
        // The same rounding as the function's, to one decimal with halves away from zero, so that
        // expected values such as 10 * 0.88 = 8.8 compare equal as doubles.
        const auto round1 = [](double v) { return std::round(v * 10) / 10; };
        EXPECT_DOUBLE_EQ(list[0]["size"][0].get<double>(), round1(10 * c.x)) << c.note;
        EXPECT_DOUBLE_EQ(list[0]["size"][1].get<double>(), round1(10 * c.y)) << c.note;
        EXPECT_DOUBLE_EQ(list[0]["size"][2].get<double>(), round1(10 * c.h)) << c.note;
        EXPECT_EQ(list[0]["size"][3], 10) << c.note; // only the first three change
        // Positions scale by the same factors as sizes, so parts keep their relation to one
        // another when the model grows or shrinks.
        EXPECT_DOUBLE_EQ(list[0]["pos"][0].get<double>(), round1(c.x)) << c.note;
        EXPECT_EQ(list[0]["pos"][2], "z") << c.note; // only numbers change
        EXPECT_EQ(list[0]["w"], 10) << c.note;       // the schema's keys stay
        EXPECT_EQ(list[1], before[1]) << c.note;     // fewer than three elements
        EXPECT_EQ(list[2], 3) << c.note;
        // In this table a row with x and h at 1 also has y at 1, so these are the rows where
        // nothing may change. Comparing the whole list also covers keys the checks above do not
        // look at.
        if (c.x == 1.0 && c.h == 1.0) {
            EXPECT_EQ(list, before) << c.note;
        }
    }
    // A phrase in the other script, matched as a substring.
    Json list = parts(R"([{"size":[3,3,3]}])");
    // The added "!" keeps the note from being equal to the phrase. The height doubles from 3 to 6.
    apply_size_phrases(list, std::string(plexa_text::kTallerTwice[0]) + "!");
    EXPECT_DOUBLE_EQ(list[0]["size"][2].get<double>(), 6.0);
    // Rounded to one decimal, halves away from zero.
    list = parts(R"([{"size":[1.25,-1.25,0.05]}])");
    apply_size_phrases(list, "smaller"); // 0.75, -0.75, 0.03
    EXPECT_DOUBLE_EQ(list[0]["size"][0].get<double>(), 0.8);
    EXPECT_DOUBLE_EQ(list[0]["size"][1].get<double>(), -0.8);
    // 0.05 * 0.6 = 0.03 rounds to 0.0, as no minimum size is applied at this step.
    EXPECT_DOUBLE_EQ(list[0]["size"][2].get<double>(), 0.0);
}

// The rows in order: a language word after the fence is dropped with its line; a fence without an
// end runs to the end of the text; code on the fence's own line is kept whole, its first word not
// mistaken for a language; text without a fence is returned trimmed, as fenced code is.
TEST(PlexaFencedBlock, CodeInsideTheFirstFenceOrTheWholeText) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"Here it is:\n```plexa\na = box(1, 1, 1)\nb = cyl(1, 2)\n```\nEnjoy!",
         "a = box(1, 1, 1)\nb = cyl(1, 2)"},
        {"```\n  a = box(1, 1, 1)\n\nmore", "a = box(1, 1, 1)\n\nmore"},
        {"```a = box(1, 1, 1)```", "a = box(1, 1, 1)"},
        {"  plain script  \n", "plain script"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_fenced_block(c.text), c.expected) << c.text;
}

class PlexaPartDesign : public testing::Test {
  protected:
    test::PlexaRig rig;
    // Fills in the idea, the purpose and both notes, so that a test states just what it adds or
    // blanks, and a text absent from a prompt was left out on purpose.
    PartDesignRequest request() {
        PartDesignRequest r;
        r.idea = "a lamp";
        r.purpose = "reading";
        r.design_note = "soft";
        r.iteration_note = "make it red";
        r.engine_settings = {"qwen3:8b", rig.engine().port()};
        return r;
    }
    // Runs the asynchronous call to its end. An empty optional is how design_parts_with_llm
    // reports failure.
    std::optional<Json> design(const PartDesignRequest& r) {
        return test::run_async(design_parts_with_llm(r));
    }
};

// Three requests, three prompts: previous parts win over a base text, a base text over the plain
// design prompt. System prompt, options and schema are the same for the three.
TEST_F(PlexaPartDesign, PromptsFollowWhatTheRequestCarries) {
    // Two parts, because a list with a single part counts as a failure.
    rig.engine().on("POST", "/api/chat",
                    test::json_answer(parts(R"({"parts":[{"name":"a"},{"name":"b"}]})")));
    PartDesignRequest modify = request();
    modify.previous_parts = parts(R"([{"z":1,"name":"base"}])");
    modify.base_text = "ignored when parts are given";
    PartDesignRequest based = request();
    based.base_text = "Base model: Lamp";
    based.iteration_note = "";
    PartDesignRequest plain = request();
    // The order of this loop fixes which entry of calls belongs to which request below.
    for (const auto* r : {&modify, &based, &plain}) ASSERT_TRUE(design(*r).has_value());

    const auto calls = test::engine_calls(rig.engine());
    ASSERT_EQ(calls.size(), 3u);
    // The keys were given as z, name but are sent as name, z, since the JSON object keeps its keys
    // sorted. The design note "soft" has no place in this prompt.
    EXPECT_EQ(calls[0].user,
              fill_template(plexa_text::kPartsModifyUser,
                            {R"([{"name":"base","z":1}])", "make it red", "a lamp", "reading"}) +
                  std::string(plexa_text::kPartsModifyInstruction));
    // An empty iteration note is replaced by a default text here, so the prompt does not carry a
    // blank instruction.
    EXPECT_EQ(calls[1].user, fill_template(plexa_text::kPartsBaseUser,
                                           {"Base model: Lamp", plexa_text::kPartsBaseDefaultNote, "a lamp",
                                            "reading", "soft"}) +
                                 std::string(plexa_text::kPartsBaseClosing));
    EXPECT_EQ(calls[2].user,
              fill_template(plexa_text::kPartsDesignUser, {"a lamp", "reading", "soft", "make it red"}));
    for (const auto& c : calls) {
        EXPECT_EQ(c.model, "qwen3:8b");
        EXPECT_EQ(c.system, plexa_text::kPartsSystem);
        EXPECT_FLOAT_EQ(c.options["temperature"].get<float>(), 0.25f);
        EXPECT_EQ(c.options["num_predict"], 1800);
        EXPECT_EQ(c.format, part_list_schema());
    }
    const Json& schema = calls[0].format;
    EXPECT_EQ(schema["required"], Json::array({"parts"}));
    EXPECT_EQ(schema["additionalProperties"], false);
    const Json& part = schema["properties"]["parts"]["items"];
    EXPECT_EQ(part["required"], parts(R"(["name","shape","x","y","z","color"])"));
    EXPECT_EQ(part["properties"]["shape"]["enum"], parts(R"(["box","cyl","sphere","cone","torus"])"));
    EXPECT_EQ(part["properties"]["axis"]["enum"], parts(R"(["x","y","z"])"));
    EXPECT_EQ(part["properties"]["color"], parts(R"({"type":"array","items":{"type":"number"}})"));
    EXPECT_EQ(part["properties"].size(), 16u);
}

// Failures come back as an empty optional, whatever their cause. A blank model name ends the call
// before a request is sent.
TEST_F(PlexaPartDesign, EveryFailureGivesNothing) {
    PartDesignRequest r = request();
    r.engine_settings.model = "  ";
    EXPECT_FALSE(design(r).has_value());
    EXPECT_TRUE(rig.engine().requests().empty());

    // In order: too few parts, parts that are not an array, an array where the object should be,
    // text that is not JSON, an HTTP error and a dropped connection.
    const std::vector<testkit::StubReply> answers = {
        test::json_answer(parts(R"({"parts":[{"name":"only one"}]})")),
        test::json_answer(parts(R"({"parts":{"name":"a"}})")),
        test::json_answer(parts(R"([{"name":"a"},{"name":"b"}])")),
        test::chat_answer("not json at all"),
        testkit::StubReply::json(R"({"error":"model not found"})", 404),
        testkit::StubReply::close_at_once(),
    };
    r = request();
    for (const auto& answer : answers) {
        rig.engine().on("POST", "/api/chat", answer);
        EXPECT_FALSE(design(r).has_value()) << answer.body;
    }
    // JSON inside a fence is accepted. The elements are not checked for being objects, so [1,2]
    // passes; parts_to_plexa_script turns such entries into default boxes.
    rig.engine().on("POST", "/api/chat", test::chat_answer("```json\n{\"parts\":[1,2]}\n```"));
    EXPECT_EQ(design(r), parts("[1,2]"));
}

} // namespace
} // namespace zarn
