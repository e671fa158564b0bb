#pragma once
// The step actions: the buttons of the six workshop steps. Every one goes to POST
// /api/workshops/:id/steps/:idx/action with its name in "action". The route loads the workshop,
// checks the name against the fixed table of names and the step indexes each accepts
// (`action_text::kActionNames`), copies the request's language into the document, and runs the
// action's body on the loaded document. Each name has one body, a function registered in the
// `StepActionTable` by its group (step_action_groups.hpp); every listed name has one (a name
// left without would answer 501 "尚未实现：{name}").
//
// A body ends in one of three ways (`StepActionOutcome`): the document is saved and the reply is
// {"workshop": the saved document} (with the snapshot written); an error reply, nothing saved; or
// a reply of its own, nothing saved (a job start, a hint).
//
// The body runs without the workshop's lock and may run more than once: when another request
// saves the workshop while the body waits for the model, the body runs again on a fresh load,
// and its model calls through `ctx.calls` are answered from the first run (no second request).
// So a body changes nothing but `ctx.doc`, makes every chat through `ctx.calls` and every other
// slow call (vision, a picture) through `ctx.once`, and starts background work only through
// `start_step_job` or `StepActionOutcome::save_then`.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "core/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "core/reply.hpp"
#include "ollama/engine_settings.hpp"
#include "util/json.hpp"
#include "workflow/llm_calls.hpp"

namespace zarn {

// Results of the slow calls of one request that are not chats (vision, pictures), kept by key
// across the runs of its body.
class StepActionMemo {
  public:
    std::map<std::string, JsonResult, std::less<>> kept;
};

struct StepActionContext {
    StatePtr state;
    std::string workshop_id;
    std::uint64_t step = 0;                // the route's index (the any-step actions see indexes above 5 too)
    const Json& body;                      // the request body, any JSON value
    Json& doc;                             // the loaded workshop, changed in place by the body
    EngineSettings settings;               // the request's model (untrimmed, may be blank) and port
    LlmCalls& calls;                       // every chat and chat_json of the body
    boost::asio::any_io_executor executor; // the request's; background work is spawned on it
    int run = 0;                           // 0 on the first run of the body, then 1, 2, ...
    StepActionMemo& memo;

    // The step object at the route's index, or nullptr (no such step, or not an object).
    Json* step_object() const;
    // The body's member `key` when it is a string, else nullptr.
    const std::string* text(std::string_view key) const;
    // The body's member `key` trimmed when it is a string, else the empty text.
    std::string trimmed(std::string_view key) const;
    // Whether the body's "asyncJob" is the JSON value true (nothing else starts a job).
    bool async_job() const;
    // Whether a model is set (the request's model is not blank).
    bool has_model() const;

    // `call()` on the first run, kept under `key`; a later run gets the kept result, and a key
    // first asked for in a later run fails with `kNotRepeated` without calling (those runs
    // happen on a fresh load that changed meanwhile, partly under the workshop's lock).
    Awaitable<JsonResult> once(std::string_view key, const std::function<Awaitable<JsonResult>()>& call);
};

// The failure `StepActionContext::once` gives for a call it did not make.
inline constexpr std::string_view kNotRepeated = "not repeated on a fresh load";

class StepActionOutcome {
  public:
    enum class Kind { save, error, reply };

    // The common end: save the document, write the snapshot, answer {"workshop": document}.
    static StepActionOutcome save();
    // The same, then spawn `task()` detached on the request's executor once the save succeeded
    // (work that must find the saved document, such as reading an uploaded photo). `task` must
    // not itself be a coroutine lambda: return a call of a coroutine function taking its inputs
    // by value.
    static StepActionOutcome save_then(std::function<Awaitable<void>()> task);
    // {"error": text} with that status; nothing is saved.
    static StepActionOutcome error(std::uint16_t status, std::string_view text);
    StepActionOutcome(HttpError error); // NOLINT: lets bodies return workshop_shape_error()
    // The body's own reply; nothing is saved.
    static StepActionOutcome reply(Json body, std::uint16_t status = 200);

    Kind kind() const { return kind_; }
    std::uint16_t status() const { return status_; }
    const std::string& error_text() const { return error_; }
    const Json& reply_body() const { return reply_; }
    Json& reply_body() { return reply_; }
    const std::function<Awaitable<void>()>& after_save() const { return after_save_; }

  private:
    StepActionOutcome() = default;
    Kind kind_ = Kind::save;
    std::uint16_t status_ = 200;
    std::string error_;
    Json reply_;
    std::function<Awaitable<void>()> after_save_;
};

// The reply of a job start: 202 {"jobId", "status": "running"}, the same with 200, or 200
// {"jobId", "async": true}.
enum class JobStartReply { accepted, running, async };

// Starts background work by the job convention: a fresh job id (uuid_v4), `first_record` put
// under it, `work(job_id)` spawned detached on the request's executor, and the reply of `form`;
// nothing is saved. The work loads the workshop itself and stores its final record. As with
// `save_then`, `work` returns a call of a coroutine function taking its inputs by value.
StepActionOutcome start_step_job(StepActionContext& ctx, Json first_record, JobStartReply form,
                                 const std::function<Awaitable<void>(std::string job_id)>& work);

using StepActionBody = std::function<Awaitable<StepActionOutcome>(StepActionContext&)>;
using PlainStepActionBody = std::function<StepActionOutcome(StepActionContext&)>;

// The bodies by action name. Only names of `action_text::kActionNames` can be registered.
class StepActionTable {
  public:
    // Registers the body of `name`: a coroutine, or a plain function for bodies that never wait.
    // A name that is not listed, or a second body for a name, throws std::logic_error.
    void add(std::string_view name, StepActionBody body);
    void add_plain(std::string_view name, PlainStepActionBody body);

    // The body of `name`, or nullptr when none is registered.
    const StepActionBody* find(std::string_view name) const;

  private:
    std::map<std::string, StepActionBody, std::less<>> bodies_;
};

// The process's table, filled by the groups on first use (step_action_groups.cpp).
const StepActionTable& step_action_table();

} // namespace zarn
