#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <variant>

#include "plexa-core/render/png_encoder.hpp"
#include "render_png_probe.hpp"

using namespace plexa;

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed, int alphabet = 256) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = std::uint8_t(rng() % alphabet);
    return v;
}

// Token stream of one fixed-Huffman block, decoded independently of the encoder's tables, so
// the tests see which matches the encoder chose.
struct Match {
    unsigned length, distance;
    bool operator==(const Match&) const = default;
};
using Token = std::variant<std::uint8_t, Match>;

struct BitReader {
    const std::vector<std::uint8_t>& in;
    std::size_t pos = 0;  // in bits
    unsigned bit() {
        if (pos / 8 >= in.size()) throw std::runtime_error("read past the end");
        const unsigned b = (in[pos / 8] >> (pos % 8)) & 1u;
        ++pos;
        return b;
    }
    unsigned bits(int n) {  // extra bits: LSB first
        unsigned v = 0;
        for (int i = 0; i < n; ++i) v |= bit() << i;
        return v;
    }
    unsigned huffman(int n) {  // prefix codes: MSB first
        unsigned v = 0;
        for (int i = 0; i < n; ++i) v = v << 1 | bit();
        return v;
    }
};

std::vector<Token> decode_tokens(const std::vector<std::uint8_t>& z) {
    static const unsigned lbase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int lextra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const unsigned dbase[] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                     33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const int dextra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    EXPECT_EQ(z.at(0), 0x78);
    EXPECT_EQ(z.at(1), 0x01);
    BitReader r{z, 16};
    EXPECT_EQ(r.bits(1), 1u) << "BFINAL";
    EXPECT_EQ(r.bits(2), 1u) << "BTYPE fixed";
    std::vector<Token> out;
    for (;;) {
        // Fixed code: 7-bit 0000000-0010111 -> 256-279; 8-bit 00110000-10111111 -> 0-143,
        // 11000000-11000111 -> 280-287; 9-bit 110010000-111111111 -> 144-255.
        unsigned c = r.huffman(7), sym;
        if (c <= 0x17) {
            sym = 256 + c;
        } else {
            c = c << 1 | r.bit();
            if (c >= 0x30 && c <= 0xBF) sym = c - 0x30;
            else if (c >= 0xC0 && c <= 0xC7) sym = 280 + c - 0xC0;
            else sym = 144 + ((c << 1 | r.bit()) - 0x190);
        }
        if (sym < 256) { out.emplace_back(std::uint8_t(sym)); continue; }
        if (sym == 256) break;
        const unsigned li = sym - 257;
        const unsigned len = lbase[li] + r.bits(lextra[li]);
        const unsigned di = r.huffman(5);
        const unsigned dist = dbase[di] + r.bits(dextra[di]);
        out.emplace_back(Match{len, dist});
    }
    // Padding of the last byte is zero, then the 4-byte trailer ends the stream.
    const std::size_t end = (r.pos + 7) / 8;
    EXPECT_EQ(end + 4, z.size());
    if (r.pos % 8) {
        EXPECT_EQ(z[r.pos / 8] >> (r.pos % 8), 0) << "padding bits";
    }
    return out;
}

std::vector<std::uint8_t> inflate_all(const std::vector<std::uint8_t>& z, std::size_t expect) {
    std::vector<std::uint8_t> out(expect + 16);
    uLongf len = uLongf(out.size());
    EXPECT_EQ(uncompress(out.data(), &len, z.data(), uLong(z.size())), Z_OK);
    out.resize(len);
    return out;
}

} // namespace

TEST(PngChecksums, KnownValuesAndZlibAgreement) {
    EXPECT_EQ(crc32(bytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(adler32(bytes("Wikipedia")), 0x11E60398u);
    EXPECT_EQ(crc32({}), 0u);
    EXPECT_EQ(adler32({}), 1u);
    // Lengths around the 8-byte slices and the 5552-byte Adler reduction; 0xFF bytes are the
    // worst case for the sums.
    for (std::size_t n : {1u, 7u, 8u, 9u, 5551u, 5552u, 5553u, 100000u}) {
        for (bool ones : {false, true}) {
            auto v = ones ? std::vector<std::uint8_t>(n, 0xFF) : random_bytes(n, unsigned(n));
            EXPECT_EQ(crc32(v), ::crc32(0, v.data(), uInt(n))) << n;
            EXPECT_EQ(adler32(v), ::adler32(1, v.data(), uInt(n))) << n;
        }
    }
    // Continuing a CRC over a split buffer gives the CRC of the whole.
    auto v = random_bytes(1000, 7);
    EXPECT_EQ(crc32(std::span(v).subspan(300), crc32(std::span(v).first(300))), crc32(v));
}

TEST(PngDeflate, StreamsInflateToTheirInput) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        std::size_t row;
    };
    std::vector<std::uint8_t> rows;  // rows that repeat with a period of one row
    auto row = random_bytes(97, 3);
    for (int i = 0; i < 40; ++i) rows.insert(rows.end(), row.begin(), row.end());
    const Case cases[] = {
        {"empty", {}, 0},
        {"one byte", bytes("x"), 0},
        {"two bytes", bytes("xy"), 0},
        {"zeros", std::vector<std::uint8_t>(100000, 0), 0},
        {"random", random_bytes(70000, 1), 0},
        {"small alphabet", random_bytes(70000, 2, 3), 301},
        {"rows", rows, 97},
        {"every byte value", [] { std::vector<std::uint8_t> v(256); for (int i = 0; i < 256; ++i) v[i] = std::uint8_t(i); return v; }(), 0},
        {"far row distance", random_bytes(80000, 4, 2), 32768},
        {"row distance beyond the window", random_bytes(80000, 5, 2), 40000},
    };
    for (const Case& c : cases) {
        const auto z = zlib_fixed_huffman(c.data, c.row);
        EXPECT_EQ(inflate_all(z, c.data.size()), c.data) << c.name;
        const std::uint32_t trailer = std::uint32_t(z[z.size() - 4]) << 24 | z[z.size() - 3] << 16 |
                                      z[z.size() - 2] << 8 | z[z.size() - 1];
        EXPECT_EQ(trailer, adler32(c.data)) << c.name;
        decode_tokens(z);  // one final fixed block, zero padding, trailer right after it
    }
}

TEST(PngDeflate, GreedyMatcherChoices) {
    struct Case {
        const char* name;
        std::string data;
        std::size_t row;
        std::vector<Token> tokens;
    };
    const auto L = [](char c) { return Token(std::uint8_t(c)); };
    const auto M = [](unsigned len, unsigned dist) { return Token(Match{len, dist}); };
    const Case cases[] = {
        // A run: distance 1, overlapping, as long as the rest allows.
        {"run", "aaaaa", 0, {L('a'), M(4, 1)}},
        // Exactly three bytes left can match; the last one or two bytes are always literals.
        {"three left", "abcabc", 0, {L('a'), L('b'), L('c'), M(3, 3)}},
        {"two left", "abcab", 0, {L('a'), L('b'), L('c'), L('a'), L('b')}},
        // After a 258-byte match, distances 1, 3 and the row all match 5 bytes: the first
        // candidate stays, since only a strictly longer one replaces it.
        {"tie keeps distance 1", std::string(1 + 258 + 5, '\0') + "Q", 7,
         {L(0), M(258, 1), M(5, 1), L('Q')}},
        // Distance 3 beats distance 1 only when longer.
        {"pixel repeat", "abcabcabcX", 0, {L('a'), L('b'), L('c'), M(6, 3), L('X')}},
        // The row distance is tried last and wins when strictly longer than the pixel match.
        {"row beats pixel", "xyzxyzQ" "xyzxyzQ", 7,
         {L('x'), L('y'), L('z'), M(3, 3), L('Q'), M(7, 7)}},
        // Matches of other distances are never looked for.
        {"distance 2 ignored", "ababab", 0, {L('a'), L('b'), L('a'), L('b'), L('a'), L('b')}},
    };
    for (const Case& c : cases) {
        const auto data = bytes(c.data);
        EXPECT_EQ(decode_tokens(zlib_fixed_huffman(data, c.row)), c.tokens) << c.name;
    }
    // Long runs are cut into matches of at most 258 bytes.
    const auto z = zlib_fixed_huffman(std::vector<std::uint8_t>(1 + 258 * 2 + 10, 0), 0);
    EXPECT_EQ(decode_tokens(z), (std::vector<Token>{L(0), M(258, 1), M(258, 1), M(10, 1)}));
}

TEST(PngEncoder, SubFilterLayout) {
    // Two pixels per row, two rows.
    const std::vector<std::uint8_t> rgb = {10, 20, 30, 5, 25, 40, 200, 0, 1, 100, 255, 2};
    EXPECT_EQ(sub_filter_rows(rgb, 2, 2),
              (std::vector<std::uint8_t>{1, 10, 20, 30, 251, 5, 10, 1, 200, 0, 1, 156, 255, 1}));
}

TEST(PngEncoder, LibpngDecodesThePicture) {
    for (std::uint32_t size : {1u, 2u, 3u, 128u, 301u}) {
        auto rgb = random_bytes(std::size_t(size) * size * 3, size, 4);  // matches and literals
        const auto png = encode_png_rgb(rgb, size, size);
        const PngProbe probe = probe_png(png);
        ASSERT_TRUE(probe.error.empty()) << probe.error;
        EXPECT_EQ(probe.width, size);
        EXPECT_EQ(probe.height, size);
        EXPECT_EQ(probe.chunk_types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
        EXPECT_EQ(probe.rgb, rgb);
        const auto idat = inflate_all(probe.idat, std::size_t(size) * (3 * size + 1));
        ASSERT_EQ(idat.size(), std::size_t(size) * (3 * size + 1));
        for (std::uint32_t y = 0; y < size; ++y) EXPECT_EQ(idat[y * (3 * size + 1)], 1) << y;
    }
}
