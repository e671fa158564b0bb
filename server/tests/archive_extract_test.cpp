// Unpacking archives into one folder: formats, links that stay inside, and every kind of member
// that would land outside, refused with nothing written there.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/archive_extract.hpp"
#include "support/archive_builder.hpp"
#include "temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::Format;
using test::Member;
using test::write_archive;
using testkit::TempDir;

// Every path below `root`, relative, sorted.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(fs::relative(it->path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ArchiveExtract, UnpacksEveryFormatWithModesAndInnerLinks) {
    for (Format format : {Format::tar_bz2, Format::tar_gz, Format::zip}) {
        SCOPED_TRACE(static_cast<int>(format));
        TempDir dir;
        std::vector<Member> members = {
            {"./speech", "#!/bin/sh\n", Member::file, "", 0755},
            {"lib", "", Member::dir},
            {"lib/libspeech.so.1", std::string(100000, 'x')},
            {"lib/libspeech.so", "", Member::symlink, "libspeech.so.1"},
            {"lib/sub/setuid", "s", Member::file, "", 04755},
        };
        if (format != Format::zip)
            members.push_back({"lib/again", "", Member::hardlink, "lib/libspeech.so.1"});
        write_archive(dir / "a", members, format);
        auto got = extract_archive(dir / "a", dir / "out");
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(testkit::read_file(dir / "out/speech"), "#!/bin/sh\n");
        EXPECT_EQ(fs::file_size(dir / "out/lib/libspeech.so.1"), 100000u);
        struct stat st {};
        ASSERT_EQ(::stat((dir / "out/speech").c_str(), &st), 0);
        EXPECT_TRUE(st.st_mode & S_IXUSR);
        ASSERT_EQ(::stat((dir / "out/lib/sub/setuid").c_str(), &st), 0);
        EXPECT_FALSE(st.st_mode & S_ISUID) << "never a set-id bit";
        EXPECT_EQ(fs::read_symlink(dir / "out/lib/libspeech.so"), "libspeech.so.1");
        if (format != Format::zip) {
            EXPECT_EQ(fs::hard_link_count(dir / "out/lib/again"), 2u);
        }
    }
}

TEST(ArchiveExtract, MembersThatWouldLeaveTheFolderAreRefused) {
    struct Case {
        const char* name;
        std::vector<Member> members;
    };
    const Case cases[] = {
        {"dot-dot", {{"ok.txt", "1"}, {"../evil.txt", "x"}}},
        {"dot-dot inside", {{"a/../../evil.txt", "x"}}},
        {"absolute", {{"/tmp/zarn-evil-absolute.txt", "x"}}},
        {"link out", {{"link", "", Member::symlink, "/etc"}}},
        {"link up", {{"link", "", Member::symlink, "../.."}}},
        {"through a link", {{"link", "", Member::symlink, "."}, {"link/../../evil.txt", "x"}}},
        {"hard link out", {{"h", "", Member::hardlink, "../outside.txt"}}},
        {"fifo", {{"pipe", "", Member::fifo}}},
        {"backslash", {{"..\\evil.txt", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        testkit::write_file(dir / "outside.txt", "keep");
        write_archive(dir / "a.tar.bz2", c.members);
        auto got = extract_archive(dir / "a.tar.bz2", dir / "box/out");
        ASSERT_FALSE(got);
        EXPECT_FALSE(got.error().empty());
        // Nothing beside the target folder changed; nothing left at the absolute path.
        EXPECT_EQ(tree(dir.path()).front(), "a.tar.bz2");
        std::vector<std::string> outside;
        for (const auto& p : tree(dir.path()))
            if (!p.starts_with("box/out") && p != "box") outside.push_back(p);
        EXPECT_EQ(outside, (std::vector<std::string>{"a.tar.bz2", "outside.txt"}));
        EXPECT_EQ(testkit::read_file(dir / "outside.txt"), "keep");
        EXPECT_FALSE(fs::exists("/tmp/zarn-evil-absolute.txt"));
        EXPECT_FALSE(fs::exists(dir / "box/evil.txt"));
    }

    TempDir dir;
    testkit::write_file(dir / "junk.tar.bz2", "this is not an archive");
    EXPECT_FALSE(extract_archive(dir / "junk.tar.bz2", dir / "out"));
    EXPECT_FALSE(extract_archive(dir / "missing.zip", dir / "out"));
}

TEST(ArchiveExtract, ConfinedPathRule) {
    for (const char* ok : {"a", "a/b.json", "./a", "a/./b", "a..b", ".hidden"})
        EXPECT_TRUE(is_confined_relative_path(ok)) << ok;
    for (const char* bad : {"", "/a", "../a", "a/..", "a/../b", "C:/x", "c:x", "a\\b", ".."})
        EXPECT_FALSE(is_confined_relative_path(bad)) << bad;
}

} // namespace
} // namespace zarn
