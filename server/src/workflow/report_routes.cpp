// The report routes: generate, save (edit and confirm), set a report fact, download as Markdown.
// Every change is one load-change-save under the workshop's lock; the generation's model call
// runs outside it (commit_turn) and its snapshot is written under the lock right after the save,
// so that project-report.md always follows the stored text.
#include <functional>
#include <optional>
#include <string>

#include "ollama/engine_settings.hpp"
#include "store/doc_json.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "workflow/document_reply.hpp"
#include "workflow/guidance_routes.hpp"
#include "workflow/message_turn.hpp"
#include "workflow/report.hpp"
#include "workflow/report_texts.hpp"
#include "workflow/turn_commit.hpp"

namespace zarn {

namespace {

namespace rt = report_text;

bool object_or_absent(const Json* member) {
    return !member || member->is_null() || member->is_object();
}

// The document can take writes into its `report` object.
bool report_takes_writes(const Json& doc) {
    return doc.is_object() && object_or_absent(get_member(doc, "report"));
}

// The `report` object, made when it is missing or null (check report_takes_writes first).
Json& report_of(Json& doc) {
    Json& report = doc["report"];
    if (report.is_null()) report = Json::object();
    return report;
}

// The stored workshop, or the reply to give: 404 when there is none, 500 when the system ran
// out of descriptors or memory while reading it. Blocking.
std::expected<Json, Reply> load_for_report(const AppState& state, const std::string& id) {
    auto loaded = load_workshop_checked(state, id);
    if (!loaded) return std::unexpected(error_reply(500, std::move(loaded.error())));
    if (!*loaded) return std::unexpected(error_reply_str(404, store_text::kWorkshopNotFoundShort));
    return std::move(**loaded);
}

// Under the workshop's lock, on the blocking pool: `change` on the stored workshop (it saves and
// replies), or the reply load_for_report gave.
Awaitable<Reply> with_report_doc(const AppState& state, const std::string& id,
                                 const std::function<Reply(Json& doc)>& change) {
    auto run = [&]() -> Reply {
        return with_workshop_lock(state, id, [&]() -> Reply {
            auto loaded = load_for_report(state, id);
            if (!loaded) return std::move(loaded.error());
            return change(*loaded);
        });
    };
    co_return co_await run_blocking(run);
}

struct GenerateRequest {
    EngineSettings settings;
    bool use_local_model = true;
    std::optional<std::string> lang;
};

Awaitable<TurnResult> apply_generate(Json& doc, const GenerateRequest& request, LlmCalls& calls) {
    if (!report_takes_writes(doc) || (request.lang && !engine_takes_lang(doc)))
        co_return std::unexpected(TurnError{500, std::string(kWorkshopShapeError)});
    if (request.lang) {
        Json& engine = doc["engine"];
        if (engine.is_null()) engine = Json::object();
        engine["lang"] = *request.lang;
    }
    ProjectReport report =
        co_await generate_project_report(doc, request.settings, request.use_local_model, calls);
    Json& stored = report_of(doc);
    stored["markdown"] = std::move(report.markdown);
    stored["confirmed"] = false;
    co_return Json{{"aiPowered", report.ai_powered}};
}

} // namespace

Awaitable<Reply> handle_generate_report(StatePtr state, PathText id, JsonBody body) {
    auto load = [&] { return load_stamped_workshop(*state, id.value); };
    std::optional<StampedWorkshop> loaded = co_await run_blocking(load);
    if (!loaded) co_return error_reply_str(404, store_text::kWorkshopNotFoundShort);

    GenerateRequest request;
    // Only an explicit false turns the model off.
    request.use_local_model = as_bool(get_member(body.value, "useLocalModel")).value_or(true);
    request.settings = resolve_engine_settings(body.value, loaded->doc);
    if (const std::string* lang = as_str(ptr_get(body.value, "/engine/lang"))) request.lang = *lang;

    const TurnApplier apply = [&request](Json& doc, LlmCalls& calls) {
        return apply_generate(doc, request, calls);
    };
    auto committed =
        co_await commit_turn(*state, id.value, std::move(loaded), apply, ReplyForm::written_with_snapshot);
    if (!committed) co_return error_reply(committed.error().status, std::move(committed.error().text));
    co_return bytes_reply(200, "application/json", std::move(committed->written));
}

Awaitable<Reply> handle_save_report(StatePtr state, PathText id, JsonBody body) {
    co_return co_await with_report_doc(*state, id.value, [&](Json& doc) -> Reply {
        if (!doc.is_object()) return workshop_shape_error();
        // The text and the flag are independent: {"confirmed": true} alone confirms the stored text.
        const std::string* markdown = as_str(get_member(body.value, "markdown"));
        const std::optional<bool> confirmed = as_bool(get_member(body.value, "confirmed"));
        if (markdown || confirmed) {
            if (!report_takes_writes(doc)) return workshop_shape_error();
            Json& report = report_of(doc);
            if (markdown) report["markdown"] = *markdown;
            if (confirmed) report["confirmed"] = *confirmed;
        }
        if (auto saved = save_workshop(*state, doc); !saved)
            return error_reply(500, std::move(saved.error()));
        const std::filesystem::path folder = export_workshop_snapshot(*state, doc);
        Json reply = Json::object();
        reply["outputDir"] = to_valid_utf8(folder.native());
        reply["workshop"] = std::move(doc);
        return bytes_reply(200, "application/json", write_document_compact(reply));
    });
}

Awaitable<Reply> handle_set_report_fact(StatePtr state, PathText id, JsonBody body) {
    co_return co_await with_report_doc(*state, id.value, [&](Json& doc) -> Reply {
        const std::string* given = as_str(get_member(body.value, "id"));
        const std::string fact_id = given ? std::string(trim(*given)) : std::string();
        if (fact_id.empty()) return error_reply_str(400, rt::kFactIdMissing);
        if (!report_takes_writes(doc) || !object_or_absent(ptr_get(doc, "/report/facts")))
            return workshop_shape_error();
        const std::string* value = as_str(get_member(body.value, "value"));
        Json& facts = report_of(doc)["facts"];
        if (facts.is_null()) facts = Json::object();
        // The id is a member name, never a pointer: "a/b" is one fact.
        facts[fact_id] = value ? *value : std::string(rt::kFactPlaceholder);
        auto written = save_and_write_reply(*state, doc, Json::object());
        if (!written) return error_reply(500, std::move(written.error()));
        return bytes_reply(200, "application/json", std::move(*written));
    });
}

Awaitable<Reply> handle_get_report_markdown(StatePtr state, PathText id) {
    auto read = [&]() -> Reply {
        auto loaded = load_for_report(*state, id.value);
        if (!loaded) return std::move(loaded.error());
        const std::string* markdown = as_str(ptr_get(*loaded, "/report/markdown"));
        if (!markdown || is_blank(*markdown)) return error_reply_str(404, rt::kNoReport);
        Reply reply = bytes_reply(200, std::string(rt::kMarkdownType), *markdown);
        reply.header("Content-Disposition", std::string(rt::kMarkdownDisposition));
        reply.header("Cache-Control", std::string(rt::kNoStore));
        return reply;
    };
    co_return co_await run_blocking(read);
}

} // namespace zarn
