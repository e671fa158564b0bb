// Runs a program to its end the way a test needs it: arguments, environment, working folder and
// standard input given; exit status, signal, standard output and error captured; killed (with
// its process group) when it outlives the time-out.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarn::testkit {

using Environment = std::map<std::string, std::string>;

// This process's environment.
Environment current_environment();

struct RunOptions {
    // argv[0] is the program: a path (relative ones are taken from this process's working folder),
    // or a bare name looked up on the PATH of the child's environment.
    std::vector<std::string> argv{};
    std::optional<Environment> env{}; // the child's whole environment; unset: this process's
    std::filesystem::path cwd{};      // empty: this process's working folder
    std::string stdin_text{};         // written to the child's standard input, which is then closed
    std::chrono::milliseconds timeout{30000};
};

struct RunResult {
    bool started = false;
    std::string error;  // why it did not start
    int exit_code = -1; // when it exited
    int signal = 0;     // when a signal ended it
    bool timed_out = false;
    std::string out, err;

    bool ok() const { return started && !timed_out && signal == 0 && exit_code == 0; }
};

// The child runs in its own process group. Once it has exited, output still arriving from
// processes it left behind is read for a short grace period only, so a leaked pipe cannot hang
// the test.
RunResult run_program(const RunOptions& options);

// A program started in the background (a server, a fake that serves); its output is collected
// all along. The destructor kills its process group if it still runs.
class BackgroundProgram {
  public:
    explicit BackgroundProgram(const RunOptions& options); // `timeout` bounds its whole life
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    bool started() const;
    int pid() const;
    bool running() const;
    // Output so far.
    std::string out() const;
    std::string err() const;
    // Waits for the end (at most the time-out of the options).
    RunResult wait();
    // Sends `sig` to the process group and waits up to `grace` before SIGKILL.
    RunResult stop(int sig = 15, std::chrono::milliseconds grace = std::chrono::seconds(5));

  private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace zarn::testkit
