/*
 * Brings text read from whiteboard photos into a workshop step, for one uploaded photo or for a
 * whole discussion round. Each job takes the gate, sends the images to the vision model, and only
 * then hands the commit helper a callback that changes the document. For a round, the photos are
 * copied out of one load, read in batches, and matched again against the document being committed,
 * because it may have changed during the slow requests. The summary, the filled fields, the log
 * entry and the note then follow in record_discussion_round, which can also work without a job
 * record.
 */
#include "workflow/board_photo_jobs.hpp"

#include "ollama/chat_client.hpp"
#include "ollama/engine_status.hpp"
#include "store/job_table.hpp"
#include "store/store_texts.hpp"
#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"
#include "workflow/attachments.hpp"
#include "workflow/discussion.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/job_commit.hpp"
#include "workflow/job_records.hpp"
#include "workflow/step_model.hpp"
#include "workflow/turn_commit.hpp"

namespace zarn {

namespace gt = guidance_text;

namespace {

// Token limits of one answer; a batch gets more than a single photo because its one answer covers
// up to six pictures.
constexpr std::int32_t kPhotoTokens = 500;
constexpr std::int32_t kBatchTokens = 700;
constexpr int kLaunchProgress = 5;
// A batch starts at 10 plus its share of 65, so batch values stay below 75 and the later 80 and 92
// do not move the progress backwards.
constexpr int kBatchProgressFrom = 10;
constexpr int kBatchProgressSpan = 65;
constexpr int kSummaryProgress = 80;
constexpr int kFillingProgress = 92;
constexpr int kDoneProgress = 100;

TurnError shape_error() {
    return TurnError{500, std::string(kWorkshopShapeError)};
}

// Empty when no field was filled, so callers can append the result without a test of their own.
std::string filled_line(std::string_view form, const std::vector<std::string>& names) {
    return names.empty() ? std::string() : fill_template(form, {join_filled_fields(names)});
}

// ---- one uploaded photo

struct PhotoText {
    std::uint64_t step;
    std::string photo_id;
    std::string photo_name;
    std::string text;
    std::string model;
    std::uint16_t port;
};

// Runs inside the commit, on the document it passes in. A photo deleted since the upload is no
// error: the loop finds no match, and the text still fills the step's fields and is noted.
Awaitable<TurnResult> apply_photo_text(Json& doc, const PhotoText& p, LlmCalls& calls) {
    Json* step = step_at(doc, p.step);
    if (!step) co_return std::unexpected(shape_error());
    if (Json* photos = ptr_get_mut(*step, "/boardPhotos"); photos && photos->is_array()) {
        for (Json& photo : *photos) {
            const std::string* id = as_str(get_member(photo, "id"));
            if (id && *id == p.photo_id) {
                photo["ocrText"] = p.text;
                break;
            }
        }
    }
    // The filling gets the whole document to change, so `step` is not used past this point and the
    // step is looked up again for the note.
    const std::vector<std::string> names =
        co_await apply_transcript_to_step(doc, p.step, p.text, p.model, p.port, calls);
    append_step_note(*step_at(doc, p.step), fill_template(gt::kOcrNoteValue, {p.photo_name}),
                     fill_template(gt::kOcrNoteReply, {p.text, filled_line(gt::kOcrFilledLine, names)}),
                     true);
    co_return Json::object();
}

// ---- a discussion round

struct QueuedPhoto {
    // Only a hint: photos may be added or removed while the model reads, so photo_now compares the
    // picture before using this place.
    std::size_t index; // in the step's boardPhotos when it was read
    std::string data_url;
};

// The model gives one answer for the whole batch, so the photos stay together with it and each
// later receives the same text.
struct RecognizedBatch {
    std::vector<QueuedPhoto> photos;
    std::string text;
};

// Holds copies rather than pointers into the loaded document, so it stays valid after that
// document is handed on.
struct RoundMaterial {
    std::vector<std::string> photo_texts; // texts the photos had, then the batch answers
    std::vector<QueuedPhoto> queued;
    std::vector<RecognizedBatch> batches;
};

bool listed(const std::vector<std::string>& ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Photos that have text give it straight away; the others are queued for the model. With A and C
// already read and B not, `photo_texts` starts as A, C, and the answer for B is appended after
// them.
RoundMaterial collect_round_photos(const Json& step, const DiscussionRoundJob& job) {
    RoundMaterial m;
    const Json* photos = get_member(step, "boardPhotos");
    if (!photos || !photos->is_array()) return m;
    for (std::size_t j = 0; j < photos->size(); ++j) {
        const Json& photo = (*photos)[j];
        if (job.filter_photos) {
            const std::string* id = as_str(get_member(photo, "id"));
            // A photo without a text id is compared as an empty id, so the filter drops it unless
            // the list holds an empty id too.
            if (!listed(job.round_photo_ids, id ? std::string_view(*id) : std::string_view())) continue;
        }
        if (const std::string* ocr = as_str(get_member(photo, "ocrText")); ocr && !is_blank(*ocr)) {
            m.photo_texts.emplace_back(trim(*ocr));
            continue;
        }
        const std::string* data_url = as_str(get_member(photo, "dataUrl"));
        // A blank model queues nothing, which leaves zero batches and no vision request; the round
        // then closes with the texts already at hand.
        if (data_url && !data_url->empty() && !is_blank(job.model))
            m.queued.push_back(QueuedPhoto{j, *data_url});
    }
    return m;
}

Json batch_record(std::size_t k, std::size_t batches, std::size_t first, std::size_t last,
                  std::size_t total) {
    Json record = Json::object();
    record["status"] = "running";
    // Integer division: three batches give 10, 31 and 53. `k` is zero-based and below `batches`,
    // so the divisor is at least 1.
    record["progress"] = static_cast<int>(k * kBatchProgressSpan / batches) + kBatchProgressFrom;
    record["message"] =
        batches == 1 ? fill_template(gt::kRoundBatchSingle, {std::to_string(total)})
                     : fill_template(gt::kRoundBatchMany,
                                     {std::to_string(k + 1), std::to_string(batches), std::to_string(first),
                                      std::to_string(last), std::to_string(total)});
    return record;
}

// The queued photos, batch after batch; a failed or blank answer leaves no trace.
Awaitable<void> recognize_round_photos(RoundMaterial& m, std::size_t batch_size,
                                       const DiscussionRoundJob& job) {
    const std::size_t total = m.queued.size();
    const std::size_t batches = batch_count(total, batch_size);
    for (std::size_t k = 0; k < batches; ++k) {
        // Seven photos in groups of three give the spans 1-3, 4-6 and 7-7; `count` shrinks to 1
        // for the last so the reads below stay inside `queued`. `from` is zero-based, while
        // `first` and `last` are the 1-based numbers used in the texts.
        const std::size_t from = k * batch_size;
        const std::size_t count = std::min(batch_size, total - from);
        const std::size_t first = from + 1;
        const std::size_t last = from + count;
        // Stored before the request, so the record names the batch that is being waited for.
        put_job(job.job_id, batch_record(k, batches, first, last, total));
        VisionChatRequest request;
        request.port = job.port;
        request.model = job.model;
        request.system = gt::kRoundBatchSystem;
        request.user = fill_template(gt::kRoundBatchPrompt,
                                     {std::to_string(first), std::to_string(last), std::to_string(total)});
        for (std::size_t j = from; j < from + count; ++j) request.images.push_back(m.queued[j].data_url);
        request.num_predict = kBatchTokens;
        auto answer = co_await vision_chat(request);
        // The photos of a skipped batch get no `ocrText`, so a later round can queue them again.
        if (!answer || is_blank(*answer)) continue;
        RecognizedBatch batch;
        batch.photos.assign(m.queued.begin() + static_cast<std::ptrdiff_t>(from),
                            m.queued.begin() + static_cast<std::ptrdiff_t>(from + count));
        batch.text = std::string(trim(*answer));
        m.photo_texts.push_back(batch.text);
        m.batches.push_back(std::move(batch));
    }
}

// The photo that was read, in the step as it is now: at its old place when it still holds the
// same picture, else the first photo holding it; nothing when it is gone.
Json* photo_now(Json& step, const QueuedPhoto& read) {
    Json* photos = ptr_get_mut(step, "/boardPhotos");
    if (!photos || !photos->is_array()) return nullptr;
    auto holds = [&](const Json& photo) {
        const std::string* url = as_str(get_member(photo, "dataUrl"));
        return url && *url == read.data_url;
    };
    // When two entries hold the same picture, trying the old place first prefers the one that was
    // read over the first match.
    if (read.index < photos->size() && holds((*photos)[read.index])) return &(*photos)[read.index];
    for (Json& photo : *photos)
        if (holds(photo)) return &photo;
    return nullptr;
}

// A template joins both sources, or wraps the photo texts when they stand alone; a transcript
// alone is passed on as it is, and with neither the result is empty.
std::string combined_text(const std::string& transcript, const std::vector<std::string>& photo_texts) {
    std::string photos;
    for (const std::string& t : photo_texts) {
        if (!photos.empty()) photos += gt::kPhotoTextJoiner;
        photos += t;
    }
    if (!transcript.empty() && !photo_texts.empty())
        return fill_template(gt::kCombinedBoth, {transcript, photos});
    if (!transcript.empty()) return transcript;
    if (!photo_texts.empty()) return fill_template(gt::kCombinedPhotosOnly, {photos});
    return {};
}

// References only: what they name lives in the coroutine that awaits the commit and has to outlast
// it.
struct RoundChange {
    const DiscussionRoundJob& job;
    const RoundMaterial& material;
    JobProgress& progress;
};

Awaitable<TurnResult> apply_round(Json& doc, const RoundChange& c, LlmCalls& calls) {
    Json* step = step_at(doc, c.job.step_index);
    if (!step) co_return std::unexpected(shape_error());
    // Written before the call below, which gets the whole document to change and may leave `step`
    // stale. A photo that is gone is skipped here, yet its text still counts through
    // `photo_texts`.
    for (const RecognizedBatch& batch : c.material.batches)
        for (const QueuedPhoto& read : batch.photos)
            if (Json* photo = photo_now(*step, read)) (*photo)["ocrText"] = batch.text;
    std::optional<std::string> text =
        co_await record_discussion_round(doc, c.job, c.material.photo_texts, calls, &c.progress);
    if (!text) co_return std::unexpected(shape_error());
    co_return Json{{"summary", std::move(*text)}};
}

} // namespace

Awaitable<std::optional<std::string>> record_discussion_round(Json& doc, const DiscussionRoundJob& round,
                                                              const std::vector<std::string>& photo_texts,
                                                              LlmCalls& calls, JobProgress* progress) {
    const std::uint64_t s = round.step_index;
    // Tested before the model calls, so a wrong shape costs no request.
    if (!step_at(doc, s)) co_return std::nullopt;
    if (progress) progress->put(kSummaryProgress, gt::kRoundSummarizing);
    const std::string combined = combined_text(round.transcript, photo_texts);
    // Comes before the filling, so the summary is made while the fields are still as this round
    // found them.
    RoundSummary summary = co_await summarize_discussion_round(
        doc, combined, round.activity_title, round.model, s, round.duration_seconds, round.port, calls);
    if (progress) progress->put(kFillingProgress, gt::kRoundFilling);
    const std::vector<std::string> names =
        co_await apply_transcript_to_step(doc, s, combined, round.model, round.port, calls);
    // The same text goes into the log entry, the note and the returned value, so the three agree.
    std::string text = summary.summary + filled_line(gt::kRoundFilledLine, names);

    // Looked up afresh, since both awaited calls above were given the document.
    Json* step = step_at(doc, s);
    if (!step) co_return std::nullopt;
    (*step)["liveTranscript"] = round.transcript;
    // A missing `activityLogs` appears here as null; the next line replaces that, or a value of
    // another type, with an empty array that can take the entry.
    Json& logs = (*step)["activityLogs"];
    if (!logs.is_array()) logs = Json::array();
    Json log = Json::object();
    log["id"] = uuid_v4();
    log["title"] = round.activity_title;
    log["durationSeconds"] = round.duration_seconds;
    log["transcript"] = round.transcript;
    log["summary"] = text;
    log["photoIds"] = round.round_photo_ids;
    log["aiPowered"] = summary.ai_powered;
    log["timestamp"] = rfc3339_now();
    logs.push_back(std::move(log));
    // Without a transcript the note's value carries the activity title alone, even when photo
    // texts went into the summary.
    const std::string value =
        round.transcript.empty()
            ? fill_template(gt::kRoundNoteTimer, {round.activity_title})
            : fill_template(gt::kRoundNoteTranscript, {round.activity_title, round.transcript});
    append_step_note(*step, value, text, summary.ai_powered);
    co_return text;
}

std::string_view board_photo_ocr_prompt(std::uint64_t step) {
    return gt::kBoardPhotoOcrPrompts[std::min<std::uint64_t>(step, gt::kBoardPhotoOcrPrompts.size() - 1)];
}

Json round_launch_record() {
    return Json{{"status", "running"}, {"progress", kLaunchProgress}, {"message", gt::kRoundLaunchMessage}};
}

Awaitable<void> run_board_photo_ocr_job(StatePtr state, std::string workshop_id, std::uint64_t step_index,
                                        std::string photo_id, std::string photo_name, std::string data_url,
                                        std::string ocr_prompt, std::string model, std::uint16_t port) {
    // Declared outside the try block, so the gate stays held during error handling too and is
    // released when the coroutine ends.
    VisionJobGate::Guard permit;
    try {
        permit = co_await state->vision_job_gate.lock();
        auto answer =
            co_await vision_chat_single(port, model, gt::kOcrSystem, ocr_prompt, data_url, kPhotoTokens);
        if (!answer || is_blank(*answer)) co_return;
        // The strings are moved only now because the request above still needed `model`. The
        // callback refers to `change`, which therefore has to live until the commit has been
        // awaited.
        const PhotoText change{step_index,
                               std::move(photo_id),
                               std::move(photo_name),
                               std::string(trim(*answer)),
                               std::move(model),
                               port};
        const TurnApplier apply = [&change](Json& doc, LlmCalls& calls) {
            return apply_photo_text(doc, change, calls);
        };
        // Left empty, as this job has loaded no document it could pass on.
        std::optional<StampedWorkshop> fresh_load;
        // This job reports nothing: a workshop gone, a wrong shape or a failed save only lose its text.
        (void)co_await commit_turn(*state, workshop_id, std::move(fresh_load), apply);
    } catch (const std::exception&) {
    }
}

Awaitable<void> run_board_photos_summary_job(StatePtr state, DiscussionRoundJob job) {
    VisionJobGate::Guard permit;
    try {
        permit = co_await state->vision_job_gate.lock();
        auto load = [&] { return load_stamped_workshop(*state, job.workshop_id); };
        std::optional<StampedWorkshop> loaded = co_await run_blocking(load);
        if (!loaded) {
            put_job_error(job.job_id, store_text::kWorkshopNotFoundShort);
            co_return;
        }
        // Points into `loaded`, so it must not be used once `loaded` is moved into the commit
        // below.
        const Json* step = step_at(loaded->doc, job.step_index);
        if (!step) {
            put_job_error(job.job_id, kWorkshopShapeError);
            co_return;
        }
        const VisionCapability probed = co_await probe_vision_capability(job.port, job.model);
        RoundMaterial material = collect_round_photos(*step, job);
        co_await recognize_round_photos(material, batch_size_for(probed.max_images), job);

        JobProgress progress(job.job_id);
        const RoundChange change{job, material, progress};
        const TurnApplier apply = [&change](Json& doc, LlmCalls& calls) {
            return apply_round(doc, change, calls);
        };
        co_await commit_job_turn(*state, job.workshop_id, job.job_id, store_text::kWorkshopNotFoundShort,
                                 std::move(loaded), apply, kDoneProgress);
    } catch (const std::exception& e) {
        // Without this the last "running" record would remain after a failure.
        put_job_error(job.job_id, std::string(kInternalError) + e.what());
    }
}

} // namespace zarn
