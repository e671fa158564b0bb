#include "platform/archive_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <system_error>

namespace zarn {

namespace fs = std::filesystem;

bool is_confined_relative_path(std::string_view member) {
    if (member.empty() || member.front() == '/' || member.find('\\') != std::string_view::npos) return false;
    if (member.size() >= 2 && member[1] == ':') return false; // a drive ("C:...")
    std::size_t pos = 0;
    while (pos <= member.size()) {
        std::size_t end = member.find('/', pos);
        if (end == std::string_view::npos) end = member.size();
        if (member.substr(pos, end - pos) == "..") return false;
        pos = end + 1;
    }
    return true;
}

namespace {

struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_text(archive* a, std::string_view what) {
    const char* text = archive_error_string(a);
    return std::string(what) + ": " + (text ? text : "unknown error");
}

// The member's path without a leading "./" (tar writes "./speech").
std::string member_path(const char* raw) {
    std::string p = raw ? raw : "";
    while (p.starts_with("./")) p.erase(0, 2);
    return p;
}

} // namespace

std::expected<ExtractSummary, std::string> extract_archive(const fs::path& archive_path,
                                                           const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return std::unexpected("cannot create " + target.string() + ": " + ec.message());
    // A folder without links on its way, so that the secure-symlink check judges only what the
    // archive adds.
    const fs::path root = fs::canonical(target, ec);
    if (ec) return std::unexpected("cannot open " + target.string() + ": " + ec.message());

    std::unique_ptr<archive, ReadCloser> in(archive_read_new());
    archive_read_support_filter_all(in.get());
    archive_read_support_format_all(in.get());
    if (archive_read_open_filename(in.get(), archive_path.c_str(), 1 << 20) != ARCHIVE_OK)
        return std::unexpected(archive_text(in.get(), "cannot read " + archive_path.string()));

    std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_UNLINK);
    archive_write_disk_set_standard_lookup(out.get());

    ExtractSummary summary;
    while (true) {
        archive_entry* entry = nullptr;
        int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return std::unexpected(archive_text(in.get(), "broken archive"));

        const std::string name = member_path(archive_entry_pathname(entry));
        if (name.empty() || name == ".") {
            archive_read_data_skip(in.get());
            continue;
        }
        if (!is_confined_relative_path(name)) return std::unexpected("unsafe member path: " + name);
        const mode_t type = archive_entry_filetype(entry);
        if (const char* hard = archive_entry_hardlink(entry)) {
            const std::string to = member_path(hard);
            if (!is_confined_relative_path(to))
                return std::unexpected("unsafe hard link: " + name + " -> " + to);
            archive_entry_set_hardlink(entry, (root / to).c_str());
        } else if (type == AE_IFLNK) {
            const char* link = archive_entry_symlink(entry);
            // Only links that point down into the folder: a chain of them can never climb out.
            if (!link || !is_confined_relative_path(link))
                return std::unexpected("unsafe symbolic link: " + name + " -> " + (link ? link : ""));
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return std::unexpected("unsupported member type: " + name);
        }
        archive_entry_set_pathname(entry, (root / name).c_str());
        // Permissions from the archive, but never set-id bits.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);

        r = archive_write_header(out.get(), entry);
        if (r < ARCHIVE_WARN) return std::unexpected(archive_text(out.get(), "cannot write " + name));
        if (archive_entry_size(entry) > 0 && type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            while (true) {
                r = archive_read_data_block(in.get(), &block, &size, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r < ARCHIVE_WARN)
                    return std::unexpected(archive_text(in.get(), "broken archive at " + name));
                if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
                    return std::unexpected(archive_text(out.get(), "cannot write " + name));
                summary.bytes += size;
            }
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
            return std::unexpected(archive_text(out.get(), "cannot write " + name));
        ++summary.entries;
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return std::unexpected(archive_text(out.get(), "cannot finish writing"));
    return summary;
}

} // namespace zarn
