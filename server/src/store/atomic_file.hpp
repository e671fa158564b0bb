#pragma once
// Replacing a file so that readers and crashes see either the old or the new content: the new
// content goes to a temporary file of its own (unique per process and call, ending ".tmp"),
// which is then renamed over the target in one step.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zarn {

// Writes all of `data` to `fd`, retrying short writes; the error is the system's text.
std::expected<void, std::string> write_all(int fd, std::string_view data);

// Creates the temporary file beside `target`, lets `fill` write it, renames it over `target`.
// On any failure the temporary file is removed and `target` is untouched.
std::expected<void, std::string>
replace_file(const std::filesystem::path& target,
             const std::function<std::expected<void, std::string>(int fd)>& fill);

} // namespace zarn
