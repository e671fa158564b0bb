/*
 * Answers a request to run one step action on a stored workshop. The workshop is loaded first;
 * then the language setting, the action's name, its step and its registered body are checked, each
 * with its own refusal, before the action runs. `commit_turn` runs the body through an applier,
 * and `ActionRun` carries what has to last across runs while each run clears the results of the
 * one before. An outcome is a save, an error or a reply of the action's own, and the last travels
 * as an error so that nothing is stored. Work meant for after the save starts only once the commit
 * has succeeded.
 */
#include "workflow/step_action_routes.hpp"

#include <algorithm>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "workflow/message_turn.hpp"
#include "workflow/step_action.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/turn_commit.hpp"

namespace zarn {

namespace {

namespace at = action_text;

// The status of the turn error that stands for "the body answered on its own": commit_turn then
// saves nothing and hands it back, and the route answers the kept reply.
constexpr int kOwnReply = 0;

const at::ActionName* listed_action(std::string_view name) {
    const auto& names = at::kActionNames;
    auto it =
        std::find_if(names.begin(), names.end(), [&](const at::ActionName& a) { return a.name == name; });
    return it == names.end() ? nullptr : &*it;
}

// The refusal of an action the route's index does not take, if it does not.
std::optional<Reply> step_refusal(const at::ActionName& action, std::uint64_t step) {
    switch (action.accepted) {
    case at::AcceptedSteps::any:
        return std::nullopt;
    case at::AcceptedSteps::workshop:
        // Indexes count from 0, so 0 to 5 pass and 6 is the first one refused.
        if (step < 6) return std::nullopt;
        return error_reply_str(400, at::kInvalidStepIndex);
    case at::AcceptedSteps::one:
        if (step == action.step) return std::nullopt;
        break;
    }
    // A listed action on the wrong step gets the same 400 text as an unlisted name.
    return error_reply(400, fill_template(at::kUnsupportedAction, {action.name}));
}

// What the runs of one request's body share.
struct ActionRun {
    StatePtr state;
    std::string id;
    std::uint64_t step = 0;
    // A reference into the request held by `handle_step_action`, whose frame stays alive while it
    // waits for the commit.
    const Json& body;
    EngineSettings settings;
    std::optional<std::string> lang;
    boost::asio::any_io_executor executor;
    const StepActionBody& action;
    // Not cleared between runs, unlike `own` and `after_save`, so a later run gets the same memo
    // as the first.
    StepActionMemo memo{};
    int runs = 0;
    std::optional<Reply> own{};                    // the last run answered on its own
    std::function<Awaitable<void>()> after_save{}; // of the last run
};

Awaitable<TurnResult> run_action(ActionRun& run, Json& doc, LlmCalls& calls) {
    // Cleared first, so that a reply or follow-up from an earlier run is not taken for the result
    // of this one.
    run.own.reset();
    run.after_save = {};
    if (run.lang) {
        // Tested again although the route has tested it already, because this run writes into the
        // document it is handed here, not into the one the route looked at.
        if (!engine_takes_lang(doc))
            co_return std::unexpected(TurnError{500, std::string(kWorkshopShapeError)});
        Json& engine = doc["engine"];
        if (engine.is_null()) engine = Json::object();
        engine["lang"] = *run.lang;
    }
    StepActionContext ctx{.state = run.state,
                          .workshop_id = run.id,
                          .step = run.step,
                          .body = run.body,
                          .doc = doc,
                          .settings = run.settings,
                          .calls = calls,
                          .executor = run.executor,
                          .run = run.runs++,
                          .memo = run.memo};
    StepActionOutcome outcome = co_await run.action(ctx);
    switch (outcome.kind()) {
    case StepActionOutcome::Kind::save:
        run.after_save = outcome.after_save();
        co_return Json::object();
    case StepActionOutcome::Kind::error:
        co_return std::unexpected(TurnError{outcome.status(), outcome.error_text()});
    case StepActionOutcome::Kind::reply:
        // Kept in `run` because a `TurnError` has room only for a status and a text, not for a
        // JSON body.
        run.own = json_reply(outcome.reply_body(), outcome.status());
        break;
    }
    co_return std::unexpected(TurnError{kOwnReply, {}});
}

} // namespace

Awaitable<Reply> handle_step_action(StatePtr state, PathTextIndex path, JsonBody body) {
    auto load = [&] { return load_stamped_workshop(*state, path.text); };
    std::optional<StampedWorkshop> loaded = co_await run_blocking(load);
    if (!loaded) co_return error_reply_str(404, store_text::kWorkshopNotFoundShort);

    const std::string* given = as_str(get_member(body.value, "action"));
    // A missing or non-string action becomes the empty name and goes through the same lookup as
    // any other.
    const std::string name = given ? *given : std::string();
    const EngineSettings settings = resolve_engine_settings(body.value, loaded->doc);
    std::optional<std::string> lang;
    if (const std::string* l = as_str(ptr_get(body.value, "/engine/lang"))) {
        // Refused before the action's name is even looked up, so a document of the wrong shape
        // hides an unsupported action.
        if (!engine_takes_lang(loaded->doc)) co_return workshop_shape_error();
        lang = *l;
    }

    const at::ActionName* action = listed_action(name);
    if (!action) co_return error_reply(400, fill_template(at::kUnsupportedAction, {name}));
    // The step is checked before the table, so a listed action without a body answers 400 on a
    // wrong step and "not implemented" only on an accepted one.
    if (auto refused = step_refusal(*action, path.index)) co_return std::move(*refused);
    const StepActionBody* fn = step_action_table().find(name);
    if (!fn) co_return not_implemented_reply(name);

    const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
    ActionRun run{.state = state,
                  .id = path.text,
                  .step = path.index,
                  .body = body.value,
                  .settings = settings,
                  .lang = std::move(lang),
                  .executor = executor,
                  .action = *fn};
    // Captures `run` by reference, so `run` must outlive the commit; it does, as this coroutine
    // awaits it below.
    const TurnApplier apply = [&run](Json& doc, LlmCalls& calls) { return run_action(run, doc, calls); };
    auto committed =
        co_await commit_turn(*state, path.text, std::move(loaded), apply, ReplyForm::written_with_snapshot);
    if (!committed) {
        // Must come before the general error: in this case the error's status is `kOwnReply`, 0,
        // which is no HTTP status.
        if (run.own) co_return std::move(*run.own);
        co_return error_reply(committed.error().status, std::move(committed.error().text));
    }
    if (run.after_save) boost::asio::co_spawn(run.executor, run.after_save(), boost::asio::detached);
    co_return bytes_reply(200, "application/json", std::move(committed->written));
}

} // namespace zarn
