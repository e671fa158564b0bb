#pragma once
// The byte-level side of speech to text: what kind of recording an upload is, where a WAV's
// samples are, and the 16 kHz mono pieces handed to the recogniser.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// 16 kHz, one channel, signed 16-bit little-endian samples.
inline constexpr std::size_t kPcmBytesPerSecond = 32'000;
// The longest piece given to one recogniser run (25 s).
inline constexpr std::size_t kPieceBytes = 800'000;
// A last piece shorter than this (50 ms) is dropped.
inline constexpr std::size_t kShortestPieceBytes = 1'600;
// Less PCM than this (0.1 s) is answered with an empty text, unrecognised.
inline constexpr std::size_t kShortestPcmBytes = 3'200;
// Fewer decoded bytes than this are answered with an empty text before their kind is decided.
inline constexpr std::size_t kShortestUpload = 45;

enum class AudioKind { wav, m4a, mp3, webm, flac, ogg, amr };

// Decided on the first bytes; anything unknown is taken for m4a (ffmpeg decides in the end).
AudioKind sniff_audio_kind(std::string_view bytes);
// The file extension of the kind ("wav", "m4a", ...).
std::string_view audio_extension(AudioKind kind);

// A WAV whose fixed header fields say PCM, one channel, 16000 samples per second (bits per
// sample are not looked at): its samples need no conversion.
bool is_ready_pcm_wav(std::string_view bytes);

// The body of the first non-empty "data" chunk of a RIFF buffer longer than 44 bytes, cut at
// the buffer's end. A chunk of size 0, or a chunk head running past the end, ends the search
// with nothing.
std::optional<std::string_view> wav_data_chunk(std::string_view bytes);

// The canonical 44-byte header for `pcm` followed by the samples.
std::string pcm_wav_file(std::string_view pcm);
// That header alone, for a piece of `pcm_bytes` bytes (written before the piece's samples).
std::string pcm_wav_header(std::size_t pcm_bytes);

// Consecutive pieces of at most kPieceBytes, cut at fixed positions; a last piece shorter than
// kShortestPieceBytes is dropped.
std::vector<std::string_view> pcm_pieces(std::string_view pcm);

// The recogniser's language for the request's hint: "zh", "en" or "auto".
std::string_view recognition_language(std::string_view hint);

} // namespace zarn
