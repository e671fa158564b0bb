/*
 * Supplies the shared machinery that step action bodies run on: reading the request, keeping slow
 * results across reruns, describing how a body ended, and starting jobs. Bodies are looked up by
 * name in a table that is built once and then only read. An outcome merely records what is to
 * happen, so saving and the follow-up task are left to whoever receives it, whereas a job is
 * spawned at once.
 */
#include "workflow/step_action.hpp"

#include <algorithm>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "image/step05.hpp"
#include "store/job_table.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"
#include "workflow/step_action_groups.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

Json* StepActionContext::step_object() const {
    return step_at(doc, step);
}

const std::string* StepActionContext::text(std::string_view key) const {
    return as_str(get_member(body, key));
}

std::string StepActionContext::trimmed(std::string_view key) const {
    return trimmed_member(body, key);
}

bool StepActionContext::async_job() const {
    const Json* flag = get_member(body, "asyncJob");
    // The type is tested before the conversion, so a string or number reads as false instead of
    // throwing.
    return flag && flag->is_boolean() && flag->get<bool>();
}

bool StepActionContext::has_model() const {
    return !is_blank(settings.model);
}

Awaitable<JsonResult> StepActionContext::once(std::string_view key,
                                              const std::function<Awaitable<JsonResult>()>& call) {
    // Looked up before the run is checked, so a repeated key gets the first result even within one
    // run; different calls therefore need different keys.
    if (auto it = memo.kept.find(key); it != memo.kept.end()) co_return it->second;
    if (run > 0) co_return std::unexpected(std::string(kNotRepeated));
    JsonResult result = co_await call();
    // Failures are kept as well, so a later run sees the same error and does not try the call
    // again.
    memo.kept.emplace(std::string(key), result);
    co_return result;
}

StepActionOutcome StepActionOutcome::save() {
    return StepActionOutcome();
}

StepActionOutcome StepActionOutcome::save_then(std::function<Awaitable<void>()> task) {
    StepActionOutcome out;
    out.after_save_ = std::move(task);
    return out;
}

StepActionOutcome StepActionOutcome::error(std::uint16_t status, std::string_view text) {
    StepActionOutcome out;
    out.kind_ = Kind::error;
    out.status_ = status;
    out.error_ = std::string(text);
    return out;
}

StepActionOutcome::StepActionOutcome(HttpError error)
    : kind_(Kind::error), status_(error.status), error_(std::move(error.message)) {}

StepActionOutcome StepActionOutcome::reply(Json body, std::uint16_t status) {
    StepActionOutcome out;
    out.kind_ = Kind::reply;
    out.status_ = status;
    out.reply_ = std::move(body);
    return out;
}

StepActionOutcome start_step_job(StepActionContext& ctx, Json first_record, JobStartReply form,
                                 const std::function<Awaitable<void>(std::string job_id)>& work) {
    std::string job_id = uuid_v4();
    // Stored before the work is spawned, so the record exists by the time the work or the client
    // uses the id.
    put_job(job_id, std::move(first_record));
    // `work` itself is called here and only the coroutine it returns lives on, which is why that
    // coroutine must own its inputs.
    boost::asio::co_spawn(ctx.executor, work(job_id), boost::asio::detached);
    Json reply = Json::object();
    reply["jobId"] = job_id;
    if (form == JobStartReply::async) {
        reply["async"] = true;
    } else {
        reply["status"] = "running";
    }
    // Only the accepted form answers 202; running and async both answer 200.
    return StepActionOutcome::reply(std::move(reply), form == JobStartReply::accepted ? 202 : 200);
}

void StepActionTable::add(std::string_view name, StepActionBody body) {
    const auto& names = action_text::kActionNames;
    if (std::none_of(names.begin(), names.end(), [&](const auto& a) { return a.name == name; }))
        throw std::logic_error("not a step action: " + std::string(name));
    // emplace leaves an existing body in place and reports false, so a duplicate name is an error
    // and not a silent replacement.
    if (!bodies_.emplace(std::string(name), std::move(body)).second)
        throw std::logic_error("step action registered twice: " + std::string(name));
}

void StepActionTable::add_plain(std::string_view name, PlainStepActionBody body) {
    // The coroutine reads `body` through the closure, which stays alive because the table stores
    // it.
    add(name, [body = std::move(body)](StepActionContext& ctx) -> Awaitable<StepActionOutcome> {
        co_return body(ctx);
    });
}

const StepActionBody* StepActionTable::find(std::string_view name) const {
    auto it = bodies_.find(name);
    return it == bodies_.end() ? nullptr : &it->second;
}

const StepActionTable& step_action_table() {
    // Initialised once even when several threads arrive together. The order of the groups does not
    // matter, since a name registered twice throws either way.
    static const StepActionTable table = [] {
        StepActionTable t;
        register_field_actions(t);
        register_board_actions(t);
        register_topic_actions(t);
        register_interview_actions(t);
        register_discovery_actions(t);
        register_definition_actions(t);
        register_ideation_actions(t);
        register_prototype_actions(t);
        register_feedback_actions(t);
        return t;
    }();
    return table;
}

} // namespace zarn
