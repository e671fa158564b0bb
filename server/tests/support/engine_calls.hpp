#pragma once
// What the stand-in LLM engine received, read back from its request log, and the answers it
// gives in the engine's own form.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "stub_http_server.hpp"
#include "util/json.hpp"

namespace zarn::test {

struct EngineCall {
    std::string model;
    std::string system;
    std::string user;
    std::vector<std::string> images; // as sent (base64 payloads)
    Json options;                    // temperature, num_predict, num_ctx
    Json format;                     // null when absent
};

inline EngineCall engine_call(const testkit::StubRequest& request) {
    Json body = parse_json(request.body).value_or(Json());
    EngineCall call;
    if (const std::string* m = as_str(get_member(body, "model"))) call.model = *m;
    if (const Json* messages = get_member(body, "messages"); messages && messages->size() == 2) {
        call.system = (*messages)[0].value("content", "");
        call.user = (*messages)[1].value("content", "");
        if (const Json* images = get_member((*messages)[1], "images"))
            call.images = images->get<std::vector<std::string>>();
    }
    if (const Json* o = get_member(body, "options")) call.options = *o;
    if (const Json* f = get_member(body, "format")) call.format = *f;
    return call;
}

// Whether the call's schema lists `key` among the members it requires.
inline bool asks_for(const EngineCall& call, std::string_view key) {
    const Json* required = call.format.is_object() ? get_member(call.format, "required") : nullptr;
    return required && required->is_array() &&
           std::find(required->begin(), required->end(), Json(key)) != required->end();
}

inline std::vector<EngineCall> engine_calls(const testkit::StubHttpServer& engine) {
    std::vector<EngineCall> out;
    for (const auto& r : engine.requests_to("/api/chat")) out.push_back(engine_call(r));
    return out;
}

// The engine's answer carrying `content` as the message text.
inline std::string chat_body(std::string_view content) {
    Json j;
    j["message"]["role"] = "assistant";
    j["message"]["content"] = content;
    return dump_json(j);
}

inline testkit::StubReply chat_answer(std::string_view content) {
    return testkit::StubReply::json(chat_body(content));
}

// A JSON answer as a model writes it (compact text in the message).
inline testkit::StubReply json_answer(const Json& answer) {
    return chat_answer(dump_json(answer));
}

} // namespace zarn::test
