#pragma once
// Local speech synthesis with the Qwen3-TTS speech runtime, and the process-wide cache of what it
// said. Blocking: call synthesize_speech_blocking on the blocking pool.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zarn {

// The cache holds at most this many (voice, text) entries; adding one more empties it first.
inline constexpr std::size_t kSpeechCacheEntries = 128;

// The voice to speak with: the name trimmed and in ASCII lower case when it is one of the nine
// local voices, else "uncle_fu".
std::string local_voice(std::string_view name);

// The WAV of `text` spoken with `voice`, loudness evened out, as standard base64; answered from
// the cache when that voice said that (cleaned) text before, without looking for the runtime.
// Errors: "朗读文本为空", the not-installed text (which begins "QWEN_TTS_NOT_INSTALLED:"), the
// system's text when the runtime cannot be started or its output read, or "Qwen3-TTS Q5_K 播报生成失败".
std::expected<std::string, std::string> synthesize_speech_blocking(const std::filesystem::path& base_dir,
                                                                   std::string_view text,
                                                                   std::string_view voice);

// Empties the cache (the server never does; tests start from a known state).
void clear_speech_cache();

} // namespace zarn
