// The voice status, the start of the voice-duplex service with the fake python (its slot, the
// readiness checks, a dead or replaced child, the start-up task) and one spoken turn of a step
// carried to a stand-in service.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ports.hpp"
#include "store/workshop_store.hpp"
#include "stub_http_server.hpp"
#include "support/image_rig.hpp"
#include "support/run_async.hpp"
#include "support/test_server.hpp"
#include "support/voice_rig.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "voice/duplex_server.hpp"
#include "voice/voice_routes.hpp"
#include "voice/voice_status.hpp"
#include "voice/voice_texts.hpp"
#include "voice/voice_timings.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TestServer;
using test::VoiceRig;
using testkit::StubHttpServer;
using testkit::StubReply;

// Each row gives what is installed and what the health check returned, and compares the whole
// status object, so an added or missing key fails too. The rows fix the precedence: an answering
// service wins over both local runtimes, then speech, then recognition.
TEST(VoiceStatus, TheThreeColumns) {
    // These live outside the table because the rows keep pointers to them.
    const Json named = Json{{"model", "MiniCPM-o 4.5 (int4)"}};
    // A number has no "model" to read. It still counts as an answer, so the mode is the service's
    // while the model falls back to the recogniser's name.
    const Json number = 7;
    struct Case {
        const char* what;
        // They come back unchanged as sttReady and qwenReady. In these rows duplex is true when
        // the service answered or recognition is there, and false with speech alone.
        bool stt, tts;
        // Null means that the service gave no answer, which is different from an answer without a
        // usable model.
        const Json* health;
        Json expected;
    } cases[] = {
        {"the service answers",
         false,
         true,
         &named,
         {{"ok", true},
          {"mode", "minicpm-o-4.5-4bit"},
          {"port", 9001},
          {"model", "MiniCPM-o 4.5 (int4)"},
          {"duplex", true},
          {"sttReady", false},
          {"qwenReady", true},
          {"message", "全双工语音就绪 · MiniCPM-o 4.5 (int4)"}}},
        {"it answers a bare number",
         true,
         false,
         &number,
         {{"ok", true},
          {"mode", "minicpm-o-4.5-4bit"},
          {"port", 9001},
          {"model", "SenseVoice-Small INT8 (内置中英离线实时语音)"},
          {"duplex", true},
          {"sttReady", true},
          {"qwenReady", false},
          {"message", "全双工语音就绪 · SenseVoice-Small INT8 (内置中英离线实时语音)"}}},
        {"both runtimes",
         true,
         true,
         nullptr,
         {{"ok", true},
          {"mode", "qwen3-tts-q5-k"},
          {"port", 9001},
          {"model", "Qwen3-TTS Q5_K (默认播报) + SenseVoice-Small INT8 (语音识别)"},
          {"duplex", true},
          {"sttReady", true},
          {"qwenReady", true},
          {"message", "默认语音播报 Qwen3-TTS Q5_K 与离线识别 SenseVoice-Small INT8 均已就绪"}}},
        {"recognition only",
         true,
         false,
         nullptr,
         {{"ok", true},
          {"mode", "sensevoice-local"},
          {"port", 9001},
          {"model", "SenseVoice-Small INT8 (语音识别已就绪 · 待下载 Qwen3-TTS Q5_K)"},
          {"duplex", true},
          {"sttReady", true},
          {"qwenReady", false},
          {"message", "离线识别已就绪；默认播报引擎 Qwen3-TTS Q5_K 尚未下载，请在「模型管理」中下载"}}},
        {"speech only",
         false,
         true,
         nullptr,
         {{"ok", true},
          {"mode", "qwen3-tts-q5-k"},
          {"port", 9001},
          {"model", "Qwen3-TTS Q5_K (开源神经中文语音 · 音色 Dylan / Vivian)"},
          {"duplex", false},
          {"sttReady", false},
          {"qwenReady", true},
          {"message", "默认语音播报引擎 Qwen3-TTS Q5_K 已就绪（MiniCPM-o 4.5 全双工端口 9001 未启动）"}}},
        {"nothing",
         false,
         false,
         nullptr,
         {{"ok", false},
          {"mode", "qwen3-tts-missing"},
          {"port", 9001},
          {"model", "Qwen3-TTS Q5_K (未下载)"},
          {"duplex", false},
          {"sttReady", false},
          {"qwenReady", false},
          {"message", "默认语音播报引擎 Qwen3-TTS Q5_K 尚未下载，请前往「模型管理」下载"}}},
    };
    // The port is passed in and comes back under "port" whether or not a service answered on it.
    for (const auto& c : cases)
        EXPECT_EQ(voice_status_object(c.stt, c.tts, c.health, 9001), c.expected) << c.what;
}

// Asks the status over HTTP. The rig installs its fake runtimes below the server's own base
// folder, which is where the route looks for them.
class VoiceStatusRoute : public ::testing::Test {
  protected:
    // The query is appended as it stands, so it must be empty or begin with "?" and be
    // percent-encoded already. The status check is an EXPECT because ASSERT can't be used in a
    // function that returns a value.
    Json status(const std::string& query) {
        auto r = server_.get("/api/voice/status" + query);
        EXPECT_EQ(r.status, 200) << r.body;
        return parse_json(r.body).value();
    }
    // Must stay before rig_: members are built in the order of declaration, and the rig's
    // initialiser reads the server's state.
    TestServer server_;
    VoiceRig rig_{server_.state()->base_dir};
};

// Decides which replies to GET /health make the service count as present: a good status with a
// body that parses as JSON. What the JSON holds affects the model name but not the mode.
TEST_F(VoiceStatusRoute, WhatCountsAsAnAnswer) {
    VoiceTimings t;
    // Bounds the wait in the row where the service accepts and stalls.
    t.health = 300ms;
    set_voice_timings(t);
    StubHttpServer service;
    // The plus is encoded because a bare "+" in a query is commonly read as a space. The route
    // accepts the sign in front of the digits.
    const std::string query = "?port=%2B" + std::to_string(service.port()); // "+PORT"
    struct Case {
        const char* what;
        // The 503 row carries a valid JSON object, so the status alone must rule it out. The text
        // row is the reverse, a good status with a body that can't be parsed.
        StubReply reply;
        const char* mode;
        const char* model;
    } cases[] = {
        {"a JSON object", StubReply::json(R"j({"model":"MiniCPM-o 4.5 (int4)"})j"), "minicpm-o-4.5-4bit",
         "MiniCPM-o 4.5 (int4)"},
        {"a bare number", StubReply::json("42"), "minicpm-o-4.5-4bit",
         "SenseVoice-Small INT8 (内置中英离线实时语音)"},
        {"a model that is a number", StubReply::json(R"({"model":3})"), "minicpm-o-4.5-4bit",
         "SenseVoice-Small INT8 (内置中英离线实时语音)"},
        {"503", StubReply::json(R"({"model":"x"})", 503), "qwen3-tts-missing", "Qwen3-TTS Q5_K (未下载)"},
        {"not JSON", StubReply::text("ready"), "qwen3-tts-missing", "Qwen3-TTS Q5_K (未下载)"},
        {"accepts and stalls", StubReply::hang_up(), "qwen3-tts-missing", "Qwen3-TTS Q5_K (未下载)"},
    };
    for (const auto& c : cases) {
        // The new reply takes the place of the last one on the same path, so one service on one
        // port does for the whole table.
        service.on("GET", "/health", c.reply);
        Json s = status(query);
        EXPECT_EQ(s["port"], service.port()) << c.what;
        EXPECT_EQ(s["mode"], c.mode) << c.what;
        EXPECT_EQ(s["model"], c.model) << c.what;
        // The eight keys are there in the failing rows too, so a client needn't test for missing
        // ones.
        EXPECT_EQ(s.size(), 8u) << c.what;
    }
    // From here nothing answers on the queried port, and the status has to come from what is
    // installed locally.
    service.stop();

    rig_.install_recogniser();
    Json local = status(query);
    EXPECT_EQ(local["mode"], "sensevoice-local");
    EXPECT_EQ(local["duplex"], true);
    EXPECT_EQ(local["qwenReady"], false);
}

TEST_F(VoiceStatusRoute, QueryPort) {
    rig_.install_recogniser(); // no need to wait for a service on the port asked about
    // Anything that isn't a whole number from 0 to 65535 gives the default 8088. 65536 doesn't
    // wrap round to 0, and "%2B" alone is a sign without digits.
    for (const char* query :
         {"", "?port=65536", "?port=8089x", "?port=-1", "?port=", "?port=%2B", "?other=1"})
        EXPECT_EQ(status(query)["port"], 8088) << query;
    EXPECT_EQ(status("?port=%2B8089")["port"], 8089);
    // Zero is a valid value here and isn't mistaken for a missing port.
    EXPECT_EQ(status("?port=0")["port"], 0);
    EXPECT_EQ(status("?port=65535")["port"], 65535);
}

// Drives the start route with a fake python that logs each of its runs. The service child sits in
// a slot that outlives a request, so the tests count log entries to tell a new child from a reused
// one.
class DuplexStart : public ::testing::Test {
  protected:
    // 50 checks 20 ms apart give the child about a second to become ready, besides the time the
    // checks themselves take.
    void SetUp() override { timings(50); }
    // Ends a child that a test left in the slot, so the next test begins without one.
    void TearDown() override { end_duplex_child(); }
    // Sets how often a start asks for readiness before it gives up. A small number keeps the tests
    // of a child that never gets ready short.
    void timings(int checks) {
        VoiceTimings t;
        t.health = 500ms;
        t.start_poll = 20ms;
        t.start_checks = checks;
        set_voice_timings(t);
    }
    // The fake python, answering GET /health once it serves.
    void install_serving_python(std::chrono::milliseconds delay = 0ms) {
        testkit::write_file(
            rig_.dir() / "routes.json",
            R"({"routes":[{"method":"GET","path":"/health","reply":{"json":{"model":"fake duplex"}}}]})");
        // The lifetime is a second bound: the fake stops by itself after 30 seconds even if nobody
        // ends it.
        rig_.install_python({.sleep = delay,
                             .serve_routes = rig_.dir() / "routes.json",
                             .serve_lifetime = std::chrono::seconds(30)});
    }
    test::HttpResult start(const Json& body) {
        return server_.post_json("/api/voice/start", dump_json(body));
    }
    // Reads the log afresh at each call, one entry per started child, in order of their starts.
    std::vector<testkit::FakeCall> calls() { return testkit::read_fake_log(rig_.python_log()); }

    TestServer server_;
    VoiceRig rig_{server_.state()->base_dir};
};

// With a local speech runtime in place the start has nothing to launch. The fake python is
// installed all the same, so an empty log means it wasn't called, not that it was missing.
TEST_F(DuplexStart, ALocalRuntimeAnswersAtOnceWithoutAChild) {
    install_serving_python();
    rig_.install_speech("RIFF");
    auto r = start({{"port", testkit::free_port()}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(parse_json(r.body).value()["mode"], "qwen3-tts-q5-k");
    EXPECT_EQ(calls().size(), 0u);

    // The body's port: a whole number without fraction or exponent, its low 16 bits.
    const std::pair<std::string, int> bodies[] = {
        {R"({"port":8089})", 8089},   {R"({"port":70000})", 4464},
        {R"({"port":"8089"})", 8088}, {R"({"port":-1})", 8088},
        {R"({"port":8089.0})", 8088}, {R"({"port":8.089e3})", 8088},
        {R"([8089])", 8088},          {R"({})", 8088},
    };
    // Posted as raw text because the spelling of the number is what counts: 8089.0 and 8.089e3
    // have the right value and still give 8088. 70000 keeps its low 16 bits, 70000 - 65536 = 4464,
    // while -1 gives the default and doesn't wrap.
    for (const auto& [body, port] : bodies) {
        auto s = server_.post_json("/api/voice/start", body);
        ASSERT_EQ(s.status, 200) << body;
        EXPECT_EQ(parse_json(s.body).value()["port"], port) << body;
    }
}

TEST_F(DuplexStart, StartsTheServiceAndAnswersItsStatusOnceItIsReady) {
    // The delay spans several 20 ms polls, so the start succeeds only if it keeps asking after the
    // first refusals.
    install_serving_python(150ms);
    const std::uint16_t port = testkit::free_port();
    auto r = start({{"port", port}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json s = parse_json(r.body).value();
    EXPECT_EQ(s["mode"], "minicpm-o-4.5-4bit");
    // This name comes from the fake's routes file, so the answer was built from the child's own
    // health reply.
    EXPECT_EQ(s["model"], "fake duplex");
    EXPECT_EQ(s["port"], port);

    auto got = calls();
    ASSERT_EQ(got.size(), 1u);
    const fs::path script = server_.state()->base_dir / "voice" / "minicpm_o_server.py";
    EXPECT_EQ(got[0].argv.front(), (rig_.dir() / "bin" / "python").string());
    // The full argument list is compared: the service is bound to the loopback address and gets
    // the port from the request body.
    EXPECT_EQ(got[0].args(), (std::vector<std::string>{script.string(), "--host", "127.0.0.1", "--port",
                                                       std::to_string(port)}));
    // Makes Python write its output at once rather than hold it back in a buffer.
    EXPECT_EQ(got[0].env.at("PYTHONUNBUFFERED"), "1");
    // The child runs in the working directory of the test process, not in the script's folder.
    EXPECT_EQ(got[0].cwd, fs::current_path());

    // Running for this port: a second start only asks, and the service answers.
    ASSERT_EQ(start({{"port", port}}).status, 200);
    EXPECT_EQ(calls().size(), 1u);
}

// There is one slot for one child, so a start for a second port has to end the first child before
// it can fill the slot again.
TEST_F(DuplexStart, AStartForAnotherPortEndsTheEarlierChild) {
    install_serving_python();
    const std::uint16_t first = testkit::free_port();
    ASSERT_EQ(start({{"port", first}}).status, 200);
    const int first_pid = calls().at(0).pid;
    // The port must differ from the first, or the start would find its child already running and
    // launch nothing.
    std::uint16_t second = testkit::free_port();
    while (second == first) second = testkit::free_port();
    ASSERT_EQ(start({{"port", second}}).status, 200);
    // The earlier process must be gone by the time the second start answers; a signal still on its
    // way would not be enough.
    EXPECT_FALSE(test::process_alive(first_pid));
    EXPECT_FALSE(testkit::port_answers(first));
    auto got = calls();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(test::process_alive(got[1].pid));
}

TEST_F(DuplexStart, NeverReadyAndDeadChildren) {
    // Three checks 20 ms apart let the failing starts below give up quickly.
    timings(3);
    const std::uint16_t port = testkit::free_port();
    // Serving, but without /health: never ready. The child stays in the slot.
    rig_.install_python({.serve_lifetime = std::chrono::seconds(30)});
    auto r = start({{"port", port}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body,
              dump_json(Json{{"error", fill_template(voice_text::kDuplexNotReady, {std::to_string(port)})}}));
    ASSERT_EQ(calls().size(), 1u);
    // A start that runs out of checks reports an error but leaves the child running, since it may
    // still become ready later.
    EXPECT_TRUE(test::process_alive(calls()[0].pid));
    // Returns the pid of the child it ended, and empties the slot for the next part.
    EXPECT_EQ(end_duplex_child(), calls()[0].pid);

    // A child that dies on start is found dead in the slot by the next start and started again.
    testkit::write_file(rig_.python_log(), "");
    rig_.install_python({.env = {{"FAKE_DUPLEX_DIE", "1"}}});
    EXPECT_EQ(start({{"port", port}}).status, 500);
    EXPECT_EQ(start({{"port", port}}).status, 500);
    // If the slot still counted the dead child as running, the second start would just poll its
    // port and the log would stay at one entry.
    EXPECT_EQ(calls().size(), 2u);
}

// Three causes in turn: no script, a folder under the script's name, and an interpreter that can't
// be executed.
TEST_F(DuplexStart, StartFailures) {
    auto r = start({{"port", testkit::free_port()}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":"缺少 voice/minicpm_o_server.py 启动脚本。"})");

    fs::create_directories(server_.state()->base_dir / "voice" / "minicpm_o_server.py");
    EXPECT_EQ(start({}).body, R"({"error":"缺少 voice/minicpm_o_server.py 启动脚本。"})")
        << "a folder is no script";
    // Left in place, the folder would make the next start fail for the script again and never
    // reach the interpreter.
    fs::remove(server_.state()->base_dir / "voice" / "minicpm_o_server.py");

    const fs::path python = rig_.install_python();
    // Without the execute bit the file is still found, but the system refuses to run it.
    fs::permissions(python, fs::perms::owner_read | fs::perms::owner_write);
    auto unstarted = start({{"port", testkit::free_port()}});
    EXPECT_EQ(unstarted.status, 500);
    // Just the fixed beginning is compared; the reason after the colon is left open.
    EXPECT_TRUE(parse_json(unstarted.body)
                    .value()["error"]
                    .get<std::string>()
                    .starts_with("启动 MiniCPM-o 4.5 失败："))
        << unstarted.body;
}

// On Windows that folder can hold launchers that open the store rather than run Python, so a
// "python" found there must not win even when it comes first on PATH. The files are empty: the
// search goes by their presence and doesn't depend on running them.
TEST_F(DuplexStart, TheInterpreterSearchPassesOverWindowsAppsFolders) {
    const fs::path apps = rig_.dir() / "Microsoft" / "WindowsApps";
    const fs::path venv = rig_.dir() / "venv" / "bin";
    const fs::path plain = rig_.dir() / "plain";
    testkit::write_file(apps / "python", "");
    testkit::write_file(venv / "python", "");
    testkit::write_file(plain / "python3", "");
    rig_.env().set("PATH", apps.string() + ":" + venv.string() + ":" + plain.string());
    EXPECT_EQ(find_duplex_python(), venv / "python");
    rig_.env().set("PATH", apps.string() + ":" + plain.string());
    EXPECT_EQ(find_duplex_python(), plain / "python3");
    rig_.env().set("PATH", apps.string());
    // With no usable entry the bare name comes back, which leaves the lookup to whoever starts it.
    // An unset PATH gives the same.
    EXPECT_EQ(find_duplex_python(), "python3");
    rig_.env().unset("PATH");
    EXPECT_EQ(find_duplex_python(), "python3");
}

TEST_F(DuplexStart, TheStartUpTaskNeedsTheModelFolder) {
    // Starts from the current timings so that the poll limits from SetUp stay in force and only
    // the port changes.
    VoiceTimings t = voice_timings();
    t.autostart_port = testkit::free_port();
    set_voice_timings(t);
    install_serving_python();
    const fs::path models = server_.state()->models_dir;
    // Without the model folder the task ends quietly and launches nothing.
    test::run_async(autostart_duplex_engine(models, server_.state()->base_dir));
    EXPECT_EQ(calls().size(), 0u);

    // An empty folder is enough: its presence is checked, not its contents.
    fs::create_directories(models / "minicpm-o-4_5");
    test::run_async(autostart_duplex_engine(models, server_.state()->base_dir));
    auto got = calls();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].args().back(), std::to_string(t.autostart_port));
    // The port already answers when the task returns, so the task has to wait for the child and
    // not merely launch it.
    EXPECT_TRUE(testkit::port_answers(t.autostart_port));
}

class DuplexTurn : public ::testing::Test {
  protected:
    // Creates the workshop through the route, then fills two fields of step 0 straight in the
    // store, so that the context sent with a turn has something to show.
    void SetUp() override {
        auto created = server_.post_json("/api/workshops", "{}");
        ASSERT_EQ(created.status, 200) << created.body;
        id_ = parse_json(created.body).value()["workshop"]["id"];
        Json doc = *load_workshop(*server_.state(), id_);
        doc["steps"][0]["fields"] = {{"目标用户", "大一新生"}, {"具体场景", "雨天"}};
        ASSERT_TRUE(save_workshop(*server_.state(), doc));
        VoiceTimings t;
        // Limits the wait in the row where the service never answers.
        t.duplex_turn = 500ms;
        set_voice_timings(t);
    }
    // The timings are shared by the whole process; the defaults go back so that the short limit
    // doesn't reach later tests.
    void TearDown() override { set_voice_timings({}); }
    // Points the turn at the fake service unless the body names a port itself. A body that isn't
    // an object is sent unchanged.
    test::HttpResult turn(std::uint64_t step, Json body) {
        if (body.is_object() && !body.contains("voicePort")) body["voicePort"] = service_.port();
        return server_.post_json("/api/workshops/" + id_ + "/steps/" + std::to_string(step) + "/voice-duplex",
                                 dump_json(body));
    }
    // Gives the body of the i-th turn the service received, counted from 0. It throws if that many
    // never arrived.
    Json sent(std::size_t i = 0) {
        return parse_json(service_.requests_to("/api/duplex").at(i).body).value();
    }
    // The raw bytes of the stored file, so that even a changed time stamp shows as a difference.
    std::string file() { return testkit::read_file(*workshop_path(*server_.state(), id_)); }

    TestServer server_;
    StubHttpServer service_;
    std::string id_;
};

// Follows one turn both ways: what the service gets, what the client gets back, and what is
// stored. The service's "replyText" becomes "reply", and the microphone sign is put before the
// note's value but not before the transcript.
TEST_F(DuplexTurn, ATurnIsSentWithTheStepAndStoredAsANote) {
    service_.on(
        "POST", "/api/duplex",
        StubReply::json(R"({"transcript":"我们想做共享雨伞","replyText":"很好，说说谁会用？",)"
                        R"("replyAudioBase64":"UklGRg==","mimeType":"audio/ogg","model":"MiniCPM-o int4"})"));
    auto r = turn(0, {{"audioBase64", "AAAA"}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json reply = parse_json(r.body).value();
    EXPECT_EQ(reply["transcript"], "我们想做共享雨伞");
    EXPECT_EQ(reply["reply"], "很好，说说谁会用？");
    EXPECT_EQ(reply["replyAudioBase64"], "UklGRg==");
    EXPECT_EQ(reply["mimeType"], "audio/ogg");
    EXPECT_EQ(reply["model"], "MiniCPM-o int4");
    const Json& note = reply["workshop"]["steps"][0]["notes"].back();
    EXPECT_EQ(note["value"], "🎙️ 我们想做共享雨伞");
    EXPECT_EQ(note["reply"], "很好，说说谁会用？");
    EXPECT_EQ(note["aiPowered"], true);
    EXPECT_TRUE(note["timestamp"].is_string());
    EXPECT_EQ(*load_workshop(*server_.state(), id_), reply["workshop"]) << "the answer is the saved document";

    // Step 0 is named 01. The fields come out sorted by key, so their order differs from the one
    // in which SetUp wrote them.
    EXPECT_EQ(sent(),
              (Json{{"audio_base64", "AAAA"},
                    {"system_prompt", voice_text::kDuplexSystemPrompt},
                    {"step_context",
                     "当前步骤：第 01 步\n已收集字段：{\"具体场景\":\"雨天\",\"目标用户\":\"大一新生\"}"}}));
    EXPECT_EQ(service_.requests_to("/api/duplex").at(0).header("content-type"), "application/json");
}

// An empty or null text counts as missing for the transcript and reply, and a number does for the
// model. An empty mimeType is kept, though, and only an absent one becomes audio/wav. An array in
// place of an object gives the defaults, not an error.
TEST_F(DuplexTurn, WhatTheServiceLeavesOutGetsTheDefaults) {
    struct Case {
        const char* answer;
        const char* note;
        Json expected; // transcript, reply, replyAudioBase64, mimeType, model
    } cases[] = {
        {R"({"transcript":"","replyText":null})",
         "🎙️ （现场语音发言）",
         {"（现场语音发言）", "已收到小组发言，请继续讨论并把关键点贴到白板上。", "", "audio/wav",
          "MiniCPM-o 4.5 (4-bit)"}},
        {R"({"mimeType":"","replyAudioBase64":"","model":5})",
         "🎙️ （现场语音发言）",
         {"（现场语音发言）", "已收到小组发言，请继续讨论并把关键点贴到白板上。", "", "",
          "MiniCPM-o 4.5 (4-bit)"}},
        {R"(["not", "an object"])",
         "🎙️ （现场语音发言）",
         {"（现场语音发言）", "已收到小组发言，请继续讨论并把关键点贴到白板上。", "", "audio/wav",
          "MiniCPM-o 4.5 (4-bit)"}},
    };
    for (const auto& c : cases) {
        service_.on("POST", "/api/duplex", StubReply::json(c.answer));
        auto r = turn(1, Json::object());
        ASSERT_EQ(r.status, 200) << c.answer << r.body;
        Json reply = parse_json(r.body).value();
        Json got = {reply["transcript"], reply["reply"], reply["replyAudioBase64"], reply["mimeType"],
                    reply["model"]};
        EXPECT_EQ(got, c.expected) << c.answer;
        EXPECT_EQ(reply["workshop"]["steps"][1]["notes"].back()["value"], c.note) << c.answer;
    }
    EXPECT_EQ(sent()["audio_base64"], "") << "no audio is sent as the empty text";
    EXPECT_EQ(sent()["step_context"], "当前步骤：第 02 步\n已收集字段：{}");
}

// Nothing checks the step against the document: the service is asked and the file saved, but the
// note lands in no step.
TEST_F(DuplexTurn, AStepBeyondTheDocumentStillSaves) {
    service_.on("POST", "/api/duplex", StubReply::json(R"({"transcript":"x"})"));
    const std::string before = file();
    auto r = turn(9, {{"audioBase64", 5}});
    ASSERT_EQ(r.status, 200) << r.body;
    // A "0" is put before the step number without padding to a width: 9 + 1 = 10 becomes "010", as
    // 0 + 1 became "01".
    EXPECT_EQ(sent()["step_context"], "当前步骤：第 010 步\n已收集字段：{}");
    // Audio that isn't a text is sent as the empty text and not refused.
    EXPECT_EQ(sent()["audio_base64"], "");
    Json doc = parse_json(r.body).value()["workshop"];
    EXPECT_NE(file(), before) << "saved, with a new updatedAt";
    for (const auto& step : doc["steps"]) {
        for (const auto& note : step["notes"]) {
            EXPECT_NE(note["value"], "🎙️ x");
        }
    }
}

// A failed turn must not touch the stored file, not even its time stamp, so the bytes are compared
// after each row.
TEST_F(DuplexTurn, FailuresLeaveTheDocumentAlone) {
    const std::string before = file();
    struct Case {
        const char* what;
        StubReply reply;
        // Just the beginning, because the rest of the message may vary. 599 has no standard reason
        // phrase, hence the fixed words in its place.
        std::string error_start;
    } cases[] = {
        {"500", StubReply::json(R"({"error":"x"})", 500), "MiniCPM-o HTTP 500 Internal Server Error"},
        {"599", StubReply::status_only(599), "MiniCPM-o HTTP 599 <unknown status code>"},
        {"not JSON", StubReply::text("<html>"), "error decoding response body"},
        {"no answer in time", StubReply::hang_up(), "MiniCPM-o 语音请求失败：error sending request for url"},
    };
    for (const auto& c : cases) {
        service_.on("POST", "/api/duplex", c.reply);
        auto r = turn(0, Json::object());
        EXPECT_EQ(r.status, 500) << c.what;
        const std::string error = parse_json(r.body).value()["error"];
        EXPECT_TRUE(error.starts_with(c.error_start)) << c.what << ": " << error;
        EXPECT_EQ(file(), before) << c.what;
    }
    // The port is still the one turn() sends, but now the connection itself fails.
    service_.stop();
    auto refused = turn(0, Json::object());
    EXPECT_TRUE(
        parse_json(refused.body).value()["error"].get<std::string>().starts_with("MiniCPM-o 语音请求失败："));

    // An unknown workshop gives 404 before any service matters; the body doesn't even name a port.
    auto missing = server_.post_json("/api/workshops/ws-none/steps/0/voice-duplex", "{}");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"error":"未找到工作坊"})");
    EXPECT_EQ(file(), before);
}

} // namespace
} // namespace zarn
