/*
 * Folds a list of tools into a running mesh, each boolean taking the previous result as its part.
 * Unions and differences first gather the tools greedily by their boxes into groups, and unite
 * runs a group as one boolean or, when that fails or leaves edge defects, recursively in halves.
 * Along with the mesh goes whether it is known to have no edge defects, which spares the next
 * boolean that check.
 */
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
    // Written as a negated test, so a NaN bound makes the boxes count as apart.
    for (int k = 0; k < 3; ++k)
        if (!(c.max[k] + tol >= m.min[k] && m.max[k] >= c.min[k] - tol)) return false;
    return true;
}

} // namespace

namespace {

// union_all on a base whose closure the caller may know; the result tells its own when known.
plexa::expected<MeasuredBoolean, std::string> unite(const Mesh& base, bool base_closed,
                                                    std::span<const Mesh* const> tools, BooleanOp op,
                                                    std::int32_t source_id) {
    BooleanOptions options;
    options.part_closed = base_closed;
    if (tools.empty()) return MeasuredBoolean{clone_mesh(base), base_closed ? std::optional<std::size_t>(0) : std::nullopt};
    // A single tool ends the recursion: its outcome stands as it is, be it an error or a mesh with
    // defects.
    if (tools.size() == 1) return boolean_mesh_measured(base, *tools[0], op, std::nullopt, source_id, options);
    // The tools are joined by appending, with no boolean run between them; boolean_many therefore
    // groups only tools whose boxes stand apart.
    Mesh combined = clone_mesh(*tools[0]);
    for (std::size_t i = 1; i < tools.size(); ++i) append_mesh(combined, *tools[i]);
    auto r = boolean_mesh_measured(base, combined, op, std::nullopt, source_id, options);
    if (r) {
        if (!r->edge_defects) r->edge_defects = count_edge_defects(r->mesh.faces);
        if (*r->edge_defects == 0) return r;
    }
    // A defective or failed combined boolean is not reported: the halves are applied in turn.
    const std::size_t h = tools.size() / 2;
    // The first half starts over from the untouched base, not from the defective result. Three
    // tools split into one and two, and those two are tried combined again on the first half's
    // result.
    auto first = unite(base, base_closed, tools.first(h), op, source_id);
    if (!first) return first;
    return unite(first->mesh, first->edge_defects == std::optional<std::size_t>(0), tools.subspan(h), op, source_id);
}

} // namespace

plexa::expected<Mesh, std::string> union_all(const Mesh& base, std::span<const Mesh* const> tools, BooleanOp op,
                                             std::int32_t source_id) {
    auto r = unite(base, false, tools, op, source_id);
    if (!r) return plexa::unexpected(std::move(r.error()));
    return std::move(r->mesh);
}

plexa::expected<Mesh, std::string> boolean_many(const Mesh& base, std::span<const Mesh> tools, BooleanOp op,
                                                std::int32_t source_id) {
    if (tools.empty()) return clone_mesh(base);
    if (tools.size() == 1) return boolean_mesh(base, tools[0], op, std::nullopt, source_id);
    Mesh cur = clone_mesh(base);
    // Each boolean's result carries its own closure to the next one, which then need not check it.
    bool cur_closed = false;
    // Intersections cannot be grouped: base ∩ (A ∪ B) keeps what lies in either tool, while the
    // fold must keep only what lies in both.
    if (op == BooleanOp::Intersection) {
        for (const Mesh& tool : tools) {
            BooleanOptions options;
            options.part_closed = cur_closed;
            auto r = boolean_mesh_measured(cur, tool, op, std::nullopt, source_id, options);
            if (!r) return plexa::unexpected(std::move(r.error()));
            cur = std::move(r->mesh);
            cur_closed = r->edge_defects == std::optional<std::size_t>(0);
        }
        return cur;
    }

    const BoundingBox base_box = bounding_box(base.positions);
    // A ten-thousandth of the base's diagonal, held between 1e-10 and 1e-4: a diagonal of 0.2
    // gives 2e-5, one of 30 gives 1e-4.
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
            // Each member's own box is tested rather than group_box, so a tool may join from the
            // gap between members.
            for (std::size_t m : members)
                if (within(boxes[c], boxes[m], tol)) {
                    apart = false;
                    break;
                }
            if (!apart) continue;
            const BoundingBox joined = enclosing(group_box, boxes[c]);
            const double d = joined.valid() ? diagonal(joined) : 0.0;
            const double cand = diagonal(boxes[c]);
            // With a smallest diagonal of 2 the joined box may reach a diagonal of 100; a tool of
            // zero diagonal joins only while the joined box has none either.
            if (!(0.02 * d <= std::fmin(smallest, cand))) continue;
            used[c] = true;
            members.push_back(c);
            group_box = joined;
            faces += tools[c].faces.size();
            smallest = std::fmin(smallest, cand);
        }
        std::vector<const Mesh*> group;
        for (std::size_t m : members) group.push_back(&tools[m]);
        // A group runs at its seed's turn, so a later tool can overtake an earlier one left out;
        // for a union or difference the order does not change the solid meant.
        auto r = unite(cur, cur_closed, group, op, source_id);
        if (!r) return plexa::unexpected(std::move(r.error()));
        cur = std::move(r->mesh);
        cur_closed = r->edge_defects == std::optional<std::size_t>(0);
    }
    return cur;
}

} // namespace plexa
