// Step 05: prototype form, pictures and 3D versions, the proposal deck, the storyboard.
// Their bodies are registered here; until then these names answer 501.
#include "workflow/step_action_groups.hpp"

namespace zarn {

void register_prototype_actions(StepActionTable&) {}

} // namespace zarn
