// The 3D generation core: which script runs, the repair request and the fallback template with
// their flags, the dataset base text, and what a result holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plexa/generation.hpp"
#include "plexa/part_design.hpp"
#include "plexa/plexa_texts.hpp"
#include "plexa/templates.hpp"
#include "support/engine_calls.hpp"
#include "support/plexa_rig.hpp"
#include "support/run_async.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testkit::StubReply;

// A part list whose script the fake engine refuses (its names carry the marker "boom").
const char* const kFailingParts = R"({"parts":[{"name":"boom","shape":"box"},{"name":"lid","shape":"cyl"}]})";
// The text has no "boom" in it, so the fixture's fake accepts it whether it arrives as a repair
// answer or as a custom script.
const char* const kGoodScript = "units(\"mm\")\nfixed = box(20, 20, 20)";

// The fake engine fails a script that contains "boom", so a test steers the outcome through the
// text it supplies: the part names, the repair answer or the custom script. The rig is a member,
// so each test starts with fresh folders, stubs and logs.
class PlexaGeneration : public testing::Test {
  protected:
    test::PlexaRig rig;
    void SetUp() override { rig.install_fake({{"FAKE_PLEXA_FAIL_MARK", "boom"}}); }

    // An empty model name means that no language model is available, and generation then goes
    // straight to a template. The idea "a desk lamp" also matters, because its words choose the
    // fallback template.
    PlexaModelRequest request(const std::string& model = "qwen3:8b") {
        PlexaModelRequest r;
        r.base_dir = rig.root();
        r.out_dir = rig.root() / "ws" / "3d";
        r.idea = "a desk lamp";
        r.purpose = "reading";
        r.engine_settings = {model, rig.engine().port()};
        return r;
    }
    std::expected<Json, std::string> generate(const PlexaModelRequest& r) {
        return test::run_async(generate_plexa_model(r));
    }
    std::vector<test::EngineCall> calls() { return test::engine_calls(rig.engine()); }
};

TEST_F(PlexaGeneration, FlagsOfEveryPathThatProducesAModel) {
    // Templates are picked by position throughout these tests, so reordering the list breaks them.
    // Index 1 must stay the desk lamp, the one the default idea leads to.
    const std::string lamp(plexa_templates()[1].script);
    const struct {
        const char* name;
        std::vector<StubReply> answers; // the part list, then the repair
        // "repaired" records that a repair was attempted, not that it worked: it stays true when
        // the request fails and the fallback runs. has_parts likewise stays true beside a fallback
        // script, since the part list had been received before its script failed.
        bool repaired, fallback, has_parts;
        // An empty string means that the script is not compared for this case.
        std::string script;
    } cases[] = {
        {"part list runs first time",
         {test::json_answer(parse_json(R"({"parts":[{"name":"base"},{"name":"lid"}]})").value())},
         false,
         false,
         true,
         ""},
        {"repaired",
         {test::json_answer(parse_json(kFailingParts).value()),
          test::chat_answer(std::string("Fixed:\n```plexa\n") + kGoodScript + "\n```")},
         true,
         false,
         true,
         kGoodScript},
        {"repair fails too",
         {test::json_answer(parse_json(kFailingParts).value()),
          test::chat_answer("```\nboom = box(1, 1, 1)\n```")},
         true,
         true,
         true,
         lamp},
        {"repair request fails",
         {test::json_answer(parse_json(kFailingParts).value()), StubReply::close_at_once()},
         true,
         true,
         true,
         lamp},
        {"repair answer empty",
         {test::json_answer(parse_json(kFailingParts).value()), test::chat_answer("``````")},
         true,
         true,
         true,
         lamp},
        {"no part list", {test::chat_answer("no json")}, false, true, false, lamp},
    };
    for (const auto& c : cases) {
        rig.engine().clear_log();
        // The replies are served in order, so the first answers the part list request and the
        // second the repair. Cases with one reply expect no second request.
        rig.engine().on("POST", "/api/chat", c.answers);
        auto r = generate(request());
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
        const Json& m = *r;
        EXPECT_EQ(m["repaired"], c.repaired) << c.name;
        EXPECT_EQ(m["fallback"], c.fallback) << c.name;
        EXPECT_EQ(m["parts"].is_array(), c.has_parts) << c.name;
        if (!c.script.empty()) {
            EXPECT_EQ(m["script"], c.script) << c.name;
        }
        // Without a chosen template, the id is filled in only when the fallback ran.
        EXPECT_EQ(m["templateId"], c.fallback ? "ergonomic-desk-lamp" : "") << c.name;
        EXPECT_EQ(m["tevo3dRef"], Json()) << c.name;
    }
}

TEST_F(PlexaGeneration, RepairRequestCarriesTheScriptAndTheEnginesError) {
    rig.engine().on("POST", "/api/chat",
                    {test::json_answer(parse_json(kFailingParts).value()), test::chat_answer(kGoodScript)});
    auto r = generate(request());
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto sent = calls();
    ASSERT_EQ(sent.size(), 2u);
    // The script that failed is rebuilt from the same part list with the production converter, so
    // the expected prompt follows any change in how parts become a script.
    const std::string failed = parts_to_plexa_script(parse_json(kFailingParts).value()["parts"]);
    EXPECT_EQ(sent[1].user, fill_template(plexa_text::kRepairUser,
                                          {failed, fill_template(plexa_text::kScriptFailed,
                                                                 {"1", "ERR: line 2: fake failure"})}));
    EXPECT_EQ(sent[1].system, plexa_text::kRepairSystem);
    // The value is read back as a float because 0.15f widened to a double is not equal to the
    // double 0.15.
    EXPECT_FLOAT_EQ(sent[1].options["temperature"].get<float>(), 0.15f);
    EXPECT_EQ(sent[1].options["num_predict"], 900);
    // The repair answer is script text and not JSON, so no output format is imposed on the model.
    EXPECT_TRUE(sent[1].format.is_null());
    // The result keeps the part list the model first gave, even though the script that ran is the
    // repaired one. The two therefore need not describe the same model.
    EXPECT_EQ((*r)["parts"], parse_json(kFailingParts).value()["parts"]);
    EXPECT_EQ((*r)["script"], kGoodScript);
}

TEST_F(PlexaGeneration, ScriptsThatAreNotLlmDerivedAreNeitherRepairedNorReplaced) {
    // The group's own script, fenced: run without the fence; when it fails, its error stands.
    PlexaModelRequest own = request();
    own.custom_script = std::string("```plexa\n") + kGoodScript + "\n```";
    auto ok = generate(own);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ((*ok)["script"], kGoodScript);
    EXPECT_EQ((*ok)["parts"], Json());
    EXPECT_EQ((*ok)["fallback"], false);
    EXPECT_EQ((*ok)["templateId"], "");
    // This script trips the fake's marker. The engine's error must come back as it is, with no
    // repair request and no template put in its place.
    own.custom_script = "boom = box(1, 1, 1)";
    auto failed = generate(own);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), fill_template(plexa_text::kScriptFailed, {"1", "ERR: line 2: fake failure"}));
    // The chosen template without a note: its own script, its id.
    PlexaModelRequest chosen = request();
    // With no iteration note there is nothing to ask the model, so the template's script runs as
    // it stands. The empty call list below confirms that for the custom scripts as well.
    chosen.template_id = "smart-mug";
    auto mug = generate(chosen);
    ASSERT_TRUE(mug.has_value()) << mug.error();
    EXPECT_EQ((*mug)["script"], plexa_templates()[4].script);
    EXPECT_EQ((*mug)["templateId"], "smart-mug");
    EXPECT_EQ((*mug)["fallback"], false);
    EXPECT_TRUE(calls().empty());
    // A failing fallback template is reported as it failed.
    rig.install_fake({{"FAKE_PLEXA_FAIL_MARK", "units"}});
    PlexaModelRequest none = request("");
    auto fallback_failed = generate(none);
    ASSERT_FALSE(fallback_failed.has_value());
    EXPECT_THAT(fallback_failed.error(), HasSubstr(plexa_text::kSyntaxErrorMark));
}

TEST_F(PlexaGeneration, WithoutAModelTheKeywordTemplateRunsUnasked) {
    PlexaModelRequest r = request("");
    r.template_id = "no-such-template"; // ignored: the keywords choose
    r.idea = "a cabinet for books";
    auto m = generate(r);
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ((*m)["templateId"], "community-micro-library");
    EXPECT_EQ((*m)["script"], plexa_templates()[10].script);
    // The flag is true although nothing failed: it marks a template picked by keywords. A template
    // the request named and got reports false.
    EXPECT_EQ((*m)["fallback"], true);
    EXPECT_EQ((*m)["repaired"], false);
    // The raw request list is checked here, not just the chat calls, so any contact with the
    // engine would show up.
    EXPECT_TRUE(rig.engine().requests().empty());
}

TEST_F(PlexaGeneration, TheBaseOfThePartList) {
    // A single reply is registered instead of a list, and it answers all three generations in this
    // test.
    rig.engine().on("POST", "/api/chat",
                    test::json_answer(parse_json(R"({"parts":[{"size":[10,10,10]},{}]})").value()));
    // A chosen template with a note: its name and description as the base; no size phrases.
    PlexaModelRequest chosen = request();
    chosen.template_id = "smart-mug";
    chosen.iteration_note = "make it taller";
    auto m = generate(chosen);
    ASSERT_TRUE(m.has_value()) << m.error();
    const auto& mug = plexa_templates()[4];
    EXPECT_THAT(calls().back().user,
                HasSubstr(fill_template(plexa_text::kBaseTemplate, {mug.name, mug.description})));
    // The note says "taller", yet the size stays 10, 10, 10: with a chosen template the note
    // reaches the model but is not applied to the numbers afterwards.
    EXPECT_EQ((*m)["parts"][0]["size"], Json::array({10, 10, 10}));
    EXPECT_EQ((*m)["templateId"], "smart-mug");
    // Previous parts with a note: the modification prompt, and the size phrases applied.
    PlexaModelRequest previous = request();
    previous.previous_parts = parse_json(R"([{"name":"old"}])").value();
    previous.iteration_note = "make it taller";
    m = generate(previous);
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_THAT(calls().back().user,
                testing::StartsWith("CURRENT 3D MODEL PARTS (JSON):\n[{\"name\":\"old\"}]"));
    // With previous parts the same note does change the answer's numbers: "taller" turns the third
    // size from 10 into 15 and leaves the other two alone.
    EXPECT_EQ((*m)["parts"][0]["size"], Json::array({10.0, 10.0, 15.0}));
    // The idea alone.
    m = generate(request());
    ASSERT_TRUE(m.has_value()) << m.error();
    // The last two slots of the prompt stay empty when there is neither a base nor a note.
    EXPECT_EQ(calls().back().user,
              fill_template(plexa_text::kPartsDesignUser, {"a desk lamp", "reading", "", ""}));
}

TEST_F(PlexaGeneration, DatasetObjectAsTheBase) {
    rig.engine().on("POST", "/api/chat",
                    test::json_answer(parse_json(R"({"parts":[{"size":[10,10,10]},{}]})").value()));
    // The component names come from the program's "def" lines, indented or not, up to the colon: "
    // def base(): pass" gives "base()" and "def arm:" gives "arm". The import line is passed over.
    rig.dataset().on("GET", "/api/object/lamp-7",
                     StubReply::json(R"({"name":"Desk Lamp","family":"lamp","parts":5,"dataset_url":"",)"
                                     R"("program":"import x\n  def base(): pass\ndef arm:\n"})"));
    PlexaModelRequest r = request();
    r.tevo3d_ref_id = "lamp-7";
    r.iteration_note = "double size";
    auto m = generate(r);
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ((*m)["tevo3dRef"], parse_json(R"({"id":"lamp-7","name":"Desk Lamp","family":"lamp",)"
                                            R"("dataset":"tevo3d","datasetUrl":""})")
                                     .value());
    EXPECT_THAT(calls().back().user, HasSubstr("Desk Lamp (category: lamp, total sub-parts: 5). Recognizable "
                                               "structural components: base(); arm"));
    // A dataset base also lets the size phrase act on the answer. "double size" takes all three
    // sizes from 10 to 16 here.
    EXPECT_EQ((*m)["parts"][0]["size"], Json::array({16.0, 16.0, 16.0}));
    // A record that cannot be fetched: the id alone, no reference, a model all the same.
    r.tevo3d_ref_id = "gone";
    // Only lamp-7 has a stubbed record, so this lookup fails. The failure must not stop the
    // generation; it just leaves the prompt with less to say.
    m = generate(r);
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ((*m)["tevo3dRef"], Json());
    EXPECT_THAT(calls().back().user, HasSubstr(fill_template(plexa_text::kBaseModelId, {"gone"})));
}

TEST_F(PlexaGeneration, ResultFilesAndFailuresBeforeAnyRun) {
    // The drawing is the one output that may be missing. The run still succeeds and the blueprint
    // name is left empty, so that nobody looks for a file that does not exist.
    rig.install_fake({{"FAKE_PLEXA_NO_DRAWING", "1"}});
    PlexaModelRequest r = request("");
    auto m = generate(r);
    ASSERT_TRUE(m.has_value()) << m.error();
    const std::string glb = (*m)["glbFile"];
    EXPECT_THAT(glb, testing::MatchesRegex("proto_[0-9a-f]{12}\\.glb"));
    // "proto_" is 6 characters long and the 12 hex digits after it are the id that the files of
    // one generation share.
    const std::string id = glb.substr(6, 12);
    EXPECT_EQ((*m)["stlFile"], "proto_" + id + ".stl");
    EXPECT_EQ((*m)["blueprintFile"], ""); // the engine drew no SVG this time
    EXPECT_TRUE(fs::exists(r.out_dir / glb));
    EXPECT_TRUE(fs::exists(r.out_dir / ("proto_" + id + ".stl")));
    EXPECT_FALSE(fs::exists(r.out_dir / ("proto_" + id + ".png"))); // lives on only inline
    const std::string url = (*m)["previewDataUrl"];
    ASSERT_THAT(url, testing::StartsWith("data:image/png;base64,"));
    // The prefix "data:image/png;base64," is 22 characters long. In the expected bytes the hex
    // escape ends at 89, because P is not a hex digit.
    EXPECT_EQ(decode_base64_strict(url.substr(22)).value().substr(0, 4), "\x89PNG");
    EXPECT_TRUE((*m)["elapsedMs"].is_number_unsigned());
    EXPECT_EQ((*m)["ok"], true);

    rig.install_fake();
    m = generate(r);
    ASSERT_TRUE(m.has_value());
    // A second generation with the same request gets its own id, so the expected name is taken
    // from the new result and not from the id above.
    EXPECT_EQ((*m)["blueprintFile"], "proto_" + std::string((*m)["glbFile"]).substr(6, 12) + ".svg");

    rig.no_engine();
    EXPECT_EQ(generate(r).error(), plexa_text::kEngineMissing);
    rig.install_fake();
    // A regular file stands where a parent folder is needed, so creating the output folder fails
    // whatever rights the test runs with.
    testkit::write_file(rig.root() / "blocked", "a file where the folder should go");
    r.out_dir = rig.root() / "blocked" / "3d";
    auto no_folder = generate(r);
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_THAT(no_folder.error(), testing::StartsWith(fill_template(plexa_text::kOutputDirFailed, {""})));
}

TEST(PlexaDatasetBase, TextFromTheRecord) {
    std::string program;
    for (int i = 1; i <= 25; ++i) program += "def part" + std::to_string(i) + "(x): y\n";
    // Missing or unusable fields fall back to fixed values: the name to "3D Object", the category
    // to nothing, and the part count to 0, which also replaces -3. A record that is not an object
    // is treated like an empty one. "def :" and "def  " have no name and "define x" is not a
    // definition, so the components sentence is left out altogether.
    const struct {
        Json record;
        std::string expected;
    } cases[] = {
        {Json{{"name", "Robot"}, {"family", "toy"}, {"parts", 12}, {"program", program}},
         "Base model: Robot (category: toy, total sub-parts: 12). Recognizable structural components: " +
             [] {
                 std::string s;
                 // The program defines 25 functions but the text lists the first 18, which bounds
                 // the length of the prompt. Parameters are kept and whatever follows the colon is
                 // dropped, so "def part1(x): y" becomes "part1(x)".
                 for (int i = 1; i <= 18; ++i)
                     s += (i > 1 ? "; " : "") + ("part" + std::to_string(i) + "(x)");
                 return s;
             }()},
        {Json::object(), "Base model: 3D Object (category: , total sub-parts: 0)"},
        {Json{{"parts", -3}, {"program", "def :\ndefine x\n def  \n"}},
         "Base model: 3D Object (category: , total sub-parts: 0)"},
        {Json::array({1, 2}), "Base model: 3D Object (category: , total sub-parts: 0)"},
    };
    for (const auto& c : cases) EXPECT_EQ(dataset_base_text(c.record), c.expected) << c.record.dump();
}

} // namespace
} // namespace zarn
