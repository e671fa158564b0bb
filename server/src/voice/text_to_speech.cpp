/*
 * Turns a text into speech through a child process and returns the levelled WAV as base64, keeping
 * results in one cache shared by the whole process. A request has its text cleaned first, since
 * the cleaned form is both part of the cache key and what is spoken. A hit returns at once; a miss
 * finds the runtime, runs it against a temporary file, reads that back, evens the loudness,
 * encodes and stores. Failures are not stored, so the same text is tried again on the next
 * request.
 */
#include "voice/text_to_speech.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "platform/process.hpp"
#include "util/base64.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"
#include "voice/loudness.hpp"
#include "voice/speech_runtime.hpp"
#include "voice/tts_text.hpp"
#include "voice/voice_texts.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLocalTextLimit = 280;

// Voice and cleaned text to the base64 WAV. The lock is held for a lookup or a store, never
// while synthesising, so two requests for one text may both synthesise; the later store wins.
struct SpeechCache {
    std::mutex mutex;
    std::map<std::string, std::string> entries;
};

SpeechCache& speech_cache() {
    static SpeechCache cache;
    return cache;
}

std::optional<std::string> cached_speech(const std::string& key) {
    SpeechCache& cache = speech_cache();
    std::lock_guard lock(cache.mutex);
    auto it = cache.entries.find(key);
    if (it == cache.entries.end()) return std::nullopt;
    return it->second;
}

void store_speech(const std::string& key, const std::string& audio) {
    SpeechCache& cache = speech_cache();
    std::lock_guard lock(cache.mutex);
    // A full cache is dropped whole, with no record kept of age or use: with 128 entries present,
    // the next store leaves just its own.
    if (cache.entries.size() >= kSpeechCacheEntries) cache.entries.clear();
    cache.entries[key] = audio;
}

} // namespace

std::string local_voice(std::string_view name) {
    std::string voice = to_lower_ascii(trim(name));
    if (std::ranges::find(voice_text::kLocalVoices, voice) == voice_text::kLocalVoices.end())
        return std::string(voice_text::kDefaultVoice);
    return voice;
}

std::expected<std::string, std::string>
synthesize_speech_blocking(const fs::path& base_dir, std::string_view text, std::string_view voice) {
    const std::string cleaned = clean_tts_text(text, kLocalTextLimit);
    if (is_blank(cleaned)) return std::unexpected(std::string(voice_text::kEmptyTtsText));
    // The key takes the voice as the caller spelled it, before local_voice maps it, so two
    // spellings of one voice get separate entries.
    const std::string key = std::string(voice) + "|" + cleaned;
    if (auto hit = cached_speech(key)) return std::move(*hit);

    const std::string_view language =
        counts_as_english(cleaned) ? voice_text::kLanguageEn : voice_text::kLanguageZh;
    // A fresh UUID in the name keeps simultaneous syntheses from writing to one file.
    const fs::path output =
        fs::temp_directory_path() / fill_template(voice_text::kTtsOutputName, {uuid_v4()});
    auto runtime = find_tts_runtime(base_dir);
    if (!runtime) return std::unexpected(std::string(voice_text::kTtsNotInstalled));

    SpawnOptions options;
    options.program = runtime->speech_exe;
    options.args = {
        std::string(voice_text::kTtsCommand),     (runtime->folder / voice_text::kTtsModelFile).string(),
        std::string(voice_text::kTtsVoiceArg),    local_voice(voice),
        std::string(voice_text::kTtsLanguageArg), std::string(language),
        std::string(voice_text::kTtsSeedArg),     std::string(voice_text::kTtsSeed),
        std::string(voice_text::kTtsOutputArg),   output.string(),
        std::string(voice_text::kTtsTextArg),     cleaned};
    options.stdin_mode = Stdio::inherit;
    options.stdout_mode = Stdio::inherit;
    options.stderr_mode = Stdio::inherit;

    std::expected<std::string, std::string> wav = std::unexpected(std::string());
    if (auto child = spawn_process(options); !child) {
        wav = std::unexpected(child.error());
    } else if (!child->wait().success()) {
        wav = std::unexpected(std::string(voice_text::kTtsFailed));
    } else {
        wav = read_file(output);
    }
    // Reached after failures too, so that a half-written file goes as well. The error_code
    // overload keeps a failed removal from throwing and hiding the result.
    std::error_code ec;
    fs::remove(output, ec);
    if (!wav) return std::unexpected(std::move(wav.error()));

    // Levelled before encoding and storing, so a later hit needs neither step.
    level_wav_loudness(*wav);
    std::string audio = encode_base64(*wav);
    store_speech(key, audio);
    return audio;
}

void clear_speech_cache() {
    SpeechCache& cache = speech_cache();
    std::lock_guard lock(cache.mutex);
    cache.entries.clear();
}

} // namespace zarn
