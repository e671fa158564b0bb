// Step 06: test materials and the feedback grid.
// Their bodies are registered here; until then these names answer 501.
#include "workflow/step_action_groups.hpp"

namespace zarn {

void register_feedback_actions(StepActionTable&) {}

} // namespace zarn
