// Engine status against a stand-in engine: the model list filter, the vision probe and its
// cache, the active-model choice and the status lines, and where the engine program is found.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_program.hpp"
#include "ollama/engine_status.hpp"
#include "ollama/engine_texts.hpp"
#include "ports.hpp"
#include "stub_http_server.hpp"
#include "support/run_async.hpp"
#include "support/scoped_env.hpp"
#include "temp_dir.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::run_async;
using testkit::StubHttpServer;
using testkit::StubReply;
using testkit::TempDir;

// Builds the body of a model list answer. The array is created explicitly, so no names give
// {"models":[]} rather than null. Entries carry no modified_at, which is why the full status in
// AnsweringEngine expects an empty string there.
std::string tags_of(const std::vector<std::string>& names) {
    Json models = Json::array();
    for (const auto& n : names) models.push_back({{"name", n}, {"size", 100}, {"digest", "d"}});
    return dump_json(Json{{"models", models}});
}

// The engine program is searched for in these variables only; the folders beside the test
// program hold no "ollama-runtime".
struct NoEngineProgram {
    TempDir dir;
    test::ScopedEnv env;
    NoEngineProgram() {
        // PATH is replaced, not extended, so an engine installed on the machine that runs the
        // tests cannot be found through it.
        env.set("PATH", dir.path().string());
        env.unset("LOCALAPPDATA");
        env.unset("ZARN_OLLAMA_BIN");
    }
};

// Of the eleven entries only "c" and "h" are kept. The others each break one rule: a size that is
// zero, negative, fractional or a string, an empty name, a remote host or remote model, an
// embedding name in mixed case, or an entry that is no object. A null remote_host, as in "c",
// still counts as local.
TEST(LocalModels, ListKeepsLocalChatModelsOnly) {
    StubHttpServer engine;
    engine.on("GET", "/api/tags", StubReply::json(R"({"models":[
        {"name":"a","size":0},
        {"name":"","size":5},
        {"name":"b","size":7,"remote_host":"https://ollama.com"},
        {"name":"Nomic-Embed-Text","size":9},
        {"name":"c","size":3,"remote_host":null,"digest":"sha256:0123456789abcdef","modified_at":"2025-01-02T03:04:05Z"},
        {"name":"d","size":2.5},
        {"name":"e","size":-4},
        {"name":"f","size":"8"},
        {"name":"g","size":8,"remote_model":"x"},
        {"name":"h","size":1,"digest":7},
        "i"
    ]})"));
    auto listed = run_async(list_local_models(engine.port()));
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 2u);
    // The digest is cut to its first twelve characters: "sha256:" takes seven, so five hex digits
    // remain.
    EXPECT_EQ(dump_json((*listed)[0].to_json()),
              R"({"digest":"sha256:01234","modified_at":"2025-01-02T03:04:05Z","name":"c","size":3})");
    // A digest of the wrong type and a missing modified_at become empty strings; neither drops the
    // model.
    EXPECT_EQ(dump_json((*listed)[1].to_json()), R"({"digest":"","modified_at":"","name":"h","size":1})");
}

// Valid JSON of an unexpected shape means "no models", not a failure. Callers can therefore tell
// an engine without models from one that answered with an error or with no JSON at all.
TEST(LocalModels, AnswersWithoutAModelArrayAreEmptyLists) {
    StubHttpServer engine;
    for (const char* body : {"{}", R"({"models":{"name":"a","size":1}})", "[]", R"({"models":null})"}) {
        engine.on("GET", "/api/tags", StubReply::json(body));
        auto listed = run_async(list_local_models(engine.port()));
        ASSERT_TRUE(listed) << body;
        EXPECT_TRUE(listed->empty()) << body;
    }
}

TEST(LocalModels, FailuresGiveTheirTexts) {
    StubHttpServer engine;
    engine.on("GET", "/api/tags", StubReply::json(R"({"error":"x"})", 503));
    // The text is made from the status code and its reason phrase; the "error" field of the body
    // is not quoted.
    EXPECT_EQ(run_async(list_local_models(engine.port())).error(), "Ollama HTTP 503 Service Unavailable");
    engine.on("GET", "/api/tags", StubReply::text("<html>"));
    EXPECT_TRUE(
        run_async(list_local_models(engine.port())).error().starts_with("error decoding response body"));

    // Nothing listens on this port, so the connection itself fails and no HTTP status exists to
    // report.
    const std::uint16_t port = testkit::free_port();
    auto refused = run_async(list_local_models(port));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/tags";
    // The URL appears twice, once in the template and once in the inner error. Only the start is
    // compared because the text goes on with the cause of the failed connection.
    EXPECT_TRUE(refused.error().starts_with(
        fill_template(engine_text::kTagsNoAnswer, {url, "error sending request for url (" + url + "): "})))
        << refused.error();
}

TEST(VisionProbe, CapabilityFromTheModelDetails) {
    struct Case {
        std::string model;
        std::string details;
        VisionCapability expected;
    };
    // The image count does not grow with the parameter size: 27.4B gives 3 for "gemma3", while
    // 8.9B gives 4 for "minicpm". The results fit a search for size marks in the text of the name
    // or the details: "8.9B" contains "9b", "27.4B" does not contain "27b", but the name
    // "gemma3:27b" does. Vision comes from the capabilities array or from a model_info key with
    // ".vision." in it; the same text as a value, or capabilities given as a plain string, does
    // not count.
    const std::vector<Case> cases = {
        {"gemma3",
         R"({"capabilities":["completion","vision"],"details":{"parameter_size":"27.4B"}})",
         {true, 3}},
        {"gemma3:27b", R"({"capabilities":["vision"],"details":{"parameter_size":"27.4B"}})", {true, 4}},
        {"Qwen3.5-9B", R"({"capabilities":["vision"]})", {true, 4}},
        {"minicpm", R"({"capabilities":["vision"],"details":{"parameter_size":"8.9B"}})", {true, 4}},
        {"small", R"({"capabilities":["vision"],"details":{"parameter_size":"12b"}})", {true, 4}},
        {"llava",
         R"({"capabilities":["completion"],"model_info":{"clip.vision.block_count":24}})",
         {true, 3}},
        {"text-only", R"({"capabilities":["completion"],"model_info":{"general":".vision."}})", {false, 0}},
        {"caps-text", R"({"capabilities":"vision"})", {false, 0}},
        {"broken", R"(not json)", {false, 0}},
    };
    StubHttpServer engine;
    // Answers by the name in the request, so one stub serves every case in any order. The handler
    // refers to cases, which is declared before the engine and so outlives it.
    engine.handle("POST", "/api/show", [&](const testkit::StubRequest& r) {
        auto name = parse_json(r.body).value().at("name").get<std::string>();
        for (const auto& c : cases) {
            if (c.model == name) return StubReply::json(c.details);
        }
        return StubReply::status_only(404);
    });
    for (const auto& c : cases) {
        auto got = run_async(probe_vision_capability(engine.port(), c.model));
        EXPECT_EQ(got.vision, c.expected.vision) << c.model;
        EXPECT_EQ(got.max_images, c.expected.max_images) << c.model;
    }
    EXPECT_EQ(engine.requests_to("/api/show").at(0).body, R"({"name":"gemma3"})");
}

TEST(VisionProbe, OneQuestionPerPortAndTrimmedNameEvenWhenItFailed) {
    // Answers are remembered per port and name for the whole process, so one left by an earlier
    // test on the same port could otherwise stand in for the stub's.
    clear_vision_cache();
    StubHttpServer engine;
    // The replies are used in order. Were "llava" asked about a second time, it would get the
    // vision reply and the expectation of no vision would fail.
    engine.on("POST", "/api/show",
              {StubReply::status_only(500), StubReply::json(R"({"capabilities":["vision"]})")});
    const std::uint16_t port = engine.port();
    // A blank name asks nothing and remembers nothing.
    EXPECT_FALSE(run_async(probe_vision_capability(port, " \u3000 ")).vision);
    EXPECT_EQ(engine.request_count(), 0u);
    // The failed first answer stays for the life of the process.
    EXPECT_FALSE(run_async(probe_vision_capability(port, " llava ")).vision);
    EXPECT_FALSE(run_async(probe_vision_capability(port, "llava")).vision);
    EXPECT_EQ(engine.requests_to("/api/show").size(), 1u);
    // The name is trimmed before it is sent as well as before it is remembered, so " llava " and
    // "llava" share one answer.
    EXPECT_EQ(engine.requests_to("/api/show").at(0).body, R"({"name":"llava"})");
    // Another name asks again.
    EXPECT_EQ(run_async(probe_vision_capability(port, "llava:13b")).max_images, 3u);
    EXPECT_EQ(engine.requests_to("/api/show").size(), 2u);
}

TEST(VisionProbe, SlowDetailsCountAsNoVision) {
    // The reply comes after two seconds, ten times this limit, so the probe has to give up first.
    set_engine_timings({.model_details = 200ms});
    StubHttpServer engine;
    engine.on("POST", "/api/show", StubReply::json(R"({"capabilities":["vision"]})").after(2s));
    auto got = run_async(probe_vision_capability(engine.port(), "slow"));
    // The timings hold for the whole process, so the defaults are put back as soon as the call
    // returns, before other tests can run with the short limit.
    set_engine_timings({});
    EXPECT_FALSE(got.vision);
    EXPECT_EQ(got.max_images, 0u);
}

TEST(EngineStatus, ActiveModelChoice) {
    struct Case {
        std::vector<std::string> listed;
        std::string preferred;
        std::string active;
    };
    // The preferred name wins only when it matches a listed one exactly; with a leading space it
    // does not. After that "qwen3.5:4b" is chosen, even when listed last, then "qwen3.5:9b", then
    // the first model listed. An empty list gives an empty name, whatever was preferred.
    const std::vector<Case> cases = {
        {{"qwen3.5:4b", "qwen3.5:9b"}, "qwen3.5:9b", "qwen3.5:9b"},
        {{"qwen3.5:4b", "qwen3.5:9b"}, " qwen3.5:9b", "qwen3.5:4b"},
        {{"llama3:8b", "qwen3.5:9b"}, "", "qwen3.5:9b"},
        {{"llama3:8b", "qwen3.5:9b", "qwen3.5:4b"}, "mistral", "qwen3.5:4b"},
        {{"llama3:8b", "mistral"}, "", "llama3:8b"},
        {{"llama3:8b", "mistral"}, "mistral", "mistral"},
        {{}, "mistral", ""},
    };
    StubHttpServer engine;
    engine.on("POST", "/api/show", StubReply::json(R"({"capabilities":["completion"]})"));
    for (const auto& c : cases) {
        engine.on("GET", "/api/tags", StubReply::json(tags_of(c.listed)));
        EngineStatus s = run_async(get_engine_status(engine.port(), c.preferred));
        // The engine answered, so the status is ok even in the case with no models.
        EXPECT_TRUE(s.ok);
        EXPECT_EQ(s.active_model, c.active) << c.preferred;
        EXPECT_EQ(s.models.size(), c.listed.size());
    }
}

TEST(EngineStatus, AnsweringEngine) {
    clear_vision_cache();
    StubHttpServer engine;
    engine.on("GET", "/api/tags", StubReply::json(tags_of({"gemma3:27b"})));
    engine.on("POST", "/api/show", StubReply::json(R"({"capabilities":["vision"]})"));
    EngineStatus s = run_async(get_engine_status(engine.port(), ""));
    // The details give no parameter size, so the 4 images follow from "27b" in the name. The
    // engine counts as installed although the test puts no program in place.
    Json expected = {
        {"ok", true},
        {"installed", true},
        {"port", engine.port()},
        {"models",
         Json::array({{{"name", "gemma3:27b"}, {"size", 100}, {"digest", "d"}, {"modified_at", ""}}})},
        {"activeModel", "gemma3:27b"},
        {"vision", true},
        {"maxImages", 4},
        {"message", fill_template(engine_text::kReady, {"gemma3:27b"})}};
    EXPECT_EQ(dump_json(s.to_json()), dump_json(expected));

    // Polling again asks only for the list: the probe is remembered.
    run_async(get_engine_status(engine.port(), ""));
    EXPECT_EQ(engine.requests_to("/api/tags").size(), 2u);
    EXPECT_EQ(engine.requests_to("/api/show").size(), 1u);

    // An object instead of an array reads as an empty list: the engine is still ok, but there is
    // no active model and so no vision.
    engine.on("GET", "/api/tags", StubReply::json(R"({"models":{}})"));
    EngineStatus empty = run_async(get_engine_status(engine.port(), ""));
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.active_model, "");
    EXPECT_FALSE(empty.vision);
    EXPECT_EQ(empty.message, engine_text::kNoModels);
}

TEST(EngineStatus, SilentEngineWithAndWithoutItsProgram) {
    NoEngineProgram no_program;
    const std::uint16_t port = testkit::free_port();
    // The preferred "x" does not show up in the result: without a list there is no active model.
    EngineStatus absent = run_async(get_engine_status(port, "x"));
    EXPECT_EQ(dump_json(absent.to_json()), dump_json(Json{{"ok", false},
                                                          {"installed", false},
                                                          {"port", port},
                                                          {"models", Json::array()},
                                                          {"activeModel", ""},
                                                          {"vision", false},
                                                          {"maxImages", 0},
                                                          {"message", engine_text::kNotInstalled}}));

    // The port stays silent; only the program is new. That alone changes the message from not
    // installed to stopped, and the latter names the port.
    testkit::install_fake(no_program.dir / "ollama");
    EngineStatus stopped = run_async(get_engine_status(port, "x"));
    EXPECT_FALSE(stopped.ok);
    EXPECT_TRUE(stopped.installed);
    EXPECT_EQ(stopped.message, fill_template(engine_text::kStopped, {std::to_string(port)}));
}

// Each step adds a source that beats the ones already set, without removing them. Together they
// show the order: the per-user folder under LOCALAPPDATA, then PATH, then ZARN_OLLAMA_BIN.
TEST(EngineProgram, SearchOrder) {
    NoEngineProgram none;
    EXPECT_EQ(find_ollama_executable(), std::nullopt);

    TempDir dir;
    const auto bin = testkit::install_fake(dir / "bin" / "ollama-custom");
    // Blanks and tabs around the path are dropped before it is used.
    none.env.set("ZARN_OLLAMA_BIN", "  " + bin.string() + " \t");
    EXPECT_EQ(find_ollama_executable(), bin);

    // A folder of that name is passed over; a PATH folder holding the file wins over the variable.
    std::filesystem::create_directories(dir / "p1" / "ollama");
    const auto on_path = testkit::install_fake(dir / "p2" / "ollama");
    none.env.set("PATH", (dir / "p1").string() + ":" + (dir / "p2").string());
    EXPECT_EQ(find_ollama_executable(), on_path);

    const auto per_user = testkit::install_fake(dir / "local" / "Programs" / "Ollama" / "ollama");
    none.env.set("LOCALAPPDATA", (dir / "local").string());
    EXPECT_EQ(find_ollama_executable(), per_user);

    // The variable now names a folder, and PATH holds only the place where "ollama" is a folder,
    // so neither source yields a program.
    none.env.set("ZARN_OLLAMA_BIN", (dir / "p1" / "ollama").string());
    none.env.set("PATH", (dir / "p1").string());
    none.env.unset("LOCALAPPDATA");
    EXPECT_EQ(find_ollama_executable(), std::nullopt);
}

} // namespace
} // namespace zarn
