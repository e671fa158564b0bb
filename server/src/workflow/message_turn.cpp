/*
 * Applies a prepared conversation turn to a workshop document, and runs the background job that
 * recognises photos before such a turn. The job takes the vision gate, recognises the photos batch
 * by batch while it writes running records to the job table, and then hands commit_job_turn a
 * function that applies the turn. The recognised text travels in the PreparedTurn twice: inside
 * the message for the conversation and on its own for the filed photos.
 */
#include "workflow/message_turn.hpp"

#include "core/app_state.hpp"
#include "store/job_table.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/job_commit.hpp"
#include "workflow/job_records.hpp"
#include "workflow/turn_commit.hpp"

namespace zarn {

namespace gt = guidance_text;

namespace {

// The values rise in the order they are reported: batches start from 10 and stay below 85, the
// step after them shows 88, and the finished job shows 100.
constexpr int kBatchProgressFrom = 10;
constexpr int kBatchProgressSpan = 75;
constexpr int kAfterBatchesProgress = 88;
constexpr int kDoneProgress = 100;

// Progress counts the batches already finished, so span.number must start at 1 and batches must
// not be zero. With three batches the records show 10, 35 and 60, as (2 - 1) * 75 / 3 adds 25 for
// the second. The multiplication comes before the integer division to keep the fraction from being
// lost.
Json batch_record(const BatchSpan& span, std::size_t batches, std::size_t count) {
    const std::string first = std::to_string(span.first);
    const std::string last = std::to_string(span.last);
    const std::string all = std::to_string(count);
    Json record = Json::object();
    record["status"] = "running";
    record["progress"] =
        kBatchProgressFrom + static_cast<int>((span.number - 1) * kBatchProgressSpan / batches);
    record["message"] =
        batches < 2 ? fill_template(gt::kJobBatchSingle, {first, last, all})
                    : fill_template(gt::kJobBatchMany,
                                    {std::to_string(span.number), std::to_string(batches), first, last, all});
    record["currentBatch"] = span.number;
    record["totalBatches"] = batches;
    record["totalImages"] = count;
    return record;
}

} // namespace

bool engine_takes_lang(const Json& doc) {
    const Json* engine = get_member(doc, "engine");
    return doc.is_object() && (!engine || engine->is_null() || engine->is_object());
}

Awaitable<TurnResult> apply_prepared_turn(Json& doc, const PreparedTurn& p, LlmCalls& calls) {
    const TurnError shape{500, std::string(kWorkshopShapeError)};
    if (p.lang) {
        // Checked before the subscript below, which would otherwise be applied to an `engine` that
        // cannot hold keys. A missing or null `engine` passes and becomes an object here.
        if (!engine_takes_lang(doc)) co_return std::unexpected(shape);
        Json& engine = doc["engine"];
        if (engine.is_null()) engine = Json::object();
        engine["lang"] = *p.lang;
    }
    if (p.photos && !file_board_photos(doc, p.step, *p.photos, p.caption, p.recognized))
        co_return std::unexpected(shape);
    co_return co_await process_step_message(doc, p.step, p.message, p.settings.model, p.settings.port, calls);
}

Awaitable<void> run_attachment_feedback_job(StatePtr state, std::string id, std::string job_id,
                                            EngineSettings settings, std::string message,
                                            std::optional<std::string> lang,
                                            std::vector<Attachment> attachments, std::uint64_t step,
                                            std::size_t batch_size) {
    const std::size_t count = attachments.size();
    const std::size_t batches = batch_count(count, batch_size);
    // Held until the final record is stored, whatever happens.
    VisionJobGate::Guard permit;
    // The permit lives outside this block, so the error record in the handler is also written
    // while the gate is held.
    try {
        permit = co_await state->vision_job_gate.lock();
        const std::function<void(const BatchSpan&)> before_batch = [&](const BatchSpan& span) {
            put_job(job_id, batch_record(span, batches, count));
        };
        std::string recognized = co_await recognize_attachments(attachments, step, batch_size, settings,
                                                                kJobVisionTokens, before_batch);
        Json after = Json::object();
        after["status"] = "running";
        after["progress"] = kAfterBatchesProgress;
        after["message"] = fill_template(gt::kJobAfterBatches, {std::to_string(count)});
        after["totalImages"] = count;
        after["totalBatches"] = batches;
        put_job(job_id, std::move(after));

        PreparedTurn prepared;
        prepared.step = step;
        prepared.message = job_message_with_recognition(message, recognized, count, batches);
        prepared.settings = settings;
        prepared.lang = lang;
        prepared.photos = &attachments;
        prepared.caption = message;
        prepared.recognized = recognized;
        // Captures `prepared` by reference, and `prepared.photos` points at this coroutine's own
        // attachments. Both stay alive because commit_job_turn is awaited here, so the function
        // must not be kept beyond that call.
        const TurnApplier apply = [&prepared](Json& doc, LlmCalls& calls) {
            return apply_prepared_turn(doc, prepared, calls);
        };
        std::optional<StampedWorkshop> fresh_load;
        co_await commit_job_turn(*state, id, job_id, store_text::kWorkshopNotFoundShort,
                                 std::move(fresh_load), apply, kDoneProgress);
    } catch (const std::exception& e) {
        put_job_error(job_id, std::string(kInternalError) + e.what());
    }
}

} // namespace zarn
