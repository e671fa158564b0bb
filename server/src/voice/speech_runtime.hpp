#pragma once
// Where the local speech runtimes are: looked up afresh on every call, nothing cached, nothing
// reported (an unreadable candidate is simply passed over).
#include <filesystem>
#include <optional>

namespace zarn {

struct TtsRuntime {
    std::filesystem::path folder;
    std::filesystem::path speech_exe;
};

struct SttRuntime {
    std::filesystem::path executable;
    std::filesystem::path model;
    std::filesystem::path tokens;
};

// A model.gguf must be larger than this to count.
inline constexpr std::uintmax_t kTtsModelMinBytes = 104'857'600;

std::optional<TtsRuntime> find_tts_runtime(const std::filesystem::path& base_dir);
std::optional<SttRuntime> find_stt_runtime(const std::filesystem::path& base_dir);

} // namespace zarn
