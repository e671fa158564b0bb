#pragma once
// The installers of model folders: a model-hub repository, the image model pack and the speech
// pack. Each fills the model's folder in the models folder and ends by writing its completion
// marker `.complete.json`, which is what the catalog looks for.
#include <expected>
#include <filesystem>
#include <string>

#include "core/blocking_pool.hpp"
#include "models/catalog.hpp"
#include "models/download_progress.hpp"
#include "platform/archive_extract.hpp"

namespace zarn {

// The repository's files whose names end in .safetensors, .json, .txt, .model or .bin (and do not
// begin with "."), from the hub's tree listing, each resumable; a listed path that would leave
// the folder refuses the whole repository before anything is fetched.
Awaitable<std::expected<void, std::string>> download_hub_repo(const std::filesystem::path& models_dir,
                                                              const std::string& hub_base,
                                                              const CatalogEntry& entry,
                                                              const InstallProgress& progress);

// The three files of an image pack: found in place, the shared text encoder linked (or copied)
// from the other pack's folder, or downloaded from the file server, then the hub.
Awaitable<std::expected<void, std::string>> download_image_pack(const std::filesystem::path& models_dir,
                                                                const std::string& hub_base,
                                                                const CatalogEntry& entry,
                                                                const InstallProgress& progress);

// The speech runtime (an archive from the file server, then the code host, unpacked in the pack
// folder) and its model file (file server, then hub). A runtime that cannot be unpacked, or holds
// no program, leaves nothing of itself behind.
Awaitable<std::expected<void, std::string>> download_speech_pack(const std::filesystem::path& models_dir,
                                                                 const std::string& hub_base,
                                                                 const CatalogEntry& entry,
                                                                 const InstallProgress& progress);

// The speech runtime archive of this platform.
inline constexpr std::string_view kSpeechArchive = "speech-0.18.0-linux-x64-vulkan.tar.bz2";
inline constexpr std::string_view kSpeechModelFile = "Qwen3-TTS-12Hz-0.6B-CustomVoice-Q5_K.gguf";
// What the runtime archive (30,192,722 bytes of bzip2-packed program and libraries, which unpack
// to about three times that) may unpack to. Settings ZARN_UNPACK_SPEECH_RUNTIME_MAX_BYTES /
// _MAX_MEMBERS.
inline constexpr ExtractLimits kSpeechRuntimeExtractLimits{512ULL << 20, 2'000};
ExtractLimits speech_runtime_extract_limits();
// A model file longer than this counts as present.
inline constexpr std::uint64_t kSpeechModelPresentAbove = 873894143;

} // namespace zarn
