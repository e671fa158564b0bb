// Step 04: brainstorm, Crazy 8s sheets and the Top-3 idea cards.
// Their bodies are registered here; until then these names answer 501.
#include "workflow/step_action_groups.hpp"

namespace zarn {

void register_ideation_actions(StepActionTable&) {}

} // namespace zarn
