#pragma once
// Step 05's proposal deck and storyboard as step actions (deck_actions.cpp,
// storyboard_actions.cpp), registered by the step's group (`register_prototype_actions`) beside
// its prototype form, picture and 3D actions.
#include "workflow/step_action.hpp"

namespace zarn {

void register_deck_actions(StepActionTable& table);
void register_storyboard_actions(StepActionTable& table);

} // namespace zarn
