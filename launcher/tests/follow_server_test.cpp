// `make run` follows the server's log in the terminal (scripts/follow-server). Ctrl+C reaches the
// whole foreground process group: the follower must pass it on to the server and keep showing the
// log until the server has written its last line and ended. The server here is a stand-in that,
// like the real one, is in a session of its own and writes one line when interrupted.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "run_program.hpp"
#include "temp_dir.hpp"
#include "testing_paths.hpp"

namespace zarn::launcher {
namespace {

namespace fs = std::filesystem;
namespace tk = zarn::testkit;
using namespace std::chrono_literals;

// Writes its pid, "started", and on SIGINT (after a pause, as a server that finishes its work)
// "stopped" before it exits.
constexpr const char* kServer = R"(import os, signal, sys, time
log, pid_file = sys.argv[1], sys.argv[2]
def stop(*_):
    time.sleep(0.5)
    with open(log, "a") as f: f.write("stopped\n")
    sys.exit(0)
signal.signal(signal.SIGINT, stop)
with open(log, "a") as f: f.write("started\n")
with open(pid_file + ".tmp", "w") as f: f.write(str(os.getpid()))
os.rename(pid_file + ".tmp", pid_file)
while True: time.sleep(0.05)
)";

TEST(FollowServer, CtrlCStopsTheServerAndItsLastLineIsShown) {
    tk::TempDir dir;
    const fs::path log = dir / "server.log", pid_file = dir / "server.pid", script = dir / "server.py";
    tk::write_file(script, kServer);
    tk::write_file(log, "");
    tk::BackgroundProgram server(
        {.argv = {"python3", script.string(), log.string(), pid_file.string()}, .timeout = 60s});
    ASSERT_TRUE(server.started());
    for (int i = 0; i < 200 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(25ms);
    const std::string pid = tk::read_file(pid_file);
    ASSERT_FALSE(pid.empty());

    tk::BackgroundProgram follower(
        {.argv = {"/bin/bash", (tk::source_dir() / "scripts" / "follow-server").string(), pid, log.string()},
         .timeout = 30s});
    ASSERT_TRUE(follower.started());
    for (int i = 0; i < 200 && follower.out().find("started\n") == std::string::npos; ++i)
        std::this_thread::sleep_for(25ms);
    ASSERT_EQ(follower.out(), "started\n");

    // Ctrl+C in the terminal: SIGINT to the follower's whole process group.
    const tk::RunResult r = follower.stop(SIGINT, 10s);
    EXPECT_EQ(r.signal, 0) << "the follower was killed";
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "started\nstopped\n");
    EXPECT_FALSE(server.running());
}

} // namespace
} // namespace zarn::launcher
