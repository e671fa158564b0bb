// The document reader and writer against nlohmann's own parser and serialiser: the same inputs
// accepted and refused, the same values, byte-identical output.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "store/doc_json.hpp"
#include "store/new_workshop.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using namespace std::string_literals;

// Checks the document reader and writer by running the same data through nlohmann and comparing
// the outcomes. This helper turns nlohmann's exceptions into an empty optional, so acceptance and
// refusal can be compared directly with read_document. The writer tests compare pretty and compact
// text with the dump functions, using strings from a shared generator that includes broken UTF-8.
// A last test joins both halves by reading back what was written.
std::optional<Json> nlohmann_parse(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

TEST(DocumentReader, AcceptsAndRefusesWhatNlohmannDoes) {
    // The long integers sit at the edges of the number types: 18446744073709551615 still fits 64
    // unsigned bits, while one more becomes a float, as does one below the signed minimum. 1e-400
    // shrinks to zero and is accepted, but 1e400 overflows and is refused.
    const std::vector<std::string> inputs = {
        // accepted
        "{}",
        "[]",
        " \t\r\n{\"a\":1} \n",
        "\"x\"",
        "0",
        "-0",
        "12",
        "-12",
        "1.5E+3",
        "2e-3",
        "1e-400",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "123456789012345678901234567890",
        "true",
        "false",
        "null",
        "{\"a\":1,\"a\":[2,{\"b\":null}]}",
        "\"\\ud83d\\ude00 \\u00e9 \\u0000 \\\" \\\\ \\/ \\b \\f \\n \\r \\t\"",
        "\"中文 𝄞\"",
        "[[[[[]]]],{}]",
        "{\"k\" : \"v\" , \"z\" :[ 1 , 2 ] }",
        "\"\x7f\"",
        // refused
        "",
        " ",
        "{\"a\":1}x",
        "{\"a\":1} {}",
        "01",
        "1.",
        "-",
        ".5",
        "1e",
        "1e+",
        "+1",
        "[1,]",
        "{\"a\":1,}",
        "[1 2]",
        "{\"a\" 1}",
        "{1:2}",
        "\"\\ud800\"",
        "\"\\ud800\\u0041\"",
        "\"\\udc00\"",
        "\"a\x01\"",
        "\"\xff\"",
        "\"\xc0\xaf\"",
        "\"\xed\xa0\x80\"",
        "\"\xe4\xb8\"",
        "\xe4\xb8\xad",
        "tru",
        "nul",
        "1e400",
        "-1e400",
        "\"\\x\"",
        "\"\\u12g4\"",
        "\"abc",
        "[",
        "{\"a\":",
        "{\"a\"",
        "[1,2",
        "nan",
        "\"\t\"",
        "\"\x80\"",
        "\x00"s,
    };
    for (const auto& input : inputs) {
        auto ours = read_document(input);
        auto theirs = nlohmann_parse(input);
        ASSERT_EQ(ours.has_value(), theirs.has_value()) << "input: " << input;
        if (ours) {
            EXPECT_EQ(*ours, *theirs) << input;
            // Equality alone is not enough, because nlohmann compares numbers across types and
            // holds 1 and 1.0 equal.
            EXPECT_EQ(ours->type(), theirs->type()) << input; // unsigned, signed and float stay apart
        }
    }
}

// nlohmann skips a leading byte-order mark and stops reading at a NUL byte; a workshop file
// is one JSON value and nothing else.
TEST(DocumentReader, RefusesAByteOrderMarkAndBytesAfterANul) {
    // The s suffix keeps the bytes from the NUL on; a plain literal would end there and test
    // nothing. Both expectations matter: they record a deliberate difference from nlohmann.
    for (std::string input : {"\xEF\xBB\xBF{}"s, "{\"a\":1}\x00"s, "{\"a\":1}\x00garbage"s}) {
        EXPECT_FALSE(read_document(input));
        EXPECT_TRUE(nlohmann_parse(input));
    }
}

TEST(DocumentReader, DuplicateKeysKeepTheLastValue) {
    // The later value replaces the earlier one whole, even when a number gives way to an object.
    EXPECT_EQ(*read_document(R"({"a":1,"b":2,"a":{"x":3}})"), Json::parse(R"({"a":{"x":3},"b":2})"));
}

// Texts that put every kind of special byte at every position of the eight-byte blocks.
std::vector<std::string> tricky_strings() {
    // The broken UTF-8 here covers a stray byte, sequences cut short, an encoded surrogate (ED A0
    // 80) and a code point above U+10FFFF (F4 90 80 80).
    std::vector<std::string> out = {"",
                                    "plain",
                                    "quote\"",
                                    "back\\slash",
                                    "\x7f",
                                    "中文 · 替换",
                                    "𝄞",
                                    "a\xff"
                                    "b",
                                    "\xe4\xb8",
                                    "\xc3",
                                    "x\xed\xa0\x80y",
                                    "\xf4\x90\x80\x80",
                                    std::string(1, '\0')};
    for (char c = 0; c < 0x20; ++c) out.push_back(std::string{'a', c, 'b'});
    // A fixed seed with plain modulo gives the same strings on each platform, so a failure can be
    // repeated; the standard distributions may differ between libraries.
    std::mt19937 rng(7);
    const std::vector<std::string> pieces = {
        "a", "bcdefgh", "\"", "\\", "\n", "\x01", "\x1f", "é", "中", "𝄞", "\xff", "\xe4", "0123456789abcdef"};
    // Up to 23 pieces of 1 to 16 bytes are joined, which shifts the special bytes to varying
    // offsets within a block.
    for (int i = 0; i < 1500; ++i) {
        std::string s;
        int n = static_cast<int>(rng() % 24);
        for (int k = 0; k < n; ++k) s += pieces[rng() % pieces.size()];
        out.push_back(s);
    }
    return out;
}

TEST(DocumentWriter, StringsAreWrittenByteForByteLikeNlohmann) {
    for (const auto& s : tricky_strings()) {
        Json v = Json::object();
        v[s] = s; // as key and as value
        ASSERT_EQ(write_document(v), dump_json_pretty(v)) << s;
        ASSERT_EQ(write_document_compact(v), dump_json(v)) << s;
    }
}

TEST(DocumentWriter, ValuesOfEveryKindAreWrittenLikeNlohmann) {
    Json v = Json::parse(R"({"z":[],"y":{},"x":[{},[],[[]],{"a":{}}],"w":null,"v":true,"u":false})");
    // The lowest signed and the highest unsigned value need separate paths: neither type can hold
    // the other's extreme.
    v["ints"] = {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(), 0, -1};
    // NaN and infinity have no JSON form and nlohmann writes them as null. Whole floats keep their
    // fraction, as in 1.0, and negative zero keeps its sign.
    v["floats"] = {1.0,    0.1,   1e300,        -0.0,
                   2.5e-3, 100.0, std::nan(""), std::numeric_limits<double>::infinity()};
    v["new"] = new_workshop("t", "g", "m");
    Json deep = Json::array();
    // Each round wraps the previous array as the first element, so the indentation of the pretty
    // form grows with the depth.
    for (int i = 0; i < 40; ++i) deep = Json::array({deep, i});
    v["deep"] = deep;
    Json top_level_values = Json::array({Json("s"), Json(1), Json::array(), Json::object()});
    // The bare string, float and null check that a document need not be an object or array.
    for (const Json& doc : {v, top_level_values, Json("only"), Json(3.25), Json()}) {
        EXPECT_EQ(write_document(doc), dump_json_pretty(doc));
        EXPECT_EQ(write_document_compact(doc), dump_json(doc));
    }
}

TEST(DocumentWriter, ReaderGivesBackWhatTheWriterWrote) {
    Json doc = Json::object();
    int i = 0;
    for (const auto& s : tricky_strings()) {
        // Broken strings are skipped because the reader refuses such bytes, so they could never
        // come back equal. Counter keys keep repeated strings as separate entries.
        if (is_valid_utf8(s)) doc[std::to_string(i++)] = s;
    }
    // A long run without escapes, and one byte more than a multiple of eight, so a tail remains
    // after the last full block.
    doc["big"] = std::string(3'000'001, 'A');
    auto back = read_document(write_document(doc));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, doc);
}

} // namespace
} // namespace zarn
