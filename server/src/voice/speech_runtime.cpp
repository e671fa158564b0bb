/*
 * Locates the speech programs and their model files by probing candidate folders in order of
 * preference. Both finders build their list from environment variables and base_dir, then return
 * the first candidate that holds everything needed, so the order of the push_back calls decides
 * which installation wins. An incomplete folder is passed over, and nullopt means that no
 * candidate was complete.
 */
#include "voice/speech_runtime.hpp"

#include <system_error>
#include <vector>

#include "platform/env.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// A size equal to the limit passes. Errors from either query count as a failed check, including a
// file that disappears between the two.
bool is_file_of_at_least(const fs::path& p, std::uintmax_t bytes) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return false;
    auto size = fs::file_size(p, ec);
    return !ec && size >= bytes;
}

} // namespace

std::optional<TtsRuntime> find_tts_runtime(const fs::path& base_dir) {
    const fs::path pack = "qwen3-tts-q5-k";
    std::vector<fs::path> candidates;
    if (auto models = env_var_nonblank("ZARN_MODELS_DIR")) candidates.push_back(fs::path(*models) / pack);
    if (auto data = env_var_nonblank("ZARN_DATA_DIR")) {
        // The models folder is a sibling of the data folder: /srv/data leads to /srv/models.
        if (auto parent = parent_or_none(*data)) candidates.push_back(*parent / "models" / pack);
    }
    candidates.push_back(base_dir / "data" / "models" / pack);
    candidates.push_back(base_dir / "models" / pack);
    // This variable names the runtime folder itself, so the pack name is not appended, and it is
    // tried last.
    if (auto runtime = env_var_nonblank("ZARN_SPEECH_RUNTIME")) candidates.emplace_back(*runtime);

    for (const auto& folder : candidates) {
        if (!is_file_of_at_least(folder / "model.gguf", kTtsModelMinBytes)) continue;
        fs::path program = folder / exe_name("speech");
        if (!is_regular_file_nothrow(program)) continue;
        return TtsRuntime{folder, program};
    }
    return std::nullopt;
}

std::optional<SttRuntime> find_stt_runtime(const fs::path& base_dir) {
    std::vector<fs::path> candidates;
    if (auto runtime = env_var_nonblank("ZARN_STT_RUNTIME")) candidates.emplace_back(*runtime);
    candidates.push_back(base_dir / "stt-runtime");
    if (auto parent = parent_or_none(base_dir)) candidates.push_back(*parent / "stt-runtime");
    candidates.push_back(base_dir / "third_party" / "stt-runtime-macos");

    const std::string program = exe_name("sherpa-onnx-offline");
    for (const auto& c : candidates) {
        fs::path executable = c / program;
        // The program may sit in the candidate folder or in its bin subfolder; the model lookup
        // below starts from the candidate folder either way.
        if (!is_regular_file_nothrow(executable)) {
            executable = c / "bin" / program;
            if (!is_regular_file_nothrow(executable)) continue;
        }
        // The model and its token list always come from the same folder.
        for (const fs::path& dir : {c / "sensevoice", c}) {
            fs::path model = dir / "model.int8.onnx";
            fs::path tokens = dir / "tokens.txt";
            if (is_regular_file_nothrow(model) && is_regular_file_nothrow(tokens))
                return SttRuntime{executable, model, tokens};
        }
    }
    return std::nullopt;
}

} // namespace zarn
