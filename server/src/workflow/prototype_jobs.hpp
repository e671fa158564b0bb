#pragma once
// Step 05's storyboard and deck work for the step actions: one frame's text inferred from the
// whole storyboard (directly or as a job), the whole storyboard rewritten as a dramatic arc, and a
// new proposal deck outline. The jobs load the workshop, ask the model without holding its lock,
// apply their result to a fresh load (nothing another request saved meanwhile is lost), save, and
// store exactly one final record: done with {"workshop", ...} or error with a text. The step
// action stores {"status":"running"} under the job id before it spawns a job.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "image/proposal_deck.hpp"
#include "ollama/engine_settings.hpp"
#include "util/json.hpp"
#include "workflow/llm_calls.hpp"

namespace zarn {

// The error of an inference on a storyboard without frames (none stored, none passed).
inline constexpr std::string_view kNoStoryboardFrames = "故事板还没有分镜，请先生成故事板再推演";

// One frame of `frames` (position `p`, inside the list) as a context line of the prompt.
std::string format_frame_line(const Json& frames, std::size_t p);

struct InferredFrame {
    Json doc;   // the document with the frame replaced and the active version refreshed
    Json frame; // {index, title, desc, imagePrompt} and the old frame's dataUrl
};

// Writes frame `index` (past the end: the last frame) of step 05's storyboard with the model, or
// with fixed context-based texts where its answer is unusable; `frames`, when given and not empty,
// first replaces the stored list. Errors: kNoStoryboardFrames, or kWorkshopShapeError when step 05
// cannot be written. `doc` is taken over.
Awaitable<std::expected<InferredFrame, std::string>>
infer_storyboard_frame_text(const EngineSettings& settings, Json&& doc, std::uint64_t index,
                            const Json* frames, LlmCalls& calls = live_llm_calls());

struct StoryboardInferJob {
    std::string workshop_id;
    std::string job_id;
    EngineSettings settings;
    std::uint64_t index = 0;
    Json frames; // null or an empty array: the stored frames
};

// The inference as a job. Done: {"workshop", "frame"}.
Awaitable<void> run_storyboard_infer_job(StatePtr state, StoryboardInferJob job);

struct StoryboardRegenerateJob {
    std::string workshop_id;
    std::string job_id;
    std::string feedback; // trimmed; may be empty
    std::uint64_t count = 6;
    EngineSettings settings;
    std::string lang = "zh"; // "en": every picture prompt is made anew, in English
};

// A new storyboard script (and the picture prompts its frames lack), kept as a new version after
// the previous frames (when the step had no version yet), with a note. Done: {"workshop"}.
Awaitable<void> run_storyboard_regenerate_job(StatePtr state, StoryboardRegenerateJob job);

// What the model wrote for a new storyboard, before it is applied to a workshop.
struct NewStoryboard {
    std::string visual_bible;
    std::string prompts_anchor; // of the picture prompts, when they were made
    Json frames = Json::array();
};

// The script for `job`'s count and feedback and, where the frames lack them (every one in
// English), their picture prompts. `doc` must stay alive while it waits.
Awaitable<NewStoryboard> write_storyboard(const Json& doc, const StoryboardRegenerateJob& job);

// The new storyboard made step 05's current one: its anchors, the previous frames kept as the first
// version when the gallery was empty, the frames, scenario and caption, and a new active version
// titled with the feedback (when not empty). No note. False when step 05 cannot be written.
bool apply_storyboard(Json& doc, const NewStoryboard& board, std::string_view feedback);

struct PptOutlineJob {
    std::string workshop_id;
    std::string job_id;
    std::string feedback; // trimmed; may be empty
    std::string style;    // the caller's default is guidance_text::kDefaultDeckStyle
    std::string model;
    std::uint64_t slide_count = 6;
    std::uint16_t port = 0;
};

// A new deck outline made the step's current deck and a new version in its gallery (after the
// deck it held before, when the gallery was empty), with a note. Done: {"workshop"}.
Awaitable<void> run_ppt_outline_job(StatePtr state, PptOutlineJob job);

// The deck made step 05's current one in `style` (scenario, confirmable) and kept as a new active
// version, after the deck the step held before when its gallery was empty. No note. False when step
// 05 is not an object that can be written.
bool apply_ppt_outline(Json& doc, const ProposalDeck& deck, std::string_view style);

} // namespace zarn
