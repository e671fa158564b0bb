#pragma once
// Working state of one conversation turn, shared by the turn's frame and the step flows.
// Internal to the step conversation.
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>

#include "core/blocking_pool.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "workflow/llm_calls.hpp"
#include "workflow/step_model.hpp"

namespace zarn::turn {

// Thrown where the document lacks the shape the turn writes to; the frame answers it.
struct ShapeError : std::exception {
    const char* what() const noexcept override { return "workshop document has the wrong shape"; }
};

struct Turn {
    Turn(Json& d, std::uint64_t i, std::string m, std::string mo, std::uint16_t p, LlmCalls& c)
        : doc(d), index(i), message(std::move(m)), model(std::move(mo)), port(p), calls(c) {}

    Json& doc;
    std::uint64_t index;
    std::string message; // trimmed
    std::string model;   // untrimmed
    std::uint16_t port;
    LlmCalls& calls;

    bool confirmed_before = false;
    std::string model_reply;
    bool ai_powered = false;
    FieldPairs pairs;

    bool has_model() const;
    // The step object of the turn (it exists once the frame has checked it).
    Json& step() const;
};

// `parent[key]`, which must be an object (created when missing or null); ShapeError otherwise.
Json& object_member(Json& parent, std::string_view key);

bool is_true(const Json* value);
// The trimmed rest after the first of `prefixes` that starts `text`, or nothing.
template <class List>
std::optional<std::string_view> after_prefix(std::string_view text, const List& prefixes);
// Whether the message is one of those that never go to the model.
bool is_no_model_message(std::string_view message);
// Whether the message holds one of `chinese` as written or one of `english` in any ASCII case.
bool mentions_any(std::string_view message, std::span<const std::string_view> chinese,
                  std::span<const std::string_view> english);

// Appends the note and gives {"reply", "aiPowered"}.
Json finish(Turn& t, std::string reply, bool ai_powered);

// Steps 01-03.
std::optional<Json> topic_commands(Turn& t);
Awaitable<std::string> complete_topics(Turn& t);
std::optional<Json> student_question_command(Turn& t);
bool routes_to_guide_revision(const Turn& t);
bool routes_to_discovery_card(const Turn& t);
Awaitable<Json> revise_interview_guide(Turn& t);
Awaitable<Json> discovery_card(Turn& t);
Awaitable<std::string> complete_interview_guide(Turn& t);
Awaitable<std::optional<Json>> own_hmw_question(Turn& t);
std::string complete_synthesis(const Turn& t);

// Steps 04-06.
Awaitable<std::expected<Json, std::string>> ideation_turn(Turn& t);
void feedback_flag(Turn& t);
std::string complete_prototype(const Turn& t);
Awaitable<std::string> complete_test(Turn& t);

template <class List>
std::optional<std::string_view> after_prefix(std::string_view text, const List& prefixes) {
    for (std::string_view p : prefixes) {
        if (text.starts_with(p)) return trim(text.substr(p.size()));
    }
    return std::nullopt;
}

} // namespace zarn::turn
