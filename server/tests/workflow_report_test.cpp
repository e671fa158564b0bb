// The project report: the template and the evidence of a workshop against the files assembled
// from the design document (tests/data/make_report_golden.py), the model's polish and its
// heading check, and the four report routes over HTTP.
#include <gtest/gtest.h>

#include <filesystem>

#include "store/store_texts.hpp"
#include "support/engine_calls.hpp"
#include "support/guidance_fixture.hpp"
#include "support/run_async.hpp"
#include "support/sample_text.hpp"
#include "testing_paths.hpp"
#include "util/text.hpp"
#include "workflow/facilitator.hpp"
#include "workflow/report.hpp"
#include "workflow/report_texts.hpp"
#include "workflow/turn_commit.hpp"

namespace zarn {
namespace {

namespace rt = report_text;
using test::engine_calls;
using test::error_json;
using test::GuidanceFixture;
using test::json_body;
using test::s;
using testkit::StubHttpServer;
using testkit::StubReply;

// The files are read from the source tree, so the tests do not depend on the directory they are
// started in.
std::string data_file(std::string_view name) {
    return testkit::read_file(testkit::source_dir() / "server/tests/data" / std::string(name));
}

// value() throws if the file does not parse, so a broken fixture stops the test at once instead of
// passing as an empty workshop.
Json fixture_workshop() {
    return parse_json(data_file("report_workshop.json")).value();
}

// The body line of the template section whose heading is `heading`.
std::string section_body(const std::string& report, std::string_view heading) {
    // The line break belongs to the marker, so the search matches a heading only where its line
    // ends.
    const std::string marker = s(heading) + "\n";
    auto at = report.find(marker);
    // A marker text is returned instead of an empty string, because an empty body is a valid
    // result that some cases expect.
    if (at == std::string::npos) return "<no such section>";
    at += marker.size();
    // The length is the distance to the next line break: 0 for an empty line. If the body is the
    // last text without a line break, substr cuts the length at the end of the report.
    return report.substr(at, report.find('\n', at) - at);
}

// The space after the number is part of the prefix, so "2.1" cannot match a heading such as "###
// 2.10 ...".
std::string_view heading_of(std::string_view section) { // "2.1" -> "### 2.1 ..."
    for (const rt::Block& b : rt::kTemplate)
        if (b.heading.starts_with("### " + s(section) + " ")) return b.heading;
    return "<no such heading>";
}

// A model that answers every chat with one scripted outcome and counts the calls.
class ScriptedCalls final : public LlmCalls {
  public:
    explicit ScriptedCalls(ChatResult answer) : answer_(std::move(answer)) {}
    Awaitable<ChatResult> chat(const ChatRequest& request) override {
        // The request is copied, so a test can still look at it after the report is finished.
        requests.push_back(request);
        co_return answer_;
    }
    Awaitable<JsonResult> chat_json(const ChatRequest&) override {
        // ADD_FAILURE marks the test as failed but lets it run on, so the coroutine must still
        // return something; it returns an error.
        ADD_FAILURE() << "the report asks for no JSON";
        co_return std::unexpected(std::string("unexpected"));
    }
    std::vector<ChatRequest> requests;

  private:
    ChatResult answer_;
};

// Runs the report without a server. The caller keeps `calls` and reads from it afterwards what was
// asked of the model.
ProjectReport generate(const Json& doc, std::string_view model, bool use_model, LlmCalls& calls) {
    const EngineSettings settings{s(model), 11434};
    return test::run_async(generate_project_report(doc, settings, use_model, calls));
}

TEST(ProjectReport, TemplateAndEvidenceOfTheFixtureWorkshop) {
    const Json doc = fixture_workshop();
    // The text is compared with the file as a whole, so a changed space or line break in the
    // template fails here.
    EXPECT_EQ(template_report(doc), data_file("report_golden.md"));
    EXPECT_EQ(template_report(Json::object()), data_file("report_golden_empty.md"));
    // A document of another shape reads as an empty one.
    EXPECT_EQ(template_report(Json::array()), data_file("report_golden_empty.md"));
    // The prompt is the fixed text followed directly by the evidence as indented JSON. The tests
    // below compare the request really sent with the same file.
    EXPECT_EQ(s(rt::kPolishPrompt) + dump_json_pretty(report_evidence(doc)),
              data_file("report_polish_prompt.txt"));
}

TEST(ProjectReport, LookUps) {
    const Json doc = fixture_workshop();
    // A step field that is absent, is not a text or belongs to a step outside the list reads as an
    // empty string. The lookup reports no error in these cases.
    EXPECT_EQ(step_field_text(doc, 2, "ignored"), "");
    EXPECT_EQ(step_field_text(doc, 1, "ignored"), ""); // a number
    EXPECT_EQ(step_field_text(doc, 9, rt::kTemplate[2].values[3].key), "");
    // Facts behave differently from step fields: an empty fact is a valid answer and stays empty,
    // while a number or an unknown id gives the placeholder.
    EXPECT_EQ(report_fact_text(doc, "5.2"), "");
    EXPECT_EQ(report_fact_text(doc, "4.6"), rt::kFactPlaceholder); // a number
    EXPECT_EQ(report_fact_text(doc, "7.7"), rt::kFactPlaceholder);
    // The id is used as one member name. Read as a path, "a/b" would look for "b" inside "a" and
    // miss this fact.
    Json slash = Json::object();
    slash["report"]["facts"]["a/b"] = "one member";
    EXPECT_EQ(report_fact_text(slash, "a/b"), "one member");
}

TEST(ProjectReport, MembersAndFactsInTheTeamSections) {
    // `members` and `fact` are left out of the document when they are null. The fact is always
    // stored under "2.1", and both sections are checked against it.
    struct Case {
        Json members;
        Json fact;
        std::string first, second; // the bodies of 2.1 and 2.2
    };
    const std::string filled = fill_template(rt::kMembersLine, {"A, B"});
    const std::string none(rt::kFactPlaceholder);
    // Section 2.1 prefers the members line and falls back to the fact; section 2.2 prints the fact
    // in any case. With "A, B" and "roles" they read as the filled line and "roles"; without the
    // fact, 2.2 shows the placeholder.
    const Case cases[] = {
        {"A, B", "roles", filled, "roles"},
        {"A, B", Json(), filled, none},
        {Json::array({"A", "B"}), "roles", "roles", "roles"}, // an array counts as no members
        {"", "", "", ""},                                     // an empty fact prints an empty line
        {Json(), 3, none, none},                              // a number prints the placeholder
    };
    for (const Case& c : cases) {
        Json doc = Json::object();
        if (!c.members.is_null()) doc["members"] = c.members;
        if (!c.fact.is_null()) doc["report"]["facts"]["2.1"] = c.fact;
        const std::string report = template_report(doc);
        EXPECT_EQ(section_body(report, heading_of("2.1")), c.first) << dump_json(doc);
        EXPECT_EQ(section_body(report, heading_of("2.2")), c.second) << dump_json(doc);
    }
}

TEST(ProjectReport, EmptyTitleStaysEmpty) {
    Json doc = Json::object();
    doc["title"] = "";
    // An empty title is a text and is kept. A title that is not a text, here 5, is replaced by the
    // default.
    EXPECT_EQ(report_evidence(doc)[s(rt::kEvidence[26].key)], "");
    doc["title"] = 5;
    EXPECT_EQ(report_evidence(doc)[s(rt::kEvidence[26].key)], rt::kDefaultTitle);
}

TEST(ProjectReport, ThePolishAndItsHeadingCheck) {
    const Json doc = fixture_workshop();
    const std::string golden = data_file("report_golden.md");
    const std::string first(rt::kPolishHeadings[0]), last(rt::kPolishHeadings[1]);
    // `taken` says whether the model's text becomes the report. If it does not, the template is
    // used and the report does not count as made by the model.
    struct Case {
        ChatResult answer;
        bool taken;
    };
    // Both headings must occur in the answer, in whichever order. One of them alone, an empty text
    // or an error from the engine is refused.
    const Case cases[] = {
        {"x " + first + " y " + last, true}, // anywhere, without the title line
        {last + "\n" + first, true},
        {"# t\n" + first, false},
        {last, false},
        {"", false},
        {std::unexpected(std::string("Ollama HTTP 500")), false},
    };
    for (const Case& c : cases) {
        ScriptedCalls calls(c.answer);
        ProjectReport report = generate(doc, "m", true, calls);
        // One request also for refused answers: a failed check leads to the template and not to a
        // second try.
        ASSERT_EQ(calls.requests.size(), 1u);
        EXPECT_EQ(report.ai_powered, c.taken);
        // The answer is read only where it is taken; the error case holds no value to read.
        EXPECT_EQ(report.markdown, c.taken ? *c.answer : golden);
    }

    // The first loop checks what is done with the answer, this run what is sent. The answer is
    // short but has both headings, so it is accepted.
    ScriptedCalls calls(ChatResult(first + last));
    generate(doc, "qwen3:8b", true, calls);
    const ChatRequest& sent = calls.requests.at(0);
    EXPECT_EQ(sent.model, "qwen3:8b");
    EXPECT_EQ(sent.port, 11434);
    EXPECT_EQ(sent.system, facilitator_prompt());
    EXPECT_EQ(sent.user, data_file("report_polish_prompt.txt"));
    EXPECT_EQ(sent.temperature, 0.25f);
    EXPECT_EQ(sent.num_predict, 2600);
    // No format is set because the report is free Markdown text, unlike the frame inference, which
    // asks for JSON.
    EXPECT_FALSE(sent.format.has_value());
}

TEST(ProjectReport, NoModelCallWithoutAModelOrPermission) {
    const Json doc = fixture_workshop();
    struct Case {
        std::string_view model;
        bool use;
    };
    // Three ways to have no model: not permitted, no name, and a name of blanks. The last includes
    // the wide space U+3000, which must count as blank too.
    for (auto [model, use] : {Case{"m", false}, Case{"", true}, Case{" \u3000 ", true}}) {
        // This answer would pass the heading check, so if the model were asked by mistake its text
        // would appear in the report and the comparison below would fail as well.
        ScriptedCalls calls(ChatResult(s(rt::kPolishHeadings[0]) + s(rt::kPolishHeadings[1])));
        ProjectReport report = generate(doc, model, use, calls);
        EXPECT_TRUE(calls.requests.empty()) << model;
        EXPECT_FALSE(report.ai_powered);
        EXPECT_EQ(report.markdown, data_file("report_golden.md"));
    }
}

// ---- the routes -------------------------------------------------------------------------

class ReportRoutes : public ::testing::Test {
  protected:
    // The fixture workshop is put into the store under its own id, so each test starts from the
    // document the golden files were made for.
    ReportRoutes() {
        Json doc = fixture_workshop();
        id = doc["id"];
        f.store(doc);
    }
    std::string path(std::string_view tail = "") const {
        return "/api/workshops/" + id + "/report" + s(tail);
    }
    test::HttpResult send(std::string_view method, std::string_view tail, const Json& body) {
        return f.server.request(method, path(tail), {{"Content-Type", "application/json"}}, dump_json(body));
    }
    test::HttpResult generate(const Json& body) { return send("POST", "/generate", body); }
    // Snapshots go into one directory per workshop below the server's output directory. Tests
    // remove files there to see whether a route writes them again.
    std::filesystem::path snapshot_dir() const { return f.server.state()->output_dir / id; }
    std::string snapshot_report() const { return testkit::read_file(snapshot_dir() / "project-report.md"); }

    GuidanceFixture f;
    std::string id;
    const std::string golden = data_file("report_golden.md");
    // It has both headings and so passes the check. Tests that need a refused answer send just one
    // heading.
    const std::string answer = "model: " + s(rt::kPolishHeadings[0]) + " ... " + s(rt::kPolishHeadings[1]);
};

TEST_F(ReportRoutes, GenerateFromTheTemplate) {
    Json doc = f.stored(id);
    // An old confirmed report is stored first, so the test can show that generating replaces the
    // text and takes the confirmation back.
    doc["report"]["confirmed"] = true;
    doc["report"]["markdown"] = "old";
    f.store(doc);

    auto r = generate(Json{{"useLocalModel", false}, {"engine", {{"lang", "en"}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    const Json reply = json_body(r);
    EXPECT_EQ(reply["aiPowered"], false);
    const Json stored = f.stored(id);
    EXPECT_EQ(reply["workshop"], stored);
    EXPECT_EQ(stored["report"]["markdown"], golden);
    // The confirmation belonged to the text that was replaced. The facts, on the other hand, are
    // input to the report and must survive.
    EXPECT_EQ(stored["report"]["confirmed"], false);
    EXPECT_EQ(stored["report"]["facts"], doc["report"]["facts"]);
    EXPECT_EQ(stored["engine"]["lang"], "en"); // stored; the report stays Chinese
    EXPECT_EQ(snapshot_report(), golden);
    // The snapshot is compared with the stored document, so it must hold the final state, with the
    // new text and the new language.
    EXPECT_EQ(parse_json(testkit::read_file(snapshot_dir() / "workshop-snapshot.json")).value(), stored);

    auto md = f.server.get(path("/markdown"));
    ASSERT_EQ(md.status, 200);
    EXPECT_EQ(md.body, golden);
    EXPECT_EQ(md.header("Content-Type"), rt::kMarkdownType);
    EXPECT_EQ(md.header("Content-Disposition"), R"(attachment; filename="project-report.md")");
    EXPECT_EQ(md.header("Cache-Control"), "no-store");
}

TEST_F(ReportRoutes, GenerateWithTheModel) {
    StubHttpServer engine;
    engine.on("POST", "/api/chat", test::chat_answer(answer));
    Json doc = f.stored(id);
    // The stub's port is stored in the workshop, so requests that name no engine still reach it.
    doc["engine"] = Json{{"model", "stored-model"}, {"port", engine.port()}};
    f.store(doc);

    // No body at all, and "false" as a string: the model is allowed and the workshop's is used.
    for (const Json& body : {Json::object(), Json{{"useLocalModel", "false"}}, Json::array()}) {
        // The log is cleared before each request, so the count of one below applies to this body
        // alone.
        engine.clear_log();
        auto r = generate(body);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(json_body(r)["aiPowered"], true);
        EXPECT_EQ(f.stored(id)["report"]["markdown"], answer);
        ASSERT_EQ(engine_calls(engine).size(), 1u);
        EXPECT_EQ(engine_calls(engine)[0].model, "stored-model");
        EXPECT_EQ(engine_calls(engine)[0].user, data_file("report_polish_prompt.txt"));
        EXPECT_EQ(snapshot_report(), answer);
    }

    // The body's model wins; an answer without the last heading gives the template.
    engine.clear_log();
    engine.on("POST", "/api/chat", test::chat_answer(rt::kPolishHeadings[0]));
    auto r = generate(Json{{"engine", {{"model", "body-model"}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json_body(r)["aiPowered"], false);
    // The body names a model but no port, and the request still arrives at the stub: the two
    // settings are merged member by member, with the stored port kept.
    EXPECT_EQ(engine_calls(engine).at(0).model, "body-model");
    EXPECT_EQ(f.stored(id)["report"]["markdown"], golden);
}

TEST_F(ReportRoutes, GenerateAppliesToWhatWasSavedMeanwhile) {
    // A fact set while the model writes is kept; the report is asked again for the new facts and
    // the snapshot follows the text that was stored.
    test::Turnstile gate;
    StubHttpServer engine;
    int calls = 0;
    std::mutex m;
    engine.handle("POST", "/api/chat", [&](const testkit::StubRequest&) {
        // Each call takes its own number under the lock. The lock is released before the wait at
        // the gate, so a later call is not held up by the first one.
        int n;
        {
            std::lock_guard lock(m);
            n = ++calls;
        }
        // The first request waits here while the fact is saved. The second must go through freely,
        // since nobody opens the gate again.
        if (n == 1) gate.pass();
        // The number in the answer shows which request the stored text came from.
        return test::chat_answer(answer + " #" + std::to_string(n));
    });
    Json doc = f.stored(id);
    doc["engine"] = Json{{"model", "m"}, {"port", engine.port()}};
    f.store(doc);

    // generate below blocks until the report is stored, so the change has to come from another
    // thread.
    std::thread writer([&] {
        ASSERT_TRUE(engine.wait_for_requests(1));
        auto r = send("POST", "/fact", Json{{"id", "2.1"}, {"value", "changed"}});
        EXPECT_EQ(r.status, 200) << r.body;
        // The gate opens after the fact has been saved. The first answer is therefore based on the
        // old facts for certain.
        gate.allow();
    });
    auto r = generate(Json::object());
    writer.join();
    ASSERT_EQ(r.status, 200) << r.body;
    const Json stored = f.stored(id);
    EXPECT_EQ(stored["report"]["facts"]["2.1"], "changed");
    // The first answer was dropped and the second stored. Keeping "#1" would leave a report that
    // contradicts the facts beside it.
    EXPECT_EQ(stored["report"]["markdown"], answer + " #2");
    EXPECT_EQ(snapshot_report(), answer + " #2");
    EXPECT_NE(engine_calls(engine).at(1).user.find("changed"), std::string::npos);
}

TEST_F(ReportRoutes, SaveEditsAndConfirms) {
    auto first = send("PUT", "", Json{{"markdown", "# edited\n"}});
    ASSERT_EQ(first.status, 200) << first.body;
    Json reply = json_body(first);
    EXPECT_EQ(reply["outputDir"], snapshot_dir().string());
    EXPECT_EQ(reply["workshop"], f.stored(id));
    EXPECT_EQ(reply["workshop"]["report"]["markdown"], "# edited\n");
    // Saving a text without the flag does not add one; "confirmed" stays absent instead of
    // becoming false.
    EXPECT_FALSE(reply["workshop"]["report"].contains("confirmed"));
    EXPECT_EQ(snapshot_report(), "# edited\n");

    // The flag alone confirms the stored text; a text of another type changes nothing but the
    // workshop is still saved and the snapshot written.
    auto second = send("PUT", "", Json{{"confirmed", true}, {"markdown", 5}});
    ASSERT_EQ(second.status, 200) << second.body;
    const Json stored = f.stored(id);
    EXPECT_EQ(stored["report"]["markdown"], "# edited\n");
    EXPECT_EQ(stored["report"]["confirmed"], true);
    // The new timestamp shows that the workshop was saved although its text did not change.
    EXPECT_NE(stored["updatedAt"], reply["workshop"]["updatedAt"]);
    // The file is deleted so that finding it after the next request proves it was written again
    // and is not left over from the one before.
    std::filesystem::remove(snapshot_dir() / "project-report.md");
    auto third = send("PUT", "", Json{{"confirmed", "yes"}});
    ASSERT_EQ(third.status, 200) << third.body;
    EXPECT_EQ(f.stored(id)["report"]["confirmed"], true);
    EXPECT_EQ(snapshot_report(), "# edited\n");
}

TEST_F(ReportRoutes, SetFact) {
    Json doc = f.stored(id);
    // The flag is set beforehand to show that changing a fact leaves the confirmation alone,
    // unlike generating a new report.
    doc["report"]["confirmed"] = true;
    f.store(doc);
    // The directory is removed so that its absence at the end shows that this route writes no
    // snapshot.
    std::filesystem::remove_all(snapshot_dir());
    struct Case {
        Json body;
        std::string key;
        std::string stored;
    };
    // The id is trimmed, wide space included, while the value is stored with its spaces. A value
    // that is absent or not a text gives the placeholder, but an empty text is kept as an answer.
    const Case cases[] = {
        {Json{{"id", " 4.6\u3000"}, {"value", "  spaced  "}}, "4.6", "  spaced  "},
        {Json{{"id", "5.2"}}, "5.2", s(rt::kFactPlaceholder)},
        {Json{{"id", "5.2"}, {"value", 12}}, "5.2", s(rt::kFactPlaceholder)},
        {Json{{"id", "5.2"}, {"value", ""}}, "5.2", ""},
        {Json{{"id", "a/b"}, {"value", "v"}}, "a/b", "v"},
    };
    for (const Case& c : cases) {
        auto r = send("POST", "/fact", c.body);
        ASSERT_EQ(r.status, 200) << r.body;
        const Json stored = f.stored(id);
        EXPECT_EQ(json_body(r), (Json{{"workshop", stored}}));
        EXPECT_EQ(stored["report"]["facts"][c.key], c.stored) << dump_json(c.body);
        EXPECT_EQ(stored["report"]["confirmed"], true);
    }
    // Facts not named in a request keep their value. The next check shows that "a/b" was stored as
    // one member and did not create an object "a".
    EXPECT_EQ(f.stored(id)["report"]["facts"]["2.1"], "<fact 2.1>");
    EXPECT_FALSE(f.stored(id)["report"]["facts"].contains("a"));
    EXPECT_FALSE(std::filesystem::exists(snapshot_dir()));

    const std::string before = f.file_bytes(id);
    // A blank id, no id, a number as id and a body that is no object get the same answer, and the
    // file must stay unchanged byte for byte.
    for (const Json& body : {Json{{"id", " \u3000 "}}, Json{{"value", "v"}}, Json{{"id", 2.1}}, Json("x")}) {
        auto r = send("POST", "/fact", body);
        EXPECT_EQ(r.status, 400) << dump_json(body);
        EXPECT_EQ(json_body(r), error_json(rt::kFactIdMissing));
    }
    EXPECT_EQ(f.file_bytes(id), before);
}

TEST_F(ReportRoutes, Download) {
    struct Case {
        Json markdown;
        int status;
    };
    const Case cases[] = {{Json(), 404}, {"\n", 404}, {" \u3000\t", 404}, {7, 404}, {"\n\n# r \n", 200}};
    for (const Case& c : cases) {
        Json doc = f.stored(id);
        // Null in the table means that the member is erased, so the first case is a workshop that
        // never had a report text.
        if (c.markdown.is_null()) {
            doc["report"].erase("markdown");
        } else {
            doc["report"]["markdown"] = c.markdown;
        }
        f.store(doc);
        auto r = f.server.get(path("/markdown"));
        EXPECT_EQ(r.status, c.status) << dump_json(c.markdown);
        if (c.status == 200) {
            // Trimming decides whether there is a report, but the text is delivered as stored:
            // "\n\n# r \n" arrives with its line breaks.
            EXPECT_EQ(r.body, c.markdown); // untrimmed
        } else {
            EXPECT_EQ(json_body(r), error_json(rt::kNoReport));
        }
    }
}

TEST_F(ReportRoutes, UnknownWorkshopsAndWrongShapes) {
    const Json missing{{"error", store_text::kWorkshopNotFoundShort}};
    const std::string other = "/api/workshops/ws-none/report";
    EXPECT_EQ(json_body(f.server.post_json(other + "/generate", "{}")), missing);
    EXPECT_EQ(json_body(f.server.request("PUT", other, {{"Content-Type", "application/json"}}, "{}")),
              missing);
    EXPECT_EQ(json_body(f.server.post_json(other + "/fact", R"({"id":""})")), missing); // 404 before 400
    EXPECT_EQ(f.server.get(other + "/markdown").status, 404);

    StubHttpServer engine;
    engine.on("POST", "/api/chat", test::chat_answer(answer));
    // `pointer` names the place in the workshop that gets a value of the wrong type; the rest is
    // the request that needs this place.
    struct Case {
        std::string pointer;
        Json value;
        std::string method, tail;
        Json body;
    };
    // In these cases the route has to write inside a member that is a text, an array or a number.
    // It must refuse with the shape error and not replace the member.
    const Case cases[] = {
        {"/report", "text", "POST", "/generate", Json{{"engine", {{"model", "m"}, {"port", engine.port()}}}}},
        {"/engine", "text", "POST", "/generate", Json{{"engine", {{"lang", "zh"}}}}},
        {"/report", Json::array(), "PUT", "", Json{{"markdown", "x"}}},
        {"/report/facts", 3, "POST", "/fact", Json{{"id", "2.1"}}},
    };
    for (const Case& c : cases) {
        Json doc = f.stored(id);
        doc[Json::json_pointer(c.pointer)] = c.value;
        f.store(doc);
        const std::string before = f.file_bytes(id);
        auto r = send(c.method, c.tail, c.body);
        EXPECT_EQ(r.status, 500) << c.pointer;
        EXPECT_EQ(json_body(r), error_json(kWorkshopShapeError));
        EXPECT_EQ(f.file_bytes(id), before);
        // The fixture is stored again so that the next case has one wrong place and not two.
        f.store(fixture_workshop());
    }
    EXPECT_TRUE(engine.requests().empty()); // checked before the model is asked

    // `engine` a text is no obstacle when no language is stored.
    Json doc = fixture_workshop();
    // The engine text was an error above because a language had to be written into it. This
    // request stores nothing there, so the same document is accepted.
    doc["engine"] = "text";
    f.store(doc);
    EXPECT_EQ(generate(Json{{"useLocalModel", false}}).status, 200);
}

} // namespace
} // namespace zarn
