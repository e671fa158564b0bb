/*
 * Wraps the Linux calls behind a launch: testing the port, sleeping, starting a program that
 * outlives the launcher, and searching PATH. Failures come back as false or an empty path, without
 * the errno value. Starting is the involved part: two forks detach the program, and a
 * close-on-exec pipe tells the launcher whether the exec worked.
 */
#include "platform.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <sstream>

namespace zarn::launcher {

bool probe_port(std::uint16_t port, std::chrono::milliseconds timeout) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int r;
        do r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        while (r < 0 && errno == EINTR);
        // Writable means only that the attempt is over: a refused connect ends the poll too, and
        // SO_ERROR holds the result, 0 for success. On a timeout r is 0 and the probe fails.
        if (r == 1) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            ok = err == 0;
        }
    }
    ::close(fd);
    return ok;
}

void pause_for(std::chrono::milliseconds d) {
    // 1250 ms, for example, splits into 1 s and 250000000 ns, as the nanosecond part must stay
    // below one second.
    timespec left{static_cast<time_t>(d.count() / 1000), static_cast<long>(d.count() % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const Environment& env, const std::filesystem::path& cwd) {
    // Everything the children need is built before fork: after it only async-signal-safe calls.
    std::string prog = program.string();
    std::vector<std::string> argv_s = {prog};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s;
    for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    // These pointers lead into the strings of argv_s and env_s, which must not grow or change from
    // here until exec.
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string dir = cwd.string();

    // The grandchild reports a failed chdir or exec through this pipe; a successful exec closes
    // it unwritten.
    int fail[2];
    if (::pipe2(fail, O_CLOEXEC) != 0) return false;
    pid_t mid = ::fork();
    if (mid < 0) {
        ::close(fail[0]);
        ::close(fail[1]);
        return false;
    }
    if (mid == 0) {
        // The middle child leads a new session and exits at once, so the program is adopted by
        // init and outlives the launcher, and the launcher has no child left to reap.
        ::setsid();
        pid_t child = ::fork();
        if (child != 0) ::_exit(child < 0 ? 1 : 0);
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // With a standard stream closed in the launcher, open can return 0, 1 or 2, and
            // closing that would undo the redirect.
            if (null > 2) ::close(null);
        }
        int e = 0;
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) e = errno;
        if (!e) {
            ::execve(prog.c_str(), argv.data(), envp.data());
            e = errno;
        }
        (void)!::write(fail[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(fail[1]);
    int status = 0;
    while (::waitpid(mid, &status, 0) < 0 && errno == EINTR) {
    }
    int e = 0;
    ssize_t n;
    // Reads 0 bytes once the write ends are closed, as a successful exec does; a failed chdir or
    // exec delivers its errno, so n is then sizeof e.
    do n = ::read(fail[0], &e, sizeof e);
    while (n < 0 && errno == EINTR);
    ::close(fail[0]);
    // A failed second fork also leaves the pipe empty, so n == 0 alone would pass for a start; the
    // middle child's status 1 tells the two apart.
    bool middle_ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return middle_ok && n == 0;
}

std::filesystem::path find_on_path(const std::string& name, const std::string& path_value) {
    std::stringstream ss(path_value);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        // An empty entry, as in "/usr/bin::/bin", stands for the current folder.
        auto candidate = (dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir)) / name;
        struct stat st;
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

bool running_as_root() {
    return ::geteuid() == 0;
}

} // namespace zarn::launcher
