// Step 06: confirming the test materials, the group's own four-cell feedback grid (also written
// into the step's feedback and improvement fields), and the grid regrouped by the model from the
// recorded field feedback.
#include <array>

#include "store/workshop_store.hpp"
#include "util/text.hpp"
#include "workflow/guidance_builders.hpp"
#include "workflow/step_action_groups.hpp"
#include "workflow/step_action_helpers.hpp"
#include "workflow/step_action_texts.hpp"
#include "workflow/step_model.hpp"

namespace zarn {

namespace {

namespace at = action_text;

// The four cells of the grid, in the order of their lines (`kGridLines`).
constexpr std::array<std::string_view, 4> kGridCells = {"positive", "negative", "question", "newIdea"};

// Each enumerator is an index into `kFeedbackFields`, so the order here and the order of that
// table have to stay the same.
enum Field : std::size_t { test_goal, live_feedback, findings, improvements, priorities };

std::string field_name(Field f) {
    return std::string(at::kFeedbackFields[f]);
}

// Step 06 when it and its fields are objects (the fields made when missing).
Json* test_step(Json& doc) {
    Json* step = step_at(doc, kTestStep);
    return step && writable_object(*step, "fields") ? step : nullptr;
}

// Sets the step ready once a test goal is stored. The goal is read from the step's fields, not
// from this request, so it has to have been saved before.
StepActionOutcome confirm_test_materials(StepActionContext& ctx) {
    Json* step = test_step(ctx.doc);
    if (!step) return workshop_shape_error();
    // A goal that is missing, not text or empty ends here, before the ready flag is touched.
    const std::string* goal = as_str(ptr_get(*step, "/fields/" + field_name(test_goal)));
    if (!goal || goal->empty()) return StepActionOutcome::error(400, at::kTestGoalMissing);
    (*step)["ready"] = true;
    append_step_note(*step, at::kMaterialsNoteValue, at::kMaterialsNoteReply, false);
    return StepActionOutcome::save();
}

// Replaces the grid as a whole, while the text fields change only where the request brings
// something: an empty goal or improvement text keeps the stored one.
StepActionOutcome save_feedback_grid(StepActionContext& ctx) {
    Json* step = test_step(ctx.doc);
    if (!step) return workshop_shape_error();
    Json* fields = writable_object(*step, "fields");
    const std::string goal = ctx.trimmed("testGoal");
    if (!goal.empty()) (*fields)[field_name(test_goal)] = goal;

    Json grid = Json::object();
    std::string lines;
    // Each cell goes into the grid even when empty, so the stored object has all four keys; only
    // filled cells make a line. With "positive" and "question" filled, the text has two lines with
    // one joiner between them.
    for (std::size_t k = 0; k < kGridCells.size(); ++k) {
        const std::string cell = ctx.trimmed(kGridCells[k]);
        if (!cell.empty()) {
            if (!lines.empty()) lines += at::kGridLineJoiner;
            lines += fill_template(at::kGridLines[k], {cell});
        }
        grid[std::string(kGridCells[k])] = cell;
    }
    (*step)["feedbackGrid"] = std::move(grid);
    // With four empty cells the grid is still replaced, but the earlier feedback and findings
    // texts remain.
    if (!lines.empty()) {
        (*fields)[field_name(live_feedback)] = lines;
        (*fields)[field_name(findings)] = lines;
    }
    // One text serves both the improvements and the priorities field, so it overwrites priorities
    // that were entered on their own.
    const std::string improved = ctx.trimmed("improvements");
    if (!improved.empty()) {
        (*fields)[field_name(improvements)] = improved;
        (*fields)[field_name(priorities)] = improved;
    }
    (*step)["ready"] = true;
    (*step)["canConfirm"] = true;
    return StepActionOutcome::save();
}

// Regroups the feedback into a new grid. Unlike save_feedback_grid, this handler itself writes
// only the grid and the notes, not the step's text fields.
Awaitable<StepActionOutcome> resynthesize_feedback(StepActionContext& ctx) {
    if (!test_step(ctx.doc)) co_return workshop_shape_error();
    const std::string feedback = ctx.trimmed("feedback");
    if (!feedback.empty())
        append_step_note(*ctx.step_object(), fill_template(at::kExtraFeedbackNoteValue, {feedback}),
                         at::kExtraFeedbackNoteReply, false);
    // The extra feedback is noted before this call, so the document passed in already contains it.
    FeedbackGridResult grid = co_await synthesize_feedback_grid(ctx.settings, ctx.doc, ctx.calls);
    Json& step = *ctx.step_object();
    // The result is stored whether or not the model made it; the flag only chooses the reply and
    // marks the note.
    step["feedbackGrid"] = std::move(grid.grid);
    append_step_note(step, at::kRegroupNoteValue,
                     grid.ai_powered ? at::kRegroupReplyByModel : at::kRegroupReplyBuiltIn, grid.ai_powered);
    co_return StepActionOutcome::save();
}

} // namespace

// Only the regrouping waits for the model, so it alone is registered with add.
void register_feedback_actions(StepActionTable& table) {
    table.add_plain("confirm_test_materials", confirm_test_materials);
    table.add_plain("save_feedback_grid", save_feedback_grid);
    table.add("resynthesize_feedback", resynthesize_feedback);
}

} // namespace zarn
