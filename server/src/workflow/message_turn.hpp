#pragma once
// What the message route and its background job apply to a freshly loaded workshop: the
// language setting of the request, the photos filed on the step, and the conversation turn on
// the message extended with the recognised text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "ollama/engine_settings.hpp"
#include "util/json.hpp"
#include "workflow/attachments.hpp"
#include "workflow/llm_calls.hpp"
#include "workflow/step_conversation.hpp"

namespace zarn {

struct PreparedTurn {
    std::uint64_t step = 0;
    std::string message; // what the turn receives
    EngineSettings settings;
    std::optional<std::string> lang;                 // copied into the document's `engine`
    const std::vector<Attachment>* photos = nullptr; // filed on the step when set
    std::string caption;                             // the student's message as received
    std::string recognized;                          // the recognised text of all photos
};

// Whether `lang` can be stored in the document's `engine` (an object, or missing).
bool engine_takes_lang(const Json& doc);

Awaitable<TurnResult> apply_prepared_turn(Json& doc, const PreparedTurn& prepared, LlmCalls& calls);

// The background variant: recognises the photos while holding the vision gate, reporting each
// batch in the job table, then applies the turn to a fresh load and stores the final record.
Awaitable<void> run_attachment_feedback_job(StatePtr state, std::string id, std::string job_id,
                                            EngineSettings settings, std::string message,
                                            std::optional<std::string> lang,
                                            std::vector<Attachment> attachments, std::uint64_t step,
                                            std::size_t batch_size);

} // namespace zarn
