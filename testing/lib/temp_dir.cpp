/*
 * Makes a uniquely named folder, reads and writes files relative to it, and deletes the whole tree
 * on destruction. The member functions join the relative path to the folder and hand it to the
 * free whole-file helpers, which work just as well on paths elsewhere.
 */
#include "temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace zarn::testkit {

TempDir::TempDir(std::string_view prefix) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; it would otherwise give a path relative to the current
    // folder.
    std::filesystem::path base = tmp && *tmp ? tmp : "/tmp";
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the X's inside this buffer, so afterwards pattern holds the real folder
    // name.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    // Canonical, so that paths compared with what a child reports (its working folder) match.
    path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::filesystem::path& rel, std::string_view content) const {
    auto p = path_ / rel;
    write_file(p, content);
    return p;
}

std::string TempDir::read(const std::filesystem::path& rel) const {
    return read_file(path_ / rel);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> read_complete_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::string text = read_file(path);
    // "a\n\nb" gives "a" and "": empty lines are kept, the unfinished tail is not.
    for (std::size_t pos = 0, e; (e = text.find('\n', pos)) != std::string::npos; pos = e + 1)
        lines.push_back(text.substr(pos, e - pos));
    return lines;
}

void make_executable(const std::filesystem::path& path) {
    using std::filesystem::perms;
    std::filesystem::permissions(path, perms::owner_exec | perms::group_exec | perms::others_exec,
                                 std::filesystem::perm_options::add);
}

} // namespace zarn::testkit
