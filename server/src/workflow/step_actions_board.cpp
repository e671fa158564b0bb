// The group's paper work in every step: photos of the whiteboard and sticky notes (read in the
// background after the upload is saved), the running transcript of the spoken discussion, and
// the close of a timed discussion round.
#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "workflow/step_action_groups.hpp"
#include "workflow/step_action_helpers.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace {

namespace at = action_text;

StepActionOutcome delete_board_photo(StepActionContext& ctx) {
    Json* step = ctx.step_object();
    if (!step) return workshop_shape_error();
    const std::string* id = ctx.text("photoId");
    if (auto photos = step->find("boardPhotos"); photos != step->end())
        remove_by_id(*photos, id ? *id : std::string());
    return StepActionOutcome::save();
}

StepActionOutcome save_activity_transcript(StepActionContext& ctx) {
    Json* step = ctx.step_object();
    if (!step) return workshop_shape_error();
    (*step)["liveTranscript"] = ctx.trimmed("transcript");
    (*step)["liveTranscriptUpdatedAt"] = rfc3339_now();
    return StepActionOutcome::save();
}

} // namespace

void register_board_actions(StepActionTable& table) {
    table.add_plain("delete_board_photo", delete_board_photo);
    table.add_plain("save_activity_transcript", save_activity_transcript);
}

} // namespace zarn
