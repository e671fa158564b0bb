#pragma once
// Child processes: the Linux side of CreateProcess with null or piped standard streams,
// CREATE_NO_WINDOW (nothing to do here), detached children (own session or process group),
// and taskkill /T /F (a signal to the whole process group).
//
// Blocking calls: run them on the blocking pool (run_blocking) from a coroutine.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarn {

enum class Stdio { null, pipe, inherit };

// Where the child stands towards the server's terminal and process group.
enum class ProcessGroup {
    inherit,     // same group: a terminal Ctrl+C reaches it too
    own_group,   // its own process group, which kill_process_group ends as a whole
    own_session, // its own session (and group): outlives the server and its terminal
};

struct SpawnOptions {
    std::filesystem::path program{}; // a name without "/" is looked up on PATH
    std::vector<std::string> args{}; // without the program name
    std::optional<std::filesystem::path> cwd{};
    // Changes to the inherited environment, in order: a value sets, nullopt removes.
    std::vector<std::pair<std::string, std::optional<std::string>>> env{};
    bool clear_env = false; // start from an empty environment instead
    Stdio stdin_mode = Stdio::null;
    Stdio stdout_mode = Stdio::null;
    Stdio stderr_mode = Stdio::null;
    ProcessGroup group = ProcessGroup::inherit;
};

struct ExitStatus {
    std::optional<int> code;   // nullopt when ended by a signal
    std::optional<int> signal; // the signal that ended it
    bool success() const { return code && *code == 0; }
};

class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ~ChildProcess(); // closes the pipes; never waits, never kills

    pid_t pid() const { return pid_; }
    // Pipe ends for the streams spawned with Stdio::pipe, or -1. Owned by this object.
    int stdin_fd() const { return in_; }
    int stdout_fd() const { return out_; }
    int stderr_fd() const { return err_; }
    void close_stdin();

    // Waits for the child to end (reaps it).
    ExitStatus wait();
    // Waits for the child to end without reaping it: until `wait` the id stays the child's, so
    // a signal sent to it (or to its group) cannot reach an unrelated process that reused it.
    void wait_exited();
    // Reaps the child when it has ended; nullopt while it runs.
    std::optional<ExitStatus> try_wait();
    bool kill(int sig);
    // Signals the child's process group (spawn it with own_group or own_session).
    bool kill_process_group(int sig);

  private:
    friend std::expected<ChildProcess, std::string> spawn_process(const SpawnOptions&);
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::optional<ExitStatus> status_;
};

// Starts the program; the error is the system's text ("No such file or directory (os error 2)").
std::expected<ChildProcess, std::string> spawn_process(const SpawnOptions& options);

struct ProcessOutput {
    ExitStatus status;
    std::string stdout_text;
    std::string stderr_text;
    bool timed_out = false; // the child was killed because the time limit passed
};

struct StreamOutput {
    std::string stdout_text;
    std::string stderr_text;
    bool timed_out = false;           // the time limit passed and the child was killed
    std::optional<std::string> error; // a read or write on the pipes failed (the system's text)
};

// Reads the child's piped standard output and standard error to their ends together (so neither
// pipe can fill up and stall it), writing `input` to its piped standard input meanwhile. Does not
// reap it. With a time limit, the child (and its group, when it has its own) is killed when the
// limit passes.
StreamOutput drain_process_streams(ChildProcess& child, std::string_view input = {},
                                   std::optional<std::chrono::milliseconds> time_limit = {},
                                   bool kill_group = false);

// Runs the program to its end: writes `input` to its standard input (when piped), reads
// standard output and standard error together (so neither pipe can fill up and stall the
// child), and reaps it. With a time limit, the child (and its group, when it has one) is
// killed when the limit passes.
std::expected<ProcessOutput, std::string>
run_process(SpawnOptions options, std::string input = {},
            std::optional<std::chrono::milliseconds> time_limit = {});

// Starts `program` with `args` so that it outlives the server and is never its child to reap:
// a short-lived /bin/sh in its own session puts it in the background and ends at once (awaited
// here), which leaves it to init. Standard streams are null. The error covers only the start of
// that shell; a program that cannot be run fails unseen. Blocking (briefly).
std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args);

// The system's text for errno `err`, in the form "message (os error N)".
std::string os_error_text(int err);

// A child's exit status as error texts show it: "exit code: N" (in hexadecimal, "0x...", when the
// top bit is set, as for Windows status codes), or "signal: N" for a child that a signal ended.
std::string exit_status_text(std::optional<int> code, std::optional<int> signal);

// The last `count` lines of a child's standard error (invalid UTF-8 replaced, a carriage return
// before a line feed dropped), joined with " | ".
std::string stderr_tail(std::string_view stderr_bytes, std::size_t count);

} // namespace zarn
