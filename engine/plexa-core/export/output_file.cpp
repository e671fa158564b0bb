/*
 * Writes a block of bytes or text to a path in one go and reports failure as the system's error
 * text. The public functions differ only in input type and in whether a failed open is worded with
 * the path. Empty input succeeds and leaves an empty file.
 */
#include "plexa-core/export/output_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plexa-core/export/export_texts.hpp"
#include "plexa-core/message.hpp"

namespace plexa {
namespace {

std::string system_error_text(int err) { return std::strerror(err); }

plexa::expected<void, std::string> write_file(const std::string& path, const void* data, std::size_t size,
                                              bool create_prefix) {
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        const std::string err = system_error_text(errno);
        if (!create_prefix) return plexa::unexpected(err);
        return plexa::unexpected(fill_message(export_text::create_failed, {path, err}));
    }
    // Large outputs pass straight through the 8 KiB buffer, as the stream does for big writes.
    std::setvbuf(f, nullptr, _IOFBF, 8192);
    errno = 0;
    // Flushing here brings errors on buffered data to light while errno still belongs to the
    // write.
    const bool wrote = std::fwrite(data, 1, size, f) == size && std::fflush(f) == 0;
    // Saved before fclose, which may overwrite errno; the file is closed even after a failed
    // write.
    const int write_err = errno;
    const bool closed = std::fclose(f) == 0;
    // EIO stands in when the failure left errno at zero.
    if (!wrote) return plexa::unexpected(system_error_text(write_err ? write_err : EIO));
    if (!closed) return plexa::unexpected(system_error_text(errno ? errno : EIO));
    return {};
}

} // namespace

plexa::expected<void, std::string> write_output_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    return write_file(path, bytes.data(), bytes.size(), true);
}

plexa::expected<void, std::string> write_output_file(const std::string& path, std::string_view text) {
    return write_file(path, text.data(), text.size(), true);
}

plexa::expected<void, std::string> write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    return write_file(path, bytes.data(), bytes.size(), false);
}

} // namespace plexa
