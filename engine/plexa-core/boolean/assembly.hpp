#pragma once
// Last stage of a two-operand boolean: the kept fragments become one indexed mesh, welded,
// with coincident triangles cancelled by orientation parity, repaired when edges stay unpaired,
// and simplified by the flat-vertex collapse when it came out closed.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "plexa-core/boolean/soup.hpp"
#include "plexa-core/boolean/split_pass.hpp"
#include "plexa-core/mesh.hpp"

namespace plexa {

struct AssembledResult {
    Mesh mesh;
    std::uint64_t unpaired_edges = 0;  // 0 when closed; else the count after the repair cascade
    bool repaired = false;             // the repair cascade ran (its faces may span gaps)
    double merged = 0.0;               // the longest distance its merges joined a vertex over
};

AssembledResult assemble_boolean_result(std::vector<BooleanFragment> fragments, const TagSets& tag_sets,
                                        std::int32_t source_id);
// The same for the fragments of `first` followed by those of `second` (the two passes' lists,
// without joining them first).
AssembledResult assemble_boolean_result(std::vector<BooleanFragment> first, std::vector<BooleanFragment> second,
                                        const TagSets& tag_sets, std::int32_t source_id);

// One operand's share of a compact attempt: its triangles and positions and what the pass kept.
struct LocalOperandResult {
    const OperandTriangles& tris;
    std::span<const Vec3> positions;
    const Mesh& mesh;
    const LocalPassResult& pass;
};

struct LocalAssembly {
    Mesh mesh;                // materials left empty, as assemble_boolean_result leaves them
    std::size_t defects = 0;  // count_edge_defects of its faces
    std::size_t folds = 0;    // count_fold_edges of it, when it has no defects
    bool repaired = false;    // a repair closed it (its faces may span gaps)
    double merged = 0.0;      // the longest distance the repair's merges joined a vertex over
};

// The assembly of closed operands' passes: the same steps on the pieces and on the whole
// triangles they share a vertex with, while whole triangles away from every cut keep their
// vertices and pass unchanged. Since each operand was closed, its untouched stars stay closed, so
// the edge pairing and the fold check need only look at the edges among the rebuilt faces.
LocalAssembly assemble_local_result(const LocalOperandResult& a, const LocalOperandResult& b, const TagSets& tag_sets,
                                    std::int32_t source_id);

// Whether two faces of one edge, with these (unnormalised) normals, lie in one plane facing
// opposite ways (on the same side of the edge, then): the surface folds back over itself there.
// One plane is up to the rounding of the normals (about 5e-8 rad): faces that close a wedge of a
// tilt of 1e-7 rad or more are a crevice of the solid, not a fold.
inline bool faces_fold(const Vec3& n1, const Vec3& n2) {
    const double l1 = length(n1), l2 = length(n2);
    return l1 > 0 && l2 > 0 && dot(n1, n2) < -(1.0 - 1e-15) * l1 * l2;
}

// Undirected edge as one key: the smaller vertex index in the upper 32 bits.
inline std::uint64_t edge_key(std::size_t a, std::size_t b) {
    const std::uint64_t lo = a < b ? a : b, hi = a < b ? b : a;
    return (lo << 32) | hi;
}

// One key per corner edge with distinct ends, ascending: smaller · base + larger vertex index
// (or, when base is 0, edge_key's packing).
struct SortedEdges {
    std::vector<std::uint64_t> keys;
    std::uint64_t base = 0;
    std::pair<std::size_t, std::size_t> ends(std::uint64_t key) const {
        if (base == 0) return {static_cast<std::size_t>(key >> 32), static_cast<std::size_t>(key & 0xffffffffu)};
        return {static_cast<std::size_t>(key / base), static_cast<std::size_t>(key % base)};
    }
};
SortedEdges sorted_edge_keys(const std::vector<Face>& faces);

// Distinct undirected edges not used exactly twice; an empty face list counts 1.
std::uint64_t count_unpaired_edges(const std::vector<Face>& faces);

// Coincident triangles cancel in pairs of opposite winding; survivors take the majority winding.
// Faces come back in the sorted order of their vertex triples; non-triangles are dropped.
void cancel_coincident_faces(Mesh& mesh);

// Removes vertices inside flat regions and along straight creases of a closed result.
void collapse_flat_vertices(Mesh& mesh);

} // namespace plexa
