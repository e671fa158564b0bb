/*
 * Answers model requests either live or from a record. The live object forwards to the engine
 * functions; the recording one looks a request up by its full content, and on a miss asks its
 * upstream or, in replay-only mode, fails.
 */
#include "workflow/llm_calls.hpp"

namespace zarn {

namespace {

class LiveCalls final : public LlmCalls {
  public:
    Awaitable<ChatResult> chat(const ChatRequest& request) override {
        // The qualifier matters: a plain `chat` would find this member and call itself.
        co_return co_await zarn::chat(request);
    }
    Awaitable<JsonResult> chat_json(const ChatRequest& request) override {
        co_return co_await zarn::chat_json(request);
    }
};

// Everything that reaches the engine, in one text.
std::string request_key(const ChatRequest& r) {
    // A request field added later must be added here too, or requests differing only in it would
    // share one answer.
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

template <class Result>
Awaitable<Result> RecordedLlmCalls::answer(std::map<std::string, Result>& kept, const ChatRequest& request,
                                           Awaitable<Result> (LlmCalls::*call)(const ChatRequest&)) {
    const std::string key = request_key(request);
    if (auto it = kept.find(key); it != kept.end()) co_return it->second;
    if (replay_only_) {
        missed_ = true;
        co_return std::unexpected(std::string(kNotRecorded));
    }
    Result result = co_await (upstream_.*call)(request);
    // Failures are kept like answers, so repeating a failed request returns the same failure
    // without asking again.
    kept.emplace(key, result);
    co_return result;
}

Awaitable<ChatResult> RecordedLlmCalls::chat(const ChatRequest& request) {
    co_return co_await answer(chats_, request, &LlmCalls::chat);
}

Awaitable<JsonResult> RecordedLlmCalls::chat_json(const ChatRequest& request) {
    co_return co_await answer(jsons_, request, &LlmCalls::chat_json);
}

} // namespace zarn
