#pragma once
// The background jobs that read the photos of a step's whiteboard and sticky notes with the vision
// model and bring their text into the step. Both hold the state's `vision_job_gate` from before
// their first request until they end, so they take turns with each other and with the message
// route's job.
//
// The single-photo job keeps no job record: its result shows only in the document. The round
// job reports its progress through the job table; the starter stores its first record
// (`round_launch_record()`) under the job id before spawning it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "util/json.hpp"
#include "workflow/job_records.hpp"
#include "workflow/llm_calls.hpp"

namespace zarn {

// The recognition prompt of one photo uploaded to step `step` (steps above 5 use step 06's).
std::string_view board_photo_ocr_prompt(std::uint64_t step);

// Reads one uploaded photo (its `id` in the step's `boardPhotos`): the text goes onto the photo,
// fills the step's empty fields (apply_transcript_to_step) and is noted on the step. A blank or
// failed answer changes nothing; so do a workshop that is gone, a document of the wrong shape and
// a failed save (nothing is reported). Start it only after the upload was saved.
Awaitable<void> run_board_photo_ocr_job(StatePtr state, std::string workshop_id, std::uint64_t step_index,
                                        std::string photo_id, std::string photo_name, std::string data_url,
                                        std::string ocr_prompt, std::string model, std::uint16_t port);

// {"status":"running","progress":5,"message": the launch text}: what the starter of the round job
// stores before it spawns the job.
Json round_launch_record();

struct DiscussionRoundJob {
    std::string workshop_id;
    std::string job_id;
    std::uint64_t step_index = 0;
    std::string transcript; // trimmed by the caller; may be empty
    std::string activity_title;
    std::uint64_t duration_seconds = 0;
    bool filter_photos = false; // only the photos of `round_photo_ids`
    std::vector<std::string> round_photo_ids;
    std::string model; // vision, summary and field filling
    std::uint16_t port = 0;
};

// The close of a round on the document, once its photos are read: the summary of the round's
// material (the transcript and `photo_texts`), the step's fields filled from it, the step's live
// transcript, the round in `activityLogs` and a note. Gives the summary with the line naming the
// filled fields, or nothing when step `round.step_index` is no object (nothing is changed then).
// `progress`, when given, gets the job's records before the summary and before the filling. The
// round job and the step action of the same round call it.
Awaitable<std::optional<std::string>> record_discussion_round(Json& doc, const DiscussionRoundJob& round,
                                                              const std::vector<std::string>& photo_texts,
                                                              LlmCalls& calls,
                                                              JobProgress* progress = nullptr);

// Closes a timed discussion round: reads the step's photos that have no text yet in batches of the
// probed size (progress 10.. below 75), summarises transcript and photo text (80), fills the
// step's fields from them (92), files the round in `activityLogs` and the notes, and ends
// {"status":"done","progress":100,"result":{"workshop","summary"}} or an error record. Changes
// saved to the workshop meanwhile are kept: the round is applied to a fresh load.
Awaitable<void> run_board_photos_summary_job(StatePtr state, DiscussionRoundJob job);

} // namespace zarn
