#pragma once
// Writes archives with exactly the member names, types and modes a test gives (none cleaned up
// on the way), for the extraction and the speech-pack tests.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zarn::test {

struct Member {
    std::string path;
    std::string content; // for files
    enum Kind { file, dir, symlink, hardlink, fifo } kind = file;
    std::string link{}; // for links
    int mode = 0644;
};

enum class Format { tar_bz2, tar_gz, zip };

// Writes an archive with exactly these member names (no clean-up of the names on the way).
inline void write_archive(const std::filesystem::path& out, const std::vector<Member>& members,
                          Format format = Format::tar_bz2) {
    archive* a = archive_write_new();
    if (format == Format::zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        if (format == Format::tar_bz2) archive_write_add_filter_bzip2(a);
        if (format == Format::tar_gz) archive_write_add_filter_gzip(a);
    }
    ASSERT_EQ(archive_write_open_filename(a, out.c_str()), ARCHIVE_OK);
    for (const auto& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.path.c_str());
        archive_entry_set_perm(e, m.mode);
        switch (m.kind) {
        case Member::file:
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_size(e, static_cast<la_int64_t>(m.content.size()));
            break;
        case Member::dir:
            archive_entry_set_filetype(e, AE_IFDIR);
            break;
        case Member::symlink:
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, m.link.c_str());
            break;
        case Member::hardlink:
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_hardlink(e, m.link.c_str());
            break;
        case Member::fifo:
            archive_entry_set_filetype(e, AE_IFIFO);
            break;
        }
        archive_write_header(a, e);
        if (m.kind == Member::file && !m.content.empty())
            archive_write_data(a, m.content.data(), m.content.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

} // namespace zarn::test
