/*
 * Builds the addresses that model and runtime downloads start from. Each root comes from
 * env_address_setting with a variable name and a public default, and the longer addresses are
 * appended to those roots, so changing one variable moves everything below it.
 */
#include "models/download_sources.hpp"

#include "platform/env.hpp"

namespace zarn {

std::string model_hub_url() {
    return env_address_setting("ZARN_MODEL_HUB_URL", "https://huggingface.co");
}
std::string model_hub_mirror_url() {
    return env_address_setting("ZARN_MODEL_HUB_MIRROR_URL", "https://hf-mirror.com");
}

std::string file_server_url() {
    return env_address_setting("ZARN_FILE_SERVER_URL", "https://download.zarn-korv.com");
}
std::string file_server_models_base() {
    return file_server_url() + "/zarn/models";
}

// Built on file_server_models_base like the default base below, so the index and its files follow
// ZARN_FILE_SERVER_URL together.
std::string object_mirror_index_url() {
    return file_server_models_base() + "/ollama/models-manifest.json";
}
std::string object_mirror_default_base() {
    return file_server_models_base() + "/ollama";
}

std::string models_release_url() {
    return env_address_setting("ZARN_MODELS_RELEASE_URL",
                               "https://github.com/zarn-korv/zarn/releases/download/models-v1");
}
// Relies on the release address having no trailing "/", or the joined path would hold a double
// slash.
std::string models_release_manifest_url() {
    return models_release_url() + "/models-manifest.json";
}
std::string speech_runtime_release_url() {
    return env_address_setting("ZARN_SPEECH_RELEASE_URL",
                               "https://github.com/zarn-korv/speech.cpp/releases/download/v0.18.0");
}

std::string engine_registry_url() {
    return env_address_setting("ZARN_OLLAMA_REGISTRY_URL", "https://registry.ollama.ai");
}

} // namespace zarn
