// Whole-file writes given in parts: order, empty parts, truncation and the system's error text.
#include <gtest/gtest.h>

#include <string>

#include "temp_dir.hpp"
#include "util/files.hpp"

namespace zarn {
namespace {

TEST(WriteFileParts, WritesThePartsInOrderOverWhatWasThere) {
    testkit::TempDir dir;
    const auto file = dir.write("piece.wav", std::string(5000, 'o')); // longer than what follows
    const std::string big(300'000, 'b');
    ASSERT_TRUE(write_file_parts(file, {"head", "", big, "", "tail"}));
    EXPECT_EQ(dir.read("piece.wav"), "head" + big + "tail");

    ASSERT_TRUE(write_file_parts(file, {}));
    EXPECT_EQ(dir.read("piece.wav"), "");
    ASSERT_TRUE(write_file(file, "one part"));
    EXPECT_EQ(dir.read("piece.wav"), "one part");
}

TEST(WriteFileParts, NamesTheSystemsErrorAndWritesNothing) {
    testkit::TempDir dir;
    auto written = write_file_parts(dir / "missing" / "piece.wav", {"head", "body"});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

} // namespace
} // namespace zarn
