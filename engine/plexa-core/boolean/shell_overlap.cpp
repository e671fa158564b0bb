/*
 * Splits a mesh into shells and reports whether two of them cut into each other or one outward
 * shell lies inside another. The check first looks the verdict up by the mesh's fingerprint;
 * otherwise it groups the faces, measures each shell's signed volume and makes one budgeted run in
 * mesh coordinates, then a second in the sweep frame if the first ran out. Each run tests triangle
 * pairs from different shells before it casts any probe ray. That order matters: once no surfaces
 * cross, a single point of a shell can stand for the whole shell in the nesting test.
 */
#include "plexa-core/boolean/shell_overlap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "plexa-core/boolean/bvh.hpp"
#include "plexa-core/boolean/check_memo.hpp"
#include "plexa-core/boolean/inside.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/union_find.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {

namespace {

// An absolute volume, not scaled by the mesh's size: a shell at or below it, flat or inward,
// neither casts a probe nor counts as a container.
constexpr double shell_volume_floor = 1e-12;

} // namespace

// Collects each face's edges with the smaller vertex first, sorts them so that equal edges sit
// side by side, and unites the faces of each run. Faces (0,1,2) and (2,1,3) both yield edge 1-2
// and become one shell; faces that meet only at a vertex stay apart.
std::vector<std::vector<std::uint32_t>> find_shells(const Mesh& mesh) {
    std::vector<ShellEdge> edges;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const auto& vi = mesh.faces[f].vertex_indices;
        for (std::size_t k = 0; k < vi.size(); ++k) {
            const std::size_t a = vi[k], b = vi[(k + 1) % vi.size()];
            // A repeated vertex gives an edge of no length, which must not join faces that merely
            // share that vertex.
            if (a == b) continue;
            edges.push_back({static_cast<std::uint32_t>(std::min(a, b)), static_cast<std::uint32_t>(std::max(a, b)),
                             static_cast<std::uint32_t>(f)});
        }
    }
    std::sort(edges.begin(), edges.end(), [](const ShellEdge& x, const ShellEdge& y) {
        return x.lo != y.lo ? x.lo < y.lo : x.hi < y.hi;
    });
    std::vector<std::uint32_t> parent(mesh.faces.size());
    for (std::size_t f = 0; f < parent.size(); ++f) parent[f] = static_cast<std::uint32_t>(f);
    for (std::size_t r = 0; r < edges.size();) {
        std::size_t e = r + 1;
        while (e < edges.size() && edges[e].lo == edges[r].lo && edges[e].hi == edges[r].hi) ++e;
        // Every face of the run is united with its first, so an edge used by three or more faces
        // still gives one shell.
        for (std::size_t k = r + 1; k < e; ++k) {
            const std::uint32_t ra = find_root(parent, edges[r].face);
            const std::uint32_t rb = find_root(parent, edges[k].face);
            if (ra != rb) parent[rb] = ra;
        }
        r = e;
    }
    std::vector<std::vector<std::uint32_t>> shells;
    std::vector<std::uint32_t> shell_of_root(mesh.faces.size(), std::numeric_limits<std::uint32_t>::max());
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const std::uint32_t root = find_root(parent, static_cast<std::uint32_t>(f));
        // Scanning faces upwards and numbering a root when first met gives the promised order,
        // whichever face the unions left as root.
        if (shell_of_root[root] == std::numeric_limits<std::uint32_t>::max()) {
            shell_of_root[root] = static_cast<std::uint32_t>(shells.size());
            shells.emplace_back();
        }
        shells[shell_of_root[root]].push_back(static_cast<std::uint32_t>(f));
    }
    return shells;
}

// Both stages draw on one work counter. `volumes` must be indexed like `shells`; it and `scale`
// stay in mesh coordinates even when the frame is active, since only the triangle corners go
// through `frame_point`.
std::uint8_t shells_overlap_within_budget(const Mesh& mesh, const std::vector<std::vector<std::uint32_t>>& shells,
                                          const std::vector<double>& volumes, double scale,
                                          const SweepFrame& frame, std::uint64_t budget) {
    std::vector<SoupTriangle> tris;
    std::vector<std::optional<std::uint32_t>> first_tri(shells.size());
    for (std::size_t s = 0; s < shells.size(); ++s) {
        for (std::uint32_t f : shells[s]) {
            for (const Triangle& t : triangulate_face(mesh, f)) {
                auto st = make_soup_triangle(frame_point(frame, mesh.positions[t[0]]),
                                             frame_point(frame, mesh.positions[t[1]]),
                                             frame_point(frame, mesh.positions[t[2]]));
                // A face can lose some or all of its triangles here, so a shell may end up with no
                // `first_tri`; the nesting stage then skips it as a probe source.
                if (!st) continue;
                st->tag_set = static_cast<std::uint32_t>(s);
                if (!first_tri[s]) first_tri[s] = static_cast<std::uint32_t>(tris.size());
                tris.push_back(*st);
            }
        }
    }
    const TriangleBvh tree = build_triangle_bvh(tris);
    std::uint64_t work = 0;

    // Pair stage: shells share no edge, so no shared-vertex skip is needed; touching at a vertex
    // or along an edge segment is not a crossing under the interval rule.
    std::vector<std::uint32_t> candidates;
    candidates.reserve(32);
    for (std::size_t i = 0; i < tris.size(); ++i) {
        // The boxes are widened by ten times the crossing depth, so the query misses no pair that
        // could cross by that tolerance.
        query_triangle_bvh(tree, tris[i].box_min, tris[i].box_max, 1e-6 * scale, candidates);
        // Five candidates cost 6 units. The budget is compared only after these pairs are tested,
        // so a crossing found among them still wins over running out.
        work = saturating_add(work, saturating_add(candidates.size(), 1));
        for (std::uint32_t j : candidates) {
            // `j <= i` leaves each pair to its lower index and drops the triangle itself.
            if (j <= i || tris[j].tag_set == tris[i].tag_set) continue;
            if (triangles_intersect(tris[i], tris[j], scale)) return 1;
        }
        if (work > budget) return BUDGET_EXHAUSTED;
    }

    // Nesting stage: one probe ray from each outward shell; an odd hit count on another outward
    // shell means it lies inside that shell.
    const auto outward = [&](std::size_t s) { return volumes[s] > shell_volume_floor; };
    std::size_t k = 0;
    for (std::size_t s = 0; s < shells.size(); ++s) k += outward(s) ? 1 : 0;
    if (k < 2) return 0;

    std::vector<std::uint32_t> hits(shells.size(), 0);
    std::vector<std::uint32_t> hit_shells;
    BvhStack stack;
    for (std::size_t m = 0; m < shells.size(); ++m) {
        if (!outward(m) || !first_tri[m]) continue;
        const Vec3 origin = tris[*first_tri[m]].centroid;
        bool decided = false;
        for (int d = 0; d < 3 && !decided; ++d) {
            const ProbeDirection& probe = PROBE_DIRECTIONS[d];
            // Clears only the counters touched by the previous ray, whether that was another
            // direction or another shell's probe.
            for (std::uint32_t s : hit_shells) hits[s] = 0;
            hit_shells.clear();
            bool ambiguous = false;
            stack.clear();
            stack.push_back(0);
            while (!stack.empty() && !ambiguous && !tree.nodes.empty()) {
                const BvhNode& node = tree.nodes[stack.back()];
                stack.pop_back();
                work = saturating_add(work, 1);
                // Each visited node costs one unit, even when the ray misses its box.
                if (!padded_slab_hit(node.box_min, node.box_max, origin, probe.inv)) continue;
                if (node.count == 0) {
                    stack.push_back(node.first_or_left);
                    stack.push_back(node.right);
                    continue;
                }
                for (std::uint32_t j = node.first_or_left; j < node.first_or_left + node.count; ++j) {
                    const SoupTriangle& t = tris[tree.tri_order[j]];
                    // The probe starts on shell m's own surface, so m's triangles must not count;
                    // inward shells are left out too.
                    if (t.tag_set == m || !outward(t.tag_set)) continue;
                    if (!padded_slab_hit(t.box_min, t.box_max, origin, probe.inv)) continue;
                    const RayHit r = ray_hits_triangle(origin, probe.dir, t.corners[0], t.corners[1], t.corners[2]);
                    if (r == RayHit::Hit) {
                        if (hits[t.tag_set]++ == 0) hit_shells.push_back(t.tag_set);
                    } else if (r == RayHit::Ambiguous) {
                        if (work > budget) return BUDGET_EXHAUSTED;
                        // An unclear hit makes the parity unreliable, so the whole ray is dropped
                        // and the next direction starts with fresh counts.
                        ambiguous = true;
                        break;
                    }
                }
            }
            if (ambiguous) continue;
            if (work > budget) return BUDGET_EXHAUSTED;
            for (std::uint32_t s : hit_shells)
                if (hits[s] % 2 == 1) return 1;
            decided = true;
        }
        if (decided) continue;

        // All three rays were ambiguous, so the winding number decides instead, charged one unit
        // per triangle. A closed shell's solid angles sum to 4π in size seen from inside and to 0
        // from outside, giving about 1 or 0 after the division; 0.5 separates them whatever the
        // sign.
        work = saturating_add(work, tris.size());
        if (work > budget) return BUDGET_EXHAUSTED;
        std::vector<double> w(shells.size(), 0.0);
        for (const SoupTriangle& t : tris)
            if (t.tag_set != m && outward(t.tag_set)) w[t.tag_set] += triangle_solid_angle(t, origin) / 12.566370614359172;
        for (double ws : w)
            if (std::abs(ws) > 0.5) return 1;
    }
    return 0;
}

namespace {

// Does the unremembered work: shells, volumes, scale, then up to two runs.
CheckOutcome shell_overlap_outcome(const Mesh& mesh) {
    const auto shells = find_shells(mesh);
    if (shells.size() < 2) return CheckOutcome::Clear;

    BoundingBox box;
    for (const auto& shell : shells)
        for (std::uint32_t f : shell)
            for (std::size_t v : mesh.faces[f].vertex_indices) box.include(mesh.positions[v]);
    if (!box.valid()) return CheckOutcome::Clear;
    // Every shell's volume about one point of the box (see volume.hpp).
    const Vec3 about = box.nearest_to_origin();
    std::vector<double> volumes(shells.size(), 0.0);
    for (std::size_t s = 0; s < shells.size(); ++s) {
        double sum = 0.0;
        for (std::uint32_t f : shells[s]) sum += face_volume_term(mesh, f, about);
        volumes[s] = sum / 6.0;
    }
    // The floor keeps the tolerances above zero when all vertices coincide.
    const double scale = box.largest_extent() > 1e-9 ? box.largest_extent() : 1e-9;

    const std::uint8_t first = shells_overlap_within_budget(mesh, shells, volumes, scale, SweepFrame{}, SELF_CHECK_BUDGET);
    // 0 and 1 match Clear and Found, so they cast directly; 255 is no CheckOutcome and has to be
    // caught before any cast.
    if (first != BUDGET_EXHAUSTED) return static_cast<CheckOutcome>(first);
    const std::uint8_t second = shells_overlap_within_budget(mesh, shells, volumes, scale,
                                                             principal_sweep_frame_active(mesh), SWEEP_CHECK_BUDGET);
    return second == BUDGET_EXHAUSTED ? CheckOutcome::BudgetExceeded : static_cast<CheckOutcome>(second);
}

} // namespace

CheckOutcome check_shell_overlap(const Mesh& mesh) {
    // Fewer than two faces cannot form two shells, so the fingerprint is not even computed.
    if (mesh.faces.size() < 2) return CheckOutcome::Clear;
    return static_cast<CheckOutcome>(memoized_check(MemoCheck::ShellOverlap, mesh_fingerprint(mesh),
                                                    [&] { return static_cast<std::uint8_t>(shell_overlap_outcome(mesh)); }));
}

} // namespace plexa
