#pragma once
// The cloud speech service is never used: voice is local only. These answer the cloud-voice
// settings routes, remove any file a cloud key could have been kept in, and refuse every cloud
// synthesis at once, so that text to speech always speaks with a local voice.
#include <expected>
#include <filesystem>
#include <string>

#include "core/blocking_pool.hpp"
#include "util/json.hpp"

namespace zarn {

// {"configured": false, "localOnly": true}, after removing "cloud-voice.json" from the parent of
// `workshops_dir` (or from "." when it has none).
Json cloud_voice_status(const std::filesystem::path& workshops_dir);

// Removes that file and "dashscope.env" in the ".zarn" folder of HOME (or USERPROFILE), then
// gives the refusal text for a posted key, always. Failed removals are ignored.
std::string clear_cloud_voice_key(const std::filesystem::path& workshops_dir);

// Always the error "未配置阿里云百炼 API Key", at once: nothing is read, sent or looked at.
Awaitable<std::expected<std::string, std::string>>
cloud_tts_synthesize(std::filesystem::path settings_dir, std::string text, std::string voice, bool english);

} // namespace zarn
