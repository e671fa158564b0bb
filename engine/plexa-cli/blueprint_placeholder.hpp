#pragma once
// Stand-ins for the SVG blueprint entry points until they exist: both fail with a clear text,
// so a missing file is never reported as written. Delete this file and its .cpp when the real
// ones land, and include theirs in command_line.cpp.
#include <string>

#include "plexa-core/result.hpp"
#include "plexa-core/scene.hpp"

namespace plexa {

plexa::expected<void, SceneError> draw_part_svg(const Scene& scene, const std::string& path);
plexa::expected<void, SceneError> draw_scene_svg(const Scene& scene, const std::string& path);

} // namespace plexa
