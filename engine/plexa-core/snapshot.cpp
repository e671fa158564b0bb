/*
 * Implements checkpoints and undo on top of one pair of operations, taking a SceneSnapshot and
 * putting it back. rollback and undo both end in restore_snapshot, but only rollback first records
 * the state it replaces. Checkpoints and the undo stack lie outside the snapshot, so restoring
 * does not rewind them.
 */
#include "plexa-core/snapshot.hpp"

#include <string>
#include <utility>

namespace plexa {

SceneSnapshot snapshot_scene(const Scene& scene) {
    // Aggregate initialization: the order must follow the field order of SceneSnapshot.
    return SceneSnapshot{scene.last_part, scene.parts, scene.scalars, scene.source_counter, scene.unit};
}

void restore_snapshot(Scene& scene, SceneSnapshot s) {
    scene.parts.clear();
    scene.parts = std::move(s.parts);
    scene.scalars = std::move(s.scalars);
    scene.last_part = std::move(s.last_part);
    scene.source_counter = s.source_counter;
    scene.unit = s.unit;
    scene.queries.clear();
    scene.warnings.clear();
}

void push_undo_entry(Scene& scene, SceneSnapshot snapshot) {
    if (scene.undo_stack.size() >= kMaxUndoEntries) scene.undo_stack.erase(scene.undo_stack.begin());
    scene.undo_stack.push_back(std::move(snapshot));
}

void save_checkpoint(Scene& scene, std::string_view name) {
    SceneSnapshot snap = snapshot_scene(scene);
    const std::string key(name);
    const auto it = scene.checkpoints.find(key);
    // An existing name is overwritten before the size test, so refreshing a checkpoint on a full
    // map evicts nothing.
    if (it != scene.checkpoints.end()) {
        it->second = std::move(snap);
        return;
    }
    if (scene.checkpoints.size() >= kMaxCheckpoints) scene.checkpoints.erase(scene.checkpoints.begin());
    scene.checkpoints.emplace(key, std::move(snap));
}

plexa::expected<void, SceneError> rollback(Scene& scene, std::string_view name) {
    const auto it = scene.checkpoints.find(std::string(name));
    if (it == scene.checkpoints.end()) return plexa::unexpected(SceneError::unknown_checkpoint(std::string(name)));
    // A copy, because restore_snapshot moves its argument empty and the checkpoint must remain
    // usable.
    SceneSnapshot copy = it->second;
    push_undo_entry(scene, snapshot_scene(scene));
    restore_snapshot(scene, std::move(copy));
    return {};
}

plexa::expected<void, SceneError> undo(Scene& scene) {
    if (scene.undo_stack.empty()) return plexa::unexpected(SceneError::nothing_to_undo());
    // Moved out first, since pop_back destroys the entry.
    SceneSnapshot last = std::move(scene.undo_stack.back());
    scene.undo_stack.pop_back();
    restore_snapshot(scene, std::move(last));
    return {};
}

} // namespace plexa
