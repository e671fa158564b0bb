#pragma once
// SHA-256 over data that arrives in pieces (OpenSSL), for checking downloads against the digest
// their manifest publishes.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zarn {

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view data);
    // Adds the whole content of a file; the error is the system's text.
    std::expected<void, std::string> update_from_file(const std::filesystem::path& path);
    // The digest in lowercase hex; the object starts over afterwards.
    std::string hex_digest();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace zarn
