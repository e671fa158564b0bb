// The workshop routes of the 3D bridge over HTTP: generate-3d and its versions, the generated
// files, and the concept options.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "plexa/part_design.hpp"
#include "plexa/plexa_texts.hpp"
#include "plexa/templates.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "support/engine_calls.hpp"
#include "support/plexa_rig.hpp"
#include "support/test_server.hpp"
#include "util/text.hpp"
#include "workflow/step_context.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testkit::StubReply;

// The field names of step 05 and step 04 as the route reads them.
std::string field(std::string_view pointer) {
    // Keeps what follows the last slash, so "/fields/name" would give "name". Without a slash
    // rfind gives npos, and npos + 1 wraps to 0, which keeps the whole text.
    return std::string(pointer.substr(pointer.rfind('/') + 1));
}
// Taken from the route's own pointers, so the tests read and write the same fields as the route
// even if a field is renamed.
const std::string kIdea = field(plexa_text::kIdeaPointer);
const std::string kPurpose = field(plexa_text::kPurposePointer);
const std::string kCaption = field(plexa_text::kCaptionPointer);

// The tests send requests over HTTP but prepare and check the workshops through the store, using
// the server's own state. That lets them set up documents a client could not easily produce and
// see exactly what was written.
class PlexaRoutes : public testing::Test {
  protected:
    test::PlexaRig rig;
    test::TestServer server;

    void SetUp() override { rig.install_fake({{"FAKE_PLEXA_FAIL_MARK", "boom"}}); }

    // A new workshop, changed by `change` before it is stored. Its engine has no model and the
    // stand-in's port, so that only requests naming a model reach an engine.
    std::string workshop(const std::function<void(Json&)>& change = {}) {
        // Created through the route, so the document has the full default shape before a test
        // bends it.
        auto created = server.post_json("/api/workshops", "{}");
        const std::string id = parse_json(created.body).value()["workshop"]["id"];
        Json doc = stored(id);
        // Set before change runs, so a test can still replace the engine settings.
        doc["engine"] = rig.engine_json("");
        if (change) change(doc);
        // EXPECT rather than ASSERT, because a fatal assertion can be used only in functions that
        // return void.
        EXPECT_TRUE(save_workshop(*server.state(), doc).has_value());
        return id;
    }
    Json stored(const std::string& id) { return load_workshop(*server.state(), id).value(); }
    // The stored text itself, not the parsed document, so comparing it before and after a request
    // also shows a save that changed nothing but a timestamp.
    std::string file_text(const std::string& id) {
        return testkit::read_file(workshop_path(*server.state(), id).value());
    }
    // Steps are counted from 0 in the path and in the document, so index 4 is step 05.
    test::HttpResult generate(const std::string& id, const Json& body) {
        return server.post_json("/api/workshops/" + id + "/steps/4/generate-3d", dump_json(body));
    }
    test::HttpResult options(const std::string& id, const Json& body) {
        return server.post_json("/api/workshops/" + id + "/steps/4/plexa-options", dump_json(body));
    }
    std::vector<test::EngineCall> calls() { return test::engine_calls(rig.engine()); }
    // The version is 1 whatever the entry's place, so a test can tell a number counted from the
    // gallery's length from one derived from the stored versions.
    Json gallery_entry(const std::string& id, const Json& parts) {
        return Json{{"id", id}, {"parts", parts}, {"version", 1}};
    }
};

// Follows one template from request to download: the reply's model, what step 05 stores of it, and
// the three files as served. Since the template's script is used as it stands, the model has no
// parts.
TEST_F(PlexaRoutes, ATemplateBecomesTheFirstVersionAndItsFilesAreServed) {
    const std::string id = workshop([](Json& d) { d["steps"][3]["fields"][kIdea] = "a smart mug"; });
    // The spaces around the template id are trimmed, and a note of spaces is stored as an empty
    // one.
    auto r = generate(id, {{"templateId", " smart-mug "}, {"iterationNote", "   "}});
    ASSERT_EQ(r.status, 200) << r.body;
    const Json reply = parse_json(r.body).value();
    const Json& model = reply["model"];
    const Json& step = reply["workshop"]["steps"][4];
    // The reply carries the document as saved, so a client needs no second request to show the
    // result.
    EXPECT_EQ(reply["workshop"], stored(id));
    EXPECT_EQ(model["version"], 1);
    EXPECT_THAT(model["id"].get<std::string>(), testing::MatchesRegex("[0-9a-f-]{36}"));
    EXPECT_EQ(model["templateId"], "smart-mug");
    // Entry 4 of the template list is the smart mug; changing the order of the list breaks this
    // line.
    EXPECT_EQ(model["script"], plexa_templates()[4].script);
    EXPECT_EQ(model["note"], "");
    // A default Json is null: the key is there with no value, which differs from an empty list.
    EXPECT_EQ(model["parts"], Json());
    EXPECT_EQ(model["tevo3dRef"], Json());
    EXPECT_EQ(model["fallback"], false);
    EXPECT_EQ(model["repaired"], false);
    EXPECT_THAT(model["createdAt"].get<std::string>(), testing::EndsWith("+00:00"));
    // The gallery holds the same object as the reply, and the new version also becomes the
    // selected one.
    EXPECT_EQ(step["plexa3dGallery"], Json::array({model}));
    EXPECT_EQ(step["selectedPlexa3dId"], model["id"]);
    EXPECT_EQ(step["prototypeScenario"], "3d-plexa");
    EXPECT_EQ(step["prototypeImage"], 1);
    EXPECT_EQ(step["canConfirm"], true);
    EXPECT_EQ(step["customPrototypeImage"], model["previewDataUrl"]);
    EXPECT_THAT(model["previewDataUrl"].get<std::string>(), testing::StartsWith("data:image/png;base64,"));
    // The purpose was empty, so it is filled from the idea in step 04.
    EXPECT_EQ(step["fields"][kPurpose], fill_template(plexa_text::kPurposeTemplate, {"a smart mug"}));
    EXPECT_EQ(step["fields"][kCaption], fill_template(plexa_text::kCaptionTemplate, {"1"}));
    ASSERT_EQ(step["notes"].size(), 1u);
    EXPECT_EQ(step["notes"][0]["value"], fill_template(plexa_text::kNoteTemplate, {"1"}));
    // The elapsed time differs from run to run, so the expected reply is built from the value the
    // model reports.
    EXPECT_EQ(step["notes"][0]["reply"],
              fill_template(plexa_text::kNoteReplyTemplate,
                            {"1", std::to_string(model["elapsedMs"].get<std::uint64_t>())}));
    EXPECT_EQ(step["notes"][0]["aiPowered"], true);
    // Nothing outside step 05 changes.
    Json before = reply["workshop"];
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(before["steps"][i]["needsReview"], false);

    const fs::path folder = server.state()->workshops_dir / id / "3d";
    // The names come from the model and work both as file names in the workshop's 3d folder and as
    // the last piece of the URL.
    for (const char* key : {"glbFile", "stlFile", "blueprintFile"}) {
        const std::string name = model[key];
        auto file = server.get("/api/workshops/" + id + "/steps/4/3d/" + name);
        ASSERT_EQ(file.status, 200) << name;
        // Compared with the bytes on disk, so a file altered or cut short while being served would
        // be noticed.
        EXPECT_EQ(file.body, testkit::read_file(folder / name)) << name;
        EXPECT_EQ(file.header("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(file.header("Cache-Control"), "public, max-age=86400");
    }
    auto glb = server.get("/api/workshops/" + id + "/steps/4/3d/" + model["glbFile"].get<std::string>());
    EXPECT_EQ(glb.header("Content-Type"), "model/gltf-binary");
    // The model files are offered as downloads, while the blueprint below is sent without this
    // header so a browser can show it in the page.
    EXPECT_EQ(glb.header("Content-Disposition"),
              "attachment; filename=\"" + model["glbFile"].get<std::string>() + "\"");
    auto stl = server.get("/api/workshops/" + id + "/steps/4/3d/" + model["stlFile"].get<std::string>());
    EXPECT_EQ(stl.header("Content-Type"), "model/stl");
    auto svg =
        server.get("/api/workshops/" + id + "/steps/4/3d/" + model["blueprintFile"].get<std::string>());
    EXPECT_EQ(svg.header("Content-Type"), "image/svg+xml; charset=utf-8");
    EXPECT_EQ(svg.header("Content-Disposition"), std::nullopt);
}

// The new version's number is the gallery's length plus one, and automatic texts fill only fields
// that are empty.
TEST_F(PlexaRoutes, VersionsCountTheGalleryAndFilledFieldsStay) {
    const std::string id = workshop([&](Json& d) {
        Json& step = d["steps"][4];
        // The 5 is no valid entry but still counts: three elements make the next version 4. Going
        // by the highest stored version would give 2, since both entries say 1.
        step["plexa3dGallery"] = Json::array({gallery_entry("a", nullptr), gallery_entry("b", nullptr), 5});
        step["fields"][kPurpose] = "ours";
        step.erase("notes");
    });
    auto r = generate(id, {{"templateId", "smart-mug"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const Json step = stored(id)["steps"][4];
    // The invalid element stays in the array; the new version is appended behind it.
    EXPECT_EQ(step["plexa3dGallery"].size(), 4u);
    EXPECT_EQ(step["plexa3dGallery"][3]["version"], 4);
    EXPECT_EQ(step["fields"][kPurpose], "ours");
    EXPECT_EQ(step["fields"][kCaption], fill_template(plexa_text::kCaptionTemplate, {"4"}));
    EXPECT_FALSE(step.contains("notes")); // no notes array: no note, the rest all the same

    // A gallery of another type starts again; without an idea the purpose stays empty.
    const std::string other = workshop([](Json& d) { d["steps"][4]["plexa3dGallery"] = "broken"; });
    ASSERT_EQ(generate(other, {{"templateId", "smart-mug"}, {"iterationNote", ""}}).status, 200);
    const Json s = stored(other)["steps"][4];
    // A gallery that is not an array is replaced by a new one, so numbering begins at 1 again.
    EXPECT_EQ(s["plexa3dGallery"][0]["version"], 1);
    // Without an idea the key itself is not created, rather than being stored as an empty text.
    EXPECT_FALSE(s["fields"].contains(kPurpose));
}

// The parts handed over come from the selected entry or, if the selection matches none, from the
// last one. A chosen template rules both out.
TEST_F(PlexaRoutes, TheVersionBeingChangedHandsItsPartsOver) {
    const Json second = parse_json(R"([{"name":"second"}])").value();
    const Json third = parse_json(R"([{"name":"third"}])").value();
    const struct {
        const char* name;
        std::string selected;
        Json third_parts;
        Json extra;                 // more of the request body
        // The start of the prompt after its heading, as compact JSON.
        std::string expected_parts; // "" for none handed over
    } cases[] = {
        {"selected second", "b", third, Json::object(), R"([{"name":"second"}])"},
        {"selection names no entry", "zz", third, Json::object(), R"([{"name":"third"}])"},
        {"no selection", "", third, Json::object(), R"([{"name":"third"}])"},
        {"last entry has empty parts", "zz", Json::array(), Json::object(), ""},
        {"template chosen", "b", third, {{"templateId", "smart-mug"}}, ""},
    };
    // Two empty parts are the least the part-list reader accepts, and they still build, so a case
    // ends in 200 and its prompt can be examined.
    rig.engine().on("POST", "/api/chat", test::json_answer(parse_json(R"({"parts":[{},{}]})").value()));
    for (const auto& c : cases) {
        const std::string id = workshop([&](Json& d) {
            // Entry "a" has no parts, so taking the first entry by mistake would show as nothing
            // handed over. In the case with empty parts the last entry is still the one chosen:
            // the search does not go back to "b".
            d["steps"][4]["plexa3dGallery"] = Json::array(
                {gallery_entry("a", nullptr), gallery_entry("b", second), gallery_entry("c", c.third_parts)});
            d["steps"][4]["selectedPlexa3dId"] = c.selected;
        });
        Json body = {{"iterationNote", "taller"}, {"engine", rig.engine_json()}};
        // Adds the case's own keys to the common body and would overwrite a key of the same name.
        body.update(c.extra);
        // The engine's log runs on across cases; without clearing it the count of one call below
        // would hold for the first case alone.
        rig.engine().clear_log();
        auto r = generate(id, body);
        ASSERT_EQ(r.status, 200) << c.name << r.body;
        const auto sent = calls();
        // One call in the template case too: with a note to apply, the template does not go to the
        // engine as it is, but its request carries no previous parts.
        ASSERT_EQ(sent.size(), 1u) << c.name;
        // Must match the opening of the prompt for changes, which tells that prompt apart from the
        // others.
        const std::string prefix = "CURRENT 3D MODEL PARTS (JSON):\n";
        if (c.expected_parts.empty())
            EXPECT_THAT(sent[0].user, testing::Not(testing::StartsWith(prefix))) << c.name;
        else
            EXPECT_THAT(sent[0].user, testing::StartsWith(prefix + c.expected_parts)) << c.name;
        EXPECT_EQ(parse_json(r.body).value()["model"]["note"], "taller") << c.name;
    }
}

// The design note is the caption alone, or the caption joined with the selected option's name,
// description and dimensions.
TEST_F(PlexaRoutes, TheSelectedOptionMakesTheDesignNote) {
    rig.engine().on("POST", "/api/chat", test::json_answer(parse_json(R"({"parts":[{},{}]})").value()));
    const std::string id = workshop([](Json& d) { d["steps"][4]["fields"][kCaption] = "caption"; });
    // A name of spaces makes the whole option count as not chosen, so its description is dropped
    // as well. An absent text or one of the wrong type, such as the dimensions 5, becomes an empty
    // slot.
    const struct {
        Json option;
        std::string note;
    } cases[] = {
        {{{"name", "  "}, {"description", "d"}}, "caption"},
        {{{"name", " Lamp "}, {"dimensions", "1 x 2"}},
         fill_template(plexa_text::kDesignNoteTemplate, {"Lamp", "", "1 x 2", "caption"})},
        {{{"name", "Lamp"}, {"description", " round "}, {"dimensions", 5}},
         fill_template(plexa_text::kDesignNoteTemplate, {"Lamp", "round", "", "caption"})},
    };
    for (const auto& c : cases) {
        rig.engine().clear_log();
        // The cases share one workshop, so later ones run with earlier versions in its gallery.
        // Without an iteration note the prompt is still the plain design one.
        ASSERT_EQ(generate(id, {{"selectedOption", c.option}, {"engine", rig.engine_json()}}).status, 200);
        ASSERT_EQ(calls().size(), 1u);
        // Idea and purpose are empty: the workshop has no idea, and so generating did not fill in
        // a purpose either.
        EXPECT_EQ(calls()[0].user, fill_template(plexa_text::kPartsDesignUser, {"", "", c.note, ""}))
            << c.option;
    }
}

// The document is saved only once the engine has succeeded, so a failed request must leave the
// stored text exactly as it was. The status tells whose failure it is: 400 for the script, 502 for
// the engine, 404 for an unknown workshop and 500 for a document of the wrong shape.
TEST_F(PlexaRoutes, FailuresLeaveTheWorkshopAsItWas) {
    const std::string id = workshop();
    const std::string before = file_text(id);
    // The engine's script error: 400 with its text.
    auto bad = generate(id, {{"customScript", "boom = box(1, 1, 1)"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(parse_json(bad.body).value()["error"],
              fill_template(plexa_text::kScriptFailed, {"1", "ERR: line 2: fake failure"}));
    // Any other failure: 502.
    rig.no_engine();
    // The same request as in the tests that succeed, so the absent engine is the only reason for
    // the failure.
    auto missing = generate(id, {{"templateId", "smart-mug"}});
    EXPECT_EQ(missing.status, 502);
    EXPECT_EQ(parse_json(missing.body).value()["error"], plexa_text::kEngineMissing);
    // One comparison covers both failures above, as neither may write.
    EXPECT_EQ(file_text(id), before);

    auto unknown = generate("ws-nope", Json::object());
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(parse_json(unknown.body).value()["error"], store_text::kWorkshopNotFoundThis);

    // The engine is put back first; otherwise the requests below could fail for want of it and not
    // for the shape of the document.
    rig.install_fake();
    // In order: too few steps to reach index 4, a step 05 that is an array, and a step 05 whose
    // fields are a text. These cannot be written into without destroying data, so they are
    // refused, unlike the null further down.
    for (const auto& broken : {Json::array({1, 2}), Json::array({1, 2, 3, 4, Json::array()}),
                               Json::array({1, 2, 3, 4, Json{{"fields", "x"}}})}) {
        const std::string wrong = workshop([&](Json& d) { d["steps"] = broken; });
        const std::string text = file_text(wrong);
        auto r = generate(wrong, {{"templateId", "smart-mug"}});
        EXPECT_EQ(r.status, 500) << broken;
        EXPECT_EQ(parse_json(r.body).value()["error"], kWorkshopShapeError);
        EXPECT_EQ(file_text(wrong), text);
    }
    // A step 05 of null and no fields are written into.
    const std::string bare = workshop([](Json& d) { d["steps"][4] = nullptr; });
    ASSERT_EQ(generate(bare, {{"templateId", "smart-mug"}}).status, 200);
    // A null step becomes an object holding the new gallery, since there is nothing in it to lose.
    EXPECT_EQ(stored(bare)["steps"][4]["plexa3dGallery"].size(), 1u);
}

// Encoded slashes decode to path separators, but just the last piece of the id is used, so the
// request reaches the plain workshop and succeeds instead of being refused.
TEST_F(PlexaRoutes, AnIdWithPathPiecesStaysInsideTheWorkshopsFolder) {
    const std::string id = workshop();
    auto r = generate("..%2F..%2F" + id, {{"templateId", "smart-mug"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string glb = parse_json(r.body).value()["model"]["glbFile"];
    // Checked on disk as well, because a reply of 200 alone would not show where the file was
    // written.
    EXPECT_TRUE(fs::exists(server.state()->workshops_dir / id / "3d" / glb));
    EXPECT_EQ(stored(id)["steps"][4]["plexa3dGallery"].size(), 1u);
    // Serving a file reduces the id in the same way as generating one.
    auto file = server.get("/api/workshops/..%2F" + id + "/steps/4/3d/" + glb);
    EXPECT_EQ(file.status, 200);
}

// A name is judged by its form first: "..", a slash, a backslash or a colon gives 400. A
// well-formed name that leads to no regular file inside the folder gives 404.
TEST_F(PlexaRoutes, FileNamesAndPlaces) {
    const std::string id = workshop();
    const fs::path folder = server.state()->workshops_dir / id / "3d";
    // The files are written by hand, since the route serves what lies in the folder whether or not
    // a version in the gallery names it.
    testkit::write_file(folder / "model.GLB", "upper");
    testkit::write_file(folder / "plan.svg", "<svg/>");
    testkit::write_file(folder / "preview.png", "png");
    testkit::write_file(folder / "a", "short");
    testkit::write_file(folder / "\u6a21\u578b.stl", "solid"); // a non-ASCII name
    testkit::write_file(server.state()->workshops_dir / "secret.txt", "outside");
    // The link has a valid name and an existing target, so only resolving it shows that it leaves
    // the 3d folder.
    fs::create_symlink(server.state()->workshops_dir / "secret.txt", folder / "link.glb");
    fs::create_directories(folder / "dir.glb");
    const std::string base = "/api/workshops/" + id + "/steps/4/3d/";
    const struct {
        std::string name;
        int status;
        std::string type;
        // Whether a download header is expected. The blueprint type goes without one, and so does
        // the name in Chinese characters, which cannot stand in the header as plain ASCII. The
        // type follows the extension with its case: ".GLB" is served as plain bytes, not as a glTF
        // model.
        bool disposition;
    } cases[] = {
        {"model.GLB", 200, "application/octet-stream", true},
        {"plan.svg", 200, "image/svg+xml; charset=utf-8", false},
        {"preview.png", 200, "image/png", true},
        {"a", 200, "application/octet-stream", true},
        {"%E6%A8%A1%E5%9E%8B.stl", 200, "model/stl", false},
        {"missing.glb", 404, "", false},
        {"link.glb", 404, "", false},
        {"dir.glb", 404, "", false},
        {"a..b.glb", 400, "", false},
        {"..", 400, "", false},
        {"..%2Fsecret.txt", 400, "", false},
        {"x%5Cy.glb", 400, "", false},
        {"c:model.glb", 400, "", false},
        {"model.glb:stream", 400, "", false},
    };
    for (const auto& c : cases) {
        auto r = server.get(base + c.name);
        EXPECT_EQ(r.status, c.status) << c.name << r.body;
        if (c.status == 200) {
            EXPECT_EQ(r.header("Content-Type"), c.type) << c.name;
            EXPECT_EQ(r.header("Content-Disposition").has_value(), c.disposition) << c.name;
        } else {
            // The two refusals have different texts, so a name refused for the wrong reason fails
            // here even where the status would look plausible.
            EXPECT_EQ(parse_json(r.body).value()["error"],
                      c.status == 400 ? plexa_text::kInvalidFileName : plexa_text::kFileNotFound)
                << c.name;
        }
    }
    // The name exists in the other workshop's folder, so the 404 comes from the workshop id.
    EXPECT_EQ(server.get("/api/workshops/ws-none/steps/4/3d/model.GLB").status, 404);
    // A workshop folder that is itself a link out of the workshops folder serves nothing.
    testkit::write_file(server.state()->workshops_dir / ".." / "elsewhere" / "3d" / "m.glb", "x");
    fs::create_symlink(server.state()->workshops_dir / ".." / "elsewhere",
                       server.state()->workshops_dir / "ws-link");
    EXPECT_EQ(server.get("/api/workshops/ws-link/steps/4/3d/m.glb").status, 404);
}

// "ws-a.json.json" is the workshop "ws-a.json", whose folder by its name alone would be the
// document of "ws-a"; "web-dist" is also the web bundle's folder. Each gets a folder of its own,
// served and deleted with it, while a plain id's folder stays where it always was.
TEST_F(PlexaRoutes, NoWorkshopsFolderIsAnotherWorkshopsDocumentOrTheWebBundle) {
    // Documents, workshop folders and the web bundle share this one directory, which is why an id
    // can clash with a name already in it.
    const fs::path ws = server.state()->workshops_dir;
    const fs::path bundle = ws / "web-dist" / "index.html";
    testkit::write_file(bundle, "bundle");
    // A complete document to copy, so the three workshops differ in their id alone.
    const Json base = stored(workshop());
    // Saved through the store, which lets the test choose the ids; the route for new workshops is
    // not given one here.
    for (const char* id : {"ws-a", "ws-a.json", "web-dist"}) {
        Json doc = base;
        doc["id"] = id;
        ASSERT_TRUE(save_workshop(*server.state(), doc).has_value());
    }
    std::map<std::string, std::string> glb;
    // The two ids that could clash go first, so "ws-a" then generates with their folders already
    // in place.
    for (const char* id : {"ws-a.json", "web-dist", "ws-a"}) {
        auto r = generate(id, {{"templateId", "smart-mug"}});
        ASSERT_EQ(r.status, 200) << id << r.body;
        glb[id] = parse_json(r.body).value()["model"]["glbFile"];
        EXPECT_EQ(server.get("/api/workshops/" + std::string(id) + "/steps/4/3d/" + glb[id]).status, 200) << id;
    }
    // If "ws-a.json" had used its id as the folder name, this path would have to be a directory
    // and the document of "ws-a" could not be there.
    EXPECT_TRUE(fs::is_regular_file(ws / "ws-a.json"));
    EXPECT_EQ(stored("ws-a")["id"], "ws-a");
    EXPECT_TRUE(fs::exists(ws / "ws-a" / "3d" / glb["ws-a"]));
    // No models were put beside the bundle, where they would mix with the files of the web
    // interface.
    EXPECT_FALSE(fs::exists(ws / "web-dist" / "3d"));

    for (const char* id : {"ws-a.json", "web-dist"}) {
        EXPECT_EQ(server.request("DELETE", "/api/workshops/" + std::string(id)).status, 200) << id;
        EXPECT_FALSE(fs::exists(workshop_path(*server.state(), id).value()));
        // workshop_folder gives the folder that belongs to an id, so this looks at the separate
        // one and not at the path spelled like the id.
        EXPECT_FALSE(fs::exists(workshop_folder(*server.state(), id).value())) << id;
    }
    // Deleting "ws-a.json" by its plain name would have removed this document, and deleting
    // "web-dist" the bundle checked next.
    EXPECT_TRUE(fs::is_regular_file(ws / "ws-a.json"));
    EXPECT_EQ(testkit::read_file(bundle), "bundle");
    EXPECT_EQ(stored("ws-a")["steps"][4]["plexa3dGallery"].size(), 1u);
}

// Shares the set-up and helpers but reports under its own suite name, for the tests of the
// plexa-options route.
class PlexaOptions : public PlexaRoutes {};

// Options are made once and then kept in step 05; later requests get the stored list unless force
// is the boolean true.
TEST_F(PlexaOptions, FixedOptionsWithoutAModelAndTheCacheAfterwards) {
    // Ten ideographs of three UTF-8 bytes each and six letters, so a limit of 12 gives a different
    // label when it counts bytes instead of characters.
    const std::string long_idea = "\u4e00\u4e8c\u4e09\u56db\u4e94\u516d\u4e03\u516b\u4e5d\u5341abcdef";
    const std::string id =
        workshop([&](Json& d) { d["steps"][3]["fields"][kIdea] = "  " + long_idea + " "; });
    auto r = options(id, {{"engine", {{"model", ""}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    const Json reply = parse_json(r.body).value();
    const Json& list = reply["options"];
    ASSERT_EQ(list.size(), 4u);
    const std::string short_label(take_chars(long_idea, 12));
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& fixed = plexa_text::kFixedOptions[i];
        EXPECT_EQ(list[i]["id"], fixed.id);
        // The name takes the shortened label, the description the whole idea; in both the spaces
        // around the idea are gone.
        EXPECT_EQ(list[i]["name"], fill_template(fixed.name, {short_label}));
        EXPECT_EQ(list[i]["description"], fill_template(fixed.description, {long_idea}));
        EXPECT_EQ(list[i]["category"], fixed.category);
        EXPECT_EQ(list[i]["dimensions"], fixed.dimensions);
    }
    EXPECT_EQ(reply["workshop"], stored(id));
    EXPECT_EQ(stored(id)["steps"][4]["plexa3dOptions"], list);
    // Without feedback there is nothing to note, so the notes stay empty although the options were
    // saved.
    EXPECT_TRUE(stored(id)["steps"][4]["notes"].empty());

    // Cached: no model call, no save, the feedback ignored; a "true" text is not true.
    const std::string before = file_text(id);
    // The engine is ready to answer, so the empty request log below comes from the cache and not
    // from a failed attempt.
    rig.engine().on("POST", "/api/chat", test::json_answer(Json::object()));
    for (const Json& body : {Json{{"feedback", "new"}, {"engine", rig.engine_json()}},
                             Json{{"force", "true"}, {"engine", rig.engine_json()}}}) {
        auto again = options(id, body);
        ASSERT_EQ(again.status, 200);
        EXPECT_EQ(parse_json(again.body).value()["options"], list);
        // Equal text means no save took place, even though the first body brings new feedback.
        EXPECT_EQ(file_text(id), before);
    }
    EXPECT_TRUE(rig.engine().requests().empty());
    // Forced: asked again (the model's empty answer gives the fixed options once more).
    ASSERT_EQ(options(id, {{"force", true}, {"engine", rig.engine_json()}}).status, 200);
    EXPECT_EQ(rig.engine().requests().size(), 1u);
    // The options are the same as before, yet the document was saved again.
    EXPECT_NE(file_text(id), before);
}

// The label comes from the idea, then the workshop's title, then a fixed text. A title of spaces
// counts as none.
TEST_F(PlexaOptions, TheLabelFallsBackToTheTitleThenAFixedText) {
    const std::string id = workshop([](Json& d) { d["title"] = " "; });
    auto r = options(id, Json::object());
    ASSERT_EQ(r.status, 200);
    const std::string label(plexa_text::kDefaultLabel);
    EXPECT_EQ(parse_json(r.body).value()["options"][0]["name"],
              fill_template(plexa_text::kFixedOptions[0].name, {label}));
    const std::string titled = workshop([](Json& d) { d["title"] = "Title"; });
    // This description shows the same fallback outside the name, here with a title to use.
    EXPECT_EQ(parse_json(options(titled, Json::object()).body).value()["options"][1]["description"],
              fill_template(plexa_text::kFixedOptions[1].description, {"Title"}));
}

// Rows without a name or description are skipped, at most five are kept, and fewer than two usable
// ones bring back the fixed options.
TEST_F(PlexaOptions, TheModelsRowsAndThePrompt) {
    // One letter per source, so the expected prompt below shows which field goes into which slot.
    const std::string id = workshop([](Json& d) {
        d["title"] = "T";
        d["steps"][2]["hmwChoice"] = "H";
        d["steps"][3]["fields"][kIdea] = "I";
        d["steps"][4]["fields"][kPurpose] = "P";
        d["steps"][4]["fields"][kCaption] = "C";
        d["steps"][4]["notes"] = Json::array({Json{{"value", "earlier message"}}});
    });
    const struct {
        const char* name;
        const char* answer;
        // A row is written as id:name, and description, category and dimensions follow if one of
        // them is not the usual value.
        std::string expected; // the options' ids, names, categories and dimensions in short
    } cases[] = {
        {"one usable row", R"({"options":[{"name":"a","description":"d"},{"name":"","description":"d"}]})",
         "fixed"},
        {"six usable rows",
         R"({"options":[{"name":"1","description":"d"},{"name":"2","description":"d"},)"
         R"({"name":"3","description":"d"},{"name":"4","description":"d"},)"
         R"({"name":"5","description":"d"},{"name":"6","description":"d"}]})",
         "ctx-opt-1:1,ctx-opt-2:2,ctx-opt-3:3,ctx-opt-4:4,ctx-opt-5:5"},
        {"skipped rows keep their numbers",
         R"({"options":[{"name":" ","description":"d"},7,{"name":" b ","description":" d ","category":""},)"
         R"({"name":"c","description":"d","category":" k ","dimensions":" 1 mm "}]})",
         "ctx-opt-3:b/d//,ctx-opt-4:c/d/k/1 mm"},
        {"no options array", R"({"choices":[]})", "fixed"},
    };
    for (const auto& c : cases) {
        rig.engine().clear_log();
        rig.engine().on("POST", "/api/chat", test::chat_answer(c.answer));
        // Forced, because the first case stores its options and the later ones would otherwise be
        // answered from the cache.
        auto r = options(id, {{"force", true}, {"engine", rig.engine_json()}});
        ASSERT_EQ(r.status, 200) << c.name;
        const Json list = parse_json(r.body).value()["options"];
        std::string shortened;
        // A fixed list can also start with the id ctx-opt-1, so the id does not identify it; the
        // number of options and the first one's dimensions do.
        if (list[0]["id"] == "ctx-opt-1" && list.size() == 4 &&
            list[0]["dimensions"] == plexa_text::kFixedOptions[0].dimensions)
            shortened = "fixed";
        else
            for (const Json& o : list) {
                if (!shortened.empty()) shortened += ",";
                shortened += o["id"].get<std::string>() + ":" + o["name"].get<std::string>();
                // The usual values are "d", the custom category and no dimensions. An absent
                // category gets the custom one, but an empty text stays empty, so the row named b
                // is written as "ctx-opt-3:b/d//".
                if (o["description"] != "d" || o["category"] != plexa_text::kCustomCategory ||
                    o["dimensions"] != "")
                    shortened += "/" + o["description"].get<std::string>() + "/" +
                                 o["category"].get<std::string>() + "/" + o["dimensions"].get<std::string>();
            }
        EXPECT_EQ(shortened, c.expected) << c.name;
    }
    // The log was cleared before the last case, so the first entry is that case's request.
    const auto sent = calls().at(0);
    const Json doc = stored(id);
    // Rebuilt from the stored document with the function for step contexts, so the test does not
    // repeat the wording of the context.
    const std::string context = build_step_context(doc, 4, "");
    // The caption and the context share the last slot, with a line break between them.
    EXPECT_EQ(sent.user, fill_template(plexa_text::kOptionsUser, {"T", "H", "I", "P", "C\n" + context}));
    EXPECT_THAT(context, HasSubstr("earlier message"));
    EXPECT_EQ(sent.system, plexa_text::kOptionsSystem);
    // Compared as float, since 0.45 has no exact binary form and may have passed through single
    // precision on its way into the request.
    EXPECT_FLOAT_EQ(sent.options["temperature"].get<float>(), 0.45f);
    EXPECT_EQ(sent.options["num_predict"], 700);
    EXPECT_EQ(sent.format["required"], Json::array({"options"}));
    EXPECT_EQ(sent.format["properties"]["options"]["items"]["required"],
              Json::array({"name", "category", "description", "dimensions"}));
}

// Feedback is trimmed once and then used twice, in the prompt and in a note on step 05.
TEST_F(PlexaOptions, FeedbackIsNotedAndJoinsThePrompt) {
    const std::string id = workshop();
    // An empty object has no usable rows, so the fixed options are stored; the feedback is noted
    // all the same.
    rig.engine().on("POST", "/api/chat", test::json_answer(Json::object()));
    ASSERT_EQ(options(id, {{"feedback", "  more playful  "}, {"engine", rig.engine_json()}}).status, 200);
    const Json notes = stored(id)["steps"][4]["notes"];
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0]["value"], fill_template(plexa_text::kOptionsNoteValue, {"more playful"}));
    EXPECT_EQ(notes[0]["reply"], plexa_text::kOptionsNoteReply);
    EXPECT_EQ(notes[0]["aiPowered"], true);
    EXPECT_THAT(calls().at(0).user, HasSubstr("more playful"));
    // Feedback of spaces only: no note; no notes array: the options all the same.
    ASSERT_EQ(options(id, {{"force", true}, {"feedback", " \u3000 "}}).status, 200);
    // The ideographic space U+3000 counts as a space too, so the note from the first request is
    // still the only one.
    EXPECT_EQ(stored(id)["steps"][4]["notes"].size(), 1u);
    const std::string bare = workshop([](Json& d) { d["steps"][4] = nullptr; });
    ASSERT_EQ(options(bare, {{"feedback", "x"}}).status, 200);
    // The step was null and is turned into an object. The workshop names no model, so these are
    // the four fixed options.
    EXPECT_EQ(stored(bare)["steps"][4]["plexa3dOptions"].size(), 4u);
    // Notes are added to an array that exists; none is created for them.
    EXPECT_FALSE(stored(bare)["steps"][4].contains("notes"));
}

// This route refuses the same way as generate-3d: an unknown id gives 404 with the same text, and
// a step 05 of the wrong type gives 500.
TEST_F(PlexaOptions, MissingAndWrongShapedWorkshops) {
    auto missing = options("ws-none", Json::object());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(parse_json(missing.body).value()["error"], store_text::kWorkshopNotFoundThis);
    const std::string wrong = workshop([](Json& d) { d["steps"][4] = "text"; });
    const std::string before = file_text(wrong);
    auto r = options(wrong, Json::object());
    EXPECT_EQ(r.status, 500);
    // The text that stood in place of the step is still there, as nothing was saved over it.
    EXPECT_EQ(file_text(wrong), before);
}

} // namespace
} // namespace zarn
