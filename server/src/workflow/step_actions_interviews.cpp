#include "workflow/step_action_groups.hpp"

namespace zarn {

void register_interview_actions(StepActionTable&) {}

} // namespace zarn
