#pragma once
// POST /api/voice/stt: a recording (base64, or a data URL) becomes text through the local
// SenseVoice recogniser. 16 kHz mono PCM WAV uploads are cut as they are; everything else is
// converted by ffmpeg first. The audio is cut into pieces of at most 25 s, one recogniser run
// each, and their texts are joined with line feeds. Every temporary file (the raw upload, the
// converted audio, the pieces) is removed again whatever the outcome.
#include <expected>
#include <filesystem>
#include <string>

#include "core/blocking_pool.hpp"
#include "core/reply.hpp"
#include "util/json.hpp"

namespace zarn {

// The longest audio text taken (64 MiB), before any decoding.
inline constexpr std::size_t kAudioTextLimit = 67'108'864;

// The recognised text (empty when nothing was heard), or the failure to answer: 400 for a
// missing recording and for every message that names a decoding fault, 500 otherwise.
Awaitable<std::expected<std::string, HttpError>> speech_to_text(std::filesystem::path base_dir, Json body);

// The status of a failure message: 400 when it names a base64 or decoding fault, else 500.
std::uint16_t speech_to_text_failure_status(std::string_view message);

} // namespace zarn
