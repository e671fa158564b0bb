// Engine settings, engine start with a fake "ollama" program, and the three engine routes over
// real HTTP against a stand-in engine.
#include <signal.h>

#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_program.hpp"
#include "ollama/engine_routes.hpp"
#include "ollama/engine_settings.hpp"
#include "ollama/engine_status.hpp"
#include "ollama/engine_texts.hpp"
#include "ports.hpp"
#include "stub_http_server.hpp"
#include "support/run_async.hpp"
#include "support/scoped_env.hpp"
#include "support/test_server.hpp"
#include "temp_dir.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using test::json_body;
using test::TestServer;
using testkit::StubHttpServer;
using testkit::StubReply;
using testkit::TempDir;

// Builds the smallest start request: the port as a JSON number and no other member.
std::string port_body(std::uint16_t port) {
    return "{\"port\":" + std::to_string(port) + "}";
}

// Signal 0 delivers nothing and just checks that the process exists. A zombie still exists, so
// false for a child of the server means that it has ended and was reaped too.
bool process_alive(int pid) {
    return ::kill(pid, 0) == 0;
}

// Waits until the process has ended: gone, or a zombie that its parent has yet to reap.
bool wait_until_ended(int pid, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // Opened afresh on each round, because the state is a snapshot taken when the file is
        // read.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        // No readable line means the process entry is gone, which counts as ended.
        if (!std::getline(stat, line)) return true;
        // The program name stands in parentheses and may itself contain blanks or ")", so the
        // search runs from the right. The state letter is two places further on: in "123 (ollama)
        // Z" the ")" is at 11 and the Z at 13.
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Still running when the limit ran out; the caller decides whether that is a failure.
    return false;
}

// The engine program as the server finds it: a fake "ollama" alone on PATH that serves a model
// list on $OLLAMA_HOST when run as "ollama serve". Every fake it started is stopped at the end.
struct FakeEngineProgram {
    // Declared first because log is built from it. Members are destroyed in reverse order, so the
    // directory outlasts the environment changes, and the destructor body can still read the log.
    TempDir dir;
    test::ScopedEnv env;
    std::filesystem::path log = dir / "calls.jsonl";
    std::filesystem::path program;

    // With serves false the fake gets no routes and so does not answer on the port, but its call
    // is still logged.
    explicit FakeEngineProgram(bool serves = true) {
        dir.write("routes.json", R"({"routes":[
            {"method":"GET","path":"/api/tags","reply":{"json":{"models":[{"name":"qwen3.5:4b","size":5}]}}},
            {"method":"POST","path":"/api/show","reply":{"json":{"capabilities":["completion"]}}}]})");
        testkit::FakeBehaviour b;
        b.log = log;
        if (serves) {
            b.kind = "ollama";
            b.serve_routes = dir / "routes.json";
            b.serve_lifetime = 60s;
        }
        program = testkit::install_fake(dir / "bin" / "ollama", b);
        // PATH holds this one directory, so an ollama installed on the machine is not picked up
        // through it. Clearing the two variables below keeps the machine's own settings out as
        // well.
        env.set("PATH", (dir / "bin").string());
        env.unset("LOCALAPPDATA");
        env.unset("ZARN_OLLAMA_BIN");
        // 100 checks 50 ms apart give a start about 5 s. The timings are shared by the whole
        // process, so a test that wants others must set them after building this object.
        set_engine_timings({.start_poll = 50ms, .start_checks = 100});
    }
    // Goes by the log, not by what a test remembers, so fakes are stopped even when an assertion
    // ended the test early. The default timings are then put back for the tests that follow.
    ~FakeEngineProgram() {
        for (const auto& call : testkit::read_fake_log(log)) testkit::stop_fake(call, 2s);
        set_engine_timings({});
    }
    // Reads the log again on each call; a result taken earlier does not grow when another fake
    // starts.
    std::vector<testkit::FakeCall> calls() const { return testkit::read_fake_log(log); }
};

TEST(EngineSettings, BodyThenDocumentThenDefault) {
    struct Case {
        const char* body;
        const char* doc;
        std::string model;
        std::uint16_t port;
    };
    // Model and port are resolved separately. An empty model in the body is a value and hides the
    // document's "d", while null falls through to it. A port must be a non-negative JSON integer:
    // "8080", 1.5, 3.0 and -1 are passed over for the next source, ending at 11434. An integer
    // above 65535 keeps its low 16 bits, so 70000 gives 4464 (70000 - 65536) and 65536 gives 0.
    const std::vector<Case> cases = {
        {R"({"engine":{"model":" m ","port":8080}})", R"({"engine":{"model":"d","port":9090}})", " m ", 8080},
        {R"({"engine":{"model":""}})", R"({"engine":{"model":"d"}})", "", 11434},
        {R"({"engine":{"model":null,"port":"8080"}})", R"({"engine":{"model":"d","port":9090}})", "d", 9090},
        {R"({"engine":{"port":1.5}})", R"({"engine":{"port":-3}})", "", 11434},
        {R"({"engine":{"port":-1}})", R"({"engine":{"port":7}})", "", 7},
        {R"({"engine":{"port":70000}})", R"({})", "", 4464},
        {R"({"engine":{"port":65536}})", R"({})", "", 0},
        {R"({"engine":"x"})", R"({"engine":{"model":7,"port":3.0}})", "", 11434},
        {R"([])", R"(null)", "", 11434},
    };
    for (const auto& c : cases) {
        EngineSettings s = resolve_engine_settings(parse_json(c.body).value(), parse_json(c.doc).value());
        EXPECT_EQ(s.model, c.model) << c.body << " / " << c.doc;
        EXPECT_EQ(s.port, c.port) << c.body << " / " << c.doc;
    }
}

TEST(EngineStatusRoute, QueryPort) {
    test::ScopedEnv env;
    env.unset("ZARN_OLLAMA_BIN");
    // %2B decodes to "+", which is accepted before digits but not alone. Here 65536 falls back to
    // the default, unlike a port in a JSON body. A bad port is not an error: each query gets
    // status 200 and reports the port that was used.
    const std::vector<std::pair<std::string, int>> cases = {
        {"?port=%2B8080", 8080}, {"?port=8080", 8080}, {"?port=65535", 65535}, {"?port=65536", 11434},
        {"?port=80a", 11434},    {"?port=-1", 11434},  {"?port=", 11434},      {"?port=%2B", 11434},
        {"?model=x", 11434},     {"", 11434},
    };
    TestServer server;
    for (const auto& [query, port] : cases) {
        auto r = server.get("/api/engine/status" + query);
        ASSERT_EQ(r.status, 200) << query << r.body;
        EXPECT_EQ(json_body(r)["port"], port) << query;
    }
}

TEST(EngineStatusRoute, AnsweringEngineWithAVisionModel) {
    StubHttpServer engine;
    // The wanted model is second in the list, so taking the first entry by mistake would show in
    // activeModel.
    engine.on(
        "GET", "/api/tags",
        StubReply::json(R"({"models":[{"name":"qwen3.5:4b","size":5},{"name":"llava:13b","size":9}]})"));
    engine.on("POST", "/api/show", StubReply::json(R"({"capabilities":["vision"]})"));
    TestServer server;
    // %3A is the escaped colon of "llava:13b" and must be decoded before the name is matched and
    // sent on.
    auto r = server.get("/api/engine/status?port=" + std::to_string(engine.port()) + "&model=llava%3A13b");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    Json status = json_body(r);
    EXPECT_EQ(status["ok"], true);
    EXPECT_EQ(status["activeModel"], "llava:13b");
    EXPECT_EQ(status["vision"], true);
    EXPECT_EQ(status["maxImages"], 3);
    EXPECT_EQ(status["models"].size(), 2u);
    // Capabilities are asked for the active model, under the key "name".
    EXPECT_EQ(engine.requests_to("/api/show").at(0).body, R"({"name":"llava:13b"})");
}

TEST(EngineStartRoute, EngineAlreadyAnsweringIsNotStarted) {
    FakeEngineProgram fake;
    StubHttpServer engine;
    // An empty model list is still an answer: the engine counts as running and ok, and the message
    // alone says that models are lacking.
    engine.on("GET", "/api/tags", StubReply::json(R"({"models":[]})"));
    TestServer server;
    auto r = server.post_json("/api/engine/start", port_body(engine.port()));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json_body(r)["ok"], true);
    EXPECT_EQ(json_body(r)["message"], engine_text::kNoModels);
    // A working fake is on PATH, so an empty log shows that no start was tried, not that none was
    // possible.
    EXPECT_TRUE(fake.calls().empty());
}

TEST(EngineStartRoute, MissingProgram) {
    TempDir empty;
    test::ScopedEnv env;
    env.set("PATH", empty.path().string());
    env.unset("LOCALAPPDATA");
    env.unset("ZARN_OLLAMA_BIN");
    TestServer server;
    // No engine answers on a free port, so the route has to look for the program and finds PATH
    // empty.
    auto r = server.post_json("/api/engine/start", port_body(testkit::free_port()));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(json_body(r)["error"], engine_text::kProgramMissing);
}

TEST(EngineStartRoute, ProgramThatCannotBeStarted) {
    TempDir dir;
    // The name is right but the content cannot be run, so the lookup succeeds and the failure
    // comes from the start itself, with a different text from a missing program.
    dir.write("ollama", "not a program");
    test::ScopedEnv env;
    env.set("PATH", dir.path().string());
    env.unset("LOCALAPPDATA");
    TestServer server;
    auto r = server.post_json("/api/engine/start", port_body(testkit::free_port()));
    EXPECT_EQ(r.status, 500);
    std::string error = json_body(r)["error"];
    const std::string_view fixed = engine_text::kSpawnFailed.substr(0, engine_text::kSpawnFailed.find("{}"));
    // The length check makes sure that a reason was filled in after the fixed part.
    EXPECT_TRUE(error.starts_with(fixed) && error.size() > fixed.size()) << error;
}

TEST(EngineStartRoute, ConcurrentStartsRunOneEngineAndAKilledOneIsStartedAgain) {
    FakeEngineProgram fake;
    const std::uint16_t port = testkit::free_port();
    TestServer server;
    // std::launch::async gives each request its own thread. A deferred future would run at get(),
    // one after the other, and the two starts could not overlap.
    auto first = std::async(std::launch::async,
                            [&] { return server.post_json("/api/engine/start", port_body(port)); });
    auto second = std::async(std::launch::async,
                             [&] { return server.post_json("/api/engine/start", port_body(port)); });
    // Both callers must get the full status of a running engine, including the one whose request
    // did not launch it.
    for (auto* f : {&first, &second}) {
        auto r = f->get();
        ASSERT_EQ(r.status, 200) << r.body;
        Json status = json_body(r);
        EXPECT_EQ(status["ok"], true);
        EXPECT_EQ(status["port"], port);
        EXPECT_EQ(status["activeModel"], "qwen3.5:4b");
    }
    auto calls = fake.calls();
    // One logged call for two successful answers: the second start shared the first one's engine.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args(), std::vector<std::string>{"serve"});
    // The port reaches the program through its environment; the sole argument is "serve".
    EXPECT_EQ(calls[0].env.at("OLLAMA_HOST"), "127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(calls[0].env.at("OLLAMA_NO_CLOUD"), "1");
    EXPECT_EQ(calls[0].env.at("OLLAMA_NOPRUNE"), "1");
    EXPECT_EQ(calls[0].cwd, fake.program.parent_path());
    // Its own session: a Ctrl+C in the server's terminal does not reach it.
    EXPECT_EQ(::getsid(calls[0].pid), calls[0].pid);

    // A start while it runs finds it; once it is killed, the next start runs it again.
    EXPECT_EQ(server.post_json("/api/engine/start", port_body(port)).status, 200);
    // Killed from outside, so the server has to notice by itself that its engine is gone before it
    // can start another.
    ASSERT_TRUE(testkit::stop_fake(calls[0]));
    auto again = server.post_json("/api/engine/start", port_body(port));
    ASSERT_EQ(again.status, 200) << again.body;
    calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    // Together with the count of two, a new pid shows a second process and not a second log line
    // from the first.
    EXPECT_NE(calls[1].pid, calls[0].pid);
    EXPECT_TRUE(process_alive(calls[1].pid));
}

TEST(EngineStartRoute, StartForAnotherPortEndsTheEarlierEngine) {
    FakeEngineProgram fake;
    const std::uint16_t a = testkit::free_port();
    TestServer server;
    ASSERT_EQ(server.post_json("/api/engine/start", port_body(a)).status, 200);
    // Picked after the first engine is up: that engine holds port a, so the search for a free port
    // cannot return it again.
    const std::uint16_t b = testkit::free_port();
    ASSERT_NE(a, b);
    ASSERT_EQ(server.post_json("/api/engine/start", port_body(b)).status, 200);
    auto calls = fake.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].env.at("OLLAMA_HOST"), "127.0.0.1:" + std::to_string(b));
    EXPECT_FALSE(process_alive(calls[0].pid)); // ended and reaped
    // The old port must be closed by the time the second start has answered.
    EXPECT_FALSE(testkit::port_answers(a));
    EXPECT_TRUE(process_alive(calls[1].pid));
}

TEST(EngineStartRoute, EngineThatNeverAnswersTimesOut) {
    FakeEngineProgram fake(/*serves=*/false); // records the call and exits at once
    // Replaces the timings set by the constructor, so it has to come after it. Three checks 20 ms
    // apart let each start give up after about 60 ms.
    set_engine_timings({.start_poll = 20ms, .start_checks = 3});
    const std::uint16_t port = testkit::free_port();
    TestServer server;
    // The attempt number is also the number of calls expected in the log: one after the first
    // round, two after the second.
    for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
        auto r = server.post_json("/api/engine/start", port_body(port));
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(json_body(r)["error"], fill_template(engine_text::kStartTimeout, {std::to_string(port)}));
        // The engine that ended is started again on the next try. The start gives up before a
        // slow machine may have run the fake far enough to record itself and end, so wait for it.
        auto calls = testkit::wait_for_fake_calls(fake.log, attempt);
        ASSERT_EQ(calls.size(), attempt);
        // The next start must meet an ended engine, not one still running. A zombie is enough,
        // since the server is the parent and may not have reaped it yet.
        ASSERT_TRUE(wait_until_ended(calls.back().pid));
    }
}

TEST(EngineAutostart, StartsTheEngineOnTheDefaultPort) {
    FakeEngineProgram fake(/*serves=*/false);
    // An engine already answering there would leave nothing to start, and the log would stay
    // empty.
    if (testkit::port_answers(kDefaultEnginePort)) GTEST_SKIP() << "an engine runs on the default port";
    set_engine_timings({.start_poll = 10ms, .start_checks = 2});
    test::run_async(autostart_engine());
    // The autostart gives up after about 20 ms, possibly before the fake has written its line, so
    // the log is waited for instead of read once.
    auto calls = testkit::wait_for_fake_calls(fake.log, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].env.at("OLLAMA_HOST"), "127.0.0.1:11434");
}

TEST(EngineTestRoute, ChatsWithTheChosenModel) {
    StubHttpServer engine;
    engine.on("GET", "/api/tags", StubReply::json(R"({"models":[{"name":"qwen3.5:4b","size":5}]})"));
    engine.on("POST", "/api/show", StubReply::json(R"({"capabilities":["completion"]})"));
    engine.on("POST", "/api/chat", StubReply::json(R"({"message":{"content":"  连接正常。\n"}})"));
    TestServer server;
    const std::string port = std::to_string(engine.port());

    // A blank model counts as none given, so the route takes the one the engine lists.
    auto r = server.post_json("/api/engine/test", R"({"port":)" + port + R"(,"model":"  "})");
    ASSERT_EQ(r.status, 200) << r.body;
    Json reply = json_body(r);
    // The time differs from run to run. Its type is checked and the member removed, so that the
    // rest can be compared as an exact string.
    EXPECT_TRUE(reply["elapsedMs"].is_number_unsigned());
    reply.erase("elapsedMs");
    EXPECT_EQ(dump_json(reply),
              R"({"model":"qwen3.5:4b","ok":true,"port":)" + port + R"(,"reply":"连接正常。"})");
    // The same body as a plain chat with 40 tokens and 0.1f, carrying the fixed test texts and the
    // model found in the list.
    EXPECT_EQ(engine.requests_to("/api/chat").at(0).body,
              R"({"messages":[{"content":")" + std::string(engine_text::kTestSystem) +
                  R"(","role":"system"},{"content":")" + std::string(engine_text::kTestUser) +
                  R"(","role":"user"}],"model":"qwen3.5:4b",)"
                  R"("options":{"num_ctx":8192,"num_predict":40,"temperature":0.10000000149011612},)"
                  R"("stream":false,"think":false})");

    // A model the engine does not list is still tried, and its refusal reported.
    engine.on("POST", "/api/chat", StubReply::json(R"({"error":"model not found"})", 404));
    // The blanks around the name are trimmed by this route before it chats; chat itself would send
    // them along.
    auto missing = server.post_json("/api/engine/test", R"({"port":)" + port + R"(,"model":" gone:1b "})");
    EXPECT_EQ(missing.status, 502);
    EXPECT_EQ(json_body(missing)["error"],
              fill_template(engine_text::kTestFailed, {"Ollama HTTP 404 Not Found"}));
    // Index 1 is the second chat request, which shows that the unlisted name really reached the
    // engine.
    EXPECT_EQ(parse_json(engine.requests_to("/api/chat").at(1).body).value()["model"], "gone:1b");

    // With no model named and none listed there is nothing to chat with. That is answered with
    // 400, and the chat count below stays at two.
    engine.on("GET", "/api/tags", StubReply::json(R"({"models":[]})"));
    auto none = server.post_json("/api/engine/test", R"({"port":)" + port + "}");
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(json_body(none)["error"], engine_text::kTestNoModel);
    EXPECT_EQ(engine.requests_to("/api/chat").size(), 2u);
}

TEST(EngineTestRoute, SilentEngineAnswersTheStatusLine) {
    FakeEngineProgram fake; // installed, not running
    if (testkit::port_answers(kDefaultEnginePort)) GTEST_SKIP() << "an engine runs on the default port";
    TestServer server;
    const std::uint16_t free = testkit::free_port();
    // The last three bodies have no usable port and fall back to the default one, which is why the
    // test is skipped when an engine answers there.
    const std::vector<std::pair<std::string, std::uint16_t>> cases = {
        {port_body(free), free},
        {R"({"port":"8080"})", kDefaultEnginePort},
        {R"({"port":1.5})", kDefaultEnginePort},
        {R"([1])", kDefaultEnginePort},
    };
    for (const auto& [body, port] : cases) {
        auto r = server.post_json("/api/engine/test", body);
        EXPECT_EQ(r.status, 502) << body;
        // The text names the port that was tried, so it also proves the fallback.
        EXPECT_EQ(json_body(r)["error"], fill_template(engine_text::kStopped, {std::to_string(port)}))
            << body;
    }
    // The program could have been found and run; testing an engine must not start it.
    EXPECT_TRUE(fake.calls().empty());
}

} // namespace
} // namespace zarn
