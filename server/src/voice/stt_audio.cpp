/*
 * Recognises audio formats by their leading bytes, finds the samples inside a WAV, and cuts and
 * wraps 16 kHz PCM for recognition. The functions share no state and work on views of the caller's
 * buffer; wav_data_chunk and pcm_pieces return views into it, so that buffer must outlive their
 * results.
 */
#include "voice/stt_audio.hpp"

#include <algorithm>
#include <cstdint>

#include "util/text.hpp"
#include "voice/riff_bytes.hpp"
#include "voice/voice_texts.hpp"

namespace zarn {

namespace {

// Shifting writes the low byte first whatever the host's byte order: 16000 (0x3E80) becomes 80 3E
// 00 00.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v));
    out.push_back(static_cast<char>(v >> 8));
}

// The length test comes first, so a buffer too short for the signature yields false and substr
// never gets a position past the end.
bool has_at(std::string_view b, std::size_t at, std::string_view what) {
    return b.size() >= at + what.size() && b.substr(at, what.size()) == what;
}

} // namespace

AudioKind sniff_audio_kind(std::string_view b) {
    if (has_at(b, 0, "RIFF") && has_at(b, 8, "WAVE")) return AudioKind::wav;
    // The signature is at offset 4 because an MP4 box starts with its four-byte size.
    if (has_at(b, 4, "ftyp")) return AudioKind::m4a;
    // MP3 data either opens with an ID3 tag or directly with a frame, whose first eleven bits are
    // all set: 0xFF, then a byte of at least 0xE0.
    if (has_at(b, 0, "ID3") || (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF &&
                                static_cast<unsigned char>(b[1]) >= 0xE0))
        return AudioKind::mp3;
    if (has_at(b, 0, "\x1A\x45\xDF\xA3")) return AudioKind::webm;
    if (has_at(b, 0, "fLaC")) return AudioKind::flac;
    if (has_at(b, 0, "OggS")) return AudioKind::ogg;
    if (has_at(b, 0, "#!AMR\n")) return AudioKind::amr;
    return AudioKind::m4a;
}

std::string_view audio_extension(AudioKind kind) {
    switch (kind) {
    case AudioKind::wav:
        return "wav";
    case AudioKind::m4a:
        return "m4a";
    case AudioKind::mp3:
        return "mp3";
    case AudioKind::webm:
        return "webm";
    case AudioKind::flac:
        return "flac";
    case AudioKind::ogg:
        return "ogg";
    case AudioKind::amr:
        return "amr";
    }
    return "m4a";
}

// Reads fixed offsets, which presumes that the fmt chunk comes first, and does not check the RIFF
// signature; the kind has to be established separately.
bool is_ready_pcm_wav(std::string_view b) {
    return b.size() >= 36 && riff_u16(b, 20) == 1 && riff_u16(b, 22) == 1 && riff_u32(b, 24) == 16000;
}

std::optional<std::string_view> wav_data_chunk(std::string_view b) {
    if (b.size() <= 44 || !has_at(b, 0, "RIFF")) return std::nullopt;
    // Chunks begin after the 12 bytes of "RIFF", size and "WAVE". Positions are 64-bit so that
    // adding a 32-bit chunk size cannot wrap around.
    std::uint64_t pos = 12;
    while (pos + 8 <= b.size()) {
        const std::uint64_t size = riff_u32(b, pos + 4);
        const std::uint64_t start = pos + 8;
        if (b.substr(pos, 4) == "data") {
            // A declared size may exceed what is there: with 1,000 bytes, samples starting at 44
            // and a size of 0xFFFFFFFF, the result is the remaining 956 bytes.
            const std::uint64_t end = std::min<std::uint64_t>(start + size, b.size());
            if (end > start) return b.substr(start, end - start);
        }
        if (size == 0) return std::nullopt;
        // RIFF pads odd-sized chunks to an even length, so a body of 5 bytes moves the position by
        // 8 + 5 + 1.
        pos = start + size + (size & 1);
    }
    return std::nullopt;
}

std::string pcm_wav_file(std::string_view pcm) {
    std::string out = pcm_wav_header(pcm.size());
    out.append(pcm);
    return out;
}

// The length is narrowed to 32 bits, so pcm_bytes plus 36 must fit in that range.
std::string pcm_wav_header(std::size_t pcm_bytes) {
    const auto n = static_cast<std::uint32_t>(pcm_bytes);
    std::string out;
    out.reserve(44);
    out += "RIFF";
    // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 on top of the samples.
    put_u32(out, n + 36);
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1);     // PCM
    put_u16(out, 1);     // channels
    put_u32(out, 16000); // samples per second
    put_u32(out, static_cast<std::uint32_t>(kPcmBytesPerSecond));
    put_u16(out, 2);  // block align
    put_u16(out, 16); // bits per sample
    out += "data";
    put_u32(out, n);
    return out;
}

std::vector<std::string_view> pcm_pieces(std::string_view pcm) {
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < pcm.size(); at += kPieceBytes) {
        // substr shortens the last piece by itself: 1,601,000 bytes give two pieces of 800,000 and
        // a rest of 1,000, which is dropped.
        std::string_view piece = pcm.substr(at, kPieceBytes);
        if (piece.size() >= kShortestPieceBytes) pieces.push_back(piece);
    }
    return pieces;
}

std::string_view recognition_language(std::string_view hint) {
    // Case and surrounding blanks in the hint are ignored. The lowered copy is local, so the
    // function returns one of the constants and never a view of it.
    const std::string lang = to_lower_ascii(trim(hint));
    if (std::ranges::find(voice_text::kChineseLanguages, lang) != voice_text::kChineseLanguages.end())
        return voice_text::kLanguageZh;
    if (std::ranges::find(voice_text::kEnglishLanguages, lang) != voice_text::kEnglishLanguages.end())
        return voice_text::kLanguageEn;
    return voice_text::kLanguageAuto;
}

} // namespace zarn
