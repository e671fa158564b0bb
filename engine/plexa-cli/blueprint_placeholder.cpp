/*
 * Both functions ignore their arguments and return the same operation_failed error, so the caller
 * gets a message and no file is created.
 */
#include "plexa-cli/blueprint_placeholder.hpp"

namespace plexa {

plexa::expected<void, SceneError> draw_part_svg(const Scene&, const std::string&) {
    return plexa::unexpected(SceneError::operation_failed("SVG blueprints are not available in this build"));
}

plexa::expected<void, SceneError> draw_scene_svg(const Scene&, const std::string&) {
    return plexa::unexpected(SceneError::operation_failed("SVG blueprints are not available in this build"));
}

} // namespace plexa
