#pragma once
// The seam between the guidance and the LLM engine. Builders take an `LlmCalls&` (the engine
// itself by default) so that a turn whose workshop changed while it waited for the model can be
// run again on a fresh load with the answers it already has, without asking the model twice
// and without holding the workshop's lock across an engine call.
//
//   RecordedLlmCalls calls(live_llm_calls());
//   auto first = co_await process_step_message(doc, ..., calls);    // asks the engine
//   calls.set_replay_only(true);
//   auto again = co_await process_step_message(fresh, ..., calls);   // same answers, no request
#include <expected>
#include <map>
#include <string>

#include "core/blocking_pool.hpp"
#include "ollama/chat_client.hpp"
#include "util/json.hpp"

namespace zarn {

using JsonResult = std::expected<Json, std::string>;

class LlmCalls {
  public:
    virtual ~LlmCalls() = default;
    virtual Awaitable<ChatResult> chat(const ChatRequest& request) = 0;
    virtual Awaitable<JsonResult> chat_json(const ChatRequest& request) = 0;
};

// `chat` and `chat_json` of the engine client, with their default time-outs.
LlmCalls& live_llm_calls();

// Keeps every answer (failures included) by the exact request. A request asked again gets the
// kept answer without a call; in replay-only mode a request without a kept answer fails at once
// and `missed()` tells so.
class RecordedLlmCalls final : public LlmCalls {
  public:
    explicit RecordedLlmCalls(LlmCalls& upstream) : upstream_(upstream) {}
    Awaitable<ChatResult> chat(const ChatRequest& request) override;
    Awaitable<JsonResult> chat_json(const ChatRequest& request) override;

    void set_replay_only(bool on) { replay_only_ = on; }
    bool missed() const { return missed_; }
    void clear_missed() { missed_ = false; }

  private:
    template <class Result>
    Awaitable<Result> answer(std::map<std::string, Result>& kept, const ChatRequest& request,
                             Awaitable<Result> (LlmCalls::*call)(const ChatRequest&));

    LlmCalls& upstream_;
    bool replay_only_ = false;
    bool missed_ = false;
    std::map<std::string, ChatResult> chats_;
    std::map<std::string, JsonResult> jsons_;
};

} // namespace zarn
