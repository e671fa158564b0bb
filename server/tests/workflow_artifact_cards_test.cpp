// PUT /api/workshops/:id/artifacts/:card_idx over real HTTP: what the card writes, the owner step
// it un-confirms and the later steps it marks, and the documents it refuses.
#include <gtest/gtest.h>

#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "support/guidance_fixture.hpp"
#include "workflow/step_model.hpp"

namespace zarn {
namespace {

using test::GuidanceFixture;
using test::json_body;

// Checks how saving one card changes a stored workshop. Each test shapes the document on disk
// through the fixture, sends the card with put, then reads the document back and compares it with
// the reply or with its earlier state. Cards and steps are numbered separately: a card maps to an
// owner step, and confirmation is lost from that step onwards. When the stored document has the
// wrong shape, the request must fail and leave the file as it was.
class ArtifactCards : public ::testing::Test {
  protected:
    // An empty id means the fixture's own workshop; only the test for an unknown workshop passes
    // another.
    test::HttpResult put(std::uint64_t card, const Json& body, const std::string& id = "") {
        return f.server.request(
            "PUT", "/api/workshops/" + (id.empty() ? f.id : id) + "/artifacts/" + std::to_string(card),
            {{"Content-Type", "application/json"}}, dump_json(body));
    }

    // Every step confirmed; step `with_content` (and only it among the later ones) has a note.
    void confirm_all(std::uint64_t with_content) {
        Json doc = f.stored();
        for (Json& step : doc["steps"]) step["confirmed"] = true;
        // One empty object is enough for the step to count as having content, which is what gets
        // it marked for review when an earlier step changes.
        doc["steps"][with_content]["notes"] = Json::array({Json::object()});
        doc["report"]["confirmed"] = true;
        f.store(doc);
    }

    GuidanceFixture f;
};

TEST_F(ArtifactCards, ACardIsAChangeToItsOwnerStep) {
    // Card 6 belongs to step 4, so step 5 is a later step with content: it loses its confirmation
    // and is also marked for review.
    confirm_all(5);
    auto r = put(6, Json{{"html", "<p>card</p>"}, {"canvasMarkdown", "# card"}, {"other", 1}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json reply = json_body(r);
    Json stored = f.stored();
    EXPECT_EQ(reply, (Json{{"ownerStep", 4}, {"workshop", stored}}));
    EXPECT_EQ(stored["artifacts"]["drafts"][6], "<p>card</p>");
    EXPECT_EQ(stored["artifacts"]["saved"][6], "<p>card</p>");
    // The Markdown is kept in an object keyed by the card number as text, unlike the two HTML
    // lists, which are indexed by position.
    EXPECT_EQ(stored["artifacts"]["canvasMarkdown"], (Json{{"6", "# card"}}));
    for (std::uint64_t s = 0; s < 4; ++s) EXPECT_EQ(stored["steps"][s]["confirmed"], true) << s;
    EXPECT_EQ(stored["steps"][4]["confirmed"], false);
    EXPECT_EQ(stored["steps"][5]["confirmed"], false);
    EXPECT_EQ(stored["steps"][5]["needsReview"], true);
    EXPECT_EQ(stored["report"]["confirmed"], false);

    // Every card index to its owner; above 9 nothing is written and nothing un-confirmed.
    const std::vector<int> owners = {0, 1, 1, 2, 2, 3, 4, 5, 5, 5, -1, -1};
    for (std::uint64_t card = 0; card < owners.size(); ++card) {
        // Needed in each round, since the card before it took confirmations away.
        confirm_all(5);
        const std::string before = f.stored()["updatedAt"];
        auto each = put(card, Json::array());
        ASSERT_EQ(each.status, 200) << each.body;
        EXPECT_EQ(json_body(each)["ownerStep"], owners[card]) << card;
        Json doc = f.stored();
        // Holds for cards 10 and 11 too: they have no owner step, but the document is still saved
        // with a new time.
        EXPECT_NE(doc["updatedAt"], before);
        for (std::uint64_t s = 0; s < kStepCount; ++s) {
            // Card 3 has owner 2, for example, so steps 0 and 1 stay confirmed and those from 2 on
            // do not. An owner of -1 leaves every step confirmed.
            const bool unconfirmed = owners[card] >= 0 && s >= static_cast<std::uint64_t>(owners[card]);
            EXPECT_EQ(doc["steps"][s]["confirmed"], !unconfirmed) << card << " step " << s;
        }
    }
}

TEST_F(ArtifactCards, EmptyHtmlAndMarkdownForms) {
    Json doc = f.stored();
    doc["artifacts"]["saved"][0] = "old";
    // A list is the wrong form here. It is replaced by an object holding just the new card, so the
    // "x" is lost.
    doc["artifacts"]["canvasMarkdown"] = Json::array({"x"});
    f.store(doc);
    auto r = put(3, Json{{"html", ""}, {"canvasMarkdown", ""}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json stored = f.stored();
    EXPECT_EQ(stored["artifacts"]["canvasMarkdown"], (Json{{"3", ""}}));
    EXPECT_EQ(stored["artifacts"]["saved"][0], "old");
    EXPECT_TRUE(stored["artifacts"]["saved"][3].is_null()) << "an empty html writes nothing";
    EXPECT_TRUE(stored["artifacts"]["drafts"][3].is_null());

    // Without artifacts at all only the Markdown form can be stored.
    doc = f.stored();
    doc.erase("artifacts");
    f.store(doc);
    // The html is a number, so it is ignored and the missing lists do no harm; the Markdown
    // creates the artifacts object anew. A text as html would be refused here, as the next test
    // shows.
    ASSERT_EQ(put(9, Json{{"html", 5}, {"canvasMarkdown", "m"}}).status, 200);
    EXPECT_EQ(f.stored()["artifacts"], (Json{{"canvasMarkdown", {{"9", "m"}}}}));
}

TEST_F(ArtifactCards, RefusedDocumentsAreNotSaved) {
    struct Case {
        std::string what;
        // Damages the stored document before the request. Cards 5 and 3 belong to steps 3 and 2,
        // and their bodies are empty, so the bad step alone causes the refusal.
        std::function<void(Json&)> change;
        std::uint64_t card;
        Json body;
    };
    const Json html = {{"html", "<p/>"}};
    const std::vector<Case> cases = {
        {"saved too short", [](Json& d) { d["artifacts"]["saved"] = Json::array({nullptr}); }, 4, html},
        {"drafts not a list", [](Json& d) { d["artifacts"]["drafts"] = "x"; }, 0, html},
        {"no artifacts", [](Json& d) { d.erase("artifacts"); }, 0, html},
        {"artifacts a text", [](Json& d) { d["artifacts"] = "x"; }, 0, Json{{"canvasMarkdown", "m"}}},
        {"owner step missing", [](Json& d) { d["steps"] = Json::array({Json::object()}); }, 5,
         Json::object()},
        {"owner step a text", [](Json& d) { d["steps"][2] = "x"; }, 3, Json::object()},
    };
    for (const Case& c : cases) {
        Json doc = f.stored();
        c.change(doc);
        f.store(doc);
        // Comparing raw bytes also catches a save that changed only the time or the layout.
        const std::string before = f.file_bytes(f.id);
        auto r = put(c.card, c.body);
        EXPECT_EQ(r.status, 500) << c.what;
        EXPECT_EQ(json_body(r), (Json{{"error", kWorkshopShapeError}})) << c.what;
        EXPECT_EQ(f.file_bytes(f.id), before) << c.what;
        // The damage would carry over into the next row, so a new workshop is stored under the
        // same id.
        Json fresh = new_workshop("t", "", "");
        fresh["id"] = f.id;
        f.store(fresh);
    }
    auto missing = put(1, Json::object(), "ws-none");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(json_body(missing), (Json{{"error", store_text::kWorkshopNotFoundShort}}));
}

} // namespace
} // namespace zarn
