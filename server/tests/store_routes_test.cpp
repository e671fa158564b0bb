// The workshop routes over real HTTP: create, read, update, delete, list and covers, with the
// files they leave on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "base64.hpp"
#include "store/new_workshop.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_routes.hpp"
#include "store/workshop_store.hpp"
#include "support/test_server.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::HttpResult;
using test::json_body;
using test::TestServer;

Json error_body(std::string_view text) {
    return Json{{"error", text}};
}

// The stored bytes with the id and the two times replaced by placeholders.
std::string masked(std::string text) {
    // Only an id of the full form is masked. One with seven digits, say, would stay in the text
    // and make the comparison with the golden file fail.
    text = std::regex_replace(text, std::regex(R"("id": "ws-[0-9a-f]{8}")"), R"("id": "<id>")");
    // The raw string needs its own delimiter because the pattern holds `)"` after updatedAt, which
    // would end a plain one. $1 puts the matched key back, so only the time is replaced.
    return std::regex_replace(text, std::regex(R"re("(createdAt|updatedAt)": "[^"]*")re"),
                              R"("$1": "<time>")");
}

TEST(NewWorkshop, TheSavedFileIsTheTemplate) {
    testkit::TempDir dir;
    auto state = test::make_test_state(dir.path());
    // \xe3\x80\x80 is U+3000, the ideographic space. Trimming takes it off together with the ASCII
    // blanks, so this title ends up empty.
    Json doc = new_workshop(" \xe3\x80\x80 ", "", "");
    ASSERT_TRUE(save_workshop(*state, doc));
    std::string id = doc["id"];
    std::string golden =
        testkit::read_file(fs::path(ZARN_SOURCE_DIR) / "server/tests/data/new_workshop.json");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(masked(testkit::read_file(state->workshops_dir / (id + ".json"))), golden);
}

TEST(NewWorkshop, IdsTimesAndTrimming) {
    Json a = new_workshop("  Title\xe3\x80\x80", " group ", "\tm1, m2 ");
    Json b = new_workshop("x", "", "");
    std::regex id_form("ws-[0-9a-f]{8}");
    EXPECT_TRUE(std::regex_match(a["id"].get<std::string>(), id_form)) << a["id"];
    EXPECT_TRUE(std::regex_match(b["id"].get<std::string>(), id_form)) << b["id"];
    EXPECT_NE(a["id"], b["id"]);
    EXPECT_EQ(a["createdAt"], a["updatedAt"]);
    EXPECT_TRUE(a["createdAt"].get<std::string>().ends_with("+00:00"));
    EXPECT_EQ(a["title"], "Title");
    EXPECT_EQ(a["teamName"], "group");
    EXPECT_EQ(a["members"], "m1, m2");
    a["steps"][0]["fields"]["k"] = "v";
    EXPECT_TRUE(a["steps"][1]["fields"].empty());
}

TEST(NormalizeTags, CleansAndLimitsTags) {
    // A tag is trimmed first and loses its leading # marks after that, so "  ## y " becomes " y"
    // with its inner blank kept. What is no text or ends up empty is dropped, the rest is cut to
    // 16 characters (not bytes: é takes more than one in UTF-8) and at most eight tags stay.
    // Duplicates do not use up places: in the row that starts a, a, b, b, the h is still kept
    // although it is the tenth entry.
    const std::vector<std::pair<Json, Json>> cases = {
        {Json::parse(R"(["#idea", "idea", 5, "", "###", "abcdefghijklmnopqrstu", null])"),
         Json::parse(R"(["idea", "abcdefghijklmnop"])")},
        {Json::parse(R"(["  ## y ", "# x", "\u3000z\u3000"])"), Json::parse(R"([" y", " x", "z"])")},
        {Json::parse(R"(["a","b","c","d","e","f","g","h","i","j"])"),
         Json::parse(R"(["a","b","c","d","e","f","g","h"])")},
        {Json::parse(R"(["a","a","b","b","c","d","e","f","g","h","i"])"),
         Json::parse(R"(["a","b","c","d","e","f","g","h"])")},
        {Json::parse(R"(["éééééééééééééééééééé"])"), Json::parse(R"(["éééééééééééééééé"])")},
        {Json::array(), Json::array()},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_tags(in), out) << in;
}

// gtest builds a new fixture for each test, so a test starts with its own server and an empty
// workshops folder. The helpers send requests over HTTP, while state() opens the server's own
// folders and cache, so a test can hold a reply against what lies on disk.
class RoutesTest : public ::testing::Test {
  protected:
    TestServer server_;
    AppState& state() { return *server_.state(); }

    HttpResult post(std::string_view body) { return server_.post_json("/api/workshops", body); }
    // The id goes into the path as given. The tests rely on that to send percent-escapes such as
    // %2e%2e.
    HttpResult patch(std::string_view id, std::string_view body) {
        return server_.request("PATCH", "/api/workshops/" + std::string(id),
                               {{"Content-Type", "application/json"}}, body);
    }
    HttpResult del(std::string_view id) {
        return server_.request("DELETE", "/api/workshops/" + std::string(id));
    }
    // Creates a workshop and gives its document.
    Json create(std::string_view body = "{}") {
        auto r = post(body);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning Json cannot do.
        EXPECT_EQ(r.status, 200) << r.body;
        return json_body(r)["workshop"];
    }
    std::string file_of(const Json& doc) {
        return testkit::read_file(state().workshops_dir / (doc["id"].get<std::string>() + ".json"));
    }
    static std::string data_url(std::string_view type, std::string_view bytes) {
        return "data:image/" + std::string(type) + ";base64," + testkit::base64_encode(bytes);
    }
};

// A title that is not blank wins, then one made from the team name, then the round title, which
// has its own text for the first workshop and a number after that.
TEST_F(RoutesTest, CreateChoosesTheTitle) {
    auto first = post("{}");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.header("Content-Type"), "application/json");
    Json reply = json_body(first);
    EXPECT_EQ(reply["workshop"]["title"], store_text::kFirstRoundTitle);
    ASSERT_EQ(reply["workshops"].size(), 1u);
    EXPECT_EQ(reply["workshops"][0]["id"], reply["workshop"]["id"]);
    EXPECT_EQ(dump_json_pretty(reply["workshop"]), file_of(reply["workshop"]));

    create();
    EXPECT_EQ(create()["title"], fill_template(store_text::kRoundTitleTemplate, {"3"}));
    EXPECT_EQ(create(R"({"teamName": "  Team A "})")["title"],
              fill_template(store_text::kTeamTitleTemplate, {"Team A"}));
    EXPECT_EQ(create(R"({"title": " \u3000", "teamName": "G"})")["title"],
              fill_template(store_text::kTeamTitleTemplate, {"G"}));
    EXPECT_EQ(create(R"({"title": "  T  ", "teamName": "G", "members": " a, b "})")["title"], "T");
    // A body that is no object counts as an empty one. Six workshops exist by now, titled ones
    // among them, so this is round 7.
    EXPECT_EQ(create(R"(["not", "an", "object"])")["title"],
              fill_template(store_text::kRoundTitleTemplate, {"7"}));
    Json typed = create(R"({"title": 5, "teamName": ["x"], "members": {"a": 1}})");
    EXPECT_EQ(typed["teamName"], "");
    EXPECT_EQ(typed["members"], "");
}

TEST_F(RoutesTest, CreateTakesTagsEngineAndCover) {
    Json plain = create();
    EXPECT_FALSE(plain.contains("tags"));
    EXPECT_FALSE(plain.contains("coverVersion"));

    // Mixes fields that create takes with ones it must pass over: lang inside engine, id and
    // steps. The blanks around the cover's data URL are allowed.
    Json body = {{"tags", {"#a", "a", "b"}},
                 {"engine", {{"port", 8080}, {"model", ""}, {"lang", "en"}}},
                 {"coverImage", "  " + data_url("jpeg", "JPEG") + " "},
                 {"id", "ws-mine"},
                 {"steps", 1}};
    auto r = post(dump_json(body));
    ASSERT_EQ(r.status, 200) << r.body;
    Json doc = json_body(r)["workshop"];
    EXPECT_EQ(doc["tags"], Json::parse(R"(["a","b"])"));
    EXPECT_EQ(doc["engine"], Json::parse(R"({"model":"","port":8080})"));
    EXPECT_NE(doc["id"], "ws-mine");
    EXPECT_EQ(doc["steps"].size(), 6u);
    ASSERT_TRUE(doc["coverVersion"].is_string());
    auto cover = server_.get("/api/workshops/" + doc["id"].get<std::string>() + "/cover");
    EXPECT_EQ(cover.status, 200);
    EXPECT_EQ(cover.body, "JPEG");

    // The list shows a workshop without tags with an empty list, and the cover's address.
    const Json reply = json_body(r);
    for (const Json& s : reply["workshops"]) {
        if (s["id"] == plain["id"]) {
            EXPECT_EQ(s["tags"], Json::array());
        }
        if (s["id"] == doc["id"]) {
            EXPECT_EQ(s["coverUrl"], "/api/workshops/" + doc["id"].get<std::string>() +
                                         "/cover?v=" + doc["coverVersion"].get<std::string>());
        }
    }

    // Other engine values and short or foreign cover texts are ignored.
    Json ignored = create(R"({"engine": {"port": -1, "model": 3}, "coverImage": "data:imag"})");
    // Port and model are each refused on their own and the template's values stay. The nine
    // characters of "data:imag" are no cover, yet the request succeeds.
    EXPECT_EQ(ignored["engine"], Json::parse(R"({"model":"qwen3.5:4b","port":11434})"));
    EXPECT_FALSE(ignored.contains("coverVersion"));
}

// The first text lacks the base64 mark and gets the format error. The others have it but do not
// decode: one holds a line break, and "Zg=" is three characters where padded base64 needs groups
// of four ("Zg==").
TEST_F(RoutesTest, CreateWithABadCoverSavesNothing) {
    for (std::string cover :
         {"data:image/png,xyz", "data:image/png;base64,Zm9v\nYmFy", "data:image/png;base64,Zg="}) {
        auto r = post(dump_json(Json{{"coverImage", cover}}));
        EXPECT_EQ(r.status, 400);
        // Filled with an empty detail, the template gives the fixed start of the message, so the
        // decoder's own words are not compared.
        EXPECT_TRUE(json_body(r)["error"].get<std::string>().starts_with(
            cover.find(";base64,") == std::string::npos
                ? std::string(store_text::kCoverFormatInvalid)
                : fill_template(store_text::kCoverDecodeFailed, {""})))
            << r.body;
    }
    EXPECT_TRUE(fs::is_empty(state().workshops_dir));
}

TEST_F(RoutesTest, GetAnswersTheStoredDocumentOr404) {
    Json doc = create();
    auto r = server_.get("/api/workshops/" + doc["id"].get<std::string>());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json_body(r), (Json{{"workshop", doc}}));

    testkit::write_file(state().workshops_dir / "odd.json", "[1,2]");
    // A stored array is answered as it is, without an id being put in.
    EXPECT_EQ(json_body(server_.get("/api/workshops/odd")), Json::parse(R"({"workshop":[1,2]})"));

    // A target one level above the workshops folder, which an id that could climb out would find.
    // Decoded, ..%2Foutside is ../outside, which the store reduces to outside, and no outside.json
    // lies in the workshops folder, hence 404.
    testkit::write_file(state().workshops_dir.parent_path() / "outside.json", R"({"id":"outside"})");
    for (std::string id : {"ws-missing", "%2e%2e", "..%2Foutside", "%2e%2e%2foutside", "..%5Coutside", "%00",
                           "%E4%B8%AD", "%20%20"}) {
        auto miss = server_.get("/api/workshops/" + id);
        EXPECT_EQ(miss.status, 404) << id;
        EXPECT_EQ(json_body(miss), error_body(store_text::kWorkshopNotFound)) << id;
        EXPECT_EQ(patch(id, R"({"title":"x"})").status, 404) << id;
    }
    EXPECT_EQ(testkit::read_file(state().workshops_dir.parent_path() / "outside.json"),
              R"({"id":"outside"})");
}

TEST_F(RoutesTest, PatchChangesOnlyTheMetadataItIsGiven) {
    Json doc = create(R"({"title": "Old", "teamName": "Team", "members": "m"})");
    std::string id = doc["id"];
    struct Case {
        const char* body;
        const char* pointer;
        Json expected;
    };
    // The rows run one after another on the same document, so a row sees what earlier ones left:
    // the blank title in the second row leaves "New" from the first. A blank team name clears the
    // field, and tags that are no array become an empty list. Ports of -1 and 1.5 are passed over
    // and 11434 stays, while 70000 is stored as given.
    const std::vector<Case> cases = {
        {R"({"title": "  New "})", "/title", "New"},
        {R"({"title": " \u3000 "})", "/title", "New"},
        {R"({"teamName": "   "})", "/teamName", ""},
        {R"({"members": " a "})", "/members", "a"},
        {R"({"tags": ["#x", "x", "y"]})", "/tags", Json::parse(R"(["x","y"])")},
        {R"({"tags": []})", "/tags", Json::array()},
        {R"({"tags": "x"})", "/tags", Json::array()},
        {R"({"engine": {"port": -1}})", "/engine/port", 11434},
        {R"({"engine": {"port": 1.5}})", "/engine/port", 11434},
        {R"({"engine": {"port": 70000}})", "/engine/port", 70000},
        {R"({"engine": {"model": ""}})", "/engine/model", ""},
        {R"({"id": "ws-other", "createdAt": "x", "steps": []})", "/id", id},
        {R"({"coverImage": "https://example.com/a.png"})", "/title", "New"},
    };
    for (const auto& c : cases) {
        auto r = patch(id, c.body);
        ASSERT_EQ(r.status, 200) << c.body << r.body;
        Json saved = json_body(r)["workshop"];
        EXPECT_EQ(*ptr_get(saved, c.pointer), c.expected) << c.body;
        EXPECT_EQ(saved["steps"], doc["steps"]);
        EXPECT_EQ(dump_json_pretty(saved), file_of(saved));
        EXPECT_FALSE(saved.contains("coverVersion")) << c.body;
    }

    // A body that is not an object changes nothing but still saves.
    std::string before = json_body(server_.get("/api/workshops/" + id))["workshop"]["updatedAt"];
    Json after = json_body(patch(id, "[1,2]"))["workshop"];
    EXPECT_NE(after["updatedAt"], before);
    after.erase("updatedAt");
    Json stored = json_body(server_.get("/api/workshops/" + id))["workshop"];
    stored.erase("updatedAt");
    EXPECT_EQ(after, stored);
}

TEST_F(RoutesTest, PatchSetsAndRemovesTheCover) {
    Json doc = create();
    std::string id = doc["id"];
    auto none = server_.get("/api/workshops/" + id + "/cover");
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(json_body(none), error_body(store_text::kNoCover));
    EXPECT_TRUE(fs::is_directory(state().workshops_dir.parent_path() / "covers"));

    auto r = patch(id, dump_json(Json{{"coverImage", data_url("jpeg", "JPEG")}}));
    ASSERT_EQ(r.status, 200) << r.body;
    std::string url = json_body(r)["workshops"][0]["coverUrl"];
    auto cover = server_.get(url);
    EXPECT_EQ(cover.status, 200);
    EXPECT_EQ(cover.header("Content-Type"), "image/jpeg");
    // A year of caching (31,536,000 s = 365 days) fits only an address whose content does not
    // change, which is why the list adds ?v= with the cover's version.
    EXPECT_EQ(cover.header("Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(cover.body, "JPEG");

    ASSERT_EQ(patch(id, dump_json(Json{{"coverImage", data_url("png", "PNG")}})).status, 200);
    cover = server_.get("/api/workshops/" + id + "/cover");
    EXPECT_EQ(cover.header("Content-Type"), "image/png");
    EXPECT_EQ(cover.body, "PNG");

    // A refused upload changes neither the cover nor the document.
    std::string stored = file_of(doc);
    // One byte more than 12 MiB (12 × 1,048,576 = 12,582,912) before encoding; as base64 it is
    // 16,777,220 characters. The title sent with it shows that the patch is refused as a whole.
    std::string over(12'582'913, 'x');
    auto refused = patch(id, dump_json(Json{{"coverImage", data_url("png", over)}, {"title", "changed"}}));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(json_body(refused), error_body(store_text::kCoverTooLarge));
    EXPECT_EQ(file_of(doc), stored);
    EXPECT_EQ(server_.get("/api/workshops/" + id + "/cover").body, "PNG");

    // Blank text means removal. The version stays in the document as an empty text, and the list
    // gives an empty address.
    auto removed = patch(id, R"({"coverImage": "  "})");
    ASSERT_EQ(removed.status, 200);
    EXPECT_EQ(json_body(removed)["workshop"]["coverVersion"], "");
    EXPECT_EQ(json_body(removed)["workshops"][0]["coverUrl"], "");
    EXPECT_EQ(server_.get("/api/workshops/" + id + "/cover").status, 404);
}

// Each body touches the very part that has the wrong shape: a title in an array, a cover in a
// text, an engine value in an engine that is no object.
TEST_F(RoutesTest, PatchRefusesAStoredDocumentOfTheWrongShapeAndSavesNothing) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[1]", R"({"title": "x"})"},
        {"\"text\"", R"({"coverImage": ""})"},
        {R"({"id": "bad", "engine": "x"})", R"({"engine": {"port": 1}})"},
        {R"({"id": "bad", "engine": [1]})", R"({"engine": {"model": "m"}})"},
    };
    for (const auto& [stored, body] : cases) {
        testkit::write_file(state().workshops_dir / "bad.json", stored);
        auto r = patch("bad", body);
        EXPECT_EQ(r.status, 500) << stored;
        EXPECT_EQ(json_body(r), error_body(kWorkshopShapeError));
        EXPECT_EQ(testkit::read_file(state().workshops_dir / "bad.json"), stored);
    }
    // An engine of another kind is fine while the body does not touch it; a null engine is filled.
    testkit::write_file(state().workshops_dir / "bad.json", R"({"id": "bad", "engine": "x"})");
    EXPECT_EQ(patch("bad", R"({"title": "t"})").status, 200);
    testkit::write_file(state().workshops_dir / "bad.json", R"({"id": "bad", "engine": null})");
    auto filled = patch("bad", R"({"engine": {"port": 5}})");
    // Only the given port goes in; the template's model is not added to a null engine.
    EXPECT_EQ(json_body(filled)["workshop"]["engine"], Json::parse(R"({"port":5})"));
    // A null document becomes an object, which then lacks its id.
    testkit::write_file(state().workshops_dir / "bad.json", "null");
    auto null_doc = patch("bad", R"({"title": "t"})");
    EXPECT_EQ(null_doc.status, 500);
    // This text comes from the save, which finds no id, and not from the shape check above.
    EXPECT_EQ(json_body(null_doc), error_body(store_text::kMissingWorkshopId));
}

TEST_F(RoutesTest, DeleteRemovesTheWorkshopAndAnswersTheDefault) {
    Json doc = create();
    std::string id = doc["id"];
    // Gives the workshop a cover, a file in its own folder and an exported snapshot, so the checks
    // below can tell what goes with it and what stays.
    ASSERT_EQ(patch(id, dump_json(Json{{"coverImage", data_url("png", "PNG")}})).status, 200);
    testkit::write_file(state().workshops_dir / id / "3d" / "model.glb", "glb");
    export_workshop_snapshot(state(), doc);

    auto r = del(id);
    ASSERT_EQ(r.status, 200) << r.body;
    Json reply = json_body(r);
    // It was the only workshop, so the delete leaves none and the answer is a newly made one,
    // which gets the title of a first round again.
    EXPECT_NE(reply["active"]["id"], id);
    EXPECT_EQ(reply["active"]["title"], store_text::kFirstRoundTitle);
    ASSERT_EQ(reply["workshops"].size(), 1u);
    EXPECT_EQ(reply["workshops"][0]["id"], reply["active"]["id"]);
    EXPECT_FALSE(fs::exists(state().workshops_dir / (id + ".json")));
    EXPECT_FALSE(fs::exists(state().workshops_dir / id));
    // The list cache is keyed by file path; an entry left here would outlive its file.
    EXPECT_FALSE(state().list_cache.entries.contains(state().workshops_dir / (id + ".json")));
    // The cover and the export lie outside the workshops folder and survive the delete.
    EXPECT_TRUE(fs::exists(state().workshops_dir.parent_path() / "covers" / (id + ".png")));
    EXPECT_TRUE(fs::exists(state().output_dir / id / "workshop-snapshot.json"));

    // Deleting what does not exist succeeds and leaves the active workshop in place; %2e%2e, which
    // is "..", must not take the folder above with it.
    for (std::string other : {"ws-none", "%2e%2e", "%E4%B8%AD"}) {
        auto again = del(other);
        EXPECT_EQ(again.status, 200) << other;
        EXPECT_EQ(json_body(again)["active"]["id"], reply["active"]["id"]);
    }
}

TEST_F(RoutesTest, ListCreatesTheFirstWorkshopOnAnEmptyFolder) {
    auto r = server_.get("/api/workshops");
    ASSERT_EQ(r.status, 200);
    Json reply = json_body(r);
    EXPECT_EQ(reply["active"]["title"], store_text::kFirstRoundTitle);
    ASSERT_EQ(reply["workshops"].size(), 1u);
    EXPECT_EQ(reply["workshops"][0]["id"], reply["active"]["id"]);
    // The second request finds the workshop the first one saved; a new one would have another id.
    EXPECT_EQ(json_body(server_.get("/api/workshops"))["active"], reply["active"]);

    fs::remove_all(state().workshops_dir);
    auto failed = server_.get("/api/workshops");
    EXPECT_EQ(failed.status, 500);
    EXPECT_NE(json_body(failed)["error"].get<std::string>().find("os error"), std::string::npos)
        << failed.body;
}

// Requests between the changes give the list cache a chance to fill, so each step shows whether a
// stale document would be answered.
TEST_F(RoutesTest, ThePolledListFollowsEveryChangeOfTheNewestWorkshop) {
    Json doc = create(R"({"title": "first"})");
    std::string id = doc["id"];
    auto list = [&] { return json_body(server_.get("/api/workshops")); };
    EXPECT_EQ(list()["active"]["title"], "first");
    EXPECT_EQ(list()["active"], json_body(server_.get("/api/workshops/" + id))["workshop"]);
    ASSERT_EQ(patch(id, R"({"title": "second"})").status, 200);
    EXPECT_EQ(list()["active"]["title"], "second");
    // Written by another hand: a new stamp, so it is read again.
    Json outside = *load_workshop(state(), id);
    outside["title"] = "outside";
    // Goes round save_workshop, so updatedAt keeps its old value and only the file itself tells of
    // the change.
    testkit::write_file(state().workshops_dir / (id + ".json"), dump_json_pretty(outside));
    EXPECT_EQ(list()["active"]["title"], "outside");
    // A newer workshop takes its place.
    Json newer = create(R"({"title": "newer"})");
    EXPECT_EQ(list()["active"]["id"], newer["id"]);
}

} // namespace
} // namespace zarn
