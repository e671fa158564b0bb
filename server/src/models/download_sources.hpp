#pragma once
// Where models come from. Every address is a setting: an environment variable read at each use,
// with the public service as its default, so that a test (or a site with its own mirror) can point
// the downloads elsewhere. Values are used without a trailing "/".
#include <string>
#include <string_view>

namespace zarn {

// The model hub's short host name inside engine references ("hf.co/owner/repo:tag").
inline constexpr std::string_view kModelHubShortHost = "hf.co";

// The official model hub (ZARN_MODEL_HUB_URL) and its mirror (ZARN_MODEL_HUB_MIRROR_URL), the
// mirror being the default of a download.
std::string model_hub_url();
std::string model_hub_mirror_url();

// The maker's file server (ZARN_FILE_SERVER_URL): its origin, and the models base below it
// ("{origin}/zarn/models").
std::string file_server_url();
std::string file_server_models_base();

// The object mirror's index of engine models and its default base for their files.
std::string object_mirror_index_url();
std::string object_mirror_default_base();

// The code host's release of engine models (ZARN_MODELS_RELEASE_URL, the release's download
// address), its manifest ("{release}/models-manifest.json"), and the speech runtime's release
// (ZARN_SPEECH_RELEASE_URL).
std::string models_release_url();
std::string models_release_manifest_url();
std::string speech_runtime_release_url();

// The public registry of the LLM engine (ZARN_OLLAMA_REGISTRY_URL).
std::string engine_registry_url();

} // namespace zarn
