/*
 * Turns a buffer of RGB pixels into a complete PNG in memory. encode_png_rgb first filters the
 * rows so that even areas become runs of equal bytes, then compresses them into one deflate block
 * with fixed codes, and finally wraps the result in checksummed chunks. The compressor keeps no
 * search structure: it tries just three distances, one byte, one pixel and one row. Its code
 * tables are built at compile time, and BitWriter writes without bounds checks, relying on the
 * size of the buffer it is given.
 */
#include "plexa-core/render/png_encoder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace plexa {
namespace {

// Slicing-by-8 tables: table[k][b] is the CRC of byte b followed by k zero bytes.
struct CrcTables {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    constexpr CrcTables() {
        for (std::uint32_t b = 0; b < 256; ++b) {
            std::uint32_t c = b;
            // The reflected CRC-32 polynomial, matching a register that takes the low bit first.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][b] = c;
        }
        // Each table extends the one before by a zero byte, so t[0] must be complete before this
        // loop.
        for (std::uint32_t b = 0; b < 256; ++b)
            for (int k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
    }
};
constexpr CrcTables crc_tables;

// Assembled from single bytes, so the result doesn't depend on the host's byte order or on
// alignment.
std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// PNG fields and the zlib trailer are big-endian, unlike the deflate bits between them.
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

// Deflate sends Huffman codes from their top bit, while the writer sends low bits first. For
// example, 3 in five bits, 00011, becomes 11000, or 24.
constexpr std::uint32_t reverse_bits(std::uint32_t code, int len) {
    std::uint32_t r = 0;
    for (int i = 0; i < len; ++i) r |= ((code >> i) & 1u) << (len - 1 - i);
    return r;
}

// A prefix code already bit-reversed for the LSB-first stream, with any extra bits appended.
struct Code {
    std::uint32_t bits = 0;
    std::uint8_t len = 0;
};

// Fixed literal/length code of RFC 1951, section 3.2.6.
constexpr Code fixed_litlen(std::uint32_t symbol) {
    if (symbol < 144) return {reverse_bits(0x30 + symbol, 8), 8};
    if (symbol < 256) return {reverse_bits(0x190 + symbol - 144, 9), 9};
    if (symbol < 280) return {reverse_bits(symbol - 256, 7), 7};
    return {reverse_bits(0xC0 + symbol - 280, 8), 8};
}

// Entry i is the shortest length of symbol 257 + i, and length_extra[i] says how many further bits
// select a length within that symbol.
constexpr std::array<std::uint16_t, 29> length_base = {3,  4,  5,  6,  7,  8,  9,  10, 11, 13,
                                                       15, 17, 19, 23, 27, 31, 35, 43, 51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> length_extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> dist_base = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> dist_extra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::size_t max_distance = 32768;
constexpr std::size_t max_match = 258;

struct CodeTables {
    std::array<Code, 256> literal{};
    // Slots 0 to 2 stay empty with zero bits, so looking one up would silently write nothing.
    std::array<Code, max_match + 1> length{};  // code + extra bits, for lengths 3..258
    Code end_of_block{};
    constexpr CodeTables() {
        for (std::uint32_t b = 0; b < 256; ++b) literal[b] = fixed_litlen(b);
        end_of_block = fixed_litlen(256);
        for (std::uint32_t len = 3; len <= max_match; ++len) {
            // Searching from the top finds the largest base that fits. Length 20 gives i = 12 with
            // base 19, so symbol 269 takes 7 bits and the remainder 1 takes 2 more, 9 in all.
            // Length 258 hits its own entry and needs no extra bits.
            std::size_t i = 28;
            while (length_base[i] > len) --i;
            const Code c = fixed_litlen(257 + std::uint32_t(i));
            const std::uint32_t extra = len - length_base[i];
            // Extra bits go above the code and are not reversed, since deflate sends them low bit
            // first.
            length[len] = {c.bits | extra << c.len, std::uint8_t(c.len + length_extra[i])};
        }
    }
};
constexpr CodeTables code_tables;

// Distance code (5 bits, reversed) followed by its extra bits.
Code distance_code(std::size_t distance) {
    // The distance must be from 1 to 32768; with 0 the index would run below the table. A distance
    // of 601 gives i = 18 with base 513, so 88 goes into 8 extra bits and the whole code has 13.
    std::size_t i = 29;
    while (dist_base[i] > distance) --i;
    const std::uint32_t extra = std::uint32_t(distance - dist_base[i]);
    return {reverse_bits(std::uint32_t(i), 5) | extra << 5, std::uint8_t(5 + dist_extra[i])};
}

// LSB-first bit packer writing into a buffer sized for the worst case up front.
class BitWriter {
public:
    explicit BitWriter(std::uint8_t* out) : out_(out) {}
    void put(std::uint32_t bits, unsigned len) {
        // Fewer than 32 bits are pending on entry and the longest code here has 18, so the sum
        // always fits in 64.
        acc_ |= std::uint64_t(bits) << count_;
        count_ += len;
        if (count_ >= 32) {
            const std::uint32_t word = std::uint32_t(acc_);
            out_[0] = std::uint8_t(word);
            out_[1] = std::uint8_t(word >> 8);
            out_[2] = std::uint8_t(word >> 16);
            out_[3] = std::uint8_t(word >> 24);
            out_ += 4;
            acc_ >>= 32;
            count_ -= 32;
        }
    }
    void put(Code c) { put(c.bits, c.len); }
    // Writes the pending bits, the last byte padded with zero bits; returns the end pointer.
    std::uint8_t* finish() {
        while (count_ > 0) {
            *out_++ = std::uint8_t(acc_);
            acc_ >>= 8;
            // Stops at zero because the counter is unsigned: 11 pending bits give one full byte,
            // then one holding 3.
            count_ = count_ > 8 ? count_ - 8 : 0;
        }
        return out_;
    }

private:
    std::uint8_t* out_;
    std::uint64_t acc_ = 0;
    unsigned count_ = 0;
};

// Number of equal bytes of a[i] and b[i] from 0 on, at most `limit`.
std::size_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
    std::size_t i = 0;
    // Eight bytes are compared at once only while that many remain, so nothing at or beyond the
    // limit is read. memcpy allows unaligned positions.
    while (i + 8 <= limit) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        const std::uint64_t diff = x ^ y;
        // The first differing byte in memory is the lowest one on a little-endian host and the
        // highest on a big-endian one. On little-endian, 16 trailing zero bits mean two more equal
        // bytes.
        if (diff != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return i + std::size_t(std::countr_zero(diff)) / 8;
            else
                return i + std::size_t(std::countl_zero(diff)) / 8;
        }
        i += 8;
    }
    while (i < limit && a[i] == b[i]) ++i;
    return i;
}

} // namespace

std::uint32_t crc32(std::span<const std::uint8_t> data, std::uint32_t crc) {
    const auto& t = crc_tables.t;
    // The inversion here undoes the one on return, so passing an earlier result as crc continues
    // that checksum over further data.
    std::uint32_t c = ~crc;
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    while (n >= 8) {
        // The running value is folded into the first four bytes. The first of the eight has seven
        // bytes after it and so uses t[7], the last uses t[0].
        const std::uint32_t lo = load_le32(p) ^ c;
        const std::uint32_t hi = load_le32(p + 4);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return ~c;
}

std::uint32_t adler32(std::span<const std::uint8_t> data) {
    constexpr std::uint32_t mod = 65521;
    constexpr std::size_t block = 5552;  // largest run whose sums cannot overflow 32 bits
    std::uint32_t a = 1, b = 0;
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    while (n > 0) {
        const std::size_t k = std::min(n, block);
        for (std::size_t i = 0; i < k; ++i) {
            a += p[i];
            b += a;
        }
        // Reducing once per block instead of per byte keeps the inner loop to two additions.
        a %= mod;
        b %= mod;
        p += k;
        n -= k;
    }
    return b << 16 | a;
}

// Writes each row as filter type 1 (Sub) followed by the differences from the pixel to the left.
// rgb must hold width * height * 3 bytes; this is not checked.
std::vector<std::uint8_t> sub_filter_rows(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                          std::uint32_t height) {
    const std::size_t row = std::size_t(width) * 3;
    std::vector<std::uint8_t> out(std::size_t(height) * (row + 1));
    std::uint8_t* o = out.data();
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* r = rgb.data() + y * row;
        *o++ = 1;
        // The first pixel has no left neighbour and is stored as it is. The extra bound covers a
        // width of zero.
        for (std::size_t i = 0; i < row && i < 3; ++i) *o++ = r[i];
        // Differences wrap modulo 256, which decoding reverses: 10 - 12 is stored as 254.
        for (std::size_t i = 3; i < row; ++i) *o++ = std::uint8_t(r[i] - r[i - 3]);
    }
    return out;
}

std::vector<std::uint8_t> zlib_fixed_huffman(std::span<const std::uint8_t> data,
                                             std::size_t row_distance) {
    const std::uint8_t* d = data.data();
    const std::size_t n = data.size();
    // Deflate can't reach further back, so rows wider than 10922 pixels go without the row match.
    // Zero means no row distance, and distance_code must not be called with it.
    if (row_distance > max_distance) row_distance = 0;
    const Code row_code = row_distance ? distance_code(row_distance) : Code{};
    const Code dist1_code = distance_code(1);
    const Code dist3_code = distance_code(3);

    // Worst case: every byte a 9-bit literal, plus header, block bits, end code and trailer.
    std::vector<std::uint8_t> out(n + n / 8 + 16);
    // Deflate with a 32 KiB window and no preset dictionary; the two bytes read as one big-endian
    // number must be divisible by 31, and 0x7801 is.
    out[0] = 0x78;
    out[1] = 0x01;
    BitWriter bits(out.data() + 2);
    bits.put(0b011, 3);  // BFINAL = 1, BTYPE = 01 (fixed Huffman)

    std::size_t p = 0;
    while (n - p >= 3) {
        const std::size_t limit = std::min(n - p, max_match);
        std::size_t best = 0;
        Code best_code{};
        // A match may not start before the data, so each distance waits until p has passed it.
        // Source and target may overlap: 100 equal bytes become one literal and a match of length
        // 99 at distance 1.
        if (p >= 1) {
            const std::size_t len = common_length(d + p, d + p - 1, limit);
            if (len >= 3) best = len, best_code = dist1_code;
        }
        // Later candidates replace the best only when strictly longer, so a tie keeps the nearer
        // distance and its shorter code. Once the limit is reached, no other can win.
        if (best < limit && p >= 3) {
            const std::size_t len = common_length(d + p, d + p - 3, limit);
            if (len >= 3 && len > best) best = len, best_code = dist3_code;
        }
        if (best < limit && row_distance && p >= row_distance) {
            const std::size_t len = common_length(d + p, d + p - row_distance, limit);
            if (len >= 3 && len > best) best = len, best_code = row_code;
        }
        // The shortest match costs at most 7 + 18 = 25 bits, below the 27 allowed for three
        // literals, so matches can't break the buffer estimate.
        if (best >= 3) {
            bits.put(code_tables.length[best]);
            bits.put(best_code);
            p += best;
        } else {
            bits.put(code_tables.literal[d[p]]);
            ++p;
        }
    }
    // Fewer than three bytes remain, too few for a match.
    for (; p < n; ++p) bits.put(code_tables.literal[d[p]]);
    bits.put(code_tables.end_of_block);
    std::uint8_t* end = bits.finish();
    // The spare space must be cut off first so that the checksum directly follows the last bits.
    // It covers the uncompressed input.
    out.resize(std::size_t(end - out.data()));
    put_be32(out, adler32(data));
    return out;
}

void write_png_chunk(std::vector<std::uint8_t>& out, std::string_view chunk_type,
                     std::span<const std::uint8_t> data) {
    put_be32(out, std::uint32_t(data.size()));
    // The checksum covers the type and the data but not the length before them, so its start is
    // remembered here.
    const std::size_t type_at = out.size();
    out.insert(out.end(), chunk_type.begin(), chunk_type.end());
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, crc32(std::span(out).subspan(type_at)));
}

std::vector<std::uint8_t> encode_png_rgb(std::span<const std::uint8_t> rgb, std::uint32_t width,
                                         std::uint32_t height) {
    const std::vector<std::uint8_t> filtered = sub_filter_rows(rgb, width, height);
    // A filtered row is one byte longer than its pixels. Counting that byte lines the match up
    // with the same column of the row above.
    const std::vector<std::uint8_t> stream = zlib_fixed_huffman(filtered, std::size_t(width) * 3 + 1);

    static constexpr std::uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<std::uint8_t> out(std::begin(signature), std::end(signature));
    // The exact final size: a chunk adds 12 bytes to its data, so the 13-byte header takes 25 and
    // the empty end chunk 12.
    out.reserve(8 + 25 + 12 + stream.size() + 12);
    std::uint8_t ihdr[13] = {};
    for (int i = 0; i < 4; ++i) {
        // Width fills bytes 0 to 3 and height bytes 4 to 7, highest byte first.
        ihdr[i] = std::uint8_t(width >> (24 - 8 * i));
        ihdr[4 + i] = std::uint8_t(height >> (24 - 8 * i));
    }
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 2;  // colour type RGB; compression, filter and interlace methods stay 0
    write_png_chunk(out, "IHDR", ihdr);
    write_png_chunk(out, "IDAT", stream);
    write_png_chunk(out, "IEND", {});
    return out;
}

} // namespace plexa
