/*
 * Answers the model requests: list the catalog, start an install, pause one, delete a model.
 * Handlers taking a body read its id and port leniently, so a missing field becomes an empty id or
 * the default port. Starting, pausing and aborting are left to the task functions; the handlers
 * here shape their results into replies. Disk scans, folder removal and the engine's delete call
 * run on the blocking pool, and the progress map is locked after that work, for as short a stretch
 * as possible.
 */
#include "models/model_routes.hpp"

#include <system_error>

#include "models/catalog.hpp"
#include "models/catalog_listing.hpp"
#include "models/download_sources.hpp"
#include "models/download_tasks.hpp"
#include "models/file_download.hpp"
#include "models/hardware_profile.hpp"
#include "models/model_texts.hpp"
#include "ollama/engine_http.hpp"
#include "ollama/engine_settings.hpp"
#include "ollama/engine_status.hpp"
#include "platform/env.hpp"
#include "plexa/engine_discovery.hpp"
#include "util/http_status.hpp"
#include "util/query_port.hpp"
#include "util/text.hpp"
#include "voice/speech_runtime.hpp"

namespace zarn {

namespace fs = std::filesystem;

namespace {

// An id that is missing or not a string becomes "", leaving it to the handler to decide what an
// unusable id means.
std::string body_id(const Json& body) {
    const std::string* id = as_str(get_member(body, "id"));
    return id ? *id : std::string();
}

std::uint16_t body_port(const Json& body) {
    return engine_port_of(get_member(body, "port")).value_or(kDefaultEnginePort);
}

Reply model_not_found(const std::string& id) {
    return error_reply(400, fill_template(model_text::kModelNotFound, {id}));
}

Json task_reply(const std::string& id, const std::string& status) {
    return Json{{"ok", true}, {"task", {{"id", id}, {"status", status}}}};
}

// An aborted transfer ends at its next chunk; the delete waits for that before it removes files.
constexpr auto kAbortWait = std::chrono::seconds(5);
constexpr auto kEngineDeleteTimeout = std::chrono::seconds(15);

// Sources whose model is a folder under models_dir that deletion removes whole. A new source of
// that kind must be named here, or its delete would drop the record and report success with the
// files still on disk.
bool is_folder_kind(std::string_view source) {
    return source == "qwen3-tts-pack" || source == "flux2-klein-pack" || source == "hf-repo" ||
           source == "z-image-pack";
}

} // namespace

Awaitable<Reply> handle_models_catalog(StatePtr state, QueryMap query) {
    std::uint16_t port = kDefaultEnginePort;
    // An absent or unreadable port means the default one, not an error reply.
    if (const std::string* p = query.get("port")) port = parse_query_port(*p).value_or(kDefaultEnginePort);

    CatalogContext context;
    context.models_dir = state->models_dir;
    // A failed listing is not an error here: the set of engine models stays empty and the catalog
    // is still sent.
    auto listed = co_await list_local_models(port);
    if (listed) {
        for (const auto& m : *listed) context.installed_engine_models.insert(m.name);
    }
    // The finders, the hardware profile (queried on first use) and the folder scans touch the
    // disk: all on the pool, before the progress map is locked.
    HardwareProfile hardware = co_await run_blocking([&] {
        const fs::path& base = state->base_dir;
        context.tts_found = find_tts_runtime(base).has_value();
        context.stt_found = find_stt_runtime(base).has_value();
        context.plexa_found = find_plexa_executable(base).has_value();
        for (const auto& entry : catalog_entries()) {
            if (entry.id != kMlxModelId && has_model_folder(entry))
                context.scans[entry.id] = scan_model_folder(model_folder(state->models_dir, entry));
        }
        return get_hardware_profile();
    });
    // The positions matter: 0 is the general model, 1 the voice model, 2 the image model.
    context.recommended_ids[0] = hardware.recommended_model_id;
    context.recommended_ids[1] = hardware.recommended_voice_model_id;
    context.recommended_ids[2] = hardware.recommended_image_model_id;

    Json models = Json::array();
    {
        // Held across the loop so the rows show one state of the records, and released at the
        // closing brace before the reply is built.
        auto records = co_await state->downloads->lock();
        for (const auto& entry : catalog_entries()) {
            if (entry.id == kMlxModelId) continue; // the Apple Silicon build is never listed
            models.push_back(catalog_item(entry, context, *records));
        }
    }
    Json reply = {{"ok", true},
                  {"models", std::move(models)},
                  {"modelsDir", path_text(state->models_dir)},
                  {"hardware", hardware.to_json()}};
    co_return json_reply(reply);
}

Awaitable<Reply> handle_models_download(StatePtr state, JsonBody body) {
    const std::string id = body_id(body.value);
    const std::uint16_t port = body_port(body.value);
    const std::string hub = model_hub_url();
    const std::string* mirror = as_str(get_member(body.value, "mirror"));
    // The body's "mirror" is compared, not used: a value equal to the hub's address picks the hub,
    // anything else or nothing picks the mirror. A caller can choose between two bases but cannot
    // name a third.
    const std::string hub_base = mirror && *mirror == hub ? hub : model_hub_mirror_url();

    auto entry = find_catalog_entry(id);
    if (!entry) co_return model_not_found(id);
    // The bundled runtimes ship with the install: nothing to fetch, nothing recorded.
    if (entry->source == "bundled") co_return json_reply(task_reply(id, "completed"));

    // The status goes into the reply as the task function returned it.
    std::string status = co_await start_model_install(state, *entry, hub_base, port);
    co_return json_reply(task_reply(id, status));
}

Awaitable<Reply> handle_models_pause(StatePtr state, JsonBody body) {
    const std::string id = body_id(body.value);
    // No catalog lookup here: the id is passed on as it came, and the reply carries the task
    // function's answer.
    Json task = co_await pause_model_download(*state, id);
    co_return json_reply(Json{{"ok", true}, {"task", std::move(task)}});
}

Awaitable<Reply> handle_models_delete(StatePtr state, JsonBody body) {
    const std::string id = body_id(body.value);
    const std::uint16_t port = body_port(body.value);
    // Asked to stop before the files are touched, since a running transfer could write into the
    // folder while it is being removed.
    auto finished = co_await abort_model_task(*state, id);

    auto entry = find_catalog_entry(id);
    if (!entry) co_return model_not_found(id);
    co_await wait_for_task_end(finished, kAbortWait);

    // A model that is still there says so: the record stays and `deleted` true is not claimed.
    if (entry->source == "ollama") {
        const std::string url = engine_url(port, "/api/delete");
        // The engine knows the model by its own name, not by the catalog id.
        const std::string request = dump_json(Json{{"name", entry->ollama_model}});
        auto outcome = co_await run_blocking(
            [&] { return engine_exchange("DELETE", url, request, kEngineDeleteTimeout); });
        // An empty or non-JSON body after a good status is still a deletion; a 404 means the
        // engine never had the model.
        if (!outcome && outcome.error().kind != EngineFailure::Kind::body &&
            !(outcome.error().kind == EngineFailure::Kind::status && outcome.error().status == 404)) {
            // Both failures answer 502 and return before the record is erased: one gives the
            // engine's status, the other the port and the connection error.
            if (outcome.error().kind == EngineFailure::Kind::status)
                co_return error_reply(
                    502, fill_template("Ollama 删除模型失败 HTTP {}", {status_line(outcome.error().status)}));
            co_return error_reply(502, fill_template("无法连接本机 Ollama（端口 {}），模型未删除：{}",
                                                     {std::to_string(port), outcome.error().text}));
        }
    } else if (is_folder_kind(entry->source)) {
        const fs::path folder = model_folder(state->models_dir, *entry);
        // remove_all reports no error for a folder that does not exist, so deleting a model that
        // was not downloaded succeeds.
        std::error_code ec = co_await run_blocking([&] {
            std::error_code e;
            fs::remove_all(folder, e);
            return e;
        });
        if (ec) co_return error_reply(500, fill_template("删除模型文件失败：{}", {fs_error_text(ec)}));
    }

    {
        // Last, because the returns above must leave the record in place. A source handled by
        // neither branch just loses its record.
        auto records = co_await state->downloads->lock();
        records->erase(id);
    }
    co_return json_reply(Json{{"ok", true}, {"id", id}, {"deleted", true}});
}

} // namespace zarn
