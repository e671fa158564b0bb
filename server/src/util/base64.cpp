#include "util/base64.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include <fmt/format.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZARN_BASE64_AVX2 1
#endif

namespace zarn {

namespace {

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kInvalid;
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return t;
}

constexpr auto kTable = make_table();

std::string invalid_symbol(std::size_t offset, unsigned char byte) {
    return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

#ifdef ZARN_BASE64_AVX2
// Blocks of 32 symbols (8 quads, 24 bytes) at a time, while a whole block lies in in[0, count)
// and the 32 bytes that each block stores (8 past its output) fit in `room`.
// Stops at the first block holding a byte outside the alphabet and returns how many symbols
// were decoded; the scalar loop goes on from there and names the fault.
//
// A byte is valid when its low nibble is allowed for its high nibble's class: the high nibble
// picks one class bit, the low nibble the classes in which it is not allowed. The value is the
// byte plus an offset picked by the high nibble ("/" shares its nibble with "+" and gets its own).
__attribute__((target("avx2"))) std::size_t decode_blocks_avx2(const unsigned char* in, std::size_t count,
                                                               char* dst, std::size_t room) {
    const __m256i not_allowed =
        _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B,
                         0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B,
                         0x1B, 0x1A);
    const __m256i class_bit =
        _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
                         0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
                         0x10, 0x10);
    const __m256i offset = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                            -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i slash = _mm256_set1_epi8('/');
    // Pairs of 6-bit values into 12 bits, then pairs of those into 24 bits per 32-bit lane.
    const __m256i join_pairs = _mm256_set1_epi32(0x01400140);
    const __m256i join_quads = _mm256_set1_epi32(0x00011000);
    // The three bytes of each lane, most significant first, packed at the front of each half...
    const __m256i byte_order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                                5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    // ... and the two halves' 12 bytes side by side.
    const __m256i lane_order = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    std::size_t i = 0;
    for (; i + 32 <= count && i / 4 * 3 + 32 <= room; i += 32) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(s, 4), nibble);
        const __m256i lo = _mm256_and_si256(s, nibble);
        if (!_mm256_testz_si256(_mm256_shuffle_epi8(not_allowed, lo), _mm256_shuffle_epi8(class_bit, hi))) break;
        const __m256i values =
            _mm256_add_epi8(s, _mm256_shuffle_epi8(offset, _mm256_add_epi8(_mm256_cmpeq_epi8(s, slash), hi)));
        const __m256i joined = _mm256_madd_epi16(_mm256_maddubs_epi16(values, join_pairs), join_quads);
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(joined, byte_order), lane_order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i / 4 * 3), bytes);
    }
    return i;
}

bool has_avx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}
#endif

// Where a text's quads lie: every quad but the last is plain data (`body` symbols); the last one,
// which may be partial, may hold padding.
std::size_t body_symbols(std::size_t n) {
    const std::size_t rem = n % 4;
    const std::size_t body = n - rem;
    return rem == 0 ? (body >= 4 ? body - 4 : 0) : body;
}

// A single stray byte at the end (a line break) is named before anything else.
std::optional<std::string> stray_last_byte(const unsigned char* in, std::size_t n) {
    if (n % 4 == 1 && in[n - 1] != '=' && kTable[in[n - 1]] == kInvalid) return invalid_symbol(n - 1, in[n - 1]);
    return std::nullopt;
}

// Decodes the whole quads of in[0, count) into `dst`, which has room for `room` bytes (at least
// count / 4 * 3). Returns where the first quad holding a byte outside the alphabet begins.
// Each quad is tested once: every invalid table entry has its top bit set.
std::optional<std::size_t> decode_quads(const unsigned char* in, std::size_t count, char* dst, std::size_t room) {
    std::size_t i = 0, o = 0;
#ifdef ZARN_BASE64_AVX2
    if (has_avx2() && count >= 32 && room >= 32) {
        i = decode_blocks_avx2(in, count, dst, room);
        o = i / 4 * 3;
    }
#endif
    for (; i < count; i += 4) {
        const std::uint32_t a = kTable[in[i]], b = kTable[in[i + 1]], c = kTable[in[i + 2]], d = kTable[in[i + 3]];
        if ((a | b | c | d) & 0x80) return i;
        const std::uint32_t acc = (a << 18) | (b << 12) | (c << 6) | d;
        dst[o] = static_cast<char>(acc >> 16);
        dst[o + 1] = static_cast<char>(acc >> 8);
        dst[o + 2] = static_cast<char>(acc);
        o += 3;
    }
    return std::nullopt;
}

// The fault in the quad that begins at `quad`.
std::string fault_in_quad(const unsigned char* in, std::size_t quad) {
    for (std::size_t k = quad;; ++k)
        if (kTable[in[k]] == kInvalid) return invalid_symbol(k, in[k]);
}

// The bytes of the last quad, which begins at `body`, with its padding rules.
std::expected<std::string, std::string> decode_last_quad(const unsigned char* in, std::size_t n, std::size_t body) {
    std::uint8_t morsels[4] = {};
    std::size_t count = 0, pads = 0, first_pad = 0;
    unsigned char last_symbol = 0;
    for (std::size_t i = 0; body + i < n; ++i) {
        unsigned char b = in[body + i];
        if (b == '=') {
            if (i < 2) return std::unexpected(invalid_symbol(body + i, b));
            if (pads == 0) first_pad = i;
            ++pads;
            continue;
        }
        if (pads > 0) return std::unexpected(invalid_symbol(body + first_pad, '='));
        last_symbol = b;
        std::uint8_t m = kTable[b];
        if (m == kInvalid) return std::unexpected(invalid_symbol(body + i, b));
        morsels[count++] = m;
    }
    if (n > 0 && count < 2) return std::unexpected(fmt::format("Invalid input length: {}", body + count));
    if ((pads + count) % 4 != 0) return std::unexpected(std::string("Invalid padding"));
    std::uint8_t spare = count == 2 ? (morsels[1] & 0x0F) : count == 3 ? (morsels[2] & 0x03) : 0;
    if (spare != 0)
        return std::unexpected(
            fmt::format("Invalid last symbol {}, offset {}.", last_symbol, body + count - 1));

    std::uint32_t acc = (std::uint32_t{morsels[0]} << 18) | (std::uint32_t{morsels[1]} << 12) |
                        (std::uint32_t{morsels[2]} << 6) | morsels[3];
    std::string out;
    for (std::size_t k = 0; k < count * 6 / 8; ++k) out += static_cast<char>(acc >> (16 - 8 * k));
    return out;
}

} // namespace

std::expected<std::string, std::string> decode_base64_strict(std::string_view text) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    if (auto stray = stray_last_byte(in, n)) return std::unexpected(std::move(*stray));
    const std::size_t body = body_symbols(n);

    std::string out;
    std::optional<std::size_t> bad;
    // Recordings and documents of tens of megabytes pass through here: the output is not zeroed
    // first.
    out.resize_and_overwrite(body / 4 * 3 + 3, [&](char* dst, std::size_t size) {
        bad = decode_quads(in, body, dst, size);
        return body / 4 * 3;
    });
    if (bad) return std::unexpected(fault_in_quad(in, *bad));
    auto last = decode_last_quad(in, n, body);
    if (!last) return std::unexpected(std::move(last.error()));
    out += *last;
    return out;
}

std::expected<void, std::string> decode_base64_strict_pieces(std::string_view text, std::size_t piece_bytes,
                                                             const std::function<void(std::string_view)>& take) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    if (auto stray = stray_last_byte(in, n)) return std::unexpected(std::move(*stray));
    const std::size_t body = body_symbols(n);

    const std::size_t piece_symbols = std::max<std::size_t>(piece_bytes / 3, 1) * 4;
    std::string buffer;
    buffer.resize_and_overwrite(piece_symbols / 4 * 3 + 32, [](char*, std::size_t size) { return size; });
    for (std::size_t from = 0; from < body; from += piece_symbols) {
        const std::size_t count = std::min(piece_symbols, body - from);
        if (auto bad = decode_quads(in + from, count, buffer.data(), buffer.size()))
            return std::unexpected(fault_in_quad(in, from + *bad));
        take(std::string_view(buffer.data(), count / 4 * 3));
    }
    auto last = decode_last_quad(in, n, body);
    if (!last) return std::unexpected(std::move(last.error()));
    if (!last->empty()) take(*last);
    return {};
}

std::string encode_base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.resize((bytes.size() + 2) / 3 * 4);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size(), i = 0, o = 0;
    for (; i + 3 <= n; i += 3) {
        std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    if (i < n) {
        std::uint32_t v = std::uint32_t(in[i]) << 16;
        if (i + 1 < n) v |= std::uint32_t(in[i + 1]) << 8;
        out[o++] = kAlphabet[v >> 18];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    return out;
}

std::string data_url(std::string_view mime, std::string_view bytes) {
    std::string out = "data:";
    out += mime;
    out += ";base64,";
    out += encode_base64(bytes);
    return out;
}

} // namespace zarn
