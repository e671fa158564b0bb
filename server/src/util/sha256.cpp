/*
 * Feeds bytes from memory or from files into one OpenSSL digest context and writes the result as
 * hex. Both update methods add to the same running hash in the order of the calls, until
 * hex_digest finishes it.
 */
#include "util/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/process.hpp"

namespace zarn {

struct Sha256::State {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
}
// Defined here because destroying the unique_ptr needs the complete State.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view data) {
    EVP_DigestUpdate(state_->ctx, data.data(), data.size());
}

// Reads in chunks of 1 MiB, so memory use does not grow with the file. After a read error the
// chunks before it stay in the hash.
std::expected<void, std::string> Sha256::update_from_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    std::vector<char> buffer(1 << 20);
    while (true) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return std::unexpected(os_error_text(err));
        }
        if (n == 0) break;
        update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return {};
}

std::string Sha256::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->ctx, digest, &length);
    // A finished context takes no more data until it is initialised again.
    EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xAF gives "af".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

} // namespace zarn
