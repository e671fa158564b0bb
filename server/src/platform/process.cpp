/*
 * Starts child processes with posix_spawn, feeds and reads their pipes, and collects how they
 * ended. spawn_process finds the program, wires the streams and hands the parent's pipe ends and
 * the process id to a ChildProcess, which owns the descriptors from then on. run_process chains
 * the whole path: spawn, drain the streams until they close or the time limit passes, then reap.
 * Draining comes before waiting, because a child blocked on a full pipe would never end.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "util/text.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace zarn {

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string exit_status_text(std::optional<int> code, std::optional<int> signal) {
    if (signal) return "signal: " + std::to_string(*signal);
    // With neither a code nor a signal the value is -1, which prints as "exit code: 0xffffffff".
    const auto value = static_cast<std::uint32_t>(code.value_or(-1));
    if (value & 0x8000'0000u) return fmt::format("exit code: 0x{:x}", value);
    return "exit code: " + std::to_string(value);
}

std::string stderr_tail(std::string_view stderr_bytes, std::size_t count) {
    // The lines below are views into this string, so it has to outlive them.
    const std::string text = to_valid_utf8(stderr_bytes);
    const std::vector<std::string_view> lines = split_lines(text);
    // With 10 lines and a count of 3 this starts at index 7; the comparison keeps the unsigned
    // subtraction from wrapping when there are fewer lines.
    const std::size_t first = lines.size() > count ? lines.size() - count : 0;
    std::string out;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) out += " | ";
        out += lines[i];
    }
    return out;
}

namespace {

// Resetting to -1 makes a second call harmless; otherwise it could close an unrelated descriptor
// that got the same number.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

ExitStatus decode_status(int raw) {
    ExitStatus s;
    if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
    return s;
}

std::vector<std::string> build_environment(const SpawnOptions& o) {
    // Holds one value per name, so a later change replaces the inherited entry and does not add a
    // duplicate. The result comes out sorted by name.
    std::map<std::string, std::string> vars;
    std::vector<std::string> order;
    if (!o.clear_env) {
        for (char** e = environ; e && *e; ++e) {
            std::string_view entry(*e);
            auto eq = entry.find('=');
            if (eq == std::string_view::npos) continue;
            vars[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
        }
    }
    for (const auto& [name, value] : o.env) {
        if (value) {
            vars[name] = *value;
        } else {
            vars.erase(name);
        }
    }
    std::vector<std::string> out;
    out.reserve(vars.size());
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

// PATH of the child's environment when it sets one, else the server's.
std::optional<std::string> resolve_program(const SpawnOptions& o) {
    std::string prog = o.program.native();
    // A name with a slash is taken as it stands; if it cannot be run, the spawn itself reports
    // that.
    if (prog.find('/') != std::string::npos) return prog;
    std::optional<std::string> path;
    if (!o.clear_env) {
        if (const char* p = std::getenv("PATH")) path = p;
    }
    for (const auto& [name, value] : o.env) {
        // The last PATH change wins, as in build_environment. A removal leaves no path at all, and
        // the lookup then fails.
        if (name == "PATH") path = value;
    }
    if (!path) return std::nullopt;
    std::string_view list(*path);
    std::size_t pos = 0;
    while (true) {
        auto colon = list.find(':', pos);
        std::string dir(
            list.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos));
        // An empty entry, as in "/bin::/usr/bin", stands for the current directory.
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + prog;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        pos = colon + 1;
    }
    return std::nullopt;
}

} // namespace

// Takes the id and descriptors and leaves -1 behind, so the destructor of the moved-from object
// closes nothing.
ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), in_(std::exchange(o.in_, -1)), out_(std::exchange(o.out_, -1)),
      err_(std::exchange(o.err_, -1)), status_(o.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        // Closes only the pipes of the child held so far. That child is neither killed nor reaped,
        // and its id is forgotten here.
        close_fd(in_);
        close_fd(out_);
        close_fd(err_);
        pid_ = std::exchange(o.pid_, -1);
        in_ = std::exchange(o.in_, -1);
        out_ = std::exchange(o.out_, -1);
        err_ = std::exchange(o.err_, -1);
        status_ = o.status_;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
}

void ChildProcess::close_stdin() {
    close_fd(in_);
}

ExitStatus ChildProcess::wait() {
    // A child can be reaped only once, so the status is kept and later calls answer from it.
    if (status_) return *status_;
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0) {
        // On failure the result has neither code nor signal, so success() is false, and nothing is
        // stored.
        if (errno != EINTR) return ExitStatus{};
    }
    status_ = decode_status(raw);
    return *status_;
}

void ChildProcess::wait_exited() {
    if (status_) return;
    siginfo_t info{};
    // WNOWAIT leaves the ended child waitable, so status_ stays unset here and a later wait still
    // gets the real status.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0) {
        if (errno != EINTR) return;
    }
}

std::optional<ExitStatus> ChildProcess::try_wait() {
    if (status_) return status_;
    int raw = 0;
    pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    // waitpid gives 0 while the child runs and -1 on an error; both leave status_ empty.
    if (r == pid_) status_ = decode_status(raw);
    return status_;
}

bool ChildProcess::kill(int sig) {
    // Once the child is reaped its id may belong to another process, so a known status blocks the
    // signal.
    return pid_ > 0 && !status_ && ::kill(pid_, sig) == 0;
}

bool ChildProcess::kill_process_group(int sig) {
    // A negative id addresses the group led by the child. The check matters for an empty object
    // too: negating its -1 would address process 1.
    return pid_ > 0 && ::kill(-pid_, sig) == 0;
}

std::expected<ChildProcess, std::string> spawn_process(const SpawnOptions& o) {
    auto program = resolve_program(o);
    if (!program) return std::unexpected(os_error_text(ENOENT));

    // The value -1 marks an end that is not open, so cleanup can run at any stage, whichever pipes
    // exist.
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    auto cleanup = [&] {
        for (int* p : {in_pipe, out_pipe, err_pipe}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
    };
    // Close-on-exec keeps the raw pipe ends out of the started programs. The copies made by dup2
    // onto 0, 1 and 2 do not carry the flag, so the child keeps exactly those.
    if ((o.stdin_mode == Stdio::pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
        (o.stdout_mode == Stdio::pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) ||
        (o.stderr_mode == Stdio::pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0)) {
        // Saved first, because the closes in cleanup may change errno.
        int err = errno;
        cleanup();
        return std::unexpected(os_error_text(err));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Stdio::inherit adds no action, so the child keeps the server's stream.
    auto wire = [&](Stdio mode, int target, int pipe_end) {
        if (mode == Stdio::null) {
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY,
                                             0);
        } else if (mode == Stdio::pipe) {
            posix_spawn_file_actions_adddup2(&actions, pipe_end, target);
        }
    };
    wire(o.stdin_mode, 0, in_pipe[0]);
    wire(o.stdout_mode, 1, out_pipe[1]);
    wire(o.stderr_mode, 2, err_pipe[1]);
    if (o.cwd) posix_spawn_file_actions_addchdir_np(&actions, o.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (o.group == ProcessGroup::own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group with the child's own id, which is what lets kill_process_group
        // address it as -pid_.
        posix_spawnattr_setpgroup(&attr, 0);
    } else if (o.group == ProcessGroup::own_session) {
        flags |= POSIX_SPAWN_SETSID;
    }
    posix_spawnattr_setflags(&attr, flags);
    sigset_t empty_mask, defaults;
    // The signal mask is inherited across a spawn, so without this the child would start with
    // whatever the calling thread has blocked.
    sigemptyset(&empty_mask);
    posix_spawnattr_setsigmask(&attr, &empty_mask);
    // The server ignores SIGPIPE and catches SIGINT; the child starts with the defaults.
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    std::vector<std::string> argv_store;
    // The child sees the name as the caller gave it, while the spawn below uses the resolved path.
    argv_store.push_back(o.program.native());
    argv_store.insert(argv_store.end(), o.args.begin(), o.args.end());
    std::vector<char*> argv;
    // These pointers lead into argv_store, which must not change from here until the spawn has
    // returned.
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_store = build_environment(o);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        cleanup();
        return std::unexpected(os_error_text(rc));
    }
    ChildProcess child;
    child.pid_ = pid;
    // The parent must drop the child's ends: while it held the write end of an output pipe,
    // reading that pipe would never reach its end.
    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    child.in_ = std::exchange(in_pipe[1], -1);
    child.out_ = std::exchange(out_pipe[0], -1);
    child.err_ = std::exchange(err_pipe[0], -1);
    return child;
}

std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& args) {
    SpawnOptions o;
    o.program = "/bin/sh";
    // The program and its arguments reach the shell as its own arguments, never as script text.
    o.args = {"-c", "\"$0\" \"$@\" </dev/null >/dev/null 2>&1 &", program.native()};
    // The shell takes the first word after the script as $0 and the rest as "$@", so an argument
    // such as "a b" stays one argument.
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.group = ProcessGroup::own_session;
    auto shell = spawn_process(o);
    if (!shell) return std::unexpected(std::move(shell.error()));
    // Reaps the shell, which ends once it has put the program in the background. Its status is not
    // looked at.
    shell->wait();
    return {};
}

StreamOutput drain_process_streams(ChildProcess& child, std::string_view input,
                                   std::optional<std::chrono::milliseconds> time_limit, bool kill_group) {
    // A child that closes its standard input early must not kill us through SIGPIPE.
    static const bool sigpipe_ignored = (::signal(SIGPIPE, SIG_IGN), true);
    (void)sigpipe_ignored;
    StreamOutput out;
    int in_fd = child.stdin_fd();
    // Without this, a write larger than the free room in the pipe would block here while the child
    // itself may be blocked on its unread output.
    if (in_fd >= 0) ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
    // With nothing to send, closing at once lets a child that reads its input see the end of it.
    if (in_fd >= 0 && input.empty()) {
        child.close_stdin();
        in_fd = -1;
    }
    std::size_t written = 0;
    int out_fd = child.stdout_fd();
    int err_fd = child.stderr_fd();
    const bool has_deadline = time_limit.has_value();
    // Fixed once before the loop, so the limit covers the whole exchange and not each single wait.
    const auto deadline =
        std::chrono::steady_clock::now() + time_limit.value_or(std::chrono::milliseconds(0));
    char buf[65536];
    // Runs until the streams close, not until the child ends: a descendant that still holds a pipe
    // open keeps the loop going.
    while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        int wait_ms = -1;
        if (has_deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // A negative timeout would make poll wait forever, so a passed deadline becomes 0. The
            // upper cap, about 12 days, keeps the value within an int.
            wait_ms = left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
        }
        int r = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            out.error = os_error_text(errno);
            break;
        }
        // The clock is asked again because poll can return slightly early, as the remaining time
        // is cut to whole milliseconds, or at the cap. The loop then simply polls once more.
        if (r == 0 && has_deadline && std::chrono::steady_clock::now() >= deadline) {
            out.timed_out = true;
            if (kill_group) child.kill_process_group(SIGKILL);
            child.kill(SIGKILL);
            break;
        }
        for (int i = 0; i < n; ++i) {
            // Any event counts, including a hang-up or an error without POLLIN or POLLOUT; the
            // read or write below then finds out what happened.
            if (!fds[i].revents) continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = ::write(in_fd, input.data() + written, input.size() - written);
                // A write may take only part of the input; the rest goes out in later rounds.
                if (w > 0) written += static_cast<std::size_t>(w);
                if (w < 0 && errno == EAGAIN) continue;
                if (w < 0 || written == input.size()) {
                    child.close_stdin();
                    in_fd = -1;
                }
            } else {
                // One read per stream and round, so a busy stream cannot keep the other from being
                // emptied.
                ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
                if (got > 0) {
                    (fds[i].fd == out_fd ? out.stdout_text : out.stderr_text)
                        .append(buf, static_cast<std::size_t>(got));
                } else if (got == 0 || errno != EINTR) {
                    // The stream only leaves the poll set here; the descriptor still belongs to
                    // the child object, which closes it. An interrupted read stays in the set and
                    // is tried again.
                    if (got < 0 && !out.error) out.error = os_error_text(errno);
                    (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
                }
            }
        }
    }
    return out;
}

std::expected<ProcessOutput, std::string> run_process(SpawnOptions options, std::string input,
                                                      std::optional<std::chrono::milliseconds> time_limit) {
    // Input would have nowhere to go with a null stream, so giving some switches standard input to
    // a pipe.
    if (options.stdin_mode == Stdio::null && !input.empty()) options.stdin_mode = Stdio::pipe;
    auto spawned = spawn_process(options);
    if (!spawned) return std::unexpected(spawned.error());
    ChildProcess child = std::move(*spawned);
    // The group is killed only when the child was started with its own; under inherit it shares
    // the server's group and is killed alone.
    StreamOutput streams =
        drain_process_streams(child, input, time_limit, options.group != ProcessGroup::inherit);
    ProcessOutput out;
    out.stdout_text = std::move(streams.stdout_text);
    out.stderr_text = std::move(streams.stderr_text);
    out.timed_out = streams.timed_out;
    // After a timeout this collects the killed child, whose status then normally carries the
    // signal and no code.
    out.status = child.wait();
    return out;
}

} // namespace zarn
