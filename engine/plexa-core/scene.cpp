/*
 * Stores, looks up, removes and merges the named meshes of a Scene and words the errors these
 * steps can give. commit_part measures a mesh, turns it outward if needed and, in strict mode,
 * passes it through strict_failure before it touches the scene, so a refused mesh leaves the
 * earlier state in place. The SceneError factories keep the raw pieces of an error, and text()
 * fills them into the templates when a message is wanted. Commit, removal and export share
 * last_part, which names the part an export prefers.
 */
#include "plexa-core/scene.hpp"

#include <cmath>
#include <limits>
#include <memory>

#include "plexa-core/boolean/self_intersection.hpp"
#include "plexa-core/boolean/shell_overlap.hpp"
#include "plexa-core/format.hpp"
#include "plexa-core/message.hpp"

namespace plexa {

namespace {

// The "{}" placeholders are filled by position, so a change to their order or number here needs
// the same change in the value list passed to fill_message.
constexpr std::string_view kUnknownPart = "unknown part '{}' (existing parts: {})";
constexpr std::string_view kUnknownCheckpoint = "unknown checkpoint '{}'";
constexpr std::string_view kNothingToUndo = "nothing to undo";
constexpr std::string_view kNoPartsToExport = "scene has no parts to export";
constexpr std::string_view kOperationFailed = "operation failed: {}";
constexpr std::string_view kInvariantViolation = "invariant violation on '{}': {} (auto-rolled back)";
constexpr std::string_view kFaceBudget = "part '{}' has {} faces, exceeding safety budget ({})";
constexpr std::string_view kEmptyResult = "empty result: no geometry is left (for cut/intersect the tool contains the part, the operands do not overlap, or what remains is thinner than the boolean tolerance)";
// The closed-solid check names what failed, then gives the counts behind it.
constexpr std::string_view kNotClosedCounts = "{} (WT={}, CW={}, NM={}, B={}, NaN={})";
// Each count text in its singular and its plural form.
constexpr std::string_view kNonFinitePositions[] = {
    "non-finite positions: {} vertex has NaN or infinite coordinates",
    "non-finite positions: {} vertices have NaN or infinite coordinates"};
constexpr std::string_view kOpenEdges[] = {"open edges: {} edge has only one face",
                                           "open edges: {} edges have only one face"};
constexpr std::string_view kCrowdedEdges[] = {
    "edges of more than two faces: {} edge has more than two faces or one face twice",
    "edges of more than two faces: {} edges have more than two faces or one face twice"};
constexpr std::string_view kInconsistentOrientation =
    "inconsistent orientation: neighbouring faces run the same way along a shared edge";
constexpr std::string_view kCollapsedFaces = "collapsed faces: a face has fewer than three distinct corners";
constexpr std::string_view kNegligibleVolume = "zero or negligible volume solid (vol={:.3e}, vol/area^1.5={:.1e}, minimum {:.0e})";
constexpr std::string_view kShellBudget = "shell overlap check exceeded its work budget ({} shells too densely interleaved to verify; union or split the part, or run without --strict)";
constexpr std::string_view kShellOverlap = "overlapping/self-intersecting multi-shell mesh ({} components overlap; use union=true or separate instances)";
constexpr std::string_view kSelfIntersecting = "self-intersecting surface (faces of one shell pass through each other)";
constexpr std::string_view kSelfBudget = "self-intersection check exceeded its work budget (mesh too dense to verify; simplify or run without --strict)";

// The "{:.3e}"-style placeholders of the volume message, filled in order.
std::string fill_volume_message(double v, double ratio) {
    // Each spec is looked up literally, so the three placeholders must stay distinct and match
    // kNegligibleVolume character for character; a spec that is not found makes replace throw
    // std::out_of_range.
    std::string t(kNegligibleVolume);
    auto put = [&](std::string_view spec, const std::string& value) {
        t.replace(t.find(spec), spec.size(), value);
    };
    put("{:.3e}", format_exp(v, 3));
    put("{:.1e}", format_exp(ratio, 1));
    // The same limit as the ratio test in strict_failure; change both together or the message
    // states the wrong minimum.
    put("{:.0e}", format_exp(1e-9, 0));
    return t;
}

const char* flag(bool b) { return b ? "true" : "false"; }

// Every failed part of the closed-solid check, in this order, joined by "; ". An edge of more
// than two faces also clears the winding flag, so orientation is named only without one; a mesh
// that fails on none of the counts has a face that collapsed.
std::string not_closed_message(const MeshStats& s) {
    std::string what;
    auto add = [&](std::string_view text) {
        if (!what.empty()) what += "; ";
        what += text;
    };
    auto count = [&](const std::string_view(&texts)[2], std::uint64_t n) {
        // A count of zero adds nothing; 1 picks the singular text at index 0 and larger counts the
        // plural at index 1.
        if (n != 0) add(fill_message(texts[n == 1 ? 0 : 1], {std::to_string(n)}));
    };
    count(kNonFinitePositions, s.nan_verts);
    count(kOpenEdges, s.boundary_edges);
    count(kCrowdedEdges, s.non_manifold_edges);
    if (s.non_manifold_edges == 0 && !s.consistent_winding) add(kInconsistentOrientation);
    if (what.empty()) add(kCollapsedFaces);
    // With boundary_edges 3, watertight false, consistent winding and no other count, the text is
    // "open edges: 3 edges have only one face (WT=false, CW=true, NM=0, B=3, NaN=0)".
    return fill_message(kNotClosedCounts, {what, flag(s.watertight), flag(s.consistent_winding),
                                           std::to_string(s.non_manifold_edges),
                                           std::to_string(s.boundary_edges), std::to_string(s.nan_verts)});
}

// The strict checks in their order; the first failure is the commit's message.
std::optional<std::string> strict_failure(const Mesh& mesh, const MeshStats& s) {
    // Tested first because an empty mesh would otherwise be refused further down for its faces or
    // volume, which hides the likely cause, a boolean that left nothing.
    if (mesh.faces.empty()) return std::string(kEmptyResult);
    if (!(s.watertight && s.consistent_winding && s.non_manifold_edges == 0 && s.nan_verts == 0))
        return not_closed_message(s);
    const double v = s.signed_volume, a = s.surface_area;
    // Volume and area^1.5 both grow with the cube of the size, so the ratio does not depend on
    // scale or unit. A cube of side 2 has v = 8 and a = 24, so 8 / 117.6 = 0.068. A 1 x 1 plate of
    // thickness t has about t / 2.83, which reaches the 1e-9 limit near t = 2.8e-9.
    const double ratio = v / std::pow(a, 1.5);
    // Written as a negated conjunction so that a NaN, for which comparisons are false, ends up as
    // a failure. A zero area is refused here too, although the division above has already been
    // done.
    if (!(std::isfinite(v) && std::isfinite(a) && a > 0 && std::isfinite(ratio) && ratio > 1e-9))
        return fill_volume_message(v, ratio);
    // Shells can only overlap when there are at least two. This runs before the self-intersection
    // check, so overlapping components get the message that advises a union.
    if (s.components >= 2) {
        const CheckOutcome o = check_shell_overlap(mesh);
        if (o == CheckOutcome::BudgetExceeded) return fill_message(kShellBudget, {std::to_string(s.components)});
        if (o == CheckOutcome::Found) return fill_message(kShellOverlap, {std::to_string(s.components)});
    }
    const CheckOutcome o = check_self_intersection_budgeted(mesh);
    if (o == CheckOutcome::Found) return std::string(kSelfIntersecting);
    // An exhausted budget refuses the mesh just as a finding does: strict mode accepts only what
    // could be verified.
    if (o == CheckOutcome::BudgetExceeded) return std::string(kSelfBudget);
    return std::nullopt;
}

} // namespace

std::int32_t next_source_id(Scene& scene) {
    // The first id of a new scene is 1. Snapshots carry the counter, so after a rollback or undo
    // the ids given out since that snapshot are handed out again.
    if (scene.source_counter < std::numeric_limits<std::int32_t>::max()) ++scene.source_counter;
    return scene.source_counter;
}

SceneError SceneError::unknown_part(std::string name, std::string existing) {
    return {SceneErrorKind::UnknownPart, std::move(name), std::move(existing), {}};
}
SceneError SceneError::unknown_checkpoint(std::string name) {
    return {SceneErrorKind::UnknownCheckpoint, std::move(name), {}, {}};
}
SceneError SceneError::nothing_to_undo() { return {SceneErrorKind::NothingToUndo, {}, {}, {}}; }
SceneError SceneError::no_parts_to_export() { return {SceneErrorKind::NoPartsToExport, {}, {}, {}}; }
SceneError SceneError::operation_failed(std::string message) {
    return {SceneErrorKind::OperationFailed, {}, {}, std::move(message)};
}
SceneError SceneError::invariant_violation(std::string part, std::string message) {
    return {SceneErrorKind::InvariantViolation, std::move(part), {}, std::move(message)};
}

std::string SceneError::text() const {
    switch (kind) {
    case SceneErrorKind::UnknownPart: return fill_message(kUnknownPart, {name, existing});
    case SceneErrorKind::UnknownCheckpoint: return fill_message(kUnknownCheckpoint, {name});
    case SceneErrorKind::NothingToUndo: return std::string(kNothingToUndo);
    case SceneErrorKind::NoPartsToExport: return std::string(kNoPartsToExport);
    case SceneErrorKind::OperationFailed: return fill_message(kOperationFailed, {message});
    case SceneErrorKind::InvariantViolation: return fill_message(kInvariantViolation, {name, message});
    }
    // Reached only if kind holds a value outside the enumeration, since each enumerator returns
    // above.
    return message;
}

plexa::expected<MeshStats, SceneError> commit_part(Scene& scene, std::string_view name, Mesh mesh) {
    // Counted before mesh_stats so that an oversized mesh is turned away without being analysed.
    // This applies in non-strict mode too, and a mesh with exactly the budgeted number of faces
    // passes.
    if (scene.max_faces_per_part != 0 && mesh.faces.size() > scene.max_faces_per_part)
        return plexa::unexpected(SceneError::operation_failed(fill_message(
            kFaceBudget, {name, std::to_string(mesh.faces.size()), std::to_string(scene.max_faces_per_part)})));
    MeshStats stats = mesh_stats(mesh);
    // An inside-out closed mesh is turned outward; an open one is never flipped.
    if (stats.boundary_edges == 0 && stats.signed_volume < 0.0) {
        flip_faces(mesh.faces);
        // The first statistics describe the unflipped faces; strict_failure and the caller need
        // the sign and winding of the mesh that is stored.
        stats = mesh_stats(mesh);
    }
    // Without strict mode the mesh is stored whatever the statistics say, including an empty or
    // open one, and the caller can judge it by the returned numbers.
    if (scene.strict)
        if (auto failure = strict_failure(mesh, stats))
            return plexa::unexpected(SceneError::invariant_violation(std::string(name), std::move(*failure)));
    // An own copy of the name, because the view may point into scene.last_part, which the next
    // line overwrites.
    const std::string key(name);
    scene.last_part = key;
    // A name stands for a part or a scalar, not both, so committing a part drops a scalar of the
    // same name.
    scene.scalars.erase(key);
    // Replaces the handle and leaves the old mesh untouched; snapshots and callers that still hold
    // the old handle keep the earlier geometry.
    scene.parts[key] = std::make_shared<const Mesh>(std::move(mesh));
    return stats;
}

plexa::expected<MeshHandle, SceneError> get_part(const Scene& scene, std::string_view name) {
    const auto it = scene.parts.find(std::string(name));
    if (it == scene.parts.end())
        return plexa::unexpected(SceneError::unknown_part(std::string(name), part_list_text(scene)));
    // Copies the handle, not the mesh, so the geometry stays alive for the caller even if the part
    // is later removed or replaced.
    return it->second;
}

plexa::expected<void, SceneError> remove_part(Scene& scene, std::string_view name) {
    const auto it = scene.parts.find(std::string(name));
    if (it == scene.parts.end())
        return plexa::unexpected(SceneError::unknown_part(std::string(name), part_list_text(scene)));
    scene.parts.erase(it);
    if (scene.last_part == name) {
        // The new last part is the one whose name sorts highest, not the one committed before.
        // With parts "a", "b" and "c" left, it becomes "c". Removing a part other than the last
        // one leaves last_part alone.
        if (scene.parts.empty()) scene.last_part.reset();
        else scene.last_part = scene.parts.rbegin()->first;
    }
    return {};
}

std::vector<std::string> part_names(const Scene& scene) {
    std::vector<std::string> names;
    names.reserve(scene.parts.size());
    for (const auto& [n, _] : scene.parts) names.push_back(n);
    return names;
}

std::string part_list_text(const Scene& scene) {
    if (scene.parts.empty()) return "none";
    std::string out;
    for (const auto& [n, _] : scene.parts) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out;
}

plexa::expected<Mesh, SceneError> export_target_mesh(const Scene& scene) {
    if (scene.last_part) {
        const auto it = scene.parts.find(*scene.last_part);
        // A last_part that is unset or no longer in the map falls through to merging, which also
        // supplies the error for a scene without parts.
        if (it != scene.parts.end()) return clone_mesh(*it->second);
    }
    return merged_mesh(scene);
}

plexa::expected<Mesh, SceneError> merged_mesh(const Scene& scene) {
    if (scene.parts.empty()) return plexa::unexpected(SceneError::no_parts_to_export());
    auto it = scene.parts.begin();
    // Works on a clone because the stored mesh is const and may be shared with checkpoints and
    // undo entries.
    Mesh merged = clone_mesh(*it->second);
    for (++it; it != scene.parts.end(); ++it) append_mesh(merged, *it->second);
    return merged;
}

} // namespace plexa
