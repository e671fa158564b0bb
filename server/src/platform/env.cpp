/*
 * Reads settings from the environment and answers questions about paths without throwing on file
 * system errors. The setting readers build on each other: env_var checks the encoding,
 * env_var_nonblank drops blanks, env_setting trims and falls back, and the number readers parse
 * that text. Each call reads the environment afresh, and nothing is cached.
 */
#include "platform/env.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;

std::optional<std::string> env_var(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> env_var_nonblank(std::string_view name) {
    auto value = env_var(name);
    if (!value || is_blank(*value)) return std::nullopt;
    return value;
}

std::string env_setting(std::string_view name, std::string_view fallback) {
    if (auto given = env_var_nonblank(name)) return std::string(trim(*given));
    return std::string(fallback);
}

std::string env_address_setting(std::string_view name, std::string_view fallback) {
    std::string value = env_setting(name, fallback);
    while (!value.empty() && value.back() == '/') value.pop_back();
    return value;
}

std::optional<std::uint64_t> env_positive_integer(std::string_view name) {
    const std::string text = env_setting(name, "");
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first odd character, so the end is compared to refuse "12x". A sign
    // is refused as well, and a number beyond 64 bits comes back as an error.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0)
        return std::nullopt;
    return value;
}

std::optional<double> env_positive_seconds(std::string_view name) {
    const std::string text = env_setting(name, "");
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double secs = std::strtod(text.c_str(), &end);
    // strtod also takes "1e3", "inf" and "nan"; the last two, and a value that overflows to
    // infinity, fail isfinite.
    if (end != text.c_str() + text.size() || !std::isfinite(secs) || secs <= 0) return std::nullopt;
    return secs;
}

std::string exe_name(std::string_view base) {
    return std::string(base);
}

std::vector<fs::path> path_dirs() {
    std::vector<fs::path> out;
    // Read directly and not through env_var, so a PATH with invalid UTF-8 still works.
    const char* raw = std::getenv("PATH");
    if (!raw) return out;
    std::string_view list(raw);
    std::size_t pos = 0;
    while (true) {
        auto colon = list.find(':', pos);
        // "/a::/b" gives "/a", "" and "/b"; a PATH set to nothing gives one empty path.
        out.emplace_back(std::string(
            list.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos)));
        if (colon == std::string_view::npos) break;
        pos = colon + 1;
    }
    return out;
}

std::optional<fs::path> find_on_path(std::string_view file_name) {
    for (const auto& dir : path_dirs()) {
        // An empty folder leaves the bare name, which is looked up in the current folder, as a
        // shell does.
        fs::path candidate = dir / std::string(file_name);
        if (is_regular_file_nothrow(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> current_exe() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

std::optional<fs::path> parent_or_none(const fs::path& p) {
    std::string s = p.native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    // Trailing slashes had to go first: parent_path of "/a/b/" is "/a/b", not "/a".
    if (s.empty() || s == "/") return std::nullopt;
    return fs::path(s).parent_path();
}

bool is_regular_file_nothrow(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool is_directory_nothrow(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

std::optional<fs::path> user_root_dir() {
    for (auto name : {"APPDATA", "LOCALAPPDATA", "HOME"}) {
        // A variable set to nothing is passed over for the next one.
        if (auto v = env_var(name); v && !v->empty()) return fs::path(*v);
    }
    return std::nullopt;
}

std::optional<fs::path> home_dir() {
    for (auto name : {"HOME", "USERPROFILE"}) {
        if (auto v = env_var(name); v && !v->empty()) return fs::path(*v);
    }
    return std::nullopt;
}

fs::path temp_folder() {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : dir;
}

std::string path_text(const fs::path& p) {
    return to_valid_utf8(p.native());
}

} // namespace zarn
