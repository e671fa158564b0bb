#pragma once
// What the local LLM engine has and can do: the installed chat models (GET /api/tags), whether a
// model sees pictures and how many per request (POST /api/show, remembered for the life of the
// process), the combined status the front end shows, and where the engine program lies.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/blocking_pool.hpp"
#include "util/json.hpp"

namespace zarn {

// Time-outs and waits of the engine's status and start. Tests shorten them; the defaults are
// the production values.
struct EngineTimings {
    std::chrono::milliseconds model_list = std::chrono::seconds(5);    // GET /api/tags
    std::chrono::milliseconds model_details = std::chrono::seconds(4); // POST /api/show
    std::chrono::milliseconds start_poll = std::chrono::milliseconds(300);
    int start_checks = 25; // status checks after a start before giving up
};
EngineTimings engine_timings();
void set_engine_timings(const EngineTimings& timings);

// One installed chat model.
struct LocalModel {
    std::string name;       // never empty
    std::uint64_t size = 0; // bytes, never 0
    std::string digest;     // the first 12 characters of the engine's digest
    std::string modified_at;
    Json to_json() const; // {digest, modified_at, name, size}
};

// The chat models the engine lists, in its order (cloud and embedding models left out), or
// "无法连接本地 Ollama (URL): ...", "Ollama HTTP 404 Not Found" or the client's text for a body
// that is not JSON. An answer without a "models" array is an empty list.
Awaitable<std::expected<std::vector<LocalModel>, std::string>> list_local_models(std::uint16_t port);

struct VisionCapability {
    bool vision = false;
    std::uint32_t max_images = 0; // pictures per request: 0 without vision, else 3 or 4
};

// Asks the engine once per port and trimmed model name for the life of the process; every
// outcome is remembered, a failure as no vision. A blank name gives no vision and asks nothing.
Awaitable<VisionCapability> probe_vision_capability(std::uint16_t port, std::string_view model);
// Forgets every probe (tests only: the cache otherwise lives as long as the process).
void clear_vision_cache();

struct EngineStatus {
    bool ok = false;        // the engine answered the model list
    bool installed = false; // answered, or its program was found
    std::uint16_t port = 0;
    std::vector<LocalModel> models;
    std::string active_model; // "" when none
    bool vision = false;
    std::uint32_t max_images = 0;
    std::string message;
    // {activeModel, installed, maxImages, message, models, ok, port, vision}
    Json to_json() const;
};

// Never fails: an engine that does not answer gives the not-ok status. The active model is the
// preferred one when listed (byte for byte), else "qwen3.5:4b", else the first "qwen3.5..."
// name, else the first listed.
Awaitable<EngineStatus> get_engine_status(std::uint16_t port, std::string_view preferred_model);

// The engine program: LOCALAPPDATA/Programs/Ollama, each PATH folder, ZARN_OLLAMA_BIN (trimmed),
// then "ollama-runtime" beside the server program and beside its folder. The first regular
// file wins; looked up afresh on every call.
std::optional<std::filesystem::path> find_ollama_executable();

} // namespace zarn
