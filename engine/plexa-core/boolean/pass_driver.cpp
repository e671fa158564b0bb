#include "plexa-core/boolean/pass_driver.hpp"

#include <exception>
#include <system_error>
#include <thread>

#include "plexa-core/boolean/assembly.hpp"
#include "plexa-core/boolean/bvh.hpp"
#include "plexa-core/boolean/near_filter.hpp"
#include "plexa-core/boolean/operand.hpp"
#include "plexa-core/boolean/snap.hpp"
#include "plexa-core/boolean/split_pass.hpp"

namespace plexa {

namespace {

struct MergedMaterials {
    std::vector<Material> list;
    std::vector<std::uint16_t> remap;
};

MergedMaterials merge_materials(const Mesh& a, const Mesh& b) {
    MergedMaterials m{clone_materials(a.materials), {}};
    if (!b.materials.empty()) {
        if (m.list.empty() && !a.faces.empty()) m.list.push_back(default_material());
        for (const Material& mat : b.materials) {
            std::size_t index = m.list.size();
            for (std::size_t i = 0; i < m.list.size(); ++i)
                if (m.list[i] == mat) {
                    index = i;
                    break;
                }
            if (index == m.list.size()) m.list.push_back(mat);
            m.remap.push_back(static_cast<std::uint16_t>(index));
        }
    }
    return m;
}

// Runs `first` on the calling thread and `second` on one scoped worker when `parallel`; if no
// thread can be started the caller runs both, which gives the same results.
template <class First, class Second> void run_pair(bool parallel, const First& first, const Second& second) {
    bool started = false;
    if (parallel) {
        std::exception_ptr worker_fault;
        try {
            std::jthread worker([&] {
                try {
                    second();
                } catch (...) {
                    worker_fault = std::current_exception();
                }
            });
            started = true;
            first();
        } catch (const std::system_error&) {
            if (started) throw;
        }
        if (worker_fault) std::rethrow_exception(worker_fault);
    }
    if (!started) {
        first();
        second();
    }
}

Mesh with_positions(const Mesh& m, std::span<const Vec3> p) {
    Mesh out = clone_mesh(m);
    out.positions.assign(p.begin(), p.end());
    return out;
}

// The soup road: every triangle of both operands becomes a soup record and a fragment.
Mesh run_soup_passes(const Mesh& a, const Mesh& b, BooleanOp op, std::optional<std::string_view> tool_tag,
                     std::int32_t source_id, std::size_t parallel_threshold) {
    MergedMaterials merged = merge_materials(a, b);
    TagSets tag_sets;
    tag_sets.reserve(16);
    SoupCorners corners_a, corners_b;
    const auto soup_a = build_triangle_soup(a, std::nullopt, {}, tag_sets, &corners_a);
    const auto soup_b = build_triangle_soup(b, tool_tag, merged.remap, tag_sets, &corners_b);
    if (soup_a.empty()) return op == BooleanOp::Union ? clone_mesh(b) : Mesh{};
    if (soup_b.empty()) return op == BooleanOp::Intersection ? Mesh{} : clone_mesh(a);

    const TriangleBvh tree_a = build_triangle_bvh(soup_a);
    const TriangleBvh tree_b = build_triangle_bvh(soup_b);
    const bool closed_a = soup_is_closed(corners_a), closed_b = soup_is_closed(corners_b);
    const SoupTopology topo_a{corners_a, a.positions.size(), closed_b}, topo_b{corners_b, b.positions.size(), closed_a};

    std::vector<BooleanFragment> fragments, fragments_b;
    run_pair(
        soup_a.size() + soup_b.size() >= parallel_threshold,
        [&] { fragments = classify_operand_fragments(soup_a, soup_b, tree_b, op, true, topo_a); },
        [&] { fragments_b = classify_operand_fragments(soup_b, soup_a, tree_a, op, false, topo_b); });
    AssembledResult assembled =
        assemble_boolean_result(std::move(fragments), std::move(fragments_b), tag_sets, source_id);
    assembled.mesh.materials = std::move(merged.list);
    return std::move(assembled.mesh);
}

bool same_positions(const Mesh& m, std::span<const Vec3> p) {
    return p.data() == m.positions.data() && p.size() == m.positions.size();
}

BooleanAttempt soup_attempt(const Mesh& a, std::span<const Vec3> pa, const Mesh& b, std::span<const Vec3> pb,
                            BooleanOp op, std::optional<std::string_view> tool_tag, std::int32_t source_id,
                            std::size_t parallel_threshold) {
    if (same_positions(a, pa) && same_positions(b, pb))
        return {run_soup_passes(a, b, op, tool_tag, source_id, parallel_threshold), {}, {}};
    const Mesh ac = same_positions(a, pa) ? Mesh{} : with_positions(a, pa);
    const Mesh bc = same_positions(b, pb) ? Mesh{} : with_positions(b, pb);
    return {run_soup_passes(same_positions(a, pa) ? a : ac, same_positions(b, pb) ? b : bc, op, tool_tag, source_id,
                            parallel_threshold),
            {}, {}};
}

std::vector<SoupTriangle> near_soup(const OperandTriangles& o, std::span<const Vec3> p, const Mesh& m,
                                    const NearSplit& near) {
    std::vector<SoupTriangle> soup;
    soup.reserve(near.near.size());
    for (std::uint32_t i : near.near) soup.push_back(operand_soup_triangle(o, p, m, i));
    return soup;
}

} // namespace

BooleanAttempt run_boolean_attempt(const Mesh& a, std::span<const Vec3> pa, const Mesh& b, std::span<const Vec3> pb,
                                   BooleanOp op, std::optional<std::string_view> tool_tag, std::int32_t source_id,
                                   std::size_t parallel_threshold, bool part_closed, bool compact) {
    if (!compact) return soup_attempt(a, pa, b, pb, op, tool_tag, source_id, parallel_threshold);
    MergedMaterials merged = merge_materials(a, b);
    TagSets tag_sets;
    tag_sets.reserve(16);
    OperandTriangles ta, tb;
    if (!build_operand_triangles(a, pa, std::nullopt, {}, tag_sets, ta) ||
        !build_operand_triangles(b, pb, tool_tag, merged.remap, tag_sets, tb))
        return soup_attempt(a, pa, b, pb, op, tool_tag, source_id, parallel_threshold);
    // Operands without usable triangles: the other one as it is, or nothing.
    if (ta.tri.empty()) return {op == BooleanOp::Union ? with_positions(b, pb) : Mesh{}, {}, {}};
    if (tb.tri.empty()) return {op == BooleanOp::Intersection ? Mesh{} : with_positions(a, pa), {}, {}};
    if (!operand_is_closed(ta, part_closed) || !operand_is_closed(tb, false))
        return soup_attempt(a, pa, b, pb, op, tool_tag, source_id, parallel_threshold);

    NearSplit na, nb;
    split_near_triangles(ta, pa, tb, pb, na, nb);
    std::vector<SoupTriangle> soup_a = near_soup(ta, pa, a, na), soup_b = near_soup(tb, pb, b, nb);
    TriangleBvh tree_a = build_triangle_bvh(soup_a), tree_b = build_triangle_bvh(soup_b);
    LocalPassResult ra, rb;
    auto passes = [&] {
        const LocalPassSide side_a{ta, pa, na, soup_a, tree_a}, side_b{tb, pb, nb, soup_b, tree_b};
        run_pair(
            ta.tri.size() + tb.tri.size() >= parallel_threshold,
            [&] { classify_operand_local(side_a, side_b, op, true, ra); },
            [&] { classify_operand_local(side_b, side_a, op, false, rb); });
    };
    passes();
    // Vertices of either operand beside an edge of the other by about the contact tolerance move
    // onto it, else those beside a face of the other, over it, onto its plane, the tool's first
    // (they move far less than the near test's slack, so which triangles are near stays as it
    // is): then a vertex on an edge or a face of the other operand is on it up to rounding. Such
    // a vertex lies near the plane of a candidate of its triangle, which the passes report; when
    // none does, or nothing moves, their results stand.
    std::vector<Vec3> snapped_b, snapped_a; // pb and pa view them once they moved
    if (ra.near_surface || rb.near_surface) {
        bool moved = false;
        if (snap_to_surface(soup_a, tree_a, tb.tri, nb.near, pb, EDGE_SNAP_DISTANCE, PLANE_EPS, snapped_b)) {
            pb = snapped_b;
            soup_b = near_soup(tb, pb, b, nb);
            tree_b = build_triangle_bvh(soup_b);
            moved = true;
        }
        if (snap_to_surface(soup_b, tree_b, ta.tri, na.near, pa, EDGE_SNAP_DISTANCE, PLANE_EPS, snapped_a)) {
            pa = snapped_a;
            soup_a = near_soup(ta, pa, a, na);
            tree_a = build_triangle_bvh(soup_a);
            moved = true;
        }
        if (moved) passes();
    }
    LocalAssembly assembled = assemble_local_result({ta, pa, a, ra}, {tb, pb, b, rb}, tag_sets, source_id);
    assembled.mesh.materials = std::move(merged.list);
    return {std::move(assembled.mesh), assembled.defects, assembled.folds, ra.overlap || rb.overlap};
}

Mesh run_boolean_passes(const Mesh& a, const Mesh& b, BooleanOp op, std::optional<std::string_view> tool_tag,
                        std::int32_t source_id, std::size_t parallel_threshold) {
    return run_boolean_attempt(a, a.positions, b, b.positions, op, tool_tag, source_id, parallel_threshold).mesh;
}

} // namespace plexa
