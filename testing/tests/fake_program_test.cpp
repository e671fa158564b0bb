/*
 * Runs the fake programs and the stub-http program as real child processes and checks what they
 * print, write, serve and log. A fake is set up either by install_fake, which bakes a
 * FakeBehaviour into an installed program, or by FAKE_* variables given to the generic one. Tests
 * of servers first wait for the port or port file, then send requests, stop the program, and read
 * its logs. The last tests cover address parsing and run_program, on which the others rely.
 */
#include "fake_program.hpp"

#include <gtest/gtest.h>

#include "http_client.hpp"
#include "ports.hpp"
#include "run_program.hpp"
#include "stub_http_json.hpp"
#include "stub_http_run.hpp"
#include "temp_dir.hpp"
#include "testing_paths.hpp"

namespace zarn::testkit {
namespace {

using namespace std::chrono_literals;

TEST(FakeProgram, RecordsTheCallAndBehavesAsTold) {
    TempDir dir;
    auto log = dir / "calls.jsonl";
    FakeBehaviour b;
    b.log = log;
    b.stdout_text = "plexa 0.4.4\n";
    b.stderr_text = "line 1: boom\n";
    b.exit_code = 3;
    // The relative path must land in the child's working folder and the absolute one where it
    // says. The second content holds "=" and a newline, the very characters that separate entries
    // in FAKE_WRITE, to show that they survive.
    b.files = {{"out/model.glb", "glTF"}, {(dir / "abs.txt").string(), "a=b\nc"}};
    auto prog = install_fake(dir / "bin" / "plexa", b);

    // This is the child's whole environment, which is why the recorded one can be compared exactly
    // below. The mixed quotes would expose a wrapper that passes values through a shell without
    // care.
    Environment env = {{"PATH", "/usr/bin:/bin"}, {"ZARN_X", "it's \"quoted\""}, {"FAKE_STDOUT", "ignored"}};
    std::filesystem::create_directories(dir / "work");
    // The argument with a space and the empty one would be split or lost if the wrapper forwarded
    // its arguments unquoted.
    auto r = run_program({.argv = {prog.string(), "eval", "s p", ""},
                          .env = env,
                          .cwd = dir / "work",
                          .stdin_text = "script\n"});
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "plexa 0.4.4\n"); // the baked behaviour wins over the caller's FAKE_STDOUT
    EXPECT_EQ(r.err, "line 1: boom\n");
    EXPECT_EQ(read_file(dir / "work/out/model.glb"), "glTF");
    EXPECT_EQ(read_file(dir / "abs.txt"), "a=b\nc");

    auto calls = read_fake_log(log);
    ASSERT_EQ(calls.size(), 1u);
    const FakeCall& c = calls[0];
    EXPECT_EQ(c.name, "plexa");
    // The first entry is the path of the installed fake as the caller named it, not the generic
    // program behind it; args() leaves it out.
    EXPECT_EQ(c.argv, (std::vector<std::string>{prog.string(), "eval", "s p", ""}));
    EXPECT_EQ(c.args(), (std::vector<std::string>{"eval", "s p", ""}));
    EXPECT_EQ(c.cwd, dir / "work");
    EXPECT_EQ(c.stdin_text, "script\n");
    EXPECT_EQ(c.env,
              (std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"ZARN_X", "it's \"quoted\""}}))
        << "FAKE_* variables are the fake's own and are not recorded";
    EXPECT_GT(c.pid, 0);
}

TEST(FakeProgram, EnvironmentDrivesTheGenericFakeDirectly) {
    TempDir dir;
    auto env = current_environment();
    env["FAKE_LOG"] = (dir / "log").string();
    env["FAKE_STDOUT"] = "hi";
    env["FAKE_EXIT"] = "7";
    // Entries are separated by newlines, and each is a path and its content around "=". The folder
    // "sub" does not exist yet, so the fake has to make it.
    env["FAKE_WRITE"] = "a.txt=first\nsub/b.txt=second";
    // The program run here is the generic fake itself, so the name in the log has to come from
    // this variable.
    env["FAKE_NAME"] = "sd-cli";
    auto r = run_program({.argv = {fake_program().string(), "-m", "x"}, .env = env, .cwd = dir.path()});
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_EQ(r.out, "hi");
    EXPECT_EQ(dir.read("a.txt"), "first");
    EXPECT_EQ(dir.read("sub/b.txt"), "second");
    auto calls = read_fake_log(dir / "log");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "sd-cli");
}

TEST(FakeProgram, ServesStubRoutesUntilStopped) {
    TempDir dir;
    // The chat route has two replies used in turn: the first POST gets the stream, the second the
    // 500.
    auto routes = dir.write("routes.json", R"({"routes": [
    {"method": "GET", "path": "/api/tags", "reply": {"json": {"models": [{"name": "qwen3:8b"}]}}},
    {"method": "POST", "path": "/api/chat", "replies": [
      {"chunks": [{"message": {"content": "你好"}}, {"done": true}], "chunk_delay_ms": 5},
      {"status": 500, "body": "{\"error\":\"model not found\"}"}]}
  ]})");
    // The port is picked before the start because the address is baked into the installed fake.
    auto port = free_port();
    FakeBehaviour b;
    b.log = dir / "calls";
    b.serve_listen = "http://127.0.0.1:" + std::to_string(port);
    b.serve_routes = routes;
    b.serve_log = dir / "requests";
    auto prog = install_fake(dir / "ollama", b);
    // The timeout bounds the run if the fake never stops by itself.
    BackgroundProgram p({.argv = {prog.string(), "serve"}, .timeout = 60s});
    ASSERT_TRUE(wait_for_port(port)) << p.err();

    auto tags = http_get(port, "/api/tags");
    EXPECT_EQ(tags.body, R"({"models":[{"name":"qwen3:8b"}]})");
    EXPECT_EQ(tags.header("Content-Type"), "application/json");
    auto chat = http_post(port, "/api/chat", R"({"model":"qwen3:8b"})");
    // Each JSON value arrives as its own chunk with a newline added, and the Chinese text comes
    // through as plain UTF-8.
    EXPECT_EQ(chat.chunks,
              (std::vector<std::string>{"{\"message\":{\"content\":\"你好\"}}\n", "{\"done\":true}\n"}));
    EXPECT_EQ(http_post(port, "/api/chat", "{}").status, 500);

    auto calls = wait_for_fake_calls(dir / "calls", 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args(), std::vector<std::string>{"serve"});
    // stop_fake works from the logged call, so the log entry has to be there first.
    EXPECT_TRUE(stop_fake(calls[0]));
    auto r = p.wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto requests = read_request_log(dir / "requests");
    // One GET and two POSTs. The connection made by wait_for_port sends no request and so must not
    // show up; index 1 is the first POST.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, R"({"model":"qwen3:8b"})");
}

TEST(FakeProgram, ZarnServerWrapperListensOnZarnPort) {
    TempDir dir;
    auto port = free_port();
    FakeBehaviour b;
    // No listen address is set for this kind: the port comes from ZARN_PORT in the caller's
    // environment at run time.
    b.kind = "zarn-server";
    b.log = dir / "calls";
    auto prog = install_fake(dir / "runtime" / "zarn-server", b);
    auto env = current_environment();
    env["ZARN_PORT"] = std::to_string(port);
    BackgroundProgram p({.argv = {prog.string()}, .env = env, .timeout = 60s});
    ASSERT_TRUE(wait_for_port(port)) << p.err();
    auto calls = wait_for_fake_calls(dir / "calls", 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "zarn-server");
    EXPECT_EQ(calls[0].env.at("ZARN_PORT"), std::to_string(port));
    EXPECT_EQ(p.stop().exit_code, 0);
}

TEST(StubHttpProgram, ServesARouteFileOnAnEphemeralPortAndLogsBinaryBodies) {
    TempDir dir;
    dir.write("model.bin", "MODELDATA");
    // The file name is relative and the program is not started in this folder, so it has to be
    // resolved against the folder of the route file.
    dir.write("routes.json", R"([
    {"path": "/files/", "prefix": true, "range": {"file": "model.bin"}},
    {"method": "POST", "path": "/slow", "reply": {"body": "ok", "delay_ms": 10}}
  ])");
    BackgroundProgram p({.argv = {stub_http_program().string(), "--listen", "127.0.0.1:0", "--routes",
                                  (dir / "routes.json").string(), "--log", (dir / "log").string(),
                                  "--port-file", (dir / "port").string()},
                         .timeout = 60s});
    // Port 0 lets the system choose, so the port file is the only way to learn the number. The
    // wait is at most about 500 × 10 ms, or 5 seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(dir / "port"); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(std::filesystem::exists(dir / "port")) << p.err();
    auto port = static_cast<std::uint16_t>(std::stoi(dir.read("port")));

    auto part = http_get(port, "/files/any/name", {{"Range", "bytes=5-"}});
    EXPECT_EQ(part.status, 206);
    // "MODELDATA" has 9 bytes; offset 5 is the second "D", so bytes 5 to 8 are "DATA".
    EXPECT_EQ(part.body, "DATA");
    // The length is given because the text holds a zero byte, at which the constructor would
    // otherwise stop and keep 4 of the 6 bytes.
    std::string binary("\x89PNG\x00\xfe", 6);
    EXPECT_EQ(http_post(port, "/slow", binary, {{"Content-Type", "image/png"}}).body, "ok");

    auto r = p.stop();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("stub-http listening on http://127.0.0.1:" + std::to_string(port)),
              std::string::npos);
    auto log = read_request_log(dir / "log");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].target, "/files/any/name");
    EXPECT_EQ(log[0].header("Range"), "bytes=5-");
    EXPECT_EQ(log[1].body, binary);
}

TEST(StubHttpProgram, BadRouteFilesAndTakenPortsFailWithAReason) {
    TempDir dir;
    struct Case {
        const char* json;
        const char* error;
    };
    // The expected text is only a part of the message. A route is named by its index and, where it
    // has one, its path; the third case has no path, so only "route 0: " can be expected.
    for (const Case& c :
         {Case{"{", "routes: not valid JSON"},
          Case{R"([{"path": "/a", "reply": {"stauts": 200}}])", "route 0 (/a): unknown member \"stauts\""},
          Case{R"([{"reply": {}}])", "route 0: "},
          Case{R"([{"path": "/a", "reply": {"action": "explode"}}])", "unknown action \"explode\""},
          Case{R"([{"path": "/a", "reply": {"body_file": "nope"}}])", "no such body_file"}}) {
        SCOPED_TRACE(c.json);
        try {
            routes_from_json(c.json, dir.path());
            // Reached only when the bad input did not throw. An exception of another type passes
            // the handler below and fails the test too.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }

    StubHttpServer taken;
    auto r = run_program({.argv = {stub_http_program().string(), "--listen", std::to_string(taken.port())}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with("bind failed")) << r.err;
}

TEST(ListenAddress, Forms) {
    struct Case {
        const char* text;
        std::optional<std::pair<std::string, int>> want;
    };
    for (const Case& c : {Case{"13456", {{"127.0.0.1", 13456}}}, Case{"+80", {{"127.0.0.1", 80}}},
                          Case{"localhost:11434", {{"localhost", 11434}}},
                          Case{"http://127.0.0.2:8080/", {{"127.0.0.2", 8080}}},
                          Case{":9", {{"127.0.0.1", 9}}}, Case{"65536", std::nullopt}, Case{"", std::nullopt},
                          Case{"host:", std::nullopt}, Case{"12a", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        auto a = parse_listen_address(c.text);
        // Must be an ASSERT: it guarantees that want holds a value when it is dereferenced below.
        ASSERT_EQ(a.has_value(), c.want.has_value());
        if (a) {
            EXPECT_EQ(std::pair(a->host, static_cast<int>(a->port)), *c.want);
        }
    }
}

TEST(RunProgram, TimeOutKillsTheGroupAndFailuresToStartAreReported) {
    auto t0 = std::chrono::steady_clock::now();
    // Two sleeps run, one in the background. Killing just the shell would leave them alive, so the
    // whole process group has to go; the 5 second limit is far below their 30.
    auto r = run_program({.argv = {"sh", "-c", "sleep 30 & sleep 30"}, .timeout = 200ms});
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);

    auto missing = run_program({.argv = {"/nonexistent/program"}});
    EXPECT_FALSE(missing.started);
    EXPECT_NE(missing.error.find("No such file"), std::string::npos) << missing.error;
    // A bare name found in no PATH folder counts as a failure to start, not as an exit code such
    // as the 127 a shell would give.
    auto not_on_path =
        run_program({.argv = {"zarn-no-such-program"}, .env = Environment{{"PATH", "/nonexistent"}}});
    EXPECT_FALSE(not_on_path.started);

    // A child left behind holding the output pipe does not hold up the result.
    t0 = std::chrono::steady_clock::now();
    // The sleep inherits the output pipe and keeps it open for 5 seconds. Waiting for end of file
    // would therefore break the 3 second limit below.
    auto leak = run_program({.argv = {"sh", "-c", "echo out; (sleep 5 &) ; exit 4"}});
    EXPECT_EQ(leak.exit_code, 4);
    EXPECT_EQ(leak.out, "out\n");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
}

} // namespace
} // namespace zarn::testkit
