#pragma once
// Step 03's persona stage as step actions: the candidate cards made by the model or from the
// built-in profiles, choosing the active persona, closing and reopening the stage, the persona
// card's focus, iterating one candidate with the group's discussion, and its portrait (made by
// the image model, uploaded or removed). Registered by the step's group
// (`register_definition_actions`).
#include <string>

#include "util/json.hpp"
#include "workflow/step_action.hpp"

namespace zarn {

void register_persona_actions(StepActionTable& table);

// The portrait prompt of a candidate (null or not an object: the step's own fields and details
// only), for the picture request and its tests.
std::string persona_portrait_prompt(const Json& doc, const Json* candidate);

} // namespace zarn
