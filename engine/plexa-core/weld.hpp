#pragma once
// Tolerance welding by a sort in x followed by a sweep (no hash grid), and the compaction of
// unused positions.
#include <cstdint>
#include <vector>

#include "plexa-core/mesh.hpp"

namespace plexa {

// Merges positions within `tolerance` (inclusive, Euclidean) of a representative: vertices are
// visited in IEEE total order of (x, y, z, index); each joins the most recently created
// representative within reach, else becomes one. Faces are rebuilt (consecutive repeats and a
// closing repeat dropped with their UVs; faces left with ≤ 2 corners or a fan area ≤ 1e-12
// dropped), then unused positions are removed. A mesh without positions is left untouched.
void weld_vertices(Mesh& mesh, double tolerance);

// The sweep of weld_vertices over bare points: the representatives in sweep order, and for each
// point the representative it joins and whether that one lies elsewhere (not bit-identical).
struct PointWeld {
    std::vector<Vec3> reps;
    std::vector<std::uint32_t> remap;
    std::vector<std::uint8_t> moved;
};
void weld_points(const std::vector<Vec3>& points, double tolerance, PointWeld& out);

// The same sweep with two reaches: a point joins a representative within `wide` when either of
// them is `loose` (a representative is loose once a loose point joined it), else only within
// `tight`. For points of which some are exact constructions (equal wherever they are one point,
// up to rounding) and some come from tolerant ones. `tight` <= `wide`.
void weld_points(const std::vector<Vec3>& points, const std::vector<std::uint8_t>& loose, double tight, double wide,
                 PointWeld& out);

// Drops positions that no face names; the rest keep their relative order, faces are renumbered.
void remove_unused_vertices(Mesh& mesh);

} // namespace plexa
