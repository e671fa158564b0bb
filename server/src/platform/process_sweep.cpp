/*
 * Walks the numbered folders of a proc file system, turns them into process entries, and signals
 * those whose joined arguments contain a text. Each folder passes through a chain of filters: its
 * name, this process's own pid, the real user, then the command line; one that fails a filter is
 * skipped and the walk goes on. Signalling uses the listing with its default scan, so it inherits
 * the user filter and the exclusion of this process. Nothing is kept between calls.
 */
#include "platform/process_sweep.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "util/files.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// The whole name has to parse: "1234" gives 1234, while "self" and "12a" give nullopt. Zero and
// negatives are refused because kill() takes them as process groups, not as one process.
std::optional<pid_t> pid_of(const fs::path& dir) {
    const std::string name = dir.filename().string();
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

// A process that ends while it is read fails the read (ESRCH): it is then left out.
std::optional<std::string> read_small_file(const fs::path& path) {
    auto text = read_file(path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// The real user id: the first number of the "Uid:" line of /proc/PID/status.
std::optional<uid_t> real_uid_of(const fs::path& dir) {
    auto status = read_small_file(dir / "status");
    if (!status) return std::nullopt;
    std::string_view text(*status);
    for (std::size_t pos = 0; pos < text.size();) {
        auto eol = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        // Moved on before the line is tested, so that the `continue` below cannot meet the same
        // line again.
        pos = eol == std::string_view::npos ? text.size() : eol + 1;
        if (!line.starts_with("Uid:")) continue;
        line.remove_prefix(4);
        auto first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos) return std::nullopt;
        line.remove_prefix(first);
        uid_t uid = 0;
        // Parsing stops at the first non-digit: of "1000\t1001" only 1000 is taken, so `end` may
        // lie before the line's end.
        auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), uid);
        if (ec != std::errc() || end == line.data()) return std::nullopt;
        return uid;
    }
    return std::nullopt;
}

std::vector<std::string> split_cmdline(std::string_view raw) {
    std::vector<std::string> args;
    // Only one NUL is dropped as the terminator: "a\0\0" still gives "a" and an empty second
    // argument.
    if (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
    if (raw.empty()) return args;
    for (std::size_t pos = 0;;) {
        auto nul = raw.find('\0', pos);
        args.emplace_back(
            raw.substr(pos, nul == std::string_view::npos ? std::string_view::npos : nul - pos));
        if (nul == std::string_view::npos) break;
        pos = nul + 1;
    }
    return args;
}

} // namespace

std::string ProcessEntry::command_line() const {
    std::string line;
    for (const auto& a : args) {
        if (!line.empty()) line += ' ';
        line += a;
    }
    return line;
}

std::vector<ProcessEntry> list_user_processes(const ProcessScan& scan) {
    const uid_t uid = scan.uid.value_or(::getuid());
    const pid_t self = ::getpid();
    std::vector<ProcessEntry> out;
    std::error_code ec;
    fs::directory_iterator it(scan.proc_root, ec), end;
    // The error_code forms do not throw: a failed open or step ends the loop with what was
    // gathered so far.
    for (; !ec && it != end; it.increment(ec)) {
        auto pid = pid_of(it->path());
        if (!pid || *pid == self) continue;
        auto owner = real_uid_of(it->path());
        if (!owner || *owner != uid) continue;
        auto cmdline = read_small_file(it->path() / "cmdline");
        if (!cmdline || cmdline->empty()) continue;
        out.push_back({*pid, *owner, split_cmdline(*cmdline)});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return out;
}

std::vector<pid_t> signal_processes_with_command_line(std::string_view needle, int sig) {
    std::vector<pid_t> signalled;
    if (needle.empty()) return signalled;
    for (const auto& p : list_user_processes()) {
        // The match runs over the joined line, so a needle may span two arguments.
        if (p.command_line().find(needle) == std::string::npos) continue;
        // A process that ended since the listing makes kill() fail and is not reported.
        if (::kill(p.pid, sig) == 0) signalled.push_back(p.pid);
    }
    return signalled;
}

} // namespace zarn
