#pragma once
// The update script: a POSIX sh script in the temporary folder, started detached, that waits for
// the server's reply to get out, stops the launcher, the server and the LLM engine, runs the
// installer with its silent switches, logs its exit code, starts the launcher again and removes
// itself. Every value written into it is shell-quoted.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_sweep.hpp"
#include "update/update_sources.hpp"

namespace zarn {

struct UpdateScript {
    std::filesystem::path installer;
    std::string launcher; // "" when none was found: the install locations are tried instead
    std::filesystem::path log;
    std::vector<pid_t> stop; // ended with SIGKILL before the installer runs
    ScriptWaits waits{};
};

std::string update_script_text(const UpdateScript& script);

// "zarn-auto-update-{pid}.sh" and "zarn-auto-update.log" in the temporary folder.
std::filesystem::path update_script_path();
std::filesystem::path update_log_path();

// The launcher beside the server: the program file's folder, its parent and that one's parent,
// "zarn-launcher" then "ZARN" in each; "" when none is there.
std::string find_launcher(const std::filesystem::path& program_file);

// This server and the current user's processes of the launcher, the server and the LLM engine, by
// program name (the file name of their first argument). Blocking (reads /proc).
std::vector<pid_t> update_processes_to_stop(const ProcessScan& scan = {});

} // namespace zarn
