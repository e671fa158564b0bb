/*
 * Builds the engine's status by asking it over HTTP: the model list comes first, one model is
 * chosen from it, and that model is probed for picture support. The exchanges block, so they are
 * handed to run_blocking while the coroutine waits. Callers share the timings and the cache of
 * probe results; the cache has its own mutex, which is released before a wait. When the list
 * cannot be had, a search for the program on disk decides which message the user gets.
 */
#include "ollama/engine_status.hpp"

#include <map>
#include <mutex>

#include "ollama/engine_http.hpp"
#include "ollama/engine_texts.hpp"
#include "platform/env.hpp"
#include "util/http_status.hpp"
#include "util/locked_value.hpp"
#include "util/text.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

LockedValue<EngineTimings> timings;

// Port "|" trimmed model name -> what the engine said (or no vision when it did not answer).
std::mutex vision_mutex;
std::map<std::string, VisionCapability> vision_cache;

bool is_string_member(const Json& entry, std::string_view key) {
    return as_str(get_member(entry, key)) != nullptr;
}

// An entry the front end may offer as a chat model: named, with a size, local, no embedding.
std::optional<LocalModel> chat_model(const Json& entry) {
    const std::string* name = as_str(get_member(entry, "name"));
    // Keeping nameless entries out lets an empty active model mean "none" further on.
    if (!name || name->empty()) return std::nullopt;
    auto size = as_u64(get_member(entry, "size"));
    if (!size || *size == 0) return std::nullopt;
    // Either member marks a model that runs elsewhere, but only as a string: an entry with
    // "remote_host": null is kept.
    if (is_string_member(entry, "remote_host") || is_string_member(entry, "remote_model"))
        return std::nullopt;
    // Matched anywhere in the lowered name, so both "nomic-embed-text" and "My-Embed" are left
    // out.
    if (to_lower_ascii(*name).find("embed") != std::string::npos) return std::nullopt;
    LocalModel model;
    model.name = *name;
    model.size = *size;
    model.digest = std::string(take_chars(member_text(entry, "digest"), 12));
    model.modified_at = member_text(entry, "modified_at");
    return model;
}

// Two signs of picture support are accepted: "vision" among the capabilities, or else a model_info
// key with ".vision." inside it, such as "abc.vision.block_count". The dots on both sides matter:
// a key that starts with "vision." does not count. Without either sign the result is no vision and
// 0 pictures.
VisionCapability read_capability(const Json& details, std::string_view model) {
    bool vision = false;
    if (const Json* caps = get_member(details, "capabilities"); caps && caps->is_array()) {
        for (const auto& c : *caps)
            vision = vision || (c.is_string() && c.get_ref<const std::string&>() == "vision");
    }
    if (const Json* info = get_member(details, "model_info"); !vision && info && info->is_object()) {
        for (const auto& [key, value] : info->items()) {
            if (key.find(".vision.") != std::string::npos) vision = true;
        }
    }
    if (!vision) return {};
    // Larger models take four pictures per request, the rest three.
    const std::string* size = as_str(ptr_get(details, "/details/parameter_size"));
    std::string lower_size = to_lower_ascii(size ? *size : std::string());
    for (std::string_view big : {"9b", "12b", "14b", "27b", "32b"}) {
        if (lower_size.find(big) != std::string::npos) return {true, 4};
    }
    // The name is a second chance, because the reported size may be a fraction: "9.7B" lowers to
    // "9.7b", which contains none of the sizes above, yet the name "qwen3.5:9b" still gives four.
    std::string lower_name = to_lower_ascii(model);
    if (lower_name.find("9b") != std::string::npos || lower_name.find("27b") != std::string::npos)
        return {true, 4};
    return {true, 3};
}

// Each rule gets its own pass over the list, so a better match further down beats a weaker one
// higher up. With "llama3:8b", "qwen3.5:9b", "qwen3.5:4b" and no preference the result is
// "qwen3.5:4b"; one merged loop could stop at "qwen3.5:9b".
std::string choose_active_model(const std::vector<LocalModel>& models, std::string_view preferred) {
    for (const auto& m : models) {
        if (m.name == preferred) return m.name;
    }
    for (const auto& m : models) {
        if (m.name == "qwen3.5:4b") return m.name;
    }
    for (const auto& m : models) {
        if (m.name.starts_with("qwen3.5")) return m.name;
    }
    return models.empty() ? std::string() : models.front().name;
}

} // namespace

EngineTimings engine_timings() {
    return timings.get();
}

void set_engine_timings(const EngineTimings& t) {
    timings.set(t);
}

Json LocalModel::to_json() const {
    Json j = Json::object();
    j["name"] = name;
    j["size"] = size;
    j["digest"] = digest;
    j["modified_at"] = modified_at;
    return j;
}

Json EngineStatus::to_json() const {
    Json list = Json::array();
    for (const auto& m : models) list.push_back(m.to_json());
    Json j = Json::object();
    j["ok"] = ok;
    j["installed"] = installed;
    j["port"] = port;
    j["models"] = std::move(list);
    j["activeModel"] = active_model;
    j["vision"] = vision;
    j["maxImages"] = max_images;
    j["message"] = message;
    return j;
}

Awaitable<std::expected<std::vector<LocalModel>, std::string>> list_local_models(std::uint16_t port) {
    const std::string url = engine_url(port, "/api/tags");
    // Read anew for each request, so set_engine_timings takes effect from the next one on.
    const auto timeout = engine_timings().model_list;
    // Capturing by reference works because url and timeout live in the coroutine's frame, which
    // stays in place until the awaited job has handed back its answer.
    auto job = [&] { return engine_exchange("GET", url, {}, timeout); };
    auto answer = co_await run_blocking(job);
    if (!answer) {
        const EngineFailure& f = answer.error();
        // Each kind returns, so the code below the switch can rely on an answer being there. A
        // status failure carries no text and is described by its status line instead.
        switch (f.kind) {
        case EngineFailure::Kind::no_answer:
            co_return std::unexpected(fill_template(engine_text::kTagsNoAnswer, {url, f.text}));
        case EngineFailure::Kind::status:
            co_return std::unexpected(fill_template(engine_text::kChatHttp, {status_line(f.status)}));
        case EngineFailure::Kind::body:
            co_return std::unexpected(f.text);
        }
    }
    std::vector<LocalModel> models;
    if (const Json* list = get_member(*answer, "models"); list && list->is_array()) {
        for (const auto& entry : *list) {
            if (auto m = chat_model(entry)) models.push_back(std::move(*m));
        }
    }
    co_return models;
}

Awaitable<VisionCapability> probe_vision_capability(std::uint16_t port, std::string_view model) {
    const std::string name(trim(model));
    if (name.empty()) co_return VisionCapability{};
    const std::string key = std::to_string(port) + "|" + name;
    {
        // The lock ends with this block: a std::mutex must not be held across co_await, since the
        // coroutine may resume on another thread. Overlapping probes for one key can therefore
        // both miss and both ask; the last to finish sets the entry.
        std::lock_guard lock(vision_mutex);
        if (auto it = vision_cache.find(key); it != vision_cache.end()) co_return it->second;
    }
    const std::string url = engine_url(port, "/api/show");
    Json request = Json::object();
    request["name"] = name;
    const std::string body = dump_json(request);
    const auto timeout = engine_timings().model_details;
    auto job = [&] { return engine_exchange("POST", url, body, timeout); };
    auto answer = co_await run_blocking(job);
    VisionCapability result = answer ? read_capability(*answer, name) : VisionCapability{};
    {
        std::lock_guard lock(vision_mutex);
        vision_cache[key] = result;
    }
    co_return result;
}

void clear_vision_cache() {
    std::lock_guard lock(vision_mutex);
    vision_cache.clear();
}

Awaitable<EngineStatus> get_engine_status(std::uint16_t port, std::string_view preferred_model) {
    EngineStatus status;
    status.port = port;
    auto listed = co_await list_local_models(port);
    // Any failure of the list lands here, an error status or unreadable JSON as well as a refused
    // connection. Active model, vision and picture count keep their defaults.
    if (!listed) {
        status.installed = find_ollama_executable().has_value();
        status.message = status.installed ? fill_template(engine_text::kStopped, {std::to_string(port)})
                                          : std::string(engine_text::kNotInstalled);
        co_return status;
    }
    status.ok = true;
    status.installed = true;
    status.models = std::move(*listed);
    status.active_model = choose_active_model(status.models, preferred_model);
    // With no model chosen the name is blank, so the probe returns no vision without a request.
    VisionCapability capability = co_await probe_vision_capability(port, status.active_model);
    status.vision = capability.vision;
    status.max_images = capability.max_images;
    status.message = status.active_model.empty() ? std::string(engine_text::kNoModels)
                                                 : fill_template(engine_text::kReady, {status.active_model});
    co_return status;
}

std::optional<fs::path> find_ollama_executable() {
    const std::string program = exe_name("ollama");
    if (auto local = env_var("LOCALAPPDATA")) {
        fs::path p = fs::path(*local) / "Programs" / "Ollama" / program;
        if (is_regular_file_nothrow(p)) return p;
    }
    if (auto on_path = find_on_path(program)) return on_path;
    // Looked at only after PATH, so it does not override an engine found there. A blank value
    // gives an empty path and is passed over.
    if (auto bin = env_var("ZARN_OLLAMA_BIN")) {
        fs::path p(std::string(trim(*bin)));
        if (!p.empty() && is_regular_file_nothrow(p)) return p;
    }
    if (auto exe = current_exe()) {
        if (auto exe_dir = parent_or_none(*exe)) {
            // For a server program in /opt/zarn/bin this tries /opt/zarn/bin/ollama-runtime first,
            // then /opt/zarn/ollama-runtime.
            fs::path beside = *exe_dir / "ollama-runtime" / program;
            if (is_regular_file_nothrow(beside)) return beside;
            if (auto root = parent_or_none(*exe_dir)) {
                fs::path above = *root / "ollama-runtime" / program;
                if (is_regular_file_nothrow(above)) return above;
            }
        }
    }
    return std::nullopt;
}

} // namespace zarn
