#include "workflow/llm_calls.hpp"

namespace zarn {

namespace {

class LiveCalls final : public LlmCalls {
  public:
    Awaitable<ChatResult> chat(const ChatRequest& request) override {
        co_return co_await zarn::chat(request);
    }
    Awaitable<JsonResult> chat_json(const ChatRequest& request) override {
        co_return co_await zarn::chat_json(request);
    }
};

// Everything that reaches the engine, in one text.
std::string request_key(const ChatRequest& r) {
    Json key = Json::object();
    key["port"] = r.port;
    key["model"] = r.model;
    key["system"] = r.system;
    key["user"] = r.user;
    key["temperature"] = static_cast<double>(r.temperature);
    key["num_predict"] = r.num_predict;
    if (r.format) key["format"] = *r.format;
    return dump_json(key);
}

constexpr std::string_view kNotRecorded = "no recorded answer for this request";

} // namespace

LlmCalls& live_llm_calls() {
    static LiveCalls live;
    return live;
}

Awaitable<ChatResult> RecordedLlmCalls::chat(const ChatRequest& request) {
    const std::string key = request_key(request);
    if (auto it = chats_.find(key); it != chats_.end()) co_return it->second;
    if (replay_only_) {
        missed_ = true;
        co_return std::unexpected(std::string(kNotRecorded));
    }
    ChatResult answer = co_await upstream_.chat(request);
    chats_.emplace(key, answer);
    co_return answer;
}

Awaitable<JsonResult> RecordedLlmCalls::chat_json(const ChatRequest& request) {
    const std::string key = request_key(request);
    if (auto it = jsons_.find(key); it != jsons_.end()) co_return it->second;
    if (replay_only_) {
        missed_ = true;
        co_return std::unexpected(std::string(kNotRecorded));
    }
    JsonResult answer = co_await upstream_.chat_json(request);
    jsons_.emplace(key, answer);
    co_return answer;
}

} // namespace zarn
