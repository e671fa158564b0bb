// A fresh folder for one test, removed with everything in it when the object goes away.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::testkit {

class TempDir {
  public:
    // Made under $TMPDIR (or /tmp) as "<prefix>-XXXXXX".
    explicit TempDir(std::string_view prefix = "zarn-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }
    // Writes `content` to `rel` (parents made); returns the full path.
    std::filesystem::path write(const std::filesystem::path& rel, std::string_view content) const;
    std::string read(const std::filesystem::path& rel) const;

  private:
    std::filesystem::path path_;
};

// Whole-file helpers; write_file makes missing parents and throws on failure, read_file returns
// "" for a missing file.
void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);
// The lines of a log that end with "\n" (a last line still being written is left out).
std::vector<std::string> read_complete_lines(const std::filesystem::path& path);
// Marks a file executable by its owner (and everyone who may read it).
void make_executable(const std::filesystem::path& path);

} // namespace zarn::testkit
