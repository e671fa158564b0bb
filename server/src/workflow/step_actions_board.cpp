// The group's paper work in every step: photos of the whiteboard and sticky notes (read in the
// background after the upload is saved), the running transcript of the spoken discussion, and
// the close of a timed discussion round.
#include <functional>

#include "ollama/chat_client.hpp"
#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"
#include "workflow/board_photo_jobs.hpp"
#include "workflow/guidance_texts.hpp"
#include "workflow/step_action_groups.hpp"
#include "workflow/step_action_helpers.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace {

namespace at = action_text;
namespace gt = guidance_text;

// The longest data URL of a board photo (the text, not the decoded picture).
constexpr std::size_t kPhotoLimit = 16 * 1024 * 1024;
// Five minutes, used when the body gives no readable "durationSeconds".
constexpr std::uint64_t kDefaultRoundSeconds = 300;
constexpr std::int32_t kPhotoTokens = 500;

// Every check comes before the first change, so a refused upload leaves the step as it was. The
// stored photo starts with an empty "ocrText", which the background job or a later round in
// round_photo_texts can fill.
StepActionOutcome upload_board_photo(StepActionContext& ctx) {
    const std::string data_url = ctx.trimmed("dataUrl");
    if (data_url.empty()) return StepActionOutcome::error(400, at::kMissingPhoto);
    // The limit counts characters of the data URL: 16 * 1024 * 1024 = 16777216 still passes, one
    // more gives 413. Base64 spends four characters on three bytes, so a picture sent that way can
    // hold about 12 MiB.
    if (data_url.size() > kPhotoLimit) return StepActionOutcome::error(413, at::kPhotoTooLarge);
    const std::string name = ctx.text("name") ? ctx.trimmed("name") : std::string(at::kDefaultPhotoName);
    Json* step = ctx.step_object();
    if (!step) return workshop_shape_error();

    const std::string id = uuid_v4();
    Json photo = Json::object();
    photo["id"] = id;
    photo["dataUrl"] = data_url;
    photo["name"] = name;
    photo["caption"] = ctx.trimmed("caption");
    photo["ocrText"] = "";
    photo["uploadedAt"] = rfc3339_now();
    Json& photos = (*step)["boardPhotos"];
    // A missing member arrives here as null; that, like any other value that is not an array, must
    // become one before push_back.
    if (!photos.is_array()) photos = Json::array();
    photos.push_back(std::move(photo));
    // The first photo of the interview step and of the prototype step is also the step's picture.
    const std::string_view picture = ctx.step == 1   ? "discoveryPhoto"
                                     : ctx.step == 4 ? "customPrototypeImage"
                                                     : "";
    if (!picture.empty()) {
        const std::string* current = as_str(get_member(*step, picture));
        // Only an empty or missing picture is filled, so later uploads leave it alone. The test
        // looks at the field and not at the number of photos: once the field is emptied, the next
        // upload fills it again.
        if (!current || current->empty()) (*step)[std::string(picture)] = data_url;
    }
    append_step_note(*step, fill_template(at::kUploadNoteValue, {name}), at::kUploadNoteReply, false);
    if (!ctx.has_model()) return StepActionOutcome::save();
    // Read once the upload is saved, so that the text lands on the stored photo.
    return StepActionOutcome::save_then([state = ctx.state, workshop = ctx.workshop_id, step_index = ctx.step,
                                         id, name, data_url, settings = ctx.settings] {
        // The job gets copies of its inputs, so it does not depend on ctx, and it is given the
        // photo's id because an index can shift when photos are deleted.
        return run_board_photo_ocr_job(state, workshop, step_index, id, name, data_url,
                                       std::string(board_photo_ocr_prompt(step_index)), settings.model,
                                       settings.port);
    });
}

// Wraps the model's text in Json, the result type that ctx.once takes from its callback. The
// parameters are references, so the caller must keep both strings alive until the coroutine ends.
Awaitable<JsonResult> read_photo(std::uint16_t port, const std::string& model, const std::string& data_url) {
    auto answer = co_await vision_chat_single(port, model, gt::kRoundBatchSystem, at::kRoundVisionPrompt,
                                              data_url, kPhotoTokens);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return Json(std::move(*answer));
}

// The photos' texts of a round closed in the request: each photo of the step in turn, its stored
// text or, without one, what the vision model reads in it (stored on the photo).
Awaitable<std::vector<std::string>> round_photo_texts(StepActionContext& ctx) {
    std::vector<std::string> texts;
    // Needs an existing step object; summarize_activity checks that before calling.
    const Json* listed = get_member(*ctx.step_object(), "boardPhotos");
    const std::size_t count = listed && listed->is_array() ? listed->size() : 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Looked up afresh for each photo, and again to store the text, so that no reference into
        // the document is held across the co_await below.
        Json& photo = (*ctx.step_object())["boardPhotos"][i];
        if (const std::string* ocr = as_str(get_member(photo, "ocrText")); ocr && !is_blank(*ocr)) {
            texts.emplace_back(trim(*ocr));
            continue;
        }
        const std::string* data_url = as_str(get_member(photo, "dataUrl"));
        // Such a photo adds nothing, so the result can have fewer entries than the step has
        // photos.
        if (!data_url || data_url->empty() || !ctx.has_model()) continue;
        const std::string url = *data_url;
        // Built from the content, not the position, so the same picture gives the same key
        // wherever it stands in the list.
        const std::string key =
            "photo " + std::to_string(url.size()) + " " + std::to_string(std::hash<std::string>{}(url));
        // Capturing by reference works because url and ctx outlive the co_await on the next
        // statement.
        const std::function<Awaitable<JsonResult>()> read = [&] {
            return read_photo(ctx.settings.port, ctx.settings.model, url);
        };
        JsonResult answer = co_await ctx.once(key, read);
        const std::string* text = answer ? as_str(*answer) : nullptr;
        // A failed or blank reading skips this photo without failing the round. Its "ocrText"
        // stays blank, so a later round tries it again.
        if (!text || is_blank(*text)) continue;
        (*ctx.step_object())["boardPhotos"][i]["ocrText"] = *text;
        texts.emplace_back(trim(*text));
    }
    co_return texts;
}

// Collects the round's settings once, then either hands them to a background job or reads the
// photos and records the round within the request.
Awaitable<StepActionOutcome> summarize_activity(StepActionContext& ctx) {
    if (!ctx.step_object()) co_return workshop_shape_error();
    DiscussionRoundJob round;
    round.workshop_id = ctx.workshop_id;
    round.step_index = ctx.step;
    round.transcript = ctx.trimmed("transcript");
    round.activity_title =
        ctx.text("activityTitle") ? ctx.trimmed("activityTitle") : std::string(at::kDefaultActivityTitle);
    round.duration_seconds = as_u64(get_member(ctx.body, "durationSeconds")).value_or(kDefaultRoundSeconds);
    const Json* filter = get_member(ctx.body, "filterPhotos");
    // Only a JSON true switches this on; the text "true" or the number 1 counts as false.
    round.filter_photos = filter && filter->is_boolean() && filter->get<bool>();
    round.round_photo_ids =
        text_elements(get_member(ctx.body, "roundPhotoIds")).value_or(std::vector<std::string>());
    round.model = ctx.settings.model;
    round.port = ctx.settings.port;
    if (ctx.async_job()) {
        co_return start_step_job(ctx, round_launch_record(), JobStartReply::async,
                                 [state = ctx.state, round](std::string job_id) {
                                     // The captured round is const inside the lambda, so the job
                                     // id goes into a copy.
                                     DiscussionRoundJob job = round;
                                     job.job_id = std::move(job_id);
                                     return run_board_photos_summary_job(state, std::move(job));
                                 });
    }
    // Inside the request every photo of the step is read, whatever "filterPhotos" says.
    const std::vector<std::string> texts = co_await round_photo_texts(ctx);
    // Works on ctx.doc, which the save below then stores. The summary text is not needed here;
    // only its absence matters, as a sign of a document with the wrong shape.
    const std::optional<std::string> summary =
        co_await record_discussion_round(ctx.doc, round, texts, ctx.calls);
    if (!summary) co_return workshop_shape_error();
    co_return StepActionOutcome::save();
}

// Removes the entry from "boardPhotos" only. A copy that the upload placed in "discoveryPhoto" or
// "customPrototypeImage" stays.
StepActionOutcome delete_board_photo(StepActionContext& ctx) {
    Json* step = ctx.step_object();
    if (!step) return workshop_shape_error();
    const std::string* id = ctx.text("photoId");
    // Uses find because operator[] would create the member; a step without photos is still saved
    // as a success.
    if (auto photos = step->find("boardPhotos"); photos != step->end())
        remove_by_id(*photos, id ? *id : std::string());
    return StepActionOutcome::save();
}

// Replaces the stored transcript instead of appending, so each call must carry the whole text.
// summarize_activity takes its transcript from its own request, not from here.
StepActionOutcome save_activity_transcript(StepActionContext& ctx) {
    Json* step = ctx.step_object();
    if (!step) return workshop_shape_error();
    (*step)["liveTranscript"] = ctx.trimmed("transcript");
    (*step)["liveTranscriptUpdatedAt"] = rfc3339_now();
    return StepActionOutcome::save();
}

} // namespace

// The names must match those in kActionNames, where all four accept steps 0 to 5. Only
// summarize_activity awaits anything, so it goes through add, and the handlers that return their
// outcome directly through add_plain.
void register_board_actions(StepActionTable& table) {
    table.add_plain("upload_board_photo", upload_board_photo);
    table.add("summarize_activity", summarize_activity);
    table.add_plain("delete_board_photo", delete_board_photo);
    table.add_plain("save_activity_transcript", save_activity_transcript);
}

} // namespace zarn
