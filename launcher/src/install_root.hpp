// Where the launcher runs from and which folder is the install root.
#pragma once

#include <filesystem>
#include <optional>

namespace zarn::launcher {

// "Exists": the file system reports an entry there (a file or a folder, links followed).
bool path_exists(const std::filesystem::path& p);

// A root or empty path has no parent.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& p);

// The folder of the launcher's own executable; "." when its path cannot be had or has no parent.
std::filesystem::path executable_folder();

// The server program and the runtimes, relative to an install root.
std::filesystem::path server_program(const std::filesystem::path& root);

// First match wins: the executable folder when it holds runtime/zarn-server, or when it holds
// dist; its parent when that holds runtime/zarn-server; else the executable folder.
std::filesystem::path choose_install_root(const std::filesystem::path& exe_folder);

} // namespace zarn::launcher
