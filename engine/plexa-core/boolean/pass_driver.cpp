#include "plexa-core/boolean/pass_driver.hpp"

#include <algorithm>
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

// Pieces cut by exact sides beside the other operand and pieces cut by whole planes in one
// result do not meet (see PassReport): such passes run again without exact sides.
bool mixed_cuts(const PassReport& a, const PassReport& b) {
    return (a.exact_sides || b.exact_sides) && (a.cut_by_planes || b.cut_by_planes);
}

// The soup road: every triangle of both operands becomes a soup record and a fragment.
BooleanAttempt run_soup_passes(const Mesh& a, const Mesh& b, BooleanOp op, std::optional<std::string_view> tool_tag,
                     std::int32_t source_id, std::size_t parallel_threshold) {
    MergedMaterials merged = merge_materials(a, b);
    TagSets tag_sets;
    tag_sets.reserve(16);
    SoupCorners corners_a, corners_b;
    const auto soup_a = build_triangle_soup(a, std::nullopt, {}, tag_sets, &corners_a);
    const auto soup_b = build_triangle_soup(b, tool_tag, merged.remap, tag_sets, &corners_b);
    if (soup_a.empty()) return {op == BooleanOp::Union ? clone_mesh(b) : Mesh{}, {}, {}};
    if (soup_b.empty()) return {op == BooleanOp::Intersection ? Mesh{} : clone_mesh(a), {}, {}};

    const TriangleBvh tree_a = build_triangle_bvh(soup_a);
    const TriangleBvh tree_b = build_triangle_bvh(soup_b);
    const bool closed_a = soup_is_closed(corners_a), closed_b = soup_is_closed(corners_b);
    const SoupTopology topo_a{corners_a, a.positions.size(), closed_b}, topo_b{corners_b, b.positions.size(), closed_a};

    std::vector<BooleanFragment> fragments, fragments_b;
    PassReport report_a, report_b;
    auto passes = [&](bool exact_beside) {
        run_pair(
            soup_a.size() + soup_b.size() >= parallel_threshold,
            [&] {
                fragments = classify_operand_fragments(soup_a, soup_b, tree_b, op, true, topo_a, exact_beside, &report_a);
            },
            [&] {
                fragments_b =
                    classify_operand_fragments(soup_b, soup_a, tree_a, op, false, topo_b, exact_beside, &report_b);
            });
    };
    passes(true);
    if (mixed_cuts(report_a, report_b)) passes(false);
    AssembledResult assembled =
        assemble_boolean_result(std::move(fragments), std::move(fragments_b), tag_sets, source_id);
    assembled.mesh.materials = std::move(merged.list);
    BooleanAttempt out{std::move(assembled.mesh), {}, {}};
    out.repaired = assembled.repaired;
    out.merged = assembled.merged;
    return out;
}

bool same_positions(const Mesh& m, std::span<const Vec3> p) {
    return p.data() == m.positions.data() && p.size() == m.positions.size();
}

BooleanAttempt soup_attempt(const Mesh& a, std::span<const Vec3> pa, const Mesh& b, std::span<const Vec3> pb,
                            BooleanOp op, std::optional<std::string_view> tool_tag, std::int32_t source_id,
                            std::size_t parallel_threshold) {
    if (same_positions(a, pa) && same_positions(b, pb))
        return run_soup_passes(a, b, op, tool_tag, source_id, parallel_threshold);
    const Mesh ac = same_positions(a, pa) ? Mesh{} : with_positions(a, pa);
    const Mesh bc = same_positions(b, pb) ? Mesh{} : with_positions(b, pb);
    return run_soup_passes(same_positions(a, pa) ? a : ac, same_positions(b, pb) ? b : bc, op, tool_tag, source_id,
                           parallel_threshold);
}

std::vector<SoupTriangle> near_soup(const OperandTriangles& o, std::span<const Vec3> p, const Mesh& m,
                                    const NearSplit& near) {
    std::vector<SoupTriangle> soup;
    soup.reserve(near.near.size());
    for (std::uint32_t i : near.near) soup.push_back(operand_soup_triangle(o, p, m, i));
    return soup;
}

// An operand whose near triangles listed by `tents` (their `other` indexes `near.near`) are
// each split into three at a new vertex placed on the other operand's vertex `at[vertex]`.
// Faces with uvs, or whose triangles are not all in `o` (a degenerate one), stay whole, and
// their tents are left out. Returns false when no triangle was split.
struct TentedOperand {
    Mesh mesh;  // positions: `p` and the new vertices
};
bool tent_operand(const Mesh& m, std::span<const Vec3> p, const OperandTriangles& o, const NearSplit& near,
                  std::span<const SurfaceTent> tents, std::span<const Vec3> at, TentedOperand& out) {
    std::vector<std::uint32_t> apex(o.tri.size(), UINT32_MAX);
    std::vector<std::uint8_t> split_face(m.faces.size(), 0);
    std::vector<Vec3> added;
    for (const SurfaceTent& t : tents) {
        const std::uint32_t i = near.near[t.other];
        const Face& f = m.faces[o.face[i]];
        if (!f.uvs.empty()) continue;
        apex[i] = static_cast<std::uint32_t>(p.size() + added.size());
        added.push_back(at[t.vertex]);
        split_face[o.face[i]] = 1;
    }
    if (added.empty()) return false;
    // A face's triangles follow each other in `o`; one that the soup skipped is not among them.
    std::vector<std::uint32_t> first(m.faces.size() + 1, 0), count(m.faces.size(), 0);
    for (std::uint32_t f : o.face) ++count[f];
    for (std::size_t f = 0; f < m.faces.size(); ++f) first[f + 1] = first[f] + count[f];
    for (std::size_t f = 0; f < m.faces.size(); ++f)
        if (split_face[f] && count[f] + 2 != m.faces[f].vertex_indices.size()) {
            split_face[f] = 0;
            for (std::uint32_t i = first[f]; i < first[f + 1]; ++i) apex[i] = UINT32_MAX;
        }
    Mesh& r = out.mesh;
    r.materials = clone_materials(m.materials);
    r.next_face_id = m.next_face_id;
    r.smooth_angle = m.smooth_angle;
    r.smooth_weighted = m.smooth_weighted;
    r.positions.assign(p.begin(), p.end());
    r.positions.insert(r.positions.end(), added.begin(), added.end());
    r.faces.reserve(m.faces.size() + 2 * added.size() + 4);
    bool split = false;
    for (std::size_t f = 0; f < m.faces.size(); ++f) {
        if (!split_face[f]) {
            r.faces.push_back(m.faces[f]);
            continue;
        }
        bool own_id = true;
        auto piece = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
            Face face = m.faces[f];
            face.vertex_indices.clear();
            for (std::uint32_t v : {x, y, z}) face.vertex_indices.push_back(v);
            if (!own_id) face.face_id = r.next_face_id++;
            own_id = false;
            r.faces.push_back(std::move(face));
        };
        for (std::uint32_t i = first[f]; i < first[f + 1]; ++i) {
            const auto& t = o.tri[i];
            if (apex[i] == UINT32_MAX) {
                piece(t[0], t[1], t[2]);
                continue;
            }
            piece(t[0], t[1], apex[i]);
            piece(t[1], t[2], apex[i]);
            piece(t[2], t[0], apex[i]);
            split = true;
        }
    }
    return split;
}

// A tent's apex lies on a vertex of the other operand: where the solid between them closes
// there, the result's faces about it form two fans (cones touching at their tips), and so may
// the faces about other points where the tents let the two surfaces meet. Each further fan of a
// vertex gets its own copy of it, as shells touching at a vertex have.
void separate_fans(Mesh& mesh) {
    const std::size_t nv = mesh.positions.size();
    std::vector<std::uint32_t> start(nv + 1, 0);
    for (const Face& f : mesh.faces)
        for (std::size_t c : f.vertex_indices) ++start[c + 1];
    for (std::size_t v = 0; v < nv; ++v) start[v + 1] += start[v];
    std::vector<std::uint32_t> at(start.begin(), start.end() - 1), around(start.back());
    for (std::uint32_t f = 0; f < mesh.faces.size(); ++f)
        for (std::size_t c : mesh.faces[f].vertex_indices) around[at[c]++] = f;
    std::vector<std::uint32_t> fan;
    std::vector<std::size_t> stack;
    for (std::uint32_t v = 0; v < nv; ++v) {
        const std::uint32_t n = start[v + 1] - start[v];
        if (n < 6) continue;  // two fans take three faces each
        // The corners before and after v in face f.
        auto beside = [&](std::uint32_t f) {
            const auto& vi = mesh.faces[f].vertex_indices;
            const std::size_t k = vi.size();
            for (std::size_t i = 0; i < k; ++i)
                if (vi[i] == v) return std::pair{vi[(i + k - 1) % k], vi[(i + 1) % k]};
            return std::pair{std::size_t{v}, std::size_t{v}};
        };
        fan.assign(n, UINT32_MAX);
        std::uint32_t fans = 0;
        for (std::uint32_t s = 0; s < n; ++s) {
            if (fan[s] != UINT32_MAX) continue;
            fan[s] = fans;
            stack.assign(1, s);
            while (!stack.empty()) {
                const auto [p, q] = beside(around[start[v] + stack.back()]);
                stack.pop_back();
                for (std::uint32_t y = 0; y < n; ++y) {
                    if (fan[y] != UINT32_MAX) continue;
                    const auto [r, t] = beside(around[start[v] + y]);
                    if (r == q || t == p) {
                        fan[y] = fans;
                        stack.push_back(y);
                    }
                }
            }
            ++fans;
        }
        for (std::uint32_t k = 1; k < fans; ++k) {
            const std::size_t copy = mesh.positions.size();
            mesh.positions.push_back(mesh.positions[v]);
            for (std::uint32_t s = 0; s < n; ++s)
                if (fan[s] == k)
                    for (std::size_t& c : mesh.faces[around[start[v] + s]].vertex_indices)
                        if (c == v) c = copy;
        }
    }
}

BooleanAttempt attempt(const Mesh& a, std::span<const Vec3> pa, const Mesh& b, std::span<const Vec3> pb, BooleanOp op,
                       std::optional<std::string_view> tool_tag, std::int32_t source_id, std::size_t parallel_threshold,
                       bool part_closed, bool compact, bool tents);

} // namespace

BooleanAttempt run_boolean_attempt(const Mesh& a, std::span<const Vec3> pa, const Mesh& b, std::span<const Vec3> pb,
                                   BooleanOp op, std::optional<std::string_view> tool_tag, std::int32_t source_id,
                                   std::size_t parallel_threshold, bool part_closed, bool compact) {
    return attempt(a, pa, b, pb, op, tool_tag, source_id, parallel_threshold, part_closed, compact, true);
}

namespace {

BooleanAttempt attempt(const Mesh& a, std::span<const Vec3> pa, const Mesh& b, std::span<const Vec3> pb, BooleanOp op,
                       std::optional<std::string_view> tool_tag, std::int32_t source_id, std::size_t parallel_threshold,
                       bool part_closed, bool compact, bool tents) {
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
    auto passes = [&](bool exact_beside = true) {
        const LocalPassSide side_a{ta, pa, na, soup_a, tree_a}, side_b{tb, pb, nb, soup_b, tree_b};
        run_pair(
            ta.tri.size() + tb.tri.size() >= parallel_threshold,
            [&] { classify_operand_local(side_a, side_b, op, true, ra, exact_beside); },
            [&] { classify_operand_local(side_b, side_a, op, false, rb, exact_beside); });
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
        // A vertex whose star would sweep more volume on its way to a plane than the triangle
        // under it raised to it (a coarse sphere's vertex over a fine one's face: a move of
        // 6e-8 swept 1e-9 of the solid) gets a tent instead: that triangle splits at a new vertex
        // on it, and the attempt starts again on the split operands, snapping what is left.
        // Tents of a's triangles on b's vertices (listed by b's snap itself, whose other moves
        // stand), and of b's on a's.
        std::vector<SurfaceTent> tents_a, tents_b;
        bool moved_b = snap_to_surface(soup_a, tree_a, tb.tri, nb.near, pb, EDGE_SNAP_DISTANCE, PLANE_EPS, snapped_b,
                                       tents ? &tents_a : nullptr);
        if (tents) {
            std::vector<Vec3> unused;
            snap_to_surface(soup_b, tree_b, ta.tri, na.near, pa, EDGE_SNAP_DISTANCE, PLANE_EPS, unused, &tents_b);
            if (!tents_a.empty() || !tents_b.empty()) {
                TentedOperand ta2, tb2;
                const bool split_a = tent_operand(a, pa, ta, na, tents_a, pb, ta2);
                const bool split_b = tent_operand(b, pb, tb, nb, tents_b, pa, tb2);
                if (split_a || split_b) {
                    const Mesh& a2 = split_a ? ta2.mesh : a;
                    const Mesh& b2 = split_b ? tb2.mesh : b;
                    BooleanAttempt done = attempt(a2, split_a ? std::span<const Vec3>(a2.positions) : pa, b2,
                                                  split_b ? std::span<const Vec3>(b2.positions) : pb, op, tool_tag,
                                                  source_id, parallel_threshold, part_closed, compact, false);
                    if (done.edge_defects == std::size_t{0}) separate_fans(done.mesh);
                    return done;
                }
            }
            // No triangle could take the tents of b's vertices: they snap after all.
            if (!tents_a.empty())
                moved_b = snap_to_surface(soup_a, tree_a, tb.tri, nb.near, pb, EDGE_SNAP_DISTANCE, PLANE_EPS, snapped_b);
        }
        bool moved = false;
        if (moved_b) {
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
    if (mixed_cuts(ra.report, rb.report)) passes(false);
    LocalAssembly assembled = assemble_local_result({ta, pa, a, ra}, {tb, pb, b, rb}, tag_sets, source_id);
    assembled.mesh.materials = std::move(merged.list);
    return {std::move(assembled.mesh), assembled.defects, assembled.folds, ra.overlap || rb.overlap,
            assembled.repaired, assembled.merged};
}

} // namespace

Mesh run_boolean_passes(const Mesh& a, const Mesh& b, BooleanOp op, std::optional<std::string_view> tool_tag,
                        std::int32_t source_id, std::size_t parallel_threshold) {
    return run_boolean_attempt(a, a.positions, b, b.positions, op, tool_tag, source_id, parallel_threshold).mesh;
}

} // namespace plexa
