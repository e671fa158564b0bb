/*
 * Works out the install root from where the running executable lies. Its folder, and then that
 * folder's parent, are judged by which known entries exist on disk; a lookup that fails counts as
 * a missing entry.
 */
#include "install_root.hpp"

#include <system_error>

namespace zarn::launcher {

bool path_exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

std::optional<std::filesystem::path> parent_of(const std::filesystem::path& p) {
    // The parent path of "/" is "/" itself, so without this test the root would be its own parent.
    if (p.empty() || p == p.root_path()) return std::nullopt;
    auto parent = p.parent_path();
    // A bare name such as "app" has an empty parent path.
    if (parent.empty()) return std::nullopt;
    return parent;
}

std::filesystem::path executable_folder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return ".";
    return parent_of(exe).value_or(".");
}

std::filesystem::path server_program(const std::filesystem::path& root) {
    return root / "runtime" / "zarn-server";
}

std::filesystem::path choose_install_root(const std::filesystem::path& exe_folder) {
    if (path_exists(server_program(exe_folder))) return exe_folder;
    if (path_exists(exe_folder / "dist")) return exe_folder;
    if (auto parent = parent_of(exe_folder); parent && path_exists(server_program(*parent))) return *parent;
    return exe_folder;
}

} // namespace zarn::launcher
