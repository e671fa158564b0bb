#include "plexa-core/boolean/bvh.hpp"

#include <cmath>
#include <utility>

namespace plexa {

namespace {

// One node still to build: the range of tri_order it covers and where to store its index.
struct BuildTask {
    std::uint32_t start, end;
    std::uint32_t parent;  // node index, or none for the root
    bool is_right;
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
    for (std::size_t i = 0; i < n; ++i) tree.tri_order[i] = static_cast<std::uint32_t>(i);
    tree.nodes.reserve(2 * n);

    // An explicit stack in place of recursion, so that a badly unbalanced split cannot exhaust the
    // call stack. Popping the left task before the right one keeps the pre-order of a recursive
    // build: a node, its whole left subtree, then its right subtree.
    std::vector<BuildTask> tasks;
    tasks.push_back({0, static_cast<std::uint32_t>(n), no_parent, false});
    auto& order = tree.tri_order;
    while (!tasks.empty()) {
        const BuildTask task = tasks.back();
        tasks.pop_back();
        const double inf = std::numeric_limits<double>::infinity();
        Vec3 bmin{inf, inf, inf}, bmax{-inf, -inf, -inf}, cmin{inf, inf, inf}, cmax{-inf, -inf, -inf};
        for (std::uint32_t j = task.start; j < task.end; ++j) {
            const SoupTriangle& t = triangles[order[j]];
            for (int k = 0; k < 3; ++k) {
                bmin[k] = min_skip_nan(bmin[k], t.box_min[k]);
                bmax[k] = max_skip_nan(bmax[k], t.box_max[k]);
                cmin[k] = min_skip_nan(cmin[k], t.centroid[k]);
                cmax[k] = max_skip_nan(cmax[k], t.centroid[k]);
            }
        }
        const auto index = static_cast<std::uint32_t>(tree.nodes.size());
        tree.nodes.push_back({bmin, bmax, task.start, 0, task.end - task.start});
        if (task.parent != no_parent) {
            BvhNode& parent = tree.nodes[task.parent];
            (task.is_right ? parent.right : parent.first_or_left) = index;
        }
        if (task.end - task.start <= 4) continue;

        const Vec3 e = cmax - cmin;
        const int axis = (e[0] >= e[1] && e[0] >= e[2]) ? 0 : (e[1] >= e[2] ? 1 : 2);
        const double split = (cmin[axis] + cmax[axis]) * 0.5;
        std::uint32_t m = task.start;
        for (std::uint32_t j = task.start; j < task.end; ++j)
            if (triangles[order[j]].centroid[axis] < split) std::swap(order[j], order[m++]);
        if (m == task.start || m == task.end) m = task.start + (task.end - task.start) / 2;

        BvhNode& node = tree.nodes[index];
        node.count = 0;
        node.first_or_left = 0;
        tasks.push_back({m, task.end, index, true});
        tasks.push_back({task.start, m, index, false});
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
