#include "plexa-core/import/model_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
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

// A file's bytes in a buffer that is not cleared first (the read fills it).
struct FileBytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    std::span<const std::uint8_t> span() const { return {data.get(), size}; }
};

// The whole file. One larger than its reader accepts is refused by its size alone, with the
// reader's own text, so a huge file is never read into memory.
plexa::expected<FileBytes, std::string> read_model_file(const std::string& path, const std::string& ext) {
    const auto os_error = [&](int err) {
        return Error(fill_message(import_text::read_failed, {path, std::strerror(err)}));
    };
    // A NUL would cut the path short and open another file than the one named.
    if (path.find('\0') != std::string::npos) return os_error(EINVAL);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (const auto too_large = size_error(ext); too_large && regular && std::uint64_t(st.st_size) > kMaxImportBytes) {
        ::close(fd);
        return Error(fill_message(*too_large, {std::to_string(kMaxImportBytes)}));
    }
    // One buffer of the file's size, read in place; a file that is not regular (or grows while
    // it is read) is read on in larger buffers, and stops once it passes the budget.
    FileBytes out;
    std::size_t capacity = regular ? std::size_t(st.st_size) + 1 : 65536;
    out.data.reset(new std::uint8_t[capacity]);
    advise_huge_pages(out.data.get(), capacity);
    for (;;) {
        if (out.size == capacity) {
            if (out.size > kMaxImportBytes) break;
            std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[2 * capacity]);
            std::memcpy(bigger.get(), out.data.get(), out.size);
            out.data = std::move(bigger);
            capacity *= 2;
        }
        const ssize_t n = ::read(fd, out.data.get() + out.size, capacity - out.size);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return os_error(err);
        }
        if (n == 0) break;
        out.size += std::size_t(n);
    }
    ::close(fd);
    return out;
}

// An explicit Y-up turns a Y-up file to the engine's Z up, as for GLB: (x, y, z) -> (x, -z, y).
// The weld grid is the same either way (it is symmetric about zero).
plexa::expected<Mesh, std::string> turned_up(plexa::expected<Mesh, std::string> mesh, std::optional<bool> yup) {
    if (mesh && yup.value_or(false))
        for (Vec3& p : mesh->positions) p = {p[0], -p[2], p[1]};
    return mesh;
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
                                                     std::optional<bool> yup, Unit unit) {
    const std::string ext = normalised_extension(extension);
    if (ext == "glb") return read_glb(bytes, yup, unit);
    if (ext == "obj") return turned_up(read_obj(bytes), yup);
    if (ext == "stl") return turned_up(read_stl(bytes), yup);
    return Error(fill_message(import_text::unsupported_extension, {ext}));
}

plexa::expected<Mesh, std::string> load_asset(const Scene& scene, std::string_view path, std::optional<bool> yup) {
    if (auto it = scene.assets.find(std::string(path)); it != scene.assets.end())
        return parse_model_bytes(it->second, import_extension(path).value_or("glb"), yup, scene.unit);
    if (!scene.allow_fs_import) return Error(fill_message(import_text::sandboxed, {path}));
    const std::string ext = import_extension(path).value_or("");
    auto bytes = read_model_file(std::string(path), normalised_extension(ext));
    if (!bytes) return Error(std::move(bytes.error()));
    return parse_model_bytes(bytes->span(), ext, yup, scene.unit);
}

} // namespace plexa
