#include "workflow/step_action_groups.hpp"

namespace zarn {

void register_discovery_actions(StepActionTable&) {}

} // namespace zarn
