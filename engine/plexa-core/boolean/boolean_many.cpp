#include "plexa-core/boolean/boolean_many.hpp"

#include <cmath>

#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/spatial/bounding_box.hpp"

namespace plexa {

namespace {

constexpr std::size_t max_group_tools = 4;
constexpr std::size_t max_group_faces = 256;

double diagonal(const BoundingBox& box) { return box.valid() ? length(box.extent()) : 0.0; }

BoundingBox enclosing(BoundingBox a, const BoundingBox& b) {
    for (int k = 0; k < 3; ++k) {
        a.min[k] = std::fmin(a.min[k], b.min[k]);
        a.max[k] = std::fmax(a.max[k], b.max[k]);
    }
    return a;
}

// True when the boxes come within tol of each other on all three axes.
bool within(const BoundingBox& c, const BoundingBox& m, double tol) {
    for (int k = 0; k < 3; ++k)
        if (!(c.max[k] + tol >= m.min[k] && m.max[k] >= c.min[k] - tol)) return false;
    return true;
}

} // namespace

plexa::expected<Mesh, std::string> union_all(const Mesh& base, std::span<const Mesh* const> tools, BooleanOp op,
                                             std::int32_t source_id) {
    if (tools.empty()) return clone_mesh(base);
    if (tools.size() == 1) return boolean_mesh(base, *tools[0], op, std::nullopt, source_id);
    Mesh combined = clone_mesh(*tools[0]);
    for (std::size_t i = 1; i < tools.size(); ++i) append_mesh(combined, *tools[i]);
    auto r = boolean_mesh_measured(base, combined, op, std::nullopt, source_id);
    if (r && (r->edge_defects ? *r->edge_defects : count_edge_defects(r->mesh.faces)) == 0) return std::move(r->mesh);
    // A defective or failed combined boolean is not reported: the halves are applied in turn.
    const std::size_t h = tools.size() / 2;
    auto first = union_all(base, tools.first(h), op, source_id);
    if (!first) return first;
    return union_all(*first, tools.subspan(h), op, source_id);
}

plexa::expected<Mesh, std::string> boolean_many(const Mesh& base, std::span<const Mesh> tools, BooleanOp op,
                                                std::int32_t source_id) {
    if (tools.empty()) return clone_mesh(base);
    if (tools.size() == 1) return boolean_mesh(base, tools[0], op, std::nullopt, source_id);
    Mesh cur = clone_mesh(base);
    if (op == BooleanOp::Intersection) {
        for (const Mesh& tool : tools) {
            auto r = boolean_mesh(cur, tool, op, std::nullopt, source_id);
            if (!r) return r;
            cur = std::move(*r);
        }
        return cur;
    }

    const BoundingBox base_box = bounding_box(base.positions);
    const double tol = base_box.valid() ? std::fmin(std::fmax(diagonal(base_box), 1e-6) * 1e-4, 1e-4) : 1e-10;
    std::vector<BoundingBox> boxes;
    boxes.reserve(tools.size());
    for (const Mesh& t : tools) boxes.push_back(bounding_box(t.positions));
    std::vector<bool> used(tools.size(), false);

    for (std::size_t seed = 0; seed < tools.size(); ++seed) {
        if (used[seed]) continue;
        used[seed] = true;
        std::vector<std::size_t> members{seed};
        BoundingBox group_box = boxes[seed];
        std::size_t faces = tools[seed].faces.size();
        double smallest = diagonal(boxes[seed]);
        for (std::size_t c = seed + 1; c < tools.size() && members.size() < max_group_tools; ++c) {
            if (used[c] || faces + tools[c].faces.size() > max_group_faces) continue;
            bool apart = true;
            for (std::size_t m : members)
                if (within(boxes[c], boxes[m], tol)) {
                    apart = false;
                    break;
                }
            if (!apart) continue;
            const BoundingBox joined = enclosing(group_box, boxes[c]);
            const double d = joined.valid() ? diagonal(joined) : 0.0;
            const double cand = diagonal(boxes[c]);
            if (!(0.02 * d <= std::fmin(smallest, cand))) continue;
            used[c] = true;
            members.push_back(c);
            group_box = joined;
            faces += tools[c].faces.size();
            smallest = std::fmin(smallest, cand);
        }
        std::vector<const Mesh*> group;
        for (std::size_t m : members) group.push_back(&tools[m]);
        auto r = union_all(cur, group, op, source_id);
        if (!r) return r;
        cur = std::move(*r);
    }
    return cur;
}

} // namespace plexa
