#pragma once
// The repair cascade for boolean results that came out with small gaps: T-junction splits,
// a ladder of boundary-vertex merges at growing tolerances, and the removal of sliver flaps
// hanging off over-shared edges. Repairs only split triangles at existing vertices, renumber
// faces to existing vertices and drop faces; no position is created or moved.
#include <cstdint>
#include <span>
#include <vector>

#include "plexa-core/mesh.hpp"

namespace plexa {

// Returns the unpaired-edge count left (0 when closed). `drop_unused` false keeps positions that
// no face names any more (the caller renumbers them with the rest of its mesh). `merged` (when
// given) grows to the longest distance over which the merges joined a vertex to another.
std::uint64_t repair_boolean_result(Mesh& mesh, bool drop_unused = true, double* merged = nullptr);

// Splits triangles at boundary vertices that lie within `tol` of their edges.
void resolve_t_junctions(Mesh& mesh, double tol);

// Ascending distinct endpoints of the edges not used by exactly two faces.
std::vector<std::size_t> unpaired_edge_vertices(const std::vector<Face>& faces);

// A triangle whose height over its longest edge is below 0.002 model units.
bool is_sliver_triangle(std::span<const Vec3> positions, const std::vector<Face>& faces, std::size_t face);

struct KdNode {
    Vec3 box_min;
    Vec3 box_max;
    std::uint32_t first_or_left;  // leaf: offset in `indices`; inner: lower child
    std::uint32_t right;          // inner: upper child; leaf: 0
    std::uint32_t count;          // leaf: 1..8; inner: 0
};

struct VertexKdTree {
    std::vector<std::size_t> indices;
    std::vector<KdNode> nodes;
};

VertexKdTree build_vertex_kdtree(std::span<const Vec3> positions, std::vector<std::size_t> vertices);

// Appends the vertices of every leaf whose box overlaps [box_min, box_max] (touching counts).
void query_vertex_kdtree(const VertexKdTree& tree, const Vec3& box_min, const Vec3& box_max,
                         std::vector<std::size_t>& out);

} // namespace plexa
