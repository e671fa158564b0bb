// The server program itself: settings, folders, the start line, bind failure, the health body
// on a bare machine, and the drain on SIGINT.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "core/run_server.hpp"
#include "ports.hpp"
#include "run_program.hpp"
#include "support/test_server.hpp"
#include "testing_paths.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::BackgroundProgram;
using testkit::TempDir;

// Checks the built server binary from the outside: each test but the port table starts it as a
// child process with its own environment and working folder, then looks at its output, exit code,
// folders and HTTP replies. A test that needs a serving program first waits until the port answers
// and only then asks or sends SIGINT. The start line is no sign of that, since it is printed even
// when the bind fails. Output is mostly compared whole against the two lines below, so one more
// line on stdout fails several tests at once.
constexpr std::string_view kStart = "ZARN Korv 本地工作坊服务已启动：http://";
constexpr std::string_view kShutdown = "收到退出信号，正在优雅关闭 ZARN 服务...";

// A leading plus and leading zeros are accepted, blanks are not, and whatever does not parse or
// fit gives 3456. The edge is 16 bits: 65535 is kept, while 65536 must become 3456 and not wrap
// round to 0. "0" is a valid setting of its own and must not be replaced by the default.
TEST(StartUp, PortSetting) {
    struct Case {
        std::optional<std::string> value;
        std::uint16_t port;
    };
    const Case cases[] = {{"13456", 13456},
                          {"+8080", 8080},
                          {"08080", 8080},
                          {"65535", 65535},
                          {"0", 0},
                          {"65536", 3456},
                          {"-1", 3456},
                          {"abc", 3456},
                          {" 1", 3456},
                          {"1 ", 3456},
                          {"", 3456},
                          {"+", 3456},
                          {"99999999999999999999", 3456},
                          {std::nullopt, 3456}};
    for (const auto& c : cases) EXPECT_EQ(parse_port_setting(c.value), c.port) << c.value.value_or("unset");
}

// Begins with an empty map, not with the tester's own environment, so ZARN settings of the shell
// are not copied in. Tests put their own settings on top.
testkit::Environment bare_environment() {
    testkit::Environment env;
    env["PATH"] = "/usr/bin:/bin";
    env["HOME"] = "/nonexistent";
    // The web bundle is synced at start-up: a closed local port keeps the tests off the network.
    env["ZARN_FILE_SERVER_URL"] = "http://127.0.0.1:1";
    return env;
}

// Looks at the condition before the clock, so one that already holds succeeds whatever the limit.
// Running out of time only returns false; the caller has to assert on it.
bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Starts the program on `port`, waits until it serves (an interrupt before that ends it the
// default way), and stops it with SIGINT.
testkit::RunResult start_and_interrupt(testkit::Environment env, const fs::path& cwd, std::uint16_t port) {
    // The map was passed by value, so the caller's copy keeps its settings.
    env["ZARN_PORT"] = std::to_string(port);
    BackgroundProgram server(
        {.argv = {(testkit::bin_dir() / "zarn-server").string()}, .env = env, .cwd = cwd, .timeout = 20s});
    // EXPECT and not ASSERT: a fatal assertion cannot be used in a function that returns a value,
    // and the program still has to be stopped after a failure.
    EXPECT_TRUE(testkit::wait_for_port(port)) << server.err();
    return server.stop(SIGINT);
}

TEST(StartUp, FoldersFromTheEnvironment) {
    TempDir dir;
    struct Case {
        std::vector<std::pair<std::string, std::string>> vars;
        std::vector<std::string> folders; // relative to the temp dir; "cwd/..." for the working folder
    };
    const std::string d = dir.path().string();
    // The models folder follows the data folder as its sibling: u/ZARN/Workshops gives
    // u/ZARN/models, and the default data/workshops gives data/models. "/" has no folder above it,
    // and there the models land in the working folder.
    const Case cases[] = {
        {{}, {"cwd/data/workshops", "cwd/output", "cwd/data/models"}},
        {{{"ZARN_DATA_DIR", d + "/u/ZARN/Workshops"}}, {"u/ZARN/Workshops", "u/ZARN/models", "cwd/output"}},
        {{{"ZARN_DATA_DIR", "/"}}, {"cwd/models", "cwd/output"}},
        {{{"ZARN_DATA_DIR", d + "/w"}, {"ZARN_OUTPUT_DIR", d + "/o"}, {"ZARN_MODELS_DIR", d + "/m"}},
         {"w", "o", "m"}},
        // A folder that cannot be made (under a file) does not stop the start.
        {{{"ZARN_OUTPUT_DIR", d + "/a-file/out"}}, {"cwd/data/workshops", "cwd/data/models"}},
    };
    // A plain file where a parent folder is needed makes the creation fail for root too, which
    // missing permissions would not do.
    testkit::write_file(dir / "a-file", "");
    int n = 0;
    for (const auto& c : cases) {
        // A fresh working folder for each case, so that a folder made by an earlier run cannot
        // satisfy the check.
        fs::path cwd = dir / ("run" + std::to_string(n++));
        fs::create_directories(cwd);
        auto env = bare_environment();
        for (const auto& [k, v] : c.vars) env[k] = v;
        auto port = testkit::free_port();
        auto r = start_and_interrupt(env, cwd, port);
        SCOPED_TRACE(testing::PrintToString(c.vars));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, std::string(kStart) + "127.0.0.1:" + std::to_string(port) + "\n" +
                             std::string(kShutdown) + "\n");
        for (const auto& f : c.folders) {
            // Dropping the four characters of "cwd/" turns "cwd/output" into "output" below this
            // case's working folder.
            fs::path p = f.starts_with("cwd/") ? cwd / f.substr(4) : dir / f;
            EXPECT_TRUE(fs::is_directory(p)) << p;
        }
    }
}

TEST(StartUp, PortZeroLeavesTheChoiceToTheSystem) {
    TempDir dir;
    auto env = bare_environment();
    env["ZARN_PORT"] = "0";
    BackgroundProgram server({.argv = {(testkit::bin_dir() / "zarn-server").string()},
                              .env = env,
                              .cwd = dir.path(),
                              .timeout = 20s});
    // The port is unknown to the test, so it waits for the first full line of output and not for a
    // port.
    EXPECT_TRUE(wait_for([&] { return server.out().find('\n') != std::string::npos; }));
    // The line shows the port as configured, 0, and not the one the system picked.
    EXPECT_EQ(server.out(), std::string(kStart) + "127.0.0.1:0\n");
    server.stop(SIGKILL);
}

TEST(StartUp, BindFailureEndsTheProcess) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0 here, so bind takes any free one, and getsockname reads back which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // The port is stored in network byte order. Without ntohs, 8080 (0x1F90) would read as 36895
    // (0x901F) on a little-endian machine.
    const std::string port = std::to_string(ntohs(addr.sin_port));

    TempDir dir;
    auto env = bare_environment();
    env["ZARN_PORT"] = port;
    // The listening socket stays open until this returns, which keeps the port taken for the whole
    // run.
    auto r = testkit::run_program({.argv = {(testkit::bin_dir() / "zarn-server").string()},
                                   .env = env,
                                   .cwd = dir.path(),
                                   .timeout = 20s});
    ::close(fd);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_EQ(r.out, std::string(kStart) + "127.0.0.1:" + port + "\n");
    EXPECT_TRUE(r.err.starts_with("bind failed")) << r.err;
}

// The program is copied into a bare folder so that no engine program sits where it looks.
class RunningServer : public ::testing::Test {
  protected:
    void SetUp() override {
        app_ = dir_ / "app";
        fs::create_directories(app_);
        fs::copy_file(testkit::bin_dir() / "zarn-server", app_ / "zarn-server");
        fs::permissions(app_ / "zarn-server", fs::perms::owner_all);
        port_ = testkit::free_port();
        auto env = bare_environment();
        env["ZARN_PORT"] = std::to_string(port_);
        server_ = std::make_unique<BackgroundProgram>(testkit::RunOptions{
            .argv = {(app_ / "zarn-server").string()}, .env = env, .cwd = app_, .timeout = 30s});
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on a
        // serving program.
        ASSERT_TRUE(testkit::wait_for_port(port_)) << server_->err();
    }
    TempDir dir_;
    fs::path app_;
    std::uint16_t port_ = 0;
    // Declared after dir_ and so destroyed before it: the program object goes before the folder it
    // runs in.
    std::unique_ptr<BackgroundProgram> server_;
};

TEST_F(RunningServer, HealthOnABareMachineThenWithRuntimes) {
    auto r = test::raw_exchange(port_, test::make_request("GET", "/api/health"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // The text is compared whole, with the order of the keys, the version and an uptime of 0. The
    // request must therefore stay first and quick, and a new version has to be entered here.
    EXPECT_EQ(
        r.body,
        R"({"ok":true,"plexaReady":false,"qwenReady":false,"server":"zarn-korv","sttReady":false,"uptimeSecs":0,"version":"2.2.79"})");

    // The files appear while the program runs, so the flags must follow the disk and not what was
    // found at the start. Empty files are enough for these.
    testkit::write_file(app_ / "runtime" / "plexa", "");
    testkit::write_file(app_ / "stt-runtime" / "sherpa-onnx-offline", "");
    testkit::write_file(app_ / "stt-runtime" / "model.int8.onnx", "");
    testkit::write_file(app_ / "stt-runtime" / "tokens.txt", "");
    testkit::write_file(app_ / "models" / "qwen3-tts-q5-k" / "speech", "");
    testkit::write_file(app_ / "models" / "qwen3-tts-q5-k" / "model.gguf", "");
    // Grows the empty model to 100 * 1024 * 1024 bytes without writing them.
    fs::resize_file(app_ / "models" / "qwen3-tts-q5-k" / "model.gguf", 104'857'600);
    // Read by key this time, since the uptime may have moved on.
    auto flags = parse_json(test::raw_exchange(port_, test::make_request("GET", "/api/health")).body).value();
    EXPECT_EQ(flags["plexaReady"], true);
    EXPECT_EQ(flags["sttReady"], true);
    EXPECT_EQ(flags["qwenReady"], true);
    auto end = server_->stop(SIGINT);
    EXPECT_EQ(end.exit_code, 0);
}

// The drain has a visible order: the idle connection closes and the port stops answering, while
// the process lives on until the unfinished request has its reply.
TEST_F(RunningServer, InterruptDrainsRequestsInProgress) {
    test::HttpConnection idle(port_);
    idle.send(test::make_request("GET", "/api/health"));
    ASSERT_EQ(idle.read_reply().status, 200);

    // A request whose body is still arriving is in progress when the interrupt comes.
    const std::string body = R"({"title":"drain"})";
    test::HttpConnection busy(port_);
    // Announces all 17 bytes of the body but sends 5, so the server has to wait for the other 12.
    busy.send("POST /api/workshops HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
              "Content-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 5));
    // Gives the server time to read the request head, so that the connection counts as busy when
    // the signal comes.
    std::this_thread::sleep_for(200ms);
    ::kill(server_->pid(), SIGINT);
    ASSERT_TRUE(wait_for([&] { return server_->out().find(kShutdown) != std::string::npos; }));

    EXPECT_TRUE(idle.wait_closed(5000));
    EXPECT_TRUE(wait_for([&] { return !testkit::port_answers(port_, 100ms); }, 5s));
    // Must be checked before the rest of the body is sent, as the program may end soon after that.
    EXPECT_TRUE(server_->running());

    busy.send(body.substr(5));
    auto reply = busy.read_reply();
    // Which status comes back does not matter here, only that a whole JSON reply does.
    EXPECT_NE(reply.status, 0);
    EXPECT_TRUE(parse_json(reply.body).has_value()) << reply.body;
    auto end = server_->wait();
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(end.out, std::string(kStart) + "127.0.0.1:" + std::to_string(port_) + "\n" +
                           std::string(kShutdown) + "\n");
}

TEST(StartUp, RemovesLeftoverSaveFilesAndRaisesTheDescriptorLimit) {
    TempDir dir;
    fs::path workshops = dir / "data" / "workshops";
    testkit::write_file(workshops / "ws-a.json.99-1.tmp", "half a docu");
    testkit::write_file(workshops / "ws-a.json", R"({"id": "ws-a"})");
    const std::uint16_t port = testkit::free_port();
    auto env = testkit::current_environment();
    env["ZARN_PORT"] = std::to_string(port);
    // A soft limit far below the hard one, as a login shell often sets it.
    BackgroundProgram server({.argv = {"prlimit", "--nofile=256:8192", (testkit::bin_dir() / "zarn-server").string()},
                              .env = env,
                              .cwd = dir.path(),
                              .timeout = 30s});
    ASSERT_TRUE(testkit::wait_for_port(port)) << server.err();
    // Polled, because the clean-up need not be done by the time the port answers.
    EXPECT_TRUE(wait_for([&] { return !fs::exists(workshops / "ws-a.json.99-1.tmp"); }));
    EXPECT_TRUE(fs::exists(workshops / "ws-a.json"));
    // prlimit replaces itself with the server, so the pid is the server's own. The limits can only
    // be read while it still runs.
    std::string limits = testkit::read_file(fs::path("/proc") / std::to_string(server.pid()) / "limits");
    // The columns are the soft and the hard limit: the soft one has gone from 256 up to the hard
    // 8192.
    EXPECT_NE(limits.find("Max open files            8192                 8192"), std::string::npos) << limits;
    EXPECT_EQ(server.stop(SIGINT).exit_code, 0);
}

} // namespace
} // namespace zarn
