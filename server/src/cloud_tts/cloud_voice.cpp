/*
 * Deletes leftover cloud-voice files and answers with fixed values, so no result here depends on
 * what those files held.
 */
#include "cloud_tts/cloud_voice.hpp"

#include "platform/env.hpp"
#include "voice/voice_texts.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// The error_code overload reports a failure instead of throwing it, so a file that cannot be
// removed does not stop the caller's reply.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

void remove_settings_file(const fs::path& workshops_dir) {
    remove_quietly(parent_or_none(workshops_dir).value_or(".") / voice_text::kCloudSettingsFile);
}

} // namespace

Json cloud_voice_status(const fs::path& workshops_dir) {
    remove_settings_file(workshops_dir);
    return Json{{"configured", false}, {"localOnly", true}};
}

std::string clear_cloud_voice_key(const fs::path& workshops_dir) {
    remove_settings_file(workshops_dir);
    // Without a home folder only this second removal is skipped; the refusal text is still
    // returned.
    if (auto home = home_dir())
        remove_quietly(*home / voice_text::kCloudKeyFolder / voice_text::kCloudKeyFile);
    return std::string(voice_text::kCloudKeyRefused);
}

Awaitable<std::expected<std::string, std::string>> cloud_tts_synthesize(fs::path, std::string, std::string,
                                                                        bool) {
    co_return std::unexpected(std::string(voice_text::kCloudNotConfigured));
}

} // namespace zarn
