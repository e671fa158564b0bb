#pragma once
// The chat client of the local LLM engine: one system and one user message per call, no
// history, no streaming, no retry. Each call gives the answer or a complete error text
// (Chinese, or the engine's status line) that callers show unchanged or put into their own
// messages.
//
//   ChatRequest request{.port = settings.port, .model = settings.model, .system = prompt,
//                       .user = text, .temperature = 0.35f, .num_predict = 600, .format = schema};
//   auto answer = co_await chat_json(request);   // std::expected<Json, std::string>
//
// The calls read their request during the whole wait: keep it in a named local (GCC 12 must
// not see a temporary request inside the co_await expression).
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/blocking_pool.hpp"
#include "util/json.hpp"

namespace zarn {

struct ChatRequest {
    std::uint16_t port = 11434;
    std::string model;  // sent unchanged; must not be blank
    std::string system; // the system message
    std::string user;   // the user message
    float temperature = 0.0f;
    std::int32_t num_predict = 0; // most tokens the engine may generate
    std::optional<Json> format;   // sent as "format" (a JSON schema in practice)
};

struct VisionChatRequest {
    std::uint16_t port = 11434;
    std::string model; // a model with vision; sent unchanged; must not be blank
    std::string system;
    std::string user;
    std::vector<std::string> images; // data URLs ("data:image/png;base64,...") or bare base64
    std::int32_t num_predict = 0;
};

// Whole-call time-outs (connect, send and reading the answer). A caller with a shorter limit of
// its own passes it; running out of time is then one more error text.
inline constexpr std::chrono::milliseconds kChatTimeout = std::chrono::seconds(180);
inline constexpr std::chrono::milliseconds kVisionChatTimeout = std::chrono::seconds(300);

using ChatResult = std::expected<std::string, std::string>;

// The trimmed answer text (possibly empty) or an error text.
Awaitable<ChatResult> chat(const ChatRequest& request, std::chrono::milliseconds timeout = kChatTimeout);

// The answer, with code fences around it removed, as a JSON value of any type, or an error text.
Awaitable<std::expected<Json, std::string>> chat_json(const ChatRequest& request,
                                                      std::chrono::milliseconds timeout = kChatTimeout);

// A chat with the pictures attached to the user message (temperature 0.15, no format).
Awaitable<ChatResult> vision_chat(const VisionChatRequest& request,
                                  std::chrono::milliseconds timeout = kVisionChatTimeout);

// vision_chat with exactly one picture.
Awaitable<ChatResult> vision_chat_single(std::uint16_t port, std::string_view model, std::string_view system,
                                         std::string_view user, std::string_view image,
                                         std::int32_t num_predict,
                                         std::chrono::milliseconds timeout = kVisionChatTimeout);

// The texts sent for the images: each trimmed and cut after its first ";base64,"; empty ones
// dropped. Nothing is decoded or checked.
std::vector<std::string> base64_payloads(const std::vector<std::string>& images);

// The answer text of chat_json with the fences removed, before it is parsed.
std::string_view strip_json_fences(std::string_view answer);

} // namespace zarn
