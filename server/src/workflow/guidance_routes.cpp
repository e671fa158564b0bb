/*
 * Answers two workshop requests: entering a step and sending a message, with or without photos, to
 * a step. Entering a step loads, changes and saves the document under the workshop's lock in one
 * blocking call. A message first loads a stamped copy and gathers everything the turn needs in a
 * `PreparedTurn`. Photos then either start a background job, which is answered at once with its
 * id, or are recognised within the request. In the second case, and without photos, `commit_turn`
 * applies the prepared turn and gives the written reply.
 */
#include "workflow/guidance_routes.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "ollama/engine_status.hpp"
#include "store/doc_json.hpp"
#include "store/job_table.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"
#include "workflow/attachments.hpp"
#include "workflow/document_reply.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/message_turn.hpp"
#include "workflow/step_model.hpp"
#include "workflow/turn_commit.hpp"

// The card route is in artifact_cards.cpp, the report routes are in report_routes.cpp.

namespace zarn {

namespace {

constexpr int kLaunchProgress = 5;

// The counts stand both in the message and in members of their own, so a reader of the record need
// not parse the text. The single-batch message names just the number of photos.
Json launch_record(std::size_t count, std::size_t batch_size, std::size_t batches) {
    const std::string n = std::to_string(count);
    Json record = Json::object();
    record["status"] = "running";
    record["progress"] = kLaunchProgress;
    record["message"] = batches > 1 ? fill_template(guidance_text::kJobLaunchBatches,
                                                    {n, std::to_string(batches), std::to_string(batch_size)})
                                    : fill_template(guidance_text::kJobLaunchSingle, {n});
    record["totalImages"] = count;
    record["batchSize"] = batch_size;
    record["totalBatches"] = batches;
    return record;
}

} // namespace

Awaitable<Reply> handle_enter_step(StatePtr state, PathTextIndex path) {
    auto enter = [&]() -> Reply {
        // Load, change and save share one lock, so that no other holder of it can write between
        // the load and the save and have its change overwritten.
        return with_workshop_lock(*state, path.text, [&]() -> Reply {
            auto doc = load_workshop(*state, path.text);
            if (!doc) return error_reply_str(404, store_text::kWorkshopNotFoundShort);
            carry_over_step_fields(*doc, path.index);
            auto written = save_and_write_reply(*state, *doc, Json{{"unlocked", true}});
            if (!written) return error_reply(500, std::move(written.error()));
            return bytes_reply(200, "application/json", std::move(*written));
        });
    };
    // `enter` refers to this coroutine's `state` and `path`, so it has to be awaited here and must
    // not outlive the call.
    co_return co_await run_blocking(enter);
}

Awaitable<Reply> handle_step_message(StatePtr state, PathTextIndex path, JsonBody body) {
    auto load = [&] { return load_stamped_workshop(*state, path.text); };
    std::optional<StampedWorkshop> loaded = co_await run_blocking(load);
    if (!loaded) co_return error_reply_str(404, store_text::kWorkshopNotFoundShort);

    PreparedTurn prepared;
    prepared.step = path.index;
    const std::string* given = as_str(get_member(body.value, "message"));
    const std::string message = given ? std::string(trim(*given)) : std::string();
    prepared.settings = resolve_engine_settings(body.value, loaded->doc);
    if (const std::string* lang = as_str(ptr_get(body.value, "/engine/lang"))) {
        // The document's shape is checked before any photo is probed or job started, so a refusal
        // here leaves nothing running.
        if (!engine_takes_lang(loaded->doc)) co_return workshop_shape_error();
        prepared.lang = *lang;
    }

    // This value stands only when the request has no `images` array; `count` is then 0 and no
    // batch is formed.
    std::size_t batch_size = kFallbackBatchSize;
    std::vector<Attachment> attachments;
    if (Json* images = body.value.is_object() ? ptr_get_mut(body.value, "/images") : nullptr;
        images && images->is_array()) {
        VisionCapability probed =
            co_await probe_vision_capability(prepared.settings.port, prepared.settings.model);
        batch_size = batch_size_for(probed.max_images);
        attachments = accepted_attachments(images);
    }
    const std::size_t count = attachments.size();
    const Json* async_job = get_member(body.value, "asyncJob");
    // Only the JSON value true asks for a job; the text "true" or the number 1 leaves the request
    // in the foreground.
    const bool background = async_job && async_job->is_boolean() && async_job->get<bool>();

    if (count > 0 && background && path.index < kStepCount) {
        const std::size_t batches = batch_count(count, batch_size);
        std::string job_id = uuid_v4();
        // The record goes in before the job is spawned, so the job finds it from its first step
        // and the id in the reply is already known to the table.
        put_job(job_id, launch_record(count, batch_size, batches));
        auto executor = co_await boost::asio::this_coro::executor;
        boost::asio::co_spawn(executor,
                              run_attachment_feedback_job(state, path.text, job_id, prepared.settings,
                                                          message, prepared.lang, std::move(attachments),
                                                          path.index, batch_size),
                              boost::asio::detached);
        Json reply = Json::object();
        reply["jobId"] = job_id;
        reply["async"] = true;
        reply["totalImages"] = count;
        reply["batchSize"] = batch_size;
        reply["totalBatches"] = batches;
        co_return json_reply(reply);
    }

    prepared.message = message;
    if (count > 0 && path.index < kStepCount) {
        // An empty function: this request has no job record in which progress could be shown.
        const std::function<void(const BatchSpan&)> no_progress;
        prepared.recognized = co_await recognize_attachments(
            attachments, path.index, batch_size, prepared.settings, kRouteVisionTokens, no_progress);
        // The turn gets a pointer, not a copy, so `attachments` must stay in place until the
        // commit below is done. The caption keeps the students' own words, while the message also
        // carries what was recognised in the photos.
        prepared.photos = &attachments;
        prepared.caption = message;
        prepared.message = message_with_recognition(message, prepared.recognized, count);
    }
    // Holds `prepared` by reference, which works because the commit is awaited in this same
    // coroutine.
    const TurnApplier apply = [&prepared](Json& doc, LlmCalls& calls) {
        return apply_prepared_turn(doc, prepared, calls);
    };
    // `loaded` is handed over here and must not be read afterwards.
    auto committed = co_await commit_turn(*state, path.text, std::move(loaded), apply, ReplyForm::written);
    if (!committed) co_return error_reply(committed.error().status, std::move(committed.error().text));
    co_return bytes_reply(200, "application/json", std::move(committed->written));
}

} // namespace zarn
