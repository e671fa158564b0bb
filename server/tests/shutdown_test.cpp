// Ctrl+C while work waits on the outside world: the program itself, with a stand-in engine and a
// stand-in file server that accept requests and never finish them.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "models/catalog.hpp"
#include "ports.hpp"
#include "run_program.hpp"
#include "store/new_workshop.hpp"
#include "store/workshop_store.hpp"
#include "stub_http_server.hpp"
#include "support/server_process.hpp"
#include "support/test_server.hpp"
#include "testing_paths.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::BackgroundProgram;
using testkit::RangeSource;
using testkit::StubHttpServer;
using testkit::StubReply;
using testkit::TempDir;

constexpr std::string_view kShutdown = "收到退出信号，正在优雅关闭 ZARN 服务...";

bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The program in a bare folder, its data below it; `extra` adds settings.
class Interrupted : public ::testing::Test {
  protected:
    void start(const testkit::Environment& extra = {}) {
        process_ = std::make_unique<test::ServerProcess>(dir_.path(), extra, 30s);
        ASSERT_TRUE(process_->serving()) << process_->err();
        port_ = process_->port();
        server_ = &process_->program();
    }

    // Sends SIGINT and waits for the end: the process must be gone within a few seconds,
    // whatever is still waiting. `at_shutdown_line` runs once the shutdown line is out.
    void interrupt_and_expect_a_quick_end(const std::function<void()>& at_shutdown_line) {
        const auto sent = std::chrono::steady_clock::now();
        ::kill(server_->pid(), SIGINT);
        ASSERT_TRUE(wait_for([&] { return server_->out().find(kShutdown) != std::string::npos; }));
        at_shutdown_line();
        ASSERT_TRUE(wait_for([&] { return !server_->running(); }, 10s)) << "still running after 10 s";
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);
        auto end = server_->wait();
        EXPECT_EQ(end.exit_code, 0) << end.err;
    }

    // A workshop whose engine listens on `engine_port`, stored before the program starts; its id.
    std::string add_workshop(std::uint16_t engine_port) {
        const StatePtr state = test::make_test_state(dir_.path());
        Json doc = new_workshop("t", "", "");
        doc["engine"]["model"] = "m";
        doc["engine"]["port"] = engine_port;
        EXPECT_TRUE(save_workshop(*state, doc));
        workshop_file_ = state->workshops_dir / (doc["id"].get<std::string>() + ".json");
        return doc["id"];
    }

    // Starts a discussion round's summary of workshop `id` as a background job.
    void start_round_job(const std::string& id) {
        const Json body = {{"action", "summarize_activity"}, {"asyncJob", true}, {"transcript", "talk"}};
        auto started = test::raw_exchange(
            port_, test::make_request("POST", "/api/workshops/" + id + "/steps/0/action",
                                      {{"Content-Type", "application/json"}}, dump_json(body)));
        ASSERT_EQ(started.status / 100, 2) << started.body;
    }

    TempDir dir_;
    fs::path workshop_file_;
    std::uint16_t port_ = 0;
    std::unique_ptr<test::ServerProcess> process_;
    BackgroundProgram* server_ = nullptr;
};

TEST_F(Interrupted, WorkWaitingOnTheEngineIsAbandonedAndSavesNothing) {
    StubHttpServer engine;
    engine.on("POST", "/api/chat", StubReply::hang_up());
    const std::string id = add_workshop(engine.port());
    const fs::path file = workshop_file_;
    const std::string before = testkit::read_file(file);
    start();

    // A background job and a request, each waiting in a chat with the engine.
    ASSERT_NO_FATAL_FAILURE(start_round_job(id));
    test::HttpConnection waiting(port_);
    waiting.send(test::make_request("POST", "/api/workshops/" + id + "/steps/0/action",
                                    {{"Content-Type", "application/json"}},
                                    R"({"action":"summarize_activity","transcript":"talk"})"));
    ASSERT_TRUE(wait_for([&] { return engine.requests_to("/api/chat").size() == 2; }));

    std::size_t at_line = 0;
    interrupt_and_expect_a_quick_end([&] { at_line = engine.request_count(); });
    EXPECT_EQ(engine.request_count(), at_line) << "a request reached the engine after the shutdown line";
    EXPECT_TRUE(testkit::read_file(file) == before) << "an abandoned turn saved its result";
    EXPECT_EQ(waiting.read_reply().status, 0) << "the abandoned request is not answered";
}

// Background jobs that read photos wait in line for one permit; the first holds it while its
// engine never answers. Ctrl+C must end the process cleanly with the line still full: the
// waiters are dropped, never resumed on a runtime that is gone (the sanitizer build reports
// any such use).
TEST_F(Interrupted, JobsWaitingForThePhotoPermitEndWithTheRuntime) {
    StubHttpServer engine;
    engine.on_prefix("", "/", StubReply::hang_up());
    const std::string id = add_workshop(engine.port());
    start();

    // Each job from its own connection, so that they wait on different io threads.
    for (int i = 0; i < 4; ++i) ASSERT_NO_FATAL_FAILURE(start_round_job(id));
    ASSERT_TRUE(engine.wait_for_requests(1)) << "the first job never reached the engine";

    interrupt_and_expect_a_quick_end([] {});
    const std::string err = server_->err();
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

TEST_F(Interrupted, ADownloadInFlightIsAbortedNotAwaited) {
    // Every file the install asks for sends a few bytes and then nothing, on an open connection.
    StubHttpServer files;
    files.serve_range("/", RangeSource{.data = std::string(1 << 20, 'x'), .stall_after = 100}, true);
    start({{"ZARN_FILE_SERVER_URL", files.url()},
           {"ZARN_SPEECH_RELEASE_URL", files.url("/speech")},
           {"ZARN_MODEL_HUB_MIRROR_URL", files.url("/hub")}});
    auto r = test::raw_exchange(port_, test::make_request("POST", "/api/models/download",
                                                          {{"Content-Type", "application/json"}},
                                                          R"({"id":")" + std::string(kTtsModelId) + R"("})"));
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(files.wait_until([](const auto& log) {
        for (const auto& q : log)
            if (q.path.find("qwen3-tts") != std::string::npos || q.path.starts_with("/speech")) return true;
        return false;
    }));

    std::size_t at_line = 0;
    interrupt_and_expect_a_quick_end([&] { at_line = files.request_count(); });
    EXPECT_EQ(files.request_count(), at_line) << "a download started after the shutdown line";
}

} // namespace
} // namespace zarn
