/*
 * Produces the text of the shell script that carries out an update, along with what the script
 * needs: its own path, the log path, the launcher to start again and the process ids to kill. The
 * functions do not call one another; their results fit the fields of UpdateScript, which
 * update_script_text turns into one string. Nothing here writes or starts the script.
 */
#include "update/update_script.hpp"

#include <unistd.h>

#include <system_error>

#include "platform/env.hpp"
#include "platform/shell_quote.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// The shell expands the date when each echo runs, so this must stay inside double quotes; in
// single quotes the log would show the command itself.
constexpr const char* kStamp = "[$(date '+%Y-%m-%d %H:%M:%S')]";

} // namespace

std::string update_script_text(const UpdateScript& s) {
    const std::string launcher = exe_name("zarn-launcher");
    // A lone ":" does nothing in sh, so an empty list still gives a valid line. Pids 10 and 20
    // give "kill -9" followed by both, with its output discarded.
    std::string stop = ":";
    if (!s.stop.empty()) {
        stop = "kill -9";
        for (pid_t pid : s.stop) {
            stop += ' ';
            stop += shell_quote(std::to_string(pid));
        }
        stop += " >/dev/null 2>&1";
    }
    // $HOME stays outside shell_quote so that the shell expands it when the script runs.
    const std::string user_install = "\"$HOME\"/.local/opt/zarn/" + launcher;
    const std::string system_install = "/opt/zarn/" + launcher;
    std::string out;
    auto line = [&](const std::string& text) { out += text + "\n"; };
    line("#!/bin/sh");
    line("INSTALLER=" + shell_quote(s.installer.native()));
    line("TARGET_EXE=" + shell_quote(s.launcher));
    line("LOG=" + shell_quote(s.log.native()));
    line(std::string("echo \"") + kStamp + " Start ZARN Linux silent self-update\" >> \"$LOG\"");
    line("sleep " + std::to_string(s.waits.before_stop));
    line(stop);
    line("sleep " + std::to_string(s.waits.after_stop));
    line("/bin/sh \"$INSTALLER\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS "
         "/FORCECLOSEAPPLICATIONS /SP-");
    // Must directly follow the installer: any command in between would replace $? with its own
    // exit code.
    line("CODE=$?");
    line(std::string("echo \"") + kStamp + " Installer exit code: $CODE\" >> \"$LOG\"");
    line("sleep " + std::to_string(s.waits.after_install));
    // An empty TARGET_EXE fails the -n test and falls through to the per-user install, then the
    // system-wide one.
    line("if [ -n \"$TARGET_EXE\" ] && [ -f \"$TARGET_EXE\" ]; then");
    line("  \"$TARGET_EXE\" </dev/null >/dev/null 2>&1 &");
    line("elif [ -f " + user_install + " ]; then");
    line("  " + user_install + " </dev/null >/dev/null 2>&1 &");
    line("elif [ -f " + system_install + " ]; then");
    line("  " + system_install + " </dev/null >/dev/null 2>&1 &");
    line("fi");
    line(std::string("echo \"") + kStamp + " Relaunched ZARN\" >> \"$LOG\"");
    // Comes last; $0 is the path the script was started with.
    line("rm -f -- \"$0\"");
    return out;
}

fs::path update_script_path() {
    // The pid keeps the scripts of two servers apart, while the log has one fixed name that
    // successive runs append to.
    return temp_folder() / ("zarn-auto-update-" + std::to_string(::getpid()) + ".sh");
}

fs::path update_log_path() {
    return temp_folder() / "zarn-auto-update.log";
}

std::string find_launcher(const fs::path& program_file) {
    std::optional<fs::path> folder = parent_or_none(program_file);
    // For /opt/zarn/bin/zarn-server this looks in /opt/zarn/bin, /opt/zarn and /opt; the nearest
    // match wins, and running out of parents ends the search early.
    for (int i = 0; i < 3 && folder; ++i) {
        for (auto name : {"zarn-launcher", "ZARN"}) {
            fs::path candidate = *folder / exe_name(name);
            if (is_regular_file_nothrow(candidate)) return candidate.string();
        }
        folder = parent_or_none(*folder);
    }
    return "";
}

std::vector<pid_t> update_processes_to_stop(const ProcessScan& scan) {
    // This process is listed whatever its program name is, so it may appear twice if the scan
    // returns it too.
    std::vector<pid_t> out{::getpid()};
    const std::string names[] = {exe_name("zarn-launcher"), exe_name("zarn-server"), exe_name("ollama")};
    for (const ProcessEntry& p : list_user_processes(scan)) {
        // Without arguments there is no args[0] to take a name from.
        if (p.args.empty()) continue;
        const std::string program = fs::path(p.args[0]).filename().string();
        for (const auto& name : names)
            if (program == name) out.push_back(p.pid);
    }
    return out;
}

} // namespace zarn
