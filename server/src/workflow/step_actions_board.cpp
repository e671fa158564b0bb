#include "workflow/step_action_groups.hpp"

namespace zarn {

void register_board_actions(StepActionTable&) {}

} // namespace zarn
