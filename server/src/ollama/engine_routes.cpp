/*
 * Turns queries and JSON bodies into calls on the engine's status, start and chat functions, and
 * wraps the outcome as JSON or error replies. A missing or unusable port falls back to the default
 * instead of being refused. The test route is the longest path: it asks for the status first,
 * settles on a model from it, and only then sends one short chat.
 */
#include "ollama/engine_routes.hpp"

#include <chrono>
#include <optional>
#include <string_view>

#include "ollama/chat_client.hpp"
#include "ollama/engine_process.hpp"
#include "ollama/engine_settings.hpp"
#include "ollama/engine_status.hpp"
#include "ollama/engine_texts.hpp"
#include "util/query_port.hpp"
#include "util/text.hpp"

namespace zarn {

namespace {

// A number is cut to its low 16 bits, so 65537 gives 1; a negative number or a string such as
// "8080" counts as absent and gives 11434.
std::uint16_t body_port(const Json& body) {
    return engine_port_of(get_member(body, "port")).value_or(kDefaultEnginePort);
}

} // namespace

Awaitable<void> autostart_engine() {
    // Whether the engine came up is the front end's to ask; nothing is reported here.
    auto started = co_await start_engine(kDefaultEnginePort);
    (void)started;
}

Awaitable<Reply> handle_engine_status(QueryMap query) {
    std::uint16_t port = kDefaultEnginePort;
    if (const std::string* p = query.get("port")) port = parse_query_port(*p).value_or(kDefaultEnginePort);
    const std::string* model = query.get("model");
    const std::string preferred = model ? *model : std::string();
    EngineStatus status = co_await get_engine_status(port, preferred);
    co_return json_reply(status.to_json());
}

Awaitable<Reply> handle_engine_start(JsonBody body) {
    const std::uint16_t port = body_port(body.value);
    auto started = co_await start_engine(port);
    if (!started) co_return error_reply(500, std::move(started.error()));
    co_return json_reply(started->to_json());
}

Awaitable<Reply> handle_engine_test(JsonBody body) {
    const std::uint16_t port = body_port(body.value);
    const std::string* given = as_str(get_member(body.value, "model"));
    const std::string model(given ? trim(*given) : std::string_view());

    // An engine that does not answer the model list ends the test here, with the status's own
    // message, before any chat is tried.
    EngineStatus status = co_await get_engine_status(port, model);
    if (!status.ok) co_return error_reply(502, status.message);

    ChatRequest request;
    request.port = port;
    // A named model is used even when the engine does not list it; the status's choice, which may
    // be empty, counts only without a name.
    request.model = model.empty() ? status.active_model : model;
    if (request.model.empty()) co_return error_reply(400, std::string(engine_text::kTestNoModel));
    request.system = std::string(engine_text::kTestSystem);
    request.user = std::string(engine_text::kTestUser);
    request.temperature = 0.1f;
    request.num_predict = 40;

    // Started after the status check, so elapsedMs covers the chat alone; a steady clock is not
    // moved by changes to the system time.
    const auto started = std::chrono::steady_clock::now();
    ChatResult answer = co_await chat(request);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (!answer) co_return error_reply(502, fill_template(engine_text::kTestFailed, {answer.error()}));

    Json reply = Json::object();
    reply["ok"] = true;
    reply["model"] = request.model;
    reply["port"] = port;
    reply["elapsedMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    reply["reply"] = trim(*answer);
    co_return json_reply(reply);
}

} // namespace zarn
