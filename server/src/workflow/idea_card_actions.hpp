#pragma once
// Step 04's paper activities as step actions: a photographed Crazy 8s sheet (read by its job),
// the photos and texts of the three Top-3 idea cards, the job that writes the cards, editing a
// card, and choosing the card that goes on to the prototype step. Registered by the step's group
// (`register_ideation_actions`).
#include "workflow/step_action.hpp"

namespace zarn {

void register_idea_card_actions(StepActionTable& table);

} // namespace zarn
