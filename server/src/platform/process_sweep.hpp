#pragma once
// Finding and ending processes by their command line: the Linux side of the Windows process list
// (Get-CimInstance Win32_Process ... Stop-Process). Only the current user's processes are ever
// listed or signalled, even when the server runs as root: another user's instance of the same
// program is none of our business.
//
//   // end every instance of the image service, whoever of us started it
//   signal_processes_with_command_line("sd15_lcm_server.py", SIGKILL);
//
//   // or pick by program name (the self-update stops the launcher and the server this way)
//   for (const ProcessEntry& p : list_user_processes())
//       if (!p.args.empty() && fs::path(p.args[0]).filename() == "zarn-server") ::kill(p.pid, SIGTERM);
//
// Blocking (reads /proc): call from the blocking pool.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

struct ProcessEntry {
    pid_t pid = 0;
    uid_t real_uid = 0;
    std::vector<std::string> args{}; // /proc/PID/cmdline split at its NULs; argv[0] first
    // The arguments joined by single spaces, as the Windows process list shows a command line.
    std::string command_line() const;
};

struct ProcessScan {
    std::filesystem::path proc_root = "/proc";
    std::optional<uid_t> uid{}; // whose processes; unset: this process's real user
};

// The user's processes in ascending pid order, this process left out. A process whose real user
// differs, that ends during the scan, or whose cmdline cannot be read (kernel threads have none)
// is left out as well.
std::vector<ProcessEntry> list_user_processes(const ProcessScan& scan = {});

// Sends `sig` to each of the user's processes (this one excluded) whose command line contains
// `needle`; the ids that were signalled. An empty needle matches nothing.
std::vector<pid_t> signal_processes_with_command_line(std::string_view needle, int sig);

} // namespace zarn
