#pragma once
// Saving and restoring a scene's modelling state: snapshots share the parts' meshes, so a
// checkpoint or undo entry costs one reference per part, not a copy of the geometry.
#include <string_view>

#include "plexa-core/result.hpp"
#include "plexa-core/scene.hpp"

namespace plexa {

// last_part, parts (shared), scalars, source_counter and unit; the scene is unchanged.
SceneSnapshot snapshot_scene(const Scene& scene);
// Puts the snapshot's five fields back and empties queries and warnings; checkpoints and the
// undo stack are not touched.
void restore_snapshot(Scene& scene, SceneSnapshot snapshot);
// Pushes onto the undo stack, first removing the oldest entry when it holds 64 or more.
void push_undo_entry(Scene& scene, SceneSnapshot snapshot);

// Replaces a checkpoint of that name; a new name on a full map first evicts the name that sorts
// lowest (not the oldest one).
void save_checkpoint(Scene& scene, std::string_view name);
// Restores a copy of the checkpoint (which stays) after pushing the current state for undo.
plexa::expected<void, SceneError> rollback(Scene& scene, std::string_view name);
// Restores and removes the newest undo entry; there is no redo.
plexa::expected<void, SceneError> undo(Scene& scene);

} // namespace plexa
