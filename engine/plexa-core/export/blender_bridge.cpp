/*
 * Produces a .blend file by handing a GLB to a Blender child process and judging the outcome. The
 * export writes the GLB to a temporary file, builds a Python expression naming both paths, spawns
 * the program with its output on two pipes, and polls until it ends, fails or exceeds its time.
 * The captured output is condensed into the one-line detail of an error. Once the temporary file
 * is written, every return removes it, and a started child is killed or waited for before the
 * function returns.
 */
#include "plexa-core/export/blender_bridge.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "plexa-core/export/export_texts.hpp"
#include "plexa-core/export/output_file.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/unicode.hpp"

extern char** environ;

namespace plexa {
namespace {

namespace t = export_text;
using Clock = std::chrono::steady_clock;

// In seconds; the minimum and maximum also bound a value read from the environment.
constexpr std::uint64_t kDefaultTimeout = 60, kMinTimeout = 5, kMaxTimeout = 600;
// Also the longest single wait on the pipes, so an exit or a timeout is noticed within roughly
// this delay.
constexpr std::chrono::milliseconds kPollInterval{25};
// What is kept of each output stream for the error text (its end); the rest is read and dropped.
constexpr std::size_t kMaxCaptured = 1 << 20;
// The longest detail an error text carries: the command line prints every error as one line.
constexpr std::size_t kMaxDetail = 1000;
constexpr std::string_view kDetailJoin = " | ", kDetailCut = "...";

// Combined with the process id in the temporary file name, so that exports running in one process
// do not share a file.
std::atomic<std::uint64_t> temp_counter{0};

// Keeps an unset variable apart from an empty one; the export treats an unset PATH differently.
std::optional<std::string> environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

std::string system_text(int err) { return std::strerror(err); }

// Control characters and invisible format characters, such as the soft hyphen (0xAD), the
// zero-width space (0x200B) and the byte order mark (0xFEFF). They are escaped so that they stay
// visible in the expression.
bool non_printable(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) ||
           c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// Highest digit first and padded with zeros: 0x7 with two digits gives "07".
void append_hex(std::string& out, char32_t c, int digits) {
    static const char hex[] = "0123456789abcdef";
    for (int k = digits - 1; k >= 0; --k) out += hex[(c >> (4 * k)) & 0xF];
}

// The state of one file, to tell whether Blender wrote it (an unchanged old file is no proof).
struct FileStamp {
    bool exists = false;
    ino_t inode = 0;
    timespec modified{};
    off_t size = 0;
};

// A path that cannot be read, or that is not a regular file, counts as absent.
FileStamp stamp_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return {true, st.st_ino, st.st_mtim, st.st_size};
}

bool written_since(const FileStamp& before, const FileStamp& after) {
    if (!after.exists) return false;
    if (!before.exists) return true;
    // A new inode reveals a file replaced by renaming; time and size reveal one rewritten in
    // place.
    return after.inode != before.inode || after.modified.tv_sec != before.modified.tv_sec ||
           after.modified.tv_nsec != before.modified.tv_nsec || after.size != before.size;
}

bool line_break(char32_t c) {
    return c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Reads what is available on the child's two pipes, waiting at most `wait`. Returns false when
// a read fails; a pipe at its end is closed (fd set to -1).
bool drain(int (&fds)[2], std::string (&out)[2], std::chrono::milliseconds wait, int& err) {
    // Only open pipes are polled, so the entries of p are packed and which maps each one back to
    // its stream.
    pollfd p[2];
    nfds_t count = 0;
    int which[2];
    for (int k = 0; k < 2; ++k)
        if (fds[k] >= 0) {
            p[count] = {fds[k], POLLIN, 0};
            which[count++] = k;
        }
    if (count == 0) {
        // With both pipes closed this is a plain sleep, which keeps the caller's loop from
        // spinning until the child exits.
        if (wait.count() > 0) ::poll(nullptr, 0, int(wait.count()));
        return true;
    }
    const int ready = ::poll(p, count, int(wait.count()));
    if (ready < 0) {
        // A signal is not a failure; the caller simply comes round again.
        if (errno == EINTR) return true;
        err = errno;
        return false;
    }
    for (nfds_t i = 0; i < count; ++i) {
        // A hang-up must lead to a read too, since it is the read returning 0 that closes the
        // pipe.
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const int k = which[i];
        char buf[16384];
        // One read per pipe and call. The export makes the pipes non-blocking, so an empty one
        // gives EAGAIN, which leaves it open for the next round.
        const ssize_t n = ::read(fds[k], buf, sizeof buf);
        if (n > 0) {
            out[k].append(buf, std::size_t(n));
            // Cutting only beyond twice the limit, back to the limit, avoids shifting the whole
            // buffer after every read.
            if (out[k].size() > 2 * kMaxCaptured) out[k].erase(0, out[k].size() - kMaxCaptured);
        } else if (n == 0) {
            ::close(fds[k]);
            fds[k] = -1;
        } else if (errno != EINTR && errno != EAGAIN) {
            err = errno;
            return false;
        }
    }
    return true;
}

void close_fds(int (&fds)[2]) {
    for (int& fd : fds)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

// Empty entries are kept, since they have a meaning in PATH: ":/bin" gives "" and "/bin".
std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = path.find(':', from);
        out.emplace_back(path.substr(from, colon - from));
        if (colon == std::string_view::npos) return out;
        from = colon + 1;
    }
}

// The regular-file test is needed because execute permission on a folder only means it can be
// entered.
bool executable_file(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The folder a virtual environment's `activate` puts on PATH: its bin, beside pyvenv.cfg.
bool virtual_environment_bin(const std::string& dir) {
    if (dir.empty()) return false;
    std::error_code ec;
    // With the error code passed in, a folder that cannot be examined gives false instead of
    // throwing.
    return std::filesystem::is_regular_file(std::filesystem::path(dir).parent_path() / "pyvenv.cfg", ec);
}

// The environment of the child: the caller's, with PATH replaced.
std::vector<std::string> child_environment(const std::string& path) {
    std::vector<std::string> env;
    // Comparing five characters includes the "=", so variables whose names merely begin with PATH
    // are kept.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PATH=", 5) != 0) env.emplace_back(*e);
    env.push_back("PATH=" + path);
    return env;
}

} // namespace

std::string blender_search_path(const std::string& program, std::string_view path) {
    namespace fs = std::filesystem;
    const std::vector<std::string> dirs = split_path(path);
    fs::path found;
    // A name with a slash is a path already and is not searched for.
    if (program.find('/') != std::string::npos) {
        found = program;
    } else {
        for (const std::string& d : dirs) {
            // An empty PATH entry stands for the current folder.
            const fs::path candidate = fs::path(d.empty() ? "." : d) / program;
            if (executable_file(candidate)) {
                found = candidate;
                break;
            }
        }
    }
    std::string first;
    if (!found.empty()) {
        std::error_code ec;
        // Resolves symbolic links, so a link in a shared folder leads to the real installation. On
        // failure first stays empty and the caller's folders are only filtered.
        const fs::path real = fs::canonical(found, ec);
        if (!ec) first = real.parent_path().string();
    }
    std::string out = first;
    for (const std::string& d : dirs) {
        if ((!first.empty() && d == first) || virtual_environment_bin(d)) continue;
        if (!out.empty()) out += ':';
        out += d;
    }
    return out;
}

// Condenses raw output into one line: blank lines go, the others are trimmed and joined, so "a\n\n
// b\r\n" becomes "a | b".
std::string blender_output_detail(std::string_view bytes) {
    std::vector<std::string> lines;
    std::string line;
    const auto end_line = [&] {
        const std::string_view trimmed = trim_unicode_white_space(line);
        if (!trimmed.empty()) lines.emplace_back(trimmed);
        line.clear();
    };
    // Decoded first, so that line breaks outside ASCII are recognised as well.
    for (char32_t c : decode_utf8(bytes)) {
        if (line_break(c))
            end_line();
        else
            append_utf8(line, c);
    }
    // The last line may come without a line break.
    end_line();

    std::string detail;
    for (const std::string& l : lines) {
        if (!detail.empty()) detail += kDetailJoin;
        detail += l;
    }
    if (detail.size() <= kMaxDetail) return detail;

    // Too long: whole lines from the end while they fit, as a Python traceback ends in its
    // exception; a last line too long by itself keeps its end, from the start of a character.
    const std::string_view marker = kDetailCut;
    std::size_t size = 0, first = lines.size();
    while (first > 0) {
        const std::size_t more = kDetailJoin.size() + lines[first - 1].size();
        // Each line is counted together with its separator, and room for the marker is set aside
        // from the start.
        if (marker.size() + size + more > kMaxDetail) break;
        size += more;
        --first;
    }
    if (first == lines.size()) {
        const std::string& last = lines.back();
        std::size_t from = last.size() - (kMaxDetail - marker.size());
        while (from < last.size() && utf8_sequence_length(last, from) == 0) ++from;
        return std::string(marker) + last.substr(from);
    }
    detail = marker;
    for (std::size_t i = first; i < lines.size(); ++i) detail += std::string(kDetailJoin) + lines[i];
    return detail;
}

// A value that is blank or not valid UTF-8 falls back to the default name; any other is used as
// given, untrimmed.
std::string blender_program(const std::optional<std::string>& value) {
    if (value && is_valid_utf8(*value) && !trim_unicode_white_space(*value).empty()) return *value;
    return std::string(t::blender_default_program);
}

// Accepts digits with at most one leading "+"; anything else keeps the default. "+90" gives 90,
// "3" is raised to 5, "9999" is lowered to 600, and "1.5" gives 60.
std::uint64_t blender_timeout_secs(const std::optional<std::string>& value) {
    std::uint64_t secs = kDefaultTimeout;
    if (value) {
        std::string_view digits = *value;
        if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
        bool ok = !digits.empty();
        std::uint64_t v = 0;
        for (char c : digits) {
            // Tests for overflow before multiplying, so v never wraps. A number too large for 64
            // bits is treated as malformed and gives 60, not the maximum.
            if (c < '0' || c > '9' || v > (UINT64_MAX - std::uint64_t(c - '0')) / 10) {
                ok = false;
                break;
            }
            v = v * 10 + std::uint64_t(c - '0');
        }
        if (ok) secs = v;
    }
    return std::clamp(secs, kMinTimeout, kMaxTimeout);
}

BlenderSettings blender_settings_from_environment() {
    BlenderSettings s;
    s.program = blender_program(environment("BLENDER_BIN"));
    s.timeout_secs = blender_timeout_secs(environment("BLENDER_TIMEOUT_SECS"));
    return s;
}

// Quotes and backslashes are escaped, so a path containing them cannot end the literal early or
// change its meaning.
std::string python_string_literal(std::string_view text) {
    std::string out = "\"";
    for (char32_t c : decode_utf8(text)) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (!non_printable(c)) {
                append_utf8(out, c);
            } else if (c <= 0xFF) {
                out += "\\x";
                append_hex(out, c, 2);
            } else if (c <= 0xFFFF) {
                out += "\\u";
                append_hex(out, c, 4);
            } else {
                out += "\\U";
                append_hex(out, c, 8);
            }
        }
    }
    out += '"';
    return out;
}

// The literals bring their own quotes.
std::string blender_python_expression(std::string_view glb_path, std::string_view blend_path) {
    return std::string(t::blender_numpy_bool) +
           fill_message(t::blender_python,
                        {python_string_literal(glb_path), python_string_literal(blend_path)});
}

plexa::expected<void, std::string> export_blend_via_blender(std::span<const std::uint8_t> glb,
                                                           const std::string& output_path) {
    return export_blend_via_blender(glb, output_path, blender_settings_from_environment());
}

plexa::expected<void, std::string> export_blend_via_blender(std::span<const std::uint8_t> glb,
                                                           const std::string& output_path,
                                                           const BlenderSettings& settings) {
    namespace fs = std::filesystem;
    using Fail = plexa::unexpected<std::string>;

    // 1-2: the absolute output path and its folder.
    fs::path absolute(output_path);
    // Made absolute so that the path means the same file to the child and to the check afterwards.
    if (absolute.is_relative()) {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        if (ec) return Fail(fill_message(t::blender_resolve_cwd, {ec.message()}));
        absolute = cwd / absolute;
    }
    if (const fs::path parent = absolute.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return Fail(fill_message(t::blender_create_dir, {parent.string(), ec.message()}));
    }

    // 3-4: the temporary GLB.
    std::error_code tmp_ec;
    fs::path tmp_dir = fs::temp_directory_path(tmp_ec);
    if (tmp_ec) tmp_dir = "/tmp";
    const std::string temp =
        (tmp_dir / fill_message(t::blender_temp_name, {std::to_string(::getpid()), std::to_string(temp_counter++)}))
            .string();
    if (auto w = write_whole_file(temp, glb); !w) return Fail(fill_message(t::blender_write_temp, {temp, w.error()}));
    const auto remove_temp = [&] { ::unlink(temp.c_str()); };

    // 5-7: start Blender with exactly four arguments.
    const std::string blend = absolute.string();
    const std::string expression = blender_python_expression(temp, blend);
    const std::string& program = settings.program;
    std::vector<std::string> args = {program, std::string(t::blender_background), std::string(t::blender_factory_startup),
                                     std::string(t::blender_python_expr), expression};
    // Points into the strings of args, which must therefore stay unchanged and alive until the
    // spawn; the list ends with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the original descriptors out of the child; only the duplicates made on 1
    // and 2 survive the exec.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        const int err = errno;
        remove_temp();
        return Fail(fill_message(t::blender_invoke_failed, {program, system_text(err)}));
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        remove_temp();
        return Fail(fill_message(t::blender_invoke_failed, {program, system_text(err)}));
    }
    const std::optional<std::string> caller_path = environment("PATH");
    std::vector<std::string> env;
    // Without a PATH in the caller's environment env stays empty, and the spawn passes the
    // caller's environment on unchanged.
    if (caller_path) env = child_environment(blender_search_path(program, *caller_path));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // Must be taken before the spawn, or a quick child could write the file first and its work
    // would look old.
    const FileStamp before = stamp_of(blend);
    pid_t pid = -1;
    // Returns the error number itself rather than setting errno.
    const int spawn_err = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), caller_path ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    // The parent's write ends are closed by now; while it held them, the read ends would never
    // reach their end.
    int fds[2] = {out_pipe[0], err_pipe[0]};
    if (spawn_err != 0) {
        close_fds(fds);
        remove_temp();
        if (spawn_err == ENOENT)
            return Fail(fill_message(t::blender_not_found, {program, t::blender_install_hint}));
        return Fail(fill_message(t::blender_invoke_failed, {program, system_text(spawn_err)}));
    }
    for (int fd : fds) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    // 8: poll every 25 ms, draining the pipes so that a talkative Blender never stalls on them.
    const auto timeout = settings.timeout.count() > 0 ? settings.timeout
                                                      : std::chrono::milliseconds(settings.timeout_secs * 1000);
    // Waits after the kill so that no zombie process remains; the wait is repeated when a signal
    // interrupts it.
    const auto kill_child = [&] {
        ::kill(pid, SIGKILL);
        int ignored;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
    };
    std::string captured[2];
    int status = 0;
    const Clock::time_point start = Clock::now();
    for (;;) {
        // Checked before the time limit, so a child that has already ended counts as finished even
        // if the limit has just passed.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) {
            const int err = errno;
            kill_child();
            close_fds(fds);
            remove_temp();
            return Fail(fill_message(t::blender_wait_failed, {program, system_text(err)}));
        }
        if (Clock::now() - start >= timeout) {
            kill_child();
            close_fds(fds);
            remove_temp();
            return Fail(fill_message(t::blender_timed_out, {std::to_string(settings.timeout_secs), program}));
        }
        int err = 0;
        if (!drain(fds, captured, kPollInterval, err)) {
            kill_child();
            close_fds(fds);
            remove_temp();
            return Fail(fill_message(t::blender_read_failed, {program, system_text(err)}));
        }
    }

    // 9: the rest of the output. A process Blender left behind may hold the pipes open, so the
    // reading stops after a short grace period.
    const Clock::time_point drain_end = Clock::now() + std::chrono::seconds(2);
    // Ends at once when both pipes are closed. The child has been waited for already, so a failure
    // here has nothing to kill.
    while ((fds[0] >= 0 || fds[1] >= 0) && Clock::now() < drain_end) {
        int err = 0;
        if (!drain(fds, captured, kPollInterval, err)) {
            close_fds(fds);
            remove_temp();
            return Fail(fill_message(t::blender_read_failed, {program, system_text(err)}));
        }
    }
    close_fds(fds);
    remove_temp();

    // 10-11: the verdict.
    const std::string err_text = blender_output_detail(captured[1]);
    // The exit code is meaningful only after a normal exit, so that is tested first; death by a
    // signal also counts as failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // Standard output serves as the detail only when the error stream holds nothing but
        // blanks.
        const std::string detail = err_text.empty() ? blender_output_detail(captured[0]) : err_text;
        return Fail(fill_message(t::blender_failed, {program, detail}));
    }
    // Blender can end with status 0 without having saved (a failing import script does).
    if (!written_since(before, stamp_of(blend))) {
        // The error stream is added when present, since it may hold the script's exception.
        std::string detail = blend + " was not written";
        if (!err_text.empty()) detail += ": " + err_text;
        return Fail(fill_message(t::blender_failed, {program, detail}));
    }
    return {};
}

} // namespace plexa
