#pragma once
// The server program itself (build/bin/zarn-server) for tests of what only the whole program
// shows: started on a free port in a working folder of the test's, with a bare environment (no
// engine programs on PATH, no home, the start-up bundle sync kept on a closed local port) and
// the settings the test adds; stopped with Ctrl+C (SIGINT) when it goes.
//
//   test::ServerProcess server(dir.path(), {{"ZARN_DATA_DIR", (dir / "ws").string()}});
//   ASSERT_TRUE(server.serving()) << server.err();
//   testkit::HttpClient client(server.port());
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "run_program.hpp"

namespace zarn::test {

class ServerProcess {
  public:
    // `launcher`: words run before the program's path, which it gets as its next argument (a
    // shell that sets limits and then execs "$0", say).
    ServerProcess(const std::filesystem::path& cwd, const testkit::Environment& settings = {},
                  std::chrono::milliseconds lifetime = std::chrono::seconds(60),
                  const std::vector<std::string>& launcher = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // True once the port answered (within 10 s of the start).
    bool serving() const { return serving_; }
    std::uint16_t port() const { return port_; }
    std::string err() const { return program_->err(); }
    // The running program: its pid, output so far, whether it still runs.
    testkit::BackgroundProgram& program() { return *program_; }
    // Sends `sig` and waits for the end (SIGKILL after a grace period).
    testkit::RunResult stop(int sig);

  private:
    std::uint16_t port_ = 0;
    bool serving_ = false;
    bool stopped_ = false;
    std::unique_ptr<testkit::BackgroundProgram> program_;
};

} // namespace zarn::test
