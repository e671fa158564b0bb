#pragma once
// Axis-aligned bounding-box tree over a triangle soup: built once, then only read (several
// threads may query it at once). Leaves hold at most 4 triangles; nodes are stored in pre-order
// with 32-bit links, the root at 0.
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "plexa-core/boolean/soup.hpp"
#include "plexa-core/small_vector.hpp"

namespace plexa {

struct BvhNode {
    Vec3 box_min;
    Vec3 box_max;
    std::uint32_t first_or_left;  // leaf: first position in tri_order; inner: left child
    std::uint32_t right;          // inner: right child; leaf: 0
    std::uint32_t count;          // leaf: 1..4 triangles; inner: 0
};

struct TriangleBvh {
    std::vector<BvhNode> nodes;
    std::vector<std::uint32_t> tri_order;
    Vec3 root_min{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                  std::numeric_limits<double>::infinity()};
    Vec3 root_max{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                  -std::numeric_limits<double>::infinity()};
};

// Traversal stack of the queries and ray walks: 64 entries before it allocates.
using BvhStack = SmallVector<std::uint32_t, 64>;

TriangleBvh build_triangle_bvh(std::span<const SoupTriangle> triangles);

// Clears `out`, then lists every triangle whose box overlaps [box_min, box_max] widened by
// `slack` (touching counts; NaN matches nothing). Order: depth first, right subtrees first, each
// leaf in tri_order order; callers that act on the first match rely on it.
void query_triangle_bvh(const TriangleBvh& tree, const Vec3& box_min, const Vec3& box_max, double slack,
                        std::vector<std::uint32_t>& out);

} // namespace plexa
