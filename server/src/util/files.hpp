#pragma once
// Whole-file reads and writes. Blocking: call them from the blocking pool.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zarn {

// The file's bytes; a folder or an unreadable file is an error (the system's text).
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);
// Creates or truncates the file and writes `data` (a plain write, not atomic).
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view data);

} // namespace zarn
