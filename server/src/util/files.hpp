#pragma once
// Whole-file reads and writes. Blocking: call them from the blocking pool.
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zarn {

// The file's bytes; a folder or an unreadable file is an error (the system's text).
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);
// Reads an open descriptor to its end (`size_hint` bytes are read straight into place first);
// the error is the errno value.
std::expected<std::string, int> read_to_end(int fd, std::size_t size_hint);
// Creates or truncates the file and writes `data` (a plain write, not atomic).
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view data);
// The same for data given in parts (a header and a body), written in order without first
// being joined in memory.
std::expected<void, std::string> write_file_parts(const std::filesystem::path& path,
                                                  std::initializer_list<std::string_view> parts);

// A file written piece by piece (created or truncated at `create`): each `write` adds its parts
// in order; `finish` closes it and reports what closing found. Dropped unfinished, it is closed.
class FileWriter {
  public:
    static std::expected<FileWriter, std::string> create(const std::filesystem::path& path);
    FileWriter(FileWriter&& other) noexcept;
    FileWriter& operator=(FileWriter&&) = delete;
    ~FileWriter();

    std::expected<void, std::string> write(std::initializer_list<std::string_view> parts);
    std::expected<void, std::string> finish();

  private:
    explicit FileWriter(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace zarn
