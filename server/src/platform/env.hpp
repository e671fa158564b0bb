#pragma once
// Environment, program names, paths and user folders: the Linux side of what the Windows
// build does with %VARS%, ".exe" names, ";"-separated PATH and backslash roots.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// The variable's value; nullopt when it is not set or not valid UTF-8.
std::optional<std::string> env_var(std::string_view name);
// As env_var, but also nullopt when the value is empty or white space only. The value is
// returned untrimmed.
std::optional<std::string> env_var_nonblank(std::string_view name);

// A setting: the variable's value trimmed of white space, or `fallback` when it is unset, not
// UTF-8 or blank.
std::string env_setting(std::string_view name, std::string_view fallback);
// An address setting: as env_setting, without trailing "/".
std::string env_address_setting(std::string_view name, std::string_view fallback);
// A count setting: a positive whole number in decimal digits (white space around allowed);
// nullopt when unset, blank or anything else.
std::optional<std::uint64_t> env_positive_integer(std::string_view name);
// A time setting in seconds, fractions allowed: a finite positive number (white space around
// allowed); nullopt when unset, blank or anything else.
std::optional<double> env_positive_seconds(std::string_view name);

// A program's file name: "plexa" for "plexa"; the Windows build appends ".exe".
std::string exe_name(std::string_view base);

// The folders of PATH in order (":"-separated; an empty entry is the empty path).
std::vector<std::filesystem::path> path_dirs();
// The first PATH folder holding `file_name` as a regular file.
std::optional<std::filesystem::path> find_on_path(std::string_view file_name);

// The running program's own path.
std::optional<std::filesystem::path> current_exe();

// The parent of `p`, or nullopt for a root or an empty path ("a" has the parent "").
std::optional<std::filesystem::path> parent_or_none(const std::filesystem::path& p);

// True when `p` names a regular file or a link to one; never throws.
bool is_regular_file_nothrow(const std::filesystem::path& p);
bool is_directory_nothrow(const std::filesystem::path& p);

// The per-user root: the first of APPDATA, LOCALAPPDATA and HOME that is set.
std::optional<std::filesystem::path> user_root_dir();
// HOME, then USERPROFILE.
std::optional<std::filesystem::path> home_dir();

// The system temp folder (TMPDIR when it names a folder), or "/tmp" when none can be had.
std::filesystem::path temp_folder();

// A path as text for a child's arguments or a message: its bytes, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& p);

} // namespace zarn
