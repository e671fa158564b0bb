/*
 * Starts a child process with pipes on its three standard streams and gathers its output on a
 * collector thread. The constructor does the fork and learns over a fourth pipe whether exec
 * worked; after that the collector alone feeds stdin, reads output, enforces the deadline and
 * reaps the child. The caller's object and the thread share one State, with the growing output
 * guarded by its mutex. stop() signals the child's process group and moves the deadline forward,
 * and wait() joins the thread before it returns the result.
 */
#include "run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace zarn::testkit {

namespace {

using Clock = std::chrono::steady_clock;

// Searches the PATH of the child's environment, which may differ from our own. An empty entry, as
// in "/bin::/usr/bin", means the current folder.
std::string find_on_path(const std::string& name, const Environment& env) {
    auto it = env.find("PATH");
    std::string path = it == env.end() ? "/usr/local/bin:/usr/bin:/bin" : it->second;
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        auto candidate = (dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir)) / name;
        struct stat st;
        // The file type is checked too, because folders also pass the X_OK test.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

// The -1 makes a second close harmless and tells the collector's loop that this pipe is done.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

} // namespace

Environment current_environment() {
    Environment env;
    for (char** e = environ; *e; ++e) {
        std::string_view kv(*e);
        auto eq = kv.find('=');
        if (eq == std::string_view::npos) continue;
        env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
    return env;
}

struct BackgroundProgram::State {
    mutable std::mutex mu;
    RunResult result; // out/err grow under mu
    pid_t pid = -1;
    std::atomic<bool> finished{false};
    std::atomic<long long> deadline_ns{0}; // steady clock; the collector kills the group past it
    // Tells a kill that follows stop() from a real time-out, as both happen through the deadline.
    std::atomic<bool> stop_requested{false};
    std::thread collector;
    std::string stdin_text;

    // Takes over the three descriptors and closes them. Input and output share one loop, because a
    // child blocked on a full output pipe would stop reading its input, and writing all the input
    // first could then hang both sides.
    void collect(int in_fd, int out_fd, int err_fd) {
        ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
        std::size_t written = 0;
        // With nothing to send, the child sees the end of its input at once.
        if (stdin_text.empty()) close_fd(in_fd);
        std::optional<Clock::time_point> exited_at;
        int status = 0;
        bool reaped = false, timed_out = false;
        for (;;) {
            if (!reaped && ::waitpid(pid, &status, WNOHANG) == pid) {
                reaped = true;
                exited_at = Clock::now();
            }
            if (reaped && out_fd < 0 && err_fd < 0) break;
            // A process the child left behind may hold the output pipes open, so reading stops 500
            // ms after the child's exit even without an end of file.
            if (reaped && Clock::now() - *exited_at > std::chrono::milliseconds(500)) break;
            // The whole group is killed, including processes the child started that stayed in it.
            // The loop then goes on, to pick up output still in the pipes.
            if (!reaped && Clock::now().time_since_epoch().count() >= deadline_ns.load()) {
                timed_out = !stop_requested;
                ::kill(-pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                reaped = true;
                exited_at = Clock::now();
                continue;
            }
            // Only open pipes are listed. The poll lasts at most 20 ms, so the exit of the child
            // and a changed deadline are noticed even when no pipe has news.
            pollfd p[3];
            int np = 0;
            if (out_fd >= 0) p[np++] = {out_fd, POLLIN, 0};
            if (err_fd >= 0) p[np++] = {err_fd, POLLIN, 0};
            if (in_fd >= 0) p[np++] = {in_fd, POLLOUT, 0};
            ::poll(p, np, 20);
            for (int i = 0; i < np; ++i) {
                if (!p[i].revents) continue;
                if (p[i].fd == in_fd) {
                    // The pipe is non-blocking, so this may take just a part; written remembers
                    // where to go on in a later round.
                    ssize_t w = ::write(in_fd, stdin_text.data() + written, stdin_text.size() - written);
                    if (w > 0) written += static_cast<std::size_t>(w);
                    // After a lasting error the rest of the input is given up by counting it as
                    // written, which closes the pipe.
                    if (w < 0 && errno != EAGAIN && errno != EINTR) written = stdin_text.size();
                    if (written == stdin_text.size()) close_fd(in_fd);
                    continue;
                }
                char buf[65536];
                ssize_t r = ::read(p[i].fd, buf, sizeof buf);
                if (r > 0) {
                    std::lock_guard lock(mu);
                    (p[i].fd == out_fd ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
                } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                    if (p[i].fd == out_fd)
                        close_fd(out_fd);
                    else
                        close_fd(err_fd);
                }
            }
        }
        close_fd(in_fd);
        close_fd(out_fd);
        close_fd(err_fd);
        std::lock_guard lock(mu);
        result.timed_out = timed_out;
        if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
        // Set last, when the exit code or signal is already in the result.
        finished = true;
    }
};

// On any failure this returns with error filled in and no collector thread; started stays false,
// and wait() hands back that result at once.
BackgroundProgram::BackgroundProgram(const RunOptions& options) : state_(std::make_shared<State>()) {
    RunResult& res = state_->result;
    if (options.argv.empty()) {
        res.error = "no program";
        return;
    }
    // A given environment replaces ours completely; nothing is merged in.
    Environment env = options.env ? *options.env : current_environment();
    std::string program = options.argv[0];
    if (program.find('/') == std::string::npos) {
        program = find_on_path(program, env);
        if (program.empty()) {
            res.error = "not found on PATH: " + options.argv[0];
            return;
        }
    } else {
        // The child changes folder before exec, so a relative "bin/tool" would otherwise be looked
        // up under the new folder.
        program = std::filesystem::absolute(program).string();
    }

    // Everything the child needs is built before fork: after it only async-signal-safe calls.
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    // The pointers lead into env_strings, and those below into args, so neither vector may change
    // between here and exec.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = options.argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::string cwd = options.cwd.string();

    // The pipe named fail carries the child's errno. Being close-on-exec, its writing end vanishes
    // when exec succeeds.
    int in[2], out[2], err[2], fail[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) ||
        ::pipe2(fail, O_CLOEXEC)) {
        res.error = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        res.error = std::string("fork: ") + std::strerror(errno);
        for (int* p : {in, out, err, fail}) {
            ::close(p[0]);
            ::close(p[1]);
        }
        return;
    }
    // The child leads a group of its own, so that a signal to -pid reaches it and its descendants
    // in that group without hitting the test.
    if (pid == 0) {
        ::setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr); // a test thread may have blocked signals
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // Holds the first failure, from chdir or exec, for the parent to report.
        int e = 0;
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) e = errno;
        if (!e) {
            ::execve(program.c_str(), argv.data(), envp.data());
            e = errno;
        }
        (void)!::write(fail[1], &e, sizeof e);
        ::_exit(127);
    }
    ::setpgid(pid, pid); // also here, so that a kill of the group cannot race the child's own call
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(fail[1]);
    int e = 0;
    ssize_t n;
    // Waits until exec has worked, which reads as 0 bytes, or until an errno arrives. The parent's
    // copy of the writing end had to be closed first, or the end of file would never come.
    do n = ::read(fail[0], &e, sizeof e);
    while (n < 0 && errno == EINTR);
    ::close(fail[0]);
    if (n == sizeof e) {
        res.error = options.argv[0] + ": " + std::strerror(e);
        ::waitpid(pid, nullptr, 0);
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        return;
    }
    res.started = true;
    // The pid, the input and the deadline must be in place before the thread starts, since it
    // reads them without the lock.
    state_->pid = pid;
    state_->stdin_text = options.stdin_text;
    state_->deadline_ns = (Clock::now() + options.timeout).time_since_epoch().count();
    // The thread holds its own reference to State, which keeps the data alive for as long as it
    // runs.
    state_->collector = std::thread([s = state_, i = in[1], o = out[0], r = err[0]] { s->collect(i, o, r); });
}

BackgroundProgram::~BackgroundProgram() {
    // Destroying a thread that is still joinable would end the process, so a child not waited for
    // is killed without grace and the thread joined.
    if (state_->collector.joinable()) stop(SIGKILL, std::chrono::milliseconds(0));
}

bool BackgroundProgram::started() const {
    return state_->result.started;
}
int BackgroundProgram::pid() const {
    return state_->pid;
}
bool BackgroundProgram::running() const {
    return started() && !state_->finished;
}

std::string BackgroundProgram::out() const {
    std::lock_guard lock(state_->mu);
    return state_->result.out;
}

std::string BackgroundProgram::err() const {
    std::lock_guard lock(state_->mu);
    return state_->result.err;
}

RunResult BackgroundProgram::wait() {
    // A later call finds nothing to join and returns the same result again.
    if (state_->collector.joinable()) state_->collector.join();
    std::lock_guard lock(state_->mu);
    return state_->result;
}

RunResult BackgroundProgram::stop(int sig, std::chrono::milliseconds grace) {
    // Nothing is signalled when the program never started or has already finished.
    if (state_->collector.joinable() && !state_->finished) {
        state_->stop_requested = true;
        ::kill(-state_->pid, sig);
        auto d = (Clock::now() + grace).time_since_epoch().count();
        // The deadline is only ever brought closer: with 10 s left, a grace of 2 s cuts it to 2 s,
        // while a grace of 60 s leaves the 10 s. Past it, the collector sends SIGKILL.
        if (d < state_->deadline_ns) state_->deadline_ns = d;
    }
    return wait();
}

RunResult run_program(const RunOptions& options) {
    // The temporary object lives until wait() has returned, so its destructor finds the thread
    // already joined.
    return BackgroundProgram(options).wait();
}

} // namespace zarn::testkit
