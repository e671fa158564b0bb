#pragma once
// One attempt of a boolean on operands the entry has already examined, conditioned and perhaps
// perturbed: merged materials, both operands' triangles, the two splitting passes (the tool's on
// a scoped worker thread when the operands are large) and the result assembly.
//
// Closed operands take the compact road: only triangles near the other operand get soup records
// and a tree, triangles away from every cut keep their vertices and pass into the result as
// they are, and the result's edge pairing and fold check look only at the rebuilt faces. Other
// operands (open ones, whose classification needs every inside test) take the soup road, where
// every triangle goes through the weld.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "plexa-core/boolean/soup.hpp"
#include "plexa-core/mesh.hpp"

namespace plexa {

// Operands holding this many triangles together split the tool on a worker thread
// (BooleanOptions carries it from the entry).
inline constexpr std::size_t PARALLEL_PASS_TRIANGLES = 8000;

// `tool_tag` is the full tag ("bool:" + the caller's text). Never fails; the result may be empty
// or open. `parallel_threshold` is there for tests that compare both paths.
Mesh run_boolean_passes(const Mesh& a, const Mesh& b, BooleanOp op, std::optional<std::string_view> tool_tag,
                        std::int32_t source_id, std::size_t parallel_threshold = PARALLEL_PASS_TRIANGLES);

struct BooleanAttempt {
    Mesh mesh;
    // count_edge_defects of the faces and, when that is 0, count_fold_edges of the mesh, when the
    // attempt measured them on the way (the compact road does).
    std::optional<std::size_t> edge_defects, fold_edges;
    // Whether some of either operand was classified inside the other or on one of its faces
    // facing the same way; true when the attempt did not tell.
    bool overlap = true;
    // The assembly closed it by a repair, whose faces are not all pieces of operand faces, and the
    // longest distance that repair's merges joined a vertex to another over.
    bool repaired = false;
    double merged = 0.0;
};

// The same attempt with the operands' corners taken from `pa` and `pb` (the meshes' own
// positions, or conditioned or perturbed copies of them); the result's positions are in those
// coordinates.
// `part_closed`: the caller found count_edge_defects of a's faces to be 0. `compact` false sends
// every operand down the soup road.
BooleanAttempt run_boolean_attempt(const Mesh& a, std::span<const Vec3> pa, const Mesh& b, std::span<const Vec3> pb,
                                   BooleanOp op, std::optional<std::string_view> tool_tag, std::int32_t source_id,
                                   std::size_t parallel_threshold = PARALLEL_PASS_TRIANGLES, bool part_closed = false,
                                   bool compact = true);

} // namespace plexa
