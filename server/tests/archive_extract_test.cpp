// Unpacking archives into one folder: formats, links that stay inside, every kind of member
// that would land outside, refused with nothing written there, and the limits of bytes and
// members, beyond which a run leaves the folder as it found it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

#include "platform/archive_extract.hpp"
#include "support/archive_builder.hpp"
#include "support/scoped_env.hpp"
#include "temp_dir.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test::Format;
using test::Member;
using test::write_archive;
using testkit::TempDir;

// Far beyond anything these archives hold.
constexpr ExtractLimits kRoomy{1ULL << 30, 100'000};

// Every path below `root`, relative, sorted.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(fs::relative(it->path(), root).string());
    // Directory iteration has no fixed order; sorting makes the lists comparable.
    std::sort(out.begin(), out.end());
    return out;
}

// Unpacks the same tree from each format and checks contents, permission bits and links. The
// archive is named just "a", so its name gives no hint of the format.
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
            {"locked", "", Member::dir, "", 0},
            {"locked/inside", "i"},
        };
        // The hard link is added for the tar formats only, which is why its check below is skipped
        // for zip.
        if (format != Format::zip)
            members.push_back({"lib/again", "", Member::hardlink, "lib/libspeech.so.1"});
        write_archive(dir / "a", members, format);
        auto got = extract_archive(dir / "a", dir / "out", kRoomy);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(testkit::read_file(dir / "out/speech"), "#!/bin/sh\n");
        EXPECT_EQ(fs::file_size(dir / "out/lib/libspeech.so.1"), 100000u);
        struct stat st {};
        ASSERT_EQ(::stat((dir / "out/speech").c_str(), &st), 0);
        EXPECT_TRUE(st.st_mode & S_IXUSR);
        ASSERT_EQ(::stat((dir / "out/lib/sub/setuid").c_str(), &st), 0);
        EXPECT_FALSE(st.st_mode & S_ISUID) << "never a set-id bit";
        // The folder is stored with mode 0 and still has a member inside, so applying that mode as
        // it stands would shut the owner out of it.
        ASSERT_EQ(::stat((dir / "out/locked").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IRWXU, S_IRWXU) << "a folder stays open to its owner";
        EXPECT_EQ(fs::read_symlink(dir / "out/lib/libspeech.so"), "libspeech.so.1");
        if (format != Format::zip) {
            // Two names for one file: the original and the link. A copy would have a count of 1.
            EXPECT_EQ(fs::hard_link_count(dir / "out/lib/again"), 2u);
        }
    }
}

// Each case holds a member that must make the whole run fail, whether through its path, its link
// target or its type. The target box/out does not exist beforehand, so a refused run has to take
// away the folder it made as well.
TEST(ArchiveExtract, MembersThatWouldLeaveTheFolderAreRefused) {
    struct Case {
        const char* name;
        std::vector<Member> members;
    };
    // With the target box/out, "../evil.txt" would land at box/evil.txt. In the case through a
    // link, "link" points to its own folder, so following it leads through box/out and box up to
    // the test folder, while shortening the path as text gives box/evil.txt. The checks below
    // cover both places.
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
        // This file sits beside the target, so both a changed and a removed neighbour would show.
        testkit::write_file(dir / "outside.txt", "keep");
        write_archive(dir / "a.tar.bz2", c.members);
        auto got = extract_archive(dir / "a.tar.bz2", dir / "box/out", kRoomy);
        ASSERT_FALSE(got);
        EXPECT_FALSE(got.error().empty());
        // The members before the refused one are gone again, and so is the folder the run made.
        EXPECT_FALSE(fs::exists(dir / "box/out"));
        // Nothing beside the target folder changed; nothing left at the absolute path.
        EXPECT_EQ(tree(dir.path()).front(), "a.tar.bz2");
        // The entry "box" itself is left out, so the test does not settle whether that parent
        // folder stays. Anything else outside box/out, such as box/evil.txt, would end up in this
        // list.
        std::vector<std::string> outside;
        for (const auto& p : tree(dir.path()))
            if (!p.starts_with("box/out") && p != "box") outside.push_back(p);
        EXPECT_EQ(outside, (std::vector<std::string>{"a.tar.bz2", "outside.txt"}));
        EXPECT_EQ(testkit::read_file(dir / "outside.txt"), "keep");
        EXPECT_FALSE(fs::exists("/tmp/zarn-evil-absolute.txt"));
        EXPECT_FALSE(fs::exists(dir / "box/evil.txt"));
    }

    // A file that is no archive and a path that does not exist must both come back as errors.
    TempDir dir;
    testkit::write_file(dir / "junk.tar.bz2", "this is not an archive");
    EXPECT_FALSE(extract_archive(dir / "junk.tar.bz2", dir / "out", kRoomy));
    EXPECT_FALSE(extract_archive(dir / "missing.zip", dir / "out", kRoomy));
}

// Runs each archive through measuring and unpacking with the same limits and expects the same
// verdict from both. Cases that land exactly on a limit must pass; going over it must fail with
// the matching text.
TEST(ArchiveExtract, LimitsOfBytesAndMembers) {
    // These numbers must match the limits used below: 1 << 20 is 1048576 bytes, and 5 members.
    const std::string too_large = fill_template(kUnpackTooLarge, {"1048576"});
    const std::string too_many = fill_template(kUnpackTooManyMembers, {"5"});
    auto files = [](int count, std::size_t size) {
        std::vector<Member> out;
        for (int i = 0; i < count; ++i) out.push_back({"d/f" + std::to_string(i), std::string(size, '\0')});
        return out;
    };
    struct Case {
        const char* name;
        std::vector<Member> members;
        Format format;
        std::optional<std::string> error; // none: unpacked
    };
    // The zeros unpack to 4,194,304 bytes but compress to very little, so the unpacked size has to
    // be what counts. Four files of 300,000 bytes make 1,200,000: three still fit and the fourth
    // goes over. Two halves of 524,288 give exactly 1,048,576 and pass. In the case with one
    // member too many, the folder entry counts too: one folder and five files make six.
    const std::vector<Case> cases = {
        {"a run of zeros past the bytes",
         {{"index.html", "x"}, {"zeros", std::string(4 << 20, '\0')}},
         Format::tar_gz,
         too_large},
        {"the same as a zip",
         {{"index.html", "x"}, {"zeros", std::string(4 << 20, '\0')}},
         Format::zip,
         too_large},
        {"small files adding up past the bytes", files(4, 300'000), Format::tar_bz2, too_large},
        {"exactly the bytes",
         {{"a", std::string(1 << 19, '\0')}, {"b", std::string(1 << 19, '\0')}},
         Format::tar_gz,
         std::nullopt},
        {"one member too many",
         {{"d", "", Member::dir}, {"d/a", ""}, {"d/b", ""}, {"d/c", ""}, {"d/e", ""}, {"d/f", ""}},
         Format::tar_bz2,
         too_many},
        {"exactly the members", files(5, 1), Format::zip, std::nullopt},
    };
    const ExtractLimits limits{1 << 20, 5};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_archive(dir / "a", c.members, c.format);
        // What was there before the run stays as it was.
        testkit::write_file(dir / "out/keep.txt", "keep");
        // The folder "d" also receives members in several cases, so undoing a failed run must
        // remove the new files and leave the folder with its old one.
        testkit::write_file(dir / "out/d/old.txt", "old");
        // Taken after the existing files are written and before the run, as the state that a
        // failed run must restore.
        const auto before = tree(dir / "out");

        auto measured = measure_archive(dir / "a", limits);
        auto got = extract_archive(dir / "a", dir / "out", limits);
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), *c.error);
            ASSERT_FALSE(measured);
            EXPECT_EQ(measured.error(), *c.error);
            EXPECT_EQ(tree(dir / "out"), before);
            EXPECT_EQ(testkit::read_file(dir / "out/d/old.txt"), "old");
        } else {
            ASSERT_TRUE(got) << got.error();
            ASSERT_TRUE(measured) << measured.error();
            EXPECT_EQ(got->bytes, measured->bytes);
            // In the case of five files under "d" the archive has no entry for that folder, so a
            // parent folder made on the way must not be counted as a member.
            EXPECT_EQ(got->entries, c.members.size());
        }
    }

    // A member's declared size counts before anything of it is written.
    TempDir dir;
    // One member of 3,145,728 bytes against a limit of 1,048,576. The target folder does not exist
    // yet and must not be left behind.
    write_archive(dir / "a", {{"big", std::string(3 << 20, 'z')}});
    auto got = extract_archive(dir / "a", dir / "out", {1 << 20, 5});
    ASSERT_FALSE(got);
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// The result of a run carries what remove_extracted needs to undo it. Old and new files are mixed
// in "lib" to show that a folder which was there before stays, while "lib/deep", made by the run,
// goes.
TEST(ArchiveExtract, WhatARunCreatedCanBeTakenAwayAgain) {
    TempDir dir;
    write_archive(dir / "a.tar.gz",
                  {{"lib/new.so", "n"},
                   {"lib/deep/x", "x"},
                   {"lib/link", "", Member::symlink, "new.so"},
                   {"top", "t"},
                   {"keep.txt", "replaced"}},
                  Format::tar_gz);
    // The archive has a member of the same name, so this file is replaced and not created; the
    // later removal must therefore leave it in place.
    testkit::write_file(dir / "out/keep.txt", "keep");
    testkit::write_file(dir / "out/lib/old.so", "o");
    auto got = extract_archive(dir / "a.tar.gz", dir / "out", kRoomy);
    ASSERT_TRUE(got) << got.error();
    remove_extracted(*got);
    // A file a member replaced keeps the member's content; everything new is gone.
    EXPECT_EQ(tree(dir / "out"), (std::vector<std::string>{"keep.txt", "lib", "lib/old.so"}));
}

// The limits come from two variables formed from the given prefix, one for bytes and one for
// members. A value that is not a plain positive number gives the default.
TEST(ArchiveExtract, LimitSettings) {
    const ExtractLimits defaults{1000, 10};
    struct Case {
        std::optional<std::string> bytes, members;
        std::uint64_t want_bytes, want_members;
    };
    // Spaces around a number are accepted. 18446744073709551615 is the largest 64-bit value and is
    // taken as it is; one more does not fit and falls back to 1000. Zero, a sign, an exponent,
    // trailing letters and empty text fall back as well.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 1000, 10},
        {"4096", " 7 ", 4096, 7},
        {"18446744073709551615", "1", 18446744073709551615ULL, 1},
        {"0", "-1", 1000, 10},
        {"1e6", "12abc", 1000, 10},
        {"18446744073709551616", "", 1000, 10},
    };
    for (const auto& c : cases) {
        // A new scope for each case. The variables are also unset explicitly, so a value from the
        // surrounding environment cannot decide the unset case.
        test::ScopedEnv env;
        if (c.bytes)
            env.set("ZARN_UNPACK_TEST_KIND_MAX_BYTES", *c.bytes);
        else
            env.unset("ZARN_UNPACK_TEST_KIND_MAX_BYTES");
        if (c.members)
            env.set("ZARN_UNPACK_TEST_KIND_MAX_MEMBERS", *c.members);
        else
            env.unset("ZARN_UNPACK_TEST_KIND_MAX_MEMBERS");
        const ExtractLimits got = extract_limits_setting("ZARN_UNPACK_TEST_KIND", defaults);
        EXPECT_EQ(got.max_bytes, c.want_bytes) << c.bytes.value_or("unset");
        EXPECT_EQ(got.max_members, c.want_members) << c.members.value_or("unset");
    }
}

// The rule looks at the parts of the path and not at where it ends up: "a/../b" would stay inside
// but is refused, while "a..b" is an ordinary name. Drive prefixes and backslashes are refused on
// every platform, since they could be read as path syntax elsewhere.
TEST(ArchiveExtract, ConfinedPathRule) {
    for (const char* ok : {"a", "a/b.json", "./a", "a/./b", "a..b", ".hidden"})
        EXPECT_TRUE(is_confined_relative_path(ok)) << ok;
    for (const char* bad : {"", "/a", "../a", "a/..", "a/../b", "C:/x", "c:x", "a\\b", ".."})
        EXPECT_FALSE(is_confined_relative_path(bad)) << bad;
}

} // namespace
} // namespace zarn
