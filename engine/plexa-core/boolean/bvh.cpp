#include "plexa-core/boolean/bvh.hpp"

#include <cmath>
#include <utility>

namespace plexa {

namespace {

// Centroid bounds of a node's range: they choose its split.
struct CentroidBounds {
    Vec3 cmin, cmax;
    void reset() {
        const double inf = std::numeric_limits<double>::infinity();
        cmin = Vec3{inf, inf, inf};
        cmax = Vec3{-inf, -inf, -inf};
    }
    // The bounds start infinite and only ever take numbers, so a plain comparison skips NaN
    // exactly as min_skip_nan / max_skip_nan do (and lets the compiler use min/max instructions).
    [[gnu::always_inline]] void include(const Vec3& c) {
        for (int k = 0; k < 3; ++k) {
            cmin[k] = c[k] < cmin[k] ? c[k] : cmin[k];
            cmax[k] = c[k] > cmax[k] ? c[k] : cmax[k];
        }
    }
};

CentroidBounds range_bounds(const std::vector<Vec3>& centroids, std::uint32_t start, std::uint32_t end) {
    CentroidBounds b;
    b.reset();
    for (std::uint32_t j = start; j < end; ++j) b.include(centroids[j]);
    return b;
}

// One node still to build: the range of tri_order it covers, its centroid bounds and where to
// store its index.
struct BuildTask {
    std::uint32_t start, end;
    std::uint32_t parent;  // node index, or none for the root
    bool is_right;
    CentroidBounds bounds;
};

constexpr std::uint32_t no_parent = std::numeric_limits<std::uint32_t>::max();

bool overlaps(const Vec3& bmin, const Vec3& bmax, const Vec3& qmin, const Vec3& qmax, double s) {
    return qmax[0] + s >= bmin[0] && qmin[0] - s <= bmax[0] && qmax[1] + s >= bmin[1] &&
           qmin[1] - s <= bmax[1] && qmax[2] + s >= bmin[2] && qmin[2] - s <= bmax[2];
}

} // namespace

TriangleBvh build_triangle_bvh(std::span<const SoupTriangle> triangles) {
    TriangleBvh tree;
    const std::size_t n = triangles.size();
    if (n == 0) return tree;
    tree.tri_order.resize(n);
    // The centroids in tri_order's order, permuted along with it, so that the passes over a
    // node's range read consecutive memory. Node boxes follow afterwards, bottom-up.
    std::vector<Vec3> centroids(n);
    for (std::size_t i = 0; i < n; ++i) {
        tree.tri_order[i] = static_cast<std::uint32_t>(i);
        centroids[i] = triangles[i].centroid;
    }
    tree.nodes.reserve(2 * n);

    // An explicit stack in place of recursion, so that a badly unbalanced split cannot exhaust the
    // call stack. Popping the left task before the right one keeps the pre-order of a recursive
    // build: a node, its whole left subtree, then its right subtree.
    std::vector<BuildTask> tasks;
    tasks.push_back({0, static_cast<std::uint32_t>(n), no_parent, false, range_bounds(centroids, 0, static_cast<std::uint32_t>(n))});
    auto& order = tree.tri_order;
    const double inf = std::numeric_limits<double>::infinity();
    while (!tasks.empty()) {
        const BuildTask task = tasks.back();
        tasks.pop_back();
        const CentroidBounds& b = task.bounds;
        const auto index = static_cast<std::uint32_t>(tree.nodes.size());
        tree.nodes.push_back({Vec3{inf, inf, inf}, Vec3{-inf, -inf, -inf}, task.start, 0, task.end - task.start});
        if (task.parent != no_parent) {
            BvhNode& parent = tree.nodes[task.parent];
            (task.is_right ? parent.right : parent.first_or_left) = index;
        }
        if (task.end - task.start <= 4) continue;

        const Vec3 e = b.cmax - b.cmin;
        const int axis = (e[0] >= e[1] && e[0] >= e[2]) ? 0 : (e[1] >= e[2] ? 1 : 2);
        const double split = (b.cmin[axis] + b.cmax[axis]) * 0.5;
        // The partition also gathers both halves' centroid bounds: items before m end in the
        // front half and are never moved again, items after it in the back half.
        CentroidBounds front, back;
        front.reset();
        back.reset();
        std::uint32_t m = task.start;
        for (std::uint32_t j = task.start; j < task.end; ++j) {
            if (centroids[j][axis] < split) {
                std::swap(order[j], order[m]);
                std::swap(centroids[j], centroids[m]);
                front.include(centroids[m]);
                ++m;
            } else {
                back.include(centroids[j]);
            }
        }
        if (m == task.start || m == task.end) {
            m = task.start + (task.end - task.start) / 2;
            front = range_bounds(centroids, task.start, m);
            back = range_bounds(centroids, m, task.end);
        }

        BvhNode& node = tree.nodes[index];
        node.count = 0;
        node.first_or_left = 0;
        tasks.push_back({m, task.end, index, true, back});
        tasks.push_back({task.start, m, index, false, front});
    }
    // Children follow their parent in pre-order, so a backward sweep meets every child first.
    for (std::size_t i = tree.nodes.size(); i-- > 0;) {
        BvhNode& node = tree.nodes[i];
        if (node.count > 0) {
            for (std::uint32_t j = node.first_or_left; j < node.first_or_left + node.count; ++j) {
                const SoupTriangle& t = triangles[order[j]];
                for (int k = 0; k < 3; ++k) {
                    node.box_min[k] = min_skip_nan(node.box_min[k], t.box_min[k]);
                    node.box_max[k] = max_skip_nan(node.box_max[k], t.box_max[k]);
                }
            }
        } else {
            const BvhNode& l = tree.nodes[node.first_or_left];
            const BvhNode& r = tree.nodes[node.right];
            for (int k = 0; k < 3; ++k) {
                node.box_min[k] = min_skip_nan(l.box_min[k], r.box_min[k]);
                node.box_max[k] = max_skip_nan(l.box_max[k], r.box_max[k]);
            }
        }
    }
    tree.root_min = tree.nodes[0].box_min;
    tree.root_max = tree.nodes[0].box_max;
    return tree;
}

void query_triangle_bvh(const TriangleBvh& tree, const Vec3& box_min, const Vec3& box_max, double slack,
                        std::vector<std::uint32_t>& out) {
    out.clear();
    if (tree.nodes.empty()) return;
    if (!overlaps(tree.root_min, tree.root_max, box_min, box_max, slack)) return;
    BvhStack stack;
    stack.push_back(0);
    while (!stack.empty()) {
        const BvhNode& node = tree.nodes[stack.back()];
        stack.pop_back();
        if (!overlaps(node.box_min, node.box_max, box_min, box_max, slack)) continue;
        if (node.count > 0) {
            for (std::uint32_t j = node.first_or_left; j < node.first_or_left + node.count; ++j)
                out.push_back(tree.tri_order[j]);
        } else {
            stack.push_back(node.first_or_left);
            stack.push_back(node.right);
        }
    }
}

} // namespace plexa
