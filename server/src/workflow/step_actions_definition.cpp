// Step 03: persona synthesis, focus, iteration and photos, the HMW question.
// Their bodies are registered here; until then these names answer 501.
#include "workflow/step_action_groups.hpp"

namespace zarn {

void register_definition_actions(StepActionTable&) {}

} // namespace zarn
