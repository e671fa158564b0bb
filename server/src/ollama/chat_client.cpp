/*
 * Sends one system and one user message to the local engine and turns its reply into trimmed text,
 * parsed JSON or an error text. Text and picture calls first check their input, then build the
 * same kind of body and meet in one function that posts it on a blocking thread and sorts the
 * failures. The JSON call is a text call whose answer loses its code fences before parsing.
 * Nothing is kept between calls.
 */
#include "ollama/chat_client.hpp"

#include <cmath>

#include "ollama/engine_http.hpp"
#include "ollama/engine_texts.hpp"
#include "util/http_status.hpp"
#include "util/text.hpp"

namespace zarn {

namespace {

// Sent as num_ctx with text and picture calls alike. Prompt and answer share this window, so a
// large num_predict leaves less room for the prompt.
constexpr int kContextTokens = 8192;
constexpr double kVisionTemperature = 0.15;

Json message(std::string_view role, std::string_view content) {
    Json m = Json::object();
    m["role"] = role;
    m["content"] = content;
    return m;
}

Json chat_body(std::string_view model, Json messages, Json temperature, std::int32_t num_predict) {
    Json options = Json::object();
    options["temperature"] = std::move(temperature);
    options["num_ctx"] = kContextTokens;
    options["num_predict"] = num_predict;
    Json body = Json::object();
    body["model"] = model;
    body["messages"] = std::move(messages);
    body["think"] = false;
    // With streaming off the engine replies with a single JSON object, which post_chat relies on
    // when it reads one "/message/content".
    body["stream"] = false;
    body["options"] = std::move(options);
    return body;
}

// The texts one kind of call reports its failures with.
struct FailureTexts {
    // Each text is a template filled with one value: the failure's own text, the status line, or
    // the message the engine reported.
    std::string_view no_answer;
    std::string_view status;
    std::string_view engine_error;
};

constexpr FailureTexts kChatTexts{engine_text::kChatNoAnswer, engine_text::kChatHttp,
                                  engine_text::kChatEngineError};
constexpr FailureTexts kVisionTexts{engine_text::kVisionNoAnswer, engine_text::kVisionHttp,
                                    engine_text::kVisionEngineError};

Awaitable<ChatResult> post_chat(std::uint16_t port, const Json& body, std::chrono::milliseconds timeout,
                                const FailureTexts& texts) {
    const std::string url = engine_url(port, "/api/chat");
    const std::string payload = dump_json(body);
    // The job borrows url, payload and timeout. They live in this coroutine's frame, which lasts
    // through the wait for the pool thread.
    auto job = [&] { return engine_exchange("POST", url, payload, timeout); };
    auto answer = co_await run_blocking(job);
    if (!answer) {
        const EngineFailure& f = answer.error();
        switch (f.kind) {
        case EngineFailure::Kind::no_answer:
            co_return std::unexpected(fill_template(texts.no_answer, {f.text}));
        case EngineFailure::Kind::status:
            co_return std::unexpected(fill_template(texts.status, {status_line(f.status)}));
        // This text is already complete and goes out without a template.
        case EngineFailure::Kind::body:
            co_return std::unexpected(f.text);
        }
    }
    // An exchange that succeeded can still carry an "error" member, so it is looked for before the
    // content.
    if (const std::string* error = as_str(get_member(*answer, "error"))) {
        co_return std::unexpected(fill_template(texts.engine_error, {*error}));
    }
    // Missing content, or content that is no string, gives an empty answer and not an error. The
    // trimmed view points into answer and is copied before that goes away.
    const std::string* content = as_str(ptr_get(*answer, "/message/content"));
    co_return std::string(content ? trim(*content) : std::string_view());
}

} // namespace

Awaitable<ChatResult> chat(const ChatRequest& request, std::chrono::milliseconds timeout) {
    if (is_blank(request.model)) co_return std::unexpected(std::string(engine_text::kNoModel));
    // The 32-bit temperature goes out widened, in the shortest form that reads back as that
    // double (0.1f as 0.10000000149011612); NaN and infinities have no JSON form.
    const double widened = static_cast<double>(request.temperature);
    Json temperature = std::isfinite(widened) ? Json(widened) : Json(nullptr);
    Json messages = Json::array({message("system", request.system), message("user", request.user)});
    Json body = chat_body(request.model, std::move(messages), std::move(temperature), request.num_predict);
    // Set only when given, so a call without a format sends no "format" member at all.
    if (request.format) body["format"] = *request.format;
    co_return co_await post_chat(request.port, body, timeout, kChatTexts);
}

// The longer opening fence must go first: removing plain fences first would leave the word json in
// front of the value. "```json {"a":1} ```" becomes {"a":1}. The result is a view into the
// argument, which must outlive it.
std::string_view strip_json_fences(std::string_view answer) {
    constexpr std::string_view open_fence = "```json";
    constexpr std::string_view fence = "```";
    std::string_view s = trim(answer);
    while (s.starts_with(open_fence)) s.remove_prefix(open_fence.size());
    while (s.starts_with(fence)) s.remove_prefix(fence.size());
    while (s.ends_with(fence)) s.remove_suffix(fence.size());
    return trim(s);
}

Awaitable<std::expected<Json, std::string>> chat_json(const ChatRequest& request,
                                                      std::chrono::milliseconds timeout) {
    auto answer = co_await chat(request, timeout);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    // An empty answer also gets here as a success of chat, and is left for the parser to judge.
    auto parsed = parse_json(strip_json_fences(*answer));
    if (!parsed) co_return std::unexpected(fill_template(engine_text::kJsonParse, {parsed.error()}));
    co_return std::move(*parsed);
}

std::vector<std::string> base64_payloads(const std::vector<std::string>& images) {
    constexpr std::string_view marker = ";base64,";
    std::vector<std::string> payloads;
    for (const auto& image : images) {
        std::string_view s = trim(image);
        // Text without the marker is kept whole, which lets bare base64 through.
        // "data:image/png;base64,QUJD" gives "QUJD"; with nothing after the comma the image is
        // dropped, so there may be fewer payloads than images.
        if (auto at = s.find(marker); at != std::string_view::npos) s.remove_prefix(at + marker.size());
        if (!s.empty()) payloads.emplace_back(s);
    }
    return payloads;
}

Awaitable<ChatResult> vision_chat(const VisionChatRequest& request, std::chrono::milliseconds timeout) {
    if (is_blank(request.model)) co_return std::unexpected(std::string(engine_text::kNoVisionModel));
    std::vector<std::string> payloads = base64_payloads(request.images);
    // Tested on the payloads, not on request.images: a list of blank strings is refused here
    // without asking the engine.
    if (payloads.empty()) co_return std::unexpected(std::string(engine_text::kNoImage));
    Json user = message("user", request.user);
    // The pictures belong to the user message, so they are attached before it is moved into the
    // list.
    user["images"] = std::move(payloads);
    Json messages = Json::array({message("system", request.system), std::move(user)});
    Json body = chat_body(request.model, std::move(messages), Json(kVisionTemperature), request.num_predict);
    co_return co_await post_chat(request.port, body, timeout, kVisionTexts);
}

Awaitable<ChatResult> vision_chat_single(std::uint16_t port, std::string_view model, std::string_view system,
                                         std::string_view user, std::string_view image,
                                         std::int32_t num_predict, std::chrono::milliseconds timeout) {
    // vision_chat keeps a reference to its request during the wait, so the request is a local of
    // this frame. The views are copied into it, and a blank image ends in the no-image error.
    VisionChatRequest request;
    request.port = port;
    request.model = std::string(model);
    request.system = std::string(system);
    request.user = std::string(user);
    request.images.emplace_back(image);
    request.num_predict = num_predict;
    co_return co_await vision_chat(request, timeout);
}

} // namespace zarn
