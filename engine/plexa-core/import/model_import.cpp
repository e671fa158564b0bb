#include "plexa-core/import/model_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "plexa-core/import/glb_reader.hpp"
#include "plexa-core/import/import_mesh.hpp"
#include "plexa-core/import/import_texts.hpp"
#include "plexa-core/import/obj_reader.hpp"
#include "plexa-core/import/stl_reader.hpp"
#include "plexa-core/message.hpp"
#include "plexa-core/unicode.hpp"

namespace plexa {
namespace {

using Error = plexa::unexpected<std::string>;

std::string normalised_extension(std::string_view ext) {
    while (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
    return to_lower_unicode(ext);
}

// The size error of the reader that would take this extension, if any.
std::optional<std::string_view> size_error(const std::string& ext) {
    if (ext == "glb") return import_text::glb_too_large;
    if (ext == "obj") return import_text::obj_too_large;
    if (ext == "stl") return import_text::stl_too_large;
    return std::nullopt;
}

// The whole file. One larger than its reader accepts is refused by its size alone, with the
// reader's own text, so a huge file is never read into memory.
plexa::expected<std::vector<std::uint8_t>, std::string> read_model_file(const std::string& path,
                                                                        const std::string& ext) {
    const auto os_error = [&](int err) {
        return Error(fill_message(import_text::read_failed, {path, std::strerror(err)}));
    };
    // A NUL would cut the path short and open another file than the one named.
    if (path.find('\0') != std::string::npos) return os_error(EINVAL);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    const auto too_large = size_error(ext);
    struct stat st {};
    if (too_large && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) > kMaxImportBytes) {
        ::close(fd);
        return Error(fill_message(*too_large, {std::to_string(kMaxImportBytes)}));
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return os_error(err);
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
        // A file that grows past the limit while it is read (a pipe, /dev/zero) stops here.
        if (bytes.size() > kMaxImportBytes) break;
    }
    ::close(fd);
    return bytes;
}

} // namespace

std::optional<std::string> import_extension(std::string_view path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    const std::size_t sep = path.find_last_of("/\\");
    const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
    if (name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return std::nullopt;
    return std::string(ext);
}

plexa::expected<Mesh, std::string> parse_model_bytes(std::span<const std::uint8_t> bytes, std::string_view extension,
                                                     std::optional<bool> yup) {
    const std::string ext = normalised_extension(extension);
    if (ext == "glb") return read_glb(bytes, yup);
    if (ext == "obj") return read_obj(bytes);
    if (ext == "stl") return read_stl(bytes);
    return Error(fill_message(import_text::unsupported_extension, {ext}));
}

plexa::expected<Mesh, std::string> load_asset(const Scene& scene, std::string_view path, std::optional<bool> yup) {
    if (auto it = scene.assets.find(std::string(path)); it != scene.assets.end())
        return parse_model_bytes(it->second, import_extension(path).value_or("glb"), yup);
    if (!scene.allow_fs_import) return Error(fill_message(import_text::sandboxed, {path}));
    const std::string ext = import_extension(path).value_or("");
    auto bytes = read_model_file(std::string(path), normalised_extension(ext));
    if (!bytes) return Error(std::move(bytes.error()));
    return parse_model_bytes(*bytes, ext, yup);
}

} // namespace plexa
