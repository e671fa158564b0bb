// Strict base64 with the decoder's texts, and cover files: naming, extensions, size limit, and
// that a refused upload leaves the existing cover in place.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "base64.hpp"
#include "store/covers.hpp"
#include "store/store_texts.hpp"
#include "support/test_server.hpp"
#include "temp_dir.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Tests strict base64 decoding and the cover store that relies on it. The Base64 tests send fixed
// texts, every byte value inside a long text, and pieces of several sizes through the decoders,
// then compare the bytes or the exact fault text. The CoverTest fixture builds a server state in a
// fresh temporary folder, saves covers from data URLs and checks the resulting file names,
// contents and errors. A cover's decode error carries the decoder's own text inside a template, so
// the wording and offsets matter in both halves.
TEST(Base64, DecodesCanonicalPaddedText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"AP8A/w==", "\0\xff\0\xff"s},
        {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto& [text, bytes] : cases) {
        auto decoded = decode_base64_strict(text);
        ASSERT_TRUE(decoded) << text << ": " << decoded.error();
        EXPECT_EQ(*decoded, bytes) << text;
    }
}

// The cases also fix which fault wins. "Zm9v!" has five symbols, yet the wrong symbol is named and
// not the length; "Zm9" has stray bits in its 9, yet the padding is named. An equals sign where
// padding cannot stand counts as a wrong symbol, so "Zg==Zm9v" fails at offset 2. In "Zh==" the h
// has value 33, binary 100001, and its low four bits belong to no byte, so they must be zero.
TEST(Base64, NamesTheFirstFaultLikeTheCommonDecoder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Zm9v\n", "Invalid symbol 10, offset 4."},
        {"Zm\n9v", "Invalid symbol 10, offset 2."},
        {"Zm9v!", "Invalid symbol 33, offset 4."},
        {"Zm9v-_==", "Invalid symbol 45, offset 4."},
        {"\xe4\xb8\xad", "Invalid symbol 228, offset 0."},
        {"====", "Invalid symbol 61, offset 0."},
        {"Zg==Zm9v", "Invalid symbol 61, offset 2."},
        {"Zm=v", "Invalid symbol 61, offset 2."},
        {"Zm9vZ===", "Invalid symbol 61, offset 5."},
        {"Zm9vYg===", "Invalid symbol 61, offset 6."},
        {"Z", "Invalid input length: 1"},
        {"Zm9vZ", "Invalid input length: 5"},
        {"Zm9", "Invalid padding"},
        {"Zg=", "Invalid padding"},
        {"Zm9vYg=", "Invalid padding"},
        {"Zh==", "Invalid last symbol 104, offset 1."},
        {"Zm9=", "Invalid last symbol 57, offset 2."},
    };
    for (const auto& [text, error] : cases) {
        auto decoded = decode_base64_strict(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error(), error) << text;
    }
}

TEST(Base64, RoundTripsEveryTailLength) {
    std::string bytes;
    // The lengths run from 1 to 300, so each remainder modulo 3 occurs, and with it no padding,
    // one and two equals signs. As 37 is odd, i * 37 cut to a byte passes through all 256 values.
    for (int i = 0; i < 300; ++i) {
        bytes += static_cast<char>(i * 37);
        EXPECT_EQ(decode_base64_strict(testkit::base64_encode(bytes)).value(), bytes);
        // Our own encoder writes exactly what the strict decoder takes back.
        EXPECT_EQ(encode_base64(bytes), testkit::base64_encode(bytes));
    }
    EXPECT_EQ(data_url("image/png", "ab"), "data:image/png;base64,YWI=");
}

// Long texts go through a wide path block by block: every byte value at every position of a
// block, and the blocks' tail, must be taken or named exactly as one quad at a time would.
TEST(Base64, LongTextTakesEveryAlphabetByteAndNamesEveryOther) {
    std::string bytes;
    for (int i = 0; i < 120; ++i) bytes += static_cast<char>(i * 71 + 5);
    const std::string text = testkit::base64_encode(bytes); // 160 symbols, no padding
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The last quad is left out: there an equals sign can be real padding, so the simple rule
    // below of alphabet or fault would not hold. Positions 0 to 155 are covered.
    for (std::size_t at = 0; at + 4 < text.size(); ++at) {
        for (int b = 0; b < 256; ++b) {
            std::string changed = text;
            changed[at] = static_cast<char>(b);
            auto decoded = decode_base64_strict(changed);
            if (alphabet.find(static_cast<char>(b)) != std::string::npos) {
                ASSERT_TRUE(decoded) << at << " " << b << ": " << decoded.error();
                // Without padding no bits are left over, so each changed text is canonical and
                // must encode back to itself. This catches a wrong value for a symbol, not just a
                // wrong refusal.
                ASSERT_EQ(encode_base64(*decoded), changed) << at << " " << b;
            } else {
                ASSERT_FALSE(decoded) << at << " " << b;
                // The byte is named as an unsigned number: 0xE4 must read 228, not a negative char
                // value. The equals sign also lands here, as symbol 61.
                ASSERT_EQ(decoded.error(), fmt::format("Invalid symbol {}, offset {}.", b, at)) << at;
            }
        }
    }
    // Of two faults the first is named, also when a later block holds another.
    std::string two = text;
    two[100] = '*';
    two[37] = '\n';
    EXPECT_EQ(decode_base64_strict(two).error(), "Invalid symbol 10, offset 37.");
}

// Decoding in pieces hands over exactly the whole decoder's bytes, in order, and fails with its
// text, for every piece size.
TEST(Base64, PiecesGiveTheWholeDecodersBytesAndFaults) {
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 53 + 1);
    const std::string long_text = testkit::base64_encode(bytes);
    // 1000 bytes make 334 quads, 1336 symbols ending in two equals signs. The first 1000 symbols
    // are 250 whole quads without padding, and 998 bytes end in a single equals sign, so all three
    // endings occur in long texts. Cutting at 1332 keeps 333 quads and replaces just the last one.
    std::vector<std::string> texts = {"", "Zg==", "Zm8=", "Zm9vYmFy", long_text, long_text.substr(0, 1000),
                                      testkit::base64_encode(bytes.substr(0, 998)),
                                      // faults: stray last byte, in the body early and late, in the last quad
                                      long_text + "\n", long_text.substr(0, 40) + "!" + long_text.substr(41),
                                      long_text.substr(0, 1300) + "-" + long_text.substr(1301),
                                      long_text.substr(0, 1332) + "Zh==", long_text.substr(0, 1332) + "Zm9",
                                      "Zm9vZ", "===="};
    for (const std::string& text : texts) {
        const auto whole = decode_base64_strict(text);
        // Size 1 is smaller than the three bytes of one quad, 7 is no multiple of three, and 1 <<
        // 20 is larger than any text here decodes to.
        for (std::size_t piece : {1, 3, 7, 100, 1 << 20}) {
            std::string got;
            std::size_t largest = 0;
            auto done = decode_base64_strict_pieces(text, piece, [&](std::string_view part) {
                got += part;
                largest = std::max(largest, part.size());
            });
            ASSERT_EQ(done.has_value(), whole.has_value()) << text.size() << " " << piece;
            // The collected bytes are compared only on success. With a fault, parts ahead of it
            // may already have been handed over, so a caller must not treat them as a complete
            // result until the call has returned without an error.
            if (whole) {
                EXPECT_EQ(got, *whole) << text.size() << " " << piece;
                // A quad is not split: with a piece size of 1 or 3, a part may hold up to three
                // bytes.
                EXPECT_LE(largest, std::max<std::size_t>(piece, 3)) << piece;
            } else {
                EXPECT_EQ(done.error(), whole.error()) << text.size() << " " << piece;
            }
        }
    }
}

class CoverTest : public ::testing::Test {
  protected:
    // Must stay declared before state_: members are built in order and destroyed in reverse, so
    // the folder exists before the state is made in it and outlives it.
    testkit::TempDir dir_;
    StatePtr state_ = test::make_test_state(dir_.path());
    fs::path covers() const { return state_->workshops_dir.parent_path() / "covers"; }
    // Sorted because directory iteration has no fixed order. It lists whatever lies in the folder,
    // so a leftover temporary file or an old cover would make the comparisons fail.
    std::vector<std::string> cover_names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(covers())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string url(std::string_view header, std::string_view bytes) {
        return std::string(header) + ";base64," + testkit::base64_encode(bytes);
    }
};

TEST_F(CoverTest, TheFolderSitsBesideTheWorkshopsFolder) {
    EXPECT_EQ(covers_dir(state_->workshops_dir), covers());
    EXPECT_TRUE(fs::is_directory(covers()));
    // With a trailing slash, parent_path() merely drops the slash, and a plain implementation
    // would put the covers inside the workshops folder.
    EXPECT_EQ(covers_dir(state_->workshops_dir.string() + "/"), covers());
}

// The header alone decides, since the payload "picture" is no image at all. "svg-jpeg" gives jpg,
// and types without a case of their own, such as gif or text/plain, fall back to png. The cases
// share one id and run in order, so each save also has to clear the previous extension.
TEST_F(CoverTest, TheHeaderChoosesTheExtension) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"data:image/jpeg", "ws-1.jpg", "image/jpeg"},
        {"data:image/jpg", "ws-1.jpg", "image/jpeg"},
        {"data:image/webp", "ws-1.webp", "image/webp"},
        {"data:image/svg+xml", "ws-1.svg", "image/svg+xml"},
        {"data:image/png", "ws-1.png", "image/png"},
        {"data:image/gif", "ws-1.png", "image/png"},
        {"data:image/svg-jpeg", "ws-1.jpg", "image/jpeg"},
        {"data:text/plain", "ws-1.png", "image/png"},
    };
    for (const auto& [header, name, mime] : cases) {
        ASSERT_TRUE(save_cover(*state_, "ws-1", url(header, "picture")));
        EXPECT_EQ(cover_names(), std::vector<std::string>{name}) << header; // the earlier cover is gone
        auto found = find_cover(*state_, "ws-1");
        ASSERT_TRUE(found);
        // The type follows the stored extension, not the uploaded header: a gif upload is reported
        // as image/png.
        EXPECT_EQ(found->mime, mime);
        EXPECT_EQ(testkit::read_file(found->path), "picture");
    }
}

TEST_F(CoverTest, TheVersionIsTheTimeInMilliseconds) {
    auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // The version is a decimal string. The two clock readings around the call are cut to whole
    // milliseconds as well, so equality at either end is allowed.
    auto version = save_cover(*state_, "ws-1", url("data:image/png", "x"));
    auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    ASSERT_TRUE(version);
    EXPECT_GE(std::stoll(*version), before.count());
    EXPECT_LE(std::stoll(*version), after.count());
}

TEST_F(CoverTest, CoverIdsAreWorkshopNames) {
    // Neither the path separators and dots nor the non-ASCII character survive, so an id cannot
    // lead out of the covers folder.
    EXPECT_EQ(cover_id("ws-a_b/../中"), "ws-a_b");
    ASSERT_TRUE(save_cover(*state_, "ws-a_b", url("data:image/png", "one")));
    EXPECT_EQ(cover_names(), std::vector<std::string>{"ws-a_b.png"});
    // The underscore counts: "ws-ab" is another workshop, and neither finding nor deleting its
    // cover may touch that of "ws-a_b".
    EXPECT_FALSE(find_cover(*state_, "ws-ab"));
    delete_covers(*state_, "ws-ab");
    EXPECT_TRUE(find_cover(*state_, "ws-a_b"));
}

TEST_F(CoverTest, RefusedUploadsKeepTheExistingCover) {
    ASSERT_TRUE(save_cover(*state_, "ws-1", url("data:image/jpeg", "old")));
    // The limit applies to the decoded bytes, not to the base64 text, which is about a third
    // longer.
    std::string limit(kCoverByteLimit, 'p');
    std::string over = limit + "p";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"data:image/png,abcd", std::string(store_text::kCoverFormatInvalid)},
        {"data:image/png;base64,Zm9v\nYmFy",
         fill_template(store_text::kCoverDecodeFailed, {"Invalid symbol 10, offset 4."})},
        {"data:image/png;base64,Zm9", fill_template(store_text::kCoverDecodeFailed, {"Invalid padding"})},
        {url("data:image/png", over), std::string(store_text::kCoverTooLarge)},
    };
    // The old cover is a jpg and the uploads would become png, so both a removal made too early
    // and a new file left behind show up in the name list. The line break inside the second
    // payload is not trimmed; its offset 4 counts from the start of the payload.
    for (const auto& [data, error] : cases) {
        auto saved = save_cover(*state_, "ws-1", data);
        ASSERT_FALSE(saved) << data.substr(0, 40);
        EXPECT_EQ(saved.error(), error);
        EXPECT_EQ(cover_names(), std::vector<std::string>{"ws-1.jpg"});
        EXPECT_EQ(testkit::read_file(covers() / "ws-1.jpg"), "old");
    }
    // White space around the payload is trimmed; exactly the limit passes.
    ASSERT_TRUE(
        save_cover(*state_, "ws-1", "data:image/png;base64, \n" + testkit::base64_encode(limit) + "\n"));
    EXPECT_EQ(cover_names(), std::vector<std::string>{"ws-1.png"});
    EXPECT_EQ(fs::file_size(covers() / "ws-1.png"), kCoverByteLimit);
}

TEST_F(CoverTest, AFailedWriteKeepsTheOldCoverAndReportsTheSystemText) {
    ASSERT_TRUE(save_cover(*state_, "ws-1", url("data:image/jpeg", "old")));
    // A file cannot replace a folder, and the entry inside also stops a plain remove from clearing
    // the way. The write thus fails at its target after the payload has been decoded.
    fs::create_directories(covers() / "ws-1.png" / "blocked"); // a folder where the file should go
    auto saved = save_cover(*state_, "ws-1", url("data:image/png", "new"));
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("os error"), std::string::npos) << saved.error();
    EXPECT_EQ(testkit::read_file(covers() / "ws-1.jpg"), "old");
    // The ws-1.png listed here is the blocking folder. No third name means that the failed write
    // left no temporary file.
    EXPECT_EQ(cover_names(), (std::vector<std::string>{"ws-1.jpg", "ws-1.png"}));
}

} // namespace
} // namespace zarn
