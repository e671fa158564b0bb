#pragma once
// The whole modelling state of one plexa run: named parts (shared, immutable meshes), scalars,
// checkpoints and the undo stack, the run's limits and settings, and the report lines collected
// while a script runs. Every produced part is stored through commit_part.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plexa-core/mesh.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/result.hpp"
#include "plexa-core/units.hpp"

namespace plexa {

// Names compare byte by byte (std::string's order is unsigned-byte lexicographic).
using PartMap = std::map<std::string, MeshHandle>;
using ScalarMap = std::map<std::string, double>;

// The saved modelling state: meshes are shared, not copied.
struct SceneSnapshot {
    std::optional<std::string> last_part;
    PartMap parts;
    ScalarMap scalars;
    std::int32_t source_counter = 0;
    Unit unit = Unit::m;
};

inline constexpr std::size_t kMaxCheckpoints = 64;
inline constexpr std::size_t kMaxUndoEntries = 64;

// Defaults are those the command line starts with (strict unless --no-strict, unit m).
struct Scene {
    std::vector<SceneSnapshot> undo_stack;  // oldest first, at most kMaxUndoEntries
    std::vector<std::string> queries;       // printed as "query: {}"
    std::vector<std::string> warnings;      // printed joined after "WARN: "
    std::optional<std::string> last_part;
    PartMap parts;
    ScalarMap scalars;
    std::map<std::string, SceneSnapshot> checkpoints;  // at most kMaxCheckpoints
    std::uint64_t max_faces_per_part = 200000;          // 0: no budget
    std::uint64_t max_statements = 4096;                // 0: no limit
    std::map<std::string, std::vector<std::uint8_t>> assets;
    std::int32_t source_counter = 0;  // the last source id handed out
    bool strict = true;
    bool allow_fs_import = true;
    Unit unit = Unit::m;
};

// Adds 1 to the scene's source counter and returns the new id (stays at the maximum there).
std::int32_t next_source_id(Scene& scene);

enum class SceneErrorKind : std::uint8_t {
    UnknownPart, UnknownCheckpoint, NothingToUndo, NoPartsToExport, OperationFailed, InvariantViolation,
};

struct SceneError {
    SceneErrorKind kind;
    std::string name;      // UnknownPart, UnknownCheckpoint: the name; InvariantViolation: the part
    std::string existing;  // UnknownPart: the part list when the error was made
    std::string message;   // OperationFailed, InvariantViolation

    static SceneError unknown_part(std::string name, std::string existing);
    static SceneError unknown_checkpoint(std::string name);
    static SceneError nothing_to_undo();
    static SceneError no_parts_to_export();
    static SceneError operation_failed(std::string message);
    static SceneError invariant_violation(std::string part, std::string message);

    // The Display text, e.g. "operation failed: {}".
    std::string text() const;
};

// Face budget, winding repair of closed inside-out meshes, strict checks, then the store.
// On failure the scene is unchanged. Returns the statistics of the stored mesh.
plexa::expected<MeshStats, SceneError> commit_part(Scene& scene, std::string_view name, Mesh mesh);
// The same commit under the name the mesh operations use.
inline plexa::expected<MeshStats, SceneError> store_part(Scene& scene, std::string_view name, Mesh mesh) {
    return commit_part(scene, name, std::move(mesh));
}

plexa::expected<MeshHandle, SceneError> get_part(const Scene& scene, std::string_view name);
plexa::expected<void, SceneError> remove_part(Scene& scene, std::string_view name);
std::vector<std::string> part_names(const Scene& scene);
// Names joined with ", " in name order, or "none".
std::string part_list_text(const Scene& scene);
// A deep copy of the last committed part when it still exists, else merged_mesh.
plexa::expected<Mesh, SceneError> export_target_mesh(const Scene& scene);
// All parts in name order appended into a copy of the first.
plexa::expected<Mesh, SceneError> merged_mesh(const Scene& scene);

} // namespace plexa
