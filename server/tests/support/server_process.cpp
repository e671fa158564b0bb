/*
 * Starts the server program as a child process on a free port with a small environment, waits for
 * that port to answer, and interrupts the child on destruction unless a test has already stopped
 * it.
 */
#include "support/server_process.hpp"

#include <csignal>

#include "ports.hpp"
#include "testing_paths.hpp"

namespace zarn::test {

ServerProcess::ServerProcess(const std::filesystem::path& cwd, const testkit::Environment& settings,
                             std::chrono::milliseconds lifetime, const std::vector<std::string>& launcher) {
    port_ = testkit::free_port();
    testkit::Environment env;
    env["PATH"] = "/usr/bin:/bin";
    env["HOME"] = "/nonexistent";
    env["ZARN_FILE_SERVER_URL"] = "http://127.0.0.1:1";
    env["ZARN_PORT"] = std::to_string(port_);
    // Comes after the defaults, so a test's value replaces the default of the same name.
    for (const auto& [name, value] : settings) env[name] = value;
    std::vector<std::string> argv = launcher;
    argv.push_back((testkit::bin_dir() / "zarn-server").string());
    program_ = std::make_unique<testkit::BackgroundProgram>(
        testkit::RunOptions{.argv = argv,
                            .env = env,
                            .cwd = cwd,
                            .timeout = lifetime});
    serving_ = testkit::wait_for_port(port_);
}

ServerProcess::~ServerProcess() {
    if (!stopped_) stop(SIGINT);
}

testkit::RunResult ServerProcess::stop(int sig) {
    // Set first, so the destructor does not signal the program again.
    stopped_ = true;
    return program_->stop(sig);
}

} // namespace zarn::test
