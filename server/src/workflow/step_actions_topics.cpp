#include "workflow/step_action_groups.hpp"

namespace zarn {

void register_topic_actions(StepActionTable&) {}

} // namespace zarn
