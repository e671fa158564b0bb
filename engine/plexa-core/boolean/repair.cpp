/*
 * Closes small gaps in a triangle mesh, steered by the edges whose use count is not two. The
 * endpoints of those edges are the only vertices that faces are split at or that are merged, and
 * they are gathered afresh from the face list before each such step, since splits and merges
 * change the counts. Splits look up nearby vertices in a kd-tree, merges sweep along x, and sliver
 * removal reads a sorted edge table. Splits at a tight tolerance run first, merges at growing
 * distances follow with splits in between, and slivers go last. Positions stay fixed until unused
 * ones are dropped at the end.
 */
#include "plexa-core/boolean/repair.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "plexa-core/boolean/assembly.hpp"
#include "plexa-core/boolean/sort_keys.hpp"
#include "plexa-core/determinism.hpp"
#include "plexa-core/small_vector.hpp"
#include "plexa-core/weld.hpp"

namespace plexa {

namespace {

// The comparisons are negated as a pair, so a NaN bound or an inverted (empty) box overlaps
// nothing.
bool box_overlap(const Vec3& amin, const Vec3& amax, const Vec3& bmin, const Vec3& bmax) {
    for (int k = 0; k < 3; ++k)
        if (!(amin[k] <= bmax[k] && amax[k] >= bmin[k])) return false;
    return true;
}

// Builds the subtree over tree.indices[start, end) and reorders that range in place, so a leaf can
// name its vertices by offset and count. A node is appended before its children, which puts the
// root at index 0, where the query starts.
std::uint32_t build_kd_node(VertexKdTree& tree, std::span<const Vec3> P, std::size_t start, std::size_t end) {
    const double inf = std::numeric_limits<double>::infinity();
    Vec3 bmin{inf, inf, inf}, bmax{-inf, -inf, -inf};
    for (std::size_t i = start; i < end; ++i)
        for (int k = 0; k < 3; ++k) {
            bmin[k] = min_skip_nan(bmin[k], P[tree.indices[i]][k]);
            bmax[k] = max_skip_nan(bmax[k], P[tree.indices[i]][k]);
        }
    const auto index = static_cast<std::uint32_t>(tree.nodes.size());
    const std::size_t count = end - start;
    // The halves are cut by count and not by coordinate, so the recursion ends even when all
    // points coincide: 9 vertices give leaves of 4 and 5.
    if (count <= 8) {
        tree.nodes.push_back({bmin, bmax, static_cast<std::uint32_t>(start), 0, static_cast<std::uint32_t>(count)});
        return index;
    }
    double ext[3];
    // An axis whose box is still inverted gets extent 0, so it cannot win the choice of the split
    // axis through a negative or undefined width.
    for (int k = 0; k < 3; ++k) ext[k] = bmax[k] >= bmin[k] ? bmax[k] - bmin[k] : 0.0;
    const int axis = (ext[0] >= ext[1] && ext[0] >= ext[2]) ? 0 : (ext[1] >= ext[2] ? 1 : 2);
    const std::size_t half = count / 2;
    auto first = tree.indices.begin() + static_cast<std::ptrdiff_t>(start);
    // The vertex index breaks ties, so which vertices fall into the lower half is fixed even among
    // equal coordinates. Their order inside each half is not.
    std::nth_element(first, first + static_cast<std::ptrdiff_t>(half), first + static_cast<std::ptrdiff_t>(count),
                     [&](std::size_t a, std::size_t b) {
                         const int c = total_order_compare(P[a][axis], P[b][axis]);
                         return c != 0 ? c < 0 : a < b;
                     });
    // Reserves this node's slot before the recursion. The children may reallocate the node array,
    // so their links are written afterwards through the index and not through a kept reference.
    tree.nodes.push_back({bmin, bmax, 0, 0, 0});
    const std::uint32_t lower = build_kd_node(tree, P, start, start + half);
    const std::uint32_t upper = build_kd_node(tree, P, start + half, end);
    tree.nodes[index].first_or_left = lower;
    tree.nodes[index].right = upper;
    return index;
}

struct EdgeUse {
    std::uint64_t key;
    std::uint32_t face;
};

// Sorted edge-use entries with bisection lookups of a key's run.
struct EdgeUseTable {
    std::vector<EdgeUse> entries;

    // A snapshot of the face list with one entry for each edge use. It does not follow later
    // changes, so it has to be rebuilt once faces are removed.
    explicit EdgeUseTable(const std::vector<Face>& faces) {
        for (std::size_t f = 0; f < faces.size(); ++f) {
            const auto& vi = faces[f].vertex_indices;
            for (std::size_t j = 0; j < vi.size(); ++j) {
                const std::size_t a = vi[j], b = vi[(j + 1) % vi.size()];
                // A repeated corner makes an edge from a vertex to itself, which borders nothing
                // and is left out.
                if (a != b) entries.push_back({edge_key(a, b), static_cast<std::uint32_t>(f)});
            }
        }
        std::sort(entries.begin(), entries.end(), [](const EdgeUse& x, const EdgeUse& y) {
            return x.key != y.key ? x.key < y.key : x.face < y.face;
        });
    }
    // Half-open range of the key's entries; a key that is not in the table gives an empty range,
    // hence count 0.
    std::pair<std::size_t, std::size_t> run(std::uint64_t key) const {
        auto lo = std::lower_bound(entries.begin(), entries.end(), key,
                                   [](const EdgeUse& e, std::uint64_t k) { return e.key < k; });
        auto hi = std::upper_bound(lo, entries.end(), key, [](std::uint64_t k, const EdgeUse& e) { return k < e.key; });
        return {static_cast<std::size_t>(lo - entries.begin()), static_cast<std::size_t>(hi - entries.begin())};
    }
    std::size_t count(std::uint64_t key) const {
        const auto [s, e] = run(key);
        return e - s;
    }
};

// Reads three corners unchecked. The callers test is_sliver_triangle first, which turns down every
// face that is not a triangle.
std::array<std::uint64_t, 3> triangle_edge_keys(const Face& f) {
    const auto& v = f.vertex_indices;
    return {edge_key(v[0], v[1]), edge_key(v[1], v[2]), edge_key(v[2], v[0])};
}

// One pass of sliver-flap removal; false when nothing was removed.
bool remove_sliver_flaps_pass(Mesh& mesh) {
    const auto& faces = mesh.faces;
    const EdgeUseTable table(faces);
    // Marks outlast an abandoned cluster. A later cluster that meets a marked sliver does not
    // enter it, and the edge between them then counts as a border with a kept face, which rejects
    // that cluster too.
    std::vector<std::uint8_t> visited(faces.size(), 0);
    std::unordered_set<std::uint32_t> removal;
    auto sliver = [&](std::size_t f) { return is_sliver_triangle(mesh.positions, faces, f); };

    for (std::size_t f = 0; f < faces.size(); ++f) {
        if (visited[f] || !sliver(f)) continue;
        const auto keys = triangle_edge_keys(faces[f]);
        std::array<std::size_t, 3> counts{table.count(keys[0]), table.count(keys[1]), table.count(keys[2])};
        // A flap needs a free edge, one that this face alone uses, so slivers inside a sheet never
        // start a cluster.
        if (counts[0] != 1 && counts[1] != 1 && counts[2] != 1) continue;
        std::sort(counts.begin(), counts.end());
        // One free edge and two over-shared ones: the face can go by itself. With counts 3, 1, 3,
        // its removal takes the free edge away and leaves the other two with two uses each. Counts
        // 1, 2, 3 go on to the cluster search, because the face on the two-use edge would have to
        // go as well.
        if (counts[0] == 1 && counts[1] >= 3) {
            visited[f] = 1;
            removal.insert(static_cast<std::uint32_t>(f));
            continue;
        }
        SmallVector<std::uint32_t, 16> cluster, stack;
        visited[f] = 1;
        stack.push_back(static_cast<std::uint32_t>(f));
        bool abandoned = false;
        while (!stack.empty() && !abandoned) {
            const std::uint32_t g = stack.back();
            stack.pop_back();
            cluster.push_back(g);
            // At most 16 slivers are removed as one cluster; reaching a 17th leaves the whole
            // group in place.
            if (cluster.size() >= 17) {
                abandoned = true;
                break;
            }
            for (std::uint64_t key : triangle_edge_keys(faces[g])) {
                const auto [s, e] = table.run(key);
                // The search crosses only edges with exactly two uses, so free and over-shared
                // edges form the border of the cluster.
                if (e - s != 2) continue;
                const std::uint32_t other = table.entries[s].face != g ? table.entries[s].face : table.entries[s + 1].face;
                // A neighbour of normal height stays in the mesh, and removing the cluster would
                // leave it with a free edge.
                if (!sliver(other)) {
                    abandoned = true;
                    break;
                }
                if (!visited[other]) {
                    visited[other] = 1;
                    stack.push_back(other);
                }
            }
        }
        if (abandoned) continue;
        SmallVector<std::uint64_t, 32> keys_all;
        for (std::uint32_t g : cluster)
            for (std::uint64_t key : triangle_edge_keys(faces[g])) keys_all.push_back(key);
        // After sorting, an edge between two cluster faces shows up as a run of two and an outer
        // edge as a run of one. Only the outer edges decide.
        std::sort(keys_all.begin(), keys_all.end());
        bool open = false, over = false, rejected = false;
        for (std::size_t i = 0; i < keys_all.size() && !rejected;) {
            std::size_t j = i + 1;
            while (j < keys_all.size() && keys_all[j] == keys_all[i]) ++j;
            if (j - i == 1) {
                const std::size_t c = table.count(keys_all[i]);
                if (c == 1) open = true;
                else if (c >= 3) over = true;
                else rejected = true;
            }
            i = j;
        }
        // Both kinds of border are required: a patch with free edges only hangs off nothing and is
        // kept.
        if (!rejected && open && over)
            for (std::uint32_t g : cluster) removal.insert(g);
    }
    if (removal.empty()) return false;
    std::vector<Face> kept;
    kept.reserve(faces.size() - removal.size());
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        if (!removal.count(static_cast<std::uint32_t>(f))) kept.push_back(std::move(mesh.faces[f]));
    mesh.faces = std::move(kept);
    return true;
}

// Merges boundary vertices within `rung` of each other; true when any vertex was renumbered.
// `farthest` (when given) grows to the longest distance a vertex was moved over.
bool merge_boundary_vertices(Mesh& mesh, const std::vector<std::size_t>& boundary, double rung, double* farthest) {
    const auto& P = mesh.positions;
    std::vector<std::size_t> list = boundary;
    std::sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) {
        const int c = total_order_compare(P[a][0], P[b][0]);
        return c != 0 ? c < 0 : a < b;
    });
    // Maps each vertex to the one that replaces it. A replacement is never replaced itself within
    // a call, so one lookup is enough and no vertex moves farther than `rung`. With points at 0, 1
    // and 2 on a line and a rung of 1, the point at 1 joins 0, while the point at 2 stays, as 1
    // may no longer take it in.
    std::vector<std::size_t> rep(P.size());
    for (std::size_t i = 0; i < rep.size(); ++i) rep[i] = i;
    bool merged = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::size_t a = list[i];
        if (rep[a] != a) continue;
        for (std::size_t j = i + 1; j < list.size(); ++j) {
            const std::size_t b = list[j];
            // The list ascends in x, so every later vertex is at least this far away too.
            if (P[b][0] > P[a][0] + rung) break;
            if (rep[b] != b) continue;
            if (const double d = length(P[b] - P[a]); d <= rung) {
                if (farthest) *farthest = std::max(*farthest, d);
                rep[b] = a;
                merged = true;
            }
        }
    }
    if (!merged) return false;
    std::vector<Face> kept;
    kept.reserve(mesh.faces.size());
    for (Face& f : mesh.faces) {
        for (std::size_t& v : f.vertex_indices) v = rep[v];
        const auto& vi = f.vertex_indices;
        // A face with two corners merged into one has collapsed and is dropped. The mesh must
        // consist of triangles by now, since a face with any other corner count is dropped here as
        // well.
        if (vi.size() != 3 || vi[0] == vi[1] || vi[1] == vi[2] || vi[0] == vi[2]) continue;
        kept.push_back(std::move(f));
    }
    mesh.faces = std::move(kept);
    return true;
}

} // namespace

// An empty vertex list gives a tree without nodes, which queries accept and resolve_t_junctions
// reads as nothing new to test.
VertexKdTree build_vertex_kdtree(std::span<const Vec3> positions, std::vector<std::size_t> vertices) {
    VertexKdTree tree;
    tree.indices = std::move(vertices);
    if (tree.indices.empty()) return tree;
    tree.nodes.reserve(tree.indices.size() / 4 + 1);
    build_kd_node(tree, positions, 0, tree.indices.size());
    return tree;
}

void query_vertex_kdtree(const VertexKdTree& tree, const Vec3& box_min, const Vec3& box_max,
                         std::vector<std::size_t>& out) {
    if (tree.nodes.empty()) return;
    SmallVector<std::uint32_t, 64> stack;
    stack.push_back(0);
    while (!stack.empty()) {
        const KdNode& node = tree.nodes[stack.back()];
        stack.pop_back();
        if (!box_overlap(node.box_min, node.box_max, box_min, box_max)) continue;
        if (node.count > 0) {
            // The leaf is taken whole, so `out` may hold vertices outside the box, in tree order.
            // Callers must test each vertex themselves and sort where order matters.
            out.insert(out.end(), tree.indices.begin() + node.first_or_left,
                       tree.indices.begin() + node.first_or_left + node.count);
        } else {
            stack.push_back(node.first_or_left);
            stack.push_back(node.right);
        }
    }
}

std::vector<std::size_t> unpaired_edge_vertices(const std::vector<Face>& faces) {
    // The (min, max) pairs as single keys sort the same way, and faster.
    const SortedEdges sorted = sorted_edge_keys(faces);
    const std::vector<std::uint64_t>& keys = sorted.keys;
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t j = i + 1;
        while (j < keys.size() && keys[j] == keys[i]) ++j;
        // Free edges (one use) and over-shared edges (three or more) both count as unpaired.
        if (j - i != 2) {
            const auto [lo, hi] = sorted.ends(keys[i]);
            out.push_back(lo);
            out.push_back(hi);
        }
        i = j;
    }
    // The ascending order is also what lets resolve_t_junctions take a set difference of two such
    // lists.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool is_sliver_triangle(std::span<const Vec3> positions, const std::vector<Face>& faces, std::size_t face) {
    const auto& vi = faces[face].vertex_indices;
    if (vi.size() != 3) return false;
    const Vec3& p0 = positions[vi[0]];
    const Vec3& p1 = positions[vi[1]];
    const Vec3& p2 = positions[vi[2]];
    const double longest = max_skip_nan(max_skip_nan(length(p1 - p0), length(p2 - p1)), length(p0 - p2));
    // The cross product's length is the longest edge times the height over it, so the quotient is
    // that height. Corners (0,0), (1,0), (0.5,0.001) give 0.001, a sliver. The limit is absolute:
    // a well-shaped triangle with legs of 0.001 has height 0.0007 and counts too. The floor keeps
    // a triangle shrunk to a point from dividing by zero; it yields 0, also a sliver.
    return length(cross(p1 - p0, p2 - p0)) / max_skip_nan(longest, 1e-12) < 0.002;
}

void resolve_t_junctions(Mesh& mesh, double tol) {
    const auto& P = mesh.positions;
    // The least distance a split vertex keeps from the edge's ends and from the split vertex
    // before it: 2.5e-6 for a tolerance of 1e-5.
    const double r = max_skip_nan(0.25 * tol, 1e-6);
    const double pad = max_skip_nan(tol, 1e-4);
    const std::size_t f0 = mesh.faces.size();
    // Bounds the growth from splitting: 1000 faces may grow to about 6048. The cap comes to
    // 250000, so a mesh that starts with that many faces or more gets no pass at all.
    const std::size_t budget = std::min<std::size_t>(4 * f0, 247952) + 2048;
    // 1 marks a face made in the previous pass, which must be tested against all boundary
    // vertices; in the first pass that is every face. 0 marks a face already tested as it is,
    // which needs only the vertices that have joined the boundary since.
    std::vector<std::uint8_t> flags(mesh.faces.size(), 1);
    std::vector<std::size_t> previous;
    std::vector<std::size_t> candidates;
    struct Split {
        double t;
        std::size_t v;
    };
    SmallVector<Split, 4> accepted;

    for (int pass = 0; pass < 8; ++pass) {
        if (mesh.faces.size() >= budget) break;
        std::vector<std::size_t> boundary = unpaired_edge_vertices(mesh.faces);
        if (boundary.empty()) break;
        const VertexKdTree all_tree = build_vertex_kdtree(P, boundary);
        VertexKdTree new_tree;
        if (pass > 0) {
            std::vector<std::size_t> fresh;
            std::set_difference(boundary.begin(), boundary.end(), previous.begin(), previous.end(),
                                std::back_inserter(fresh));
            new_tree = build_vertex_kdtree(P, std::move(fresh));
        }
        const bool has_new_tree = !new_tree.nodes.empty();

        // The new list is only built once a face splits; until then the faces stay where they are
        // and `out` stands for the prefix mesh.faces[0, fi).
        std::vector<Face> out;
        std::vector<std::uint8_t> out_flags;
        bool any_split = false;
        std::size_t fi = 0;
        auto out_size = [&] { return any_split ? out.size() : fi; };
        for (; fi < mesh.faces.size(); ++fi) {
            Face& face = mesh.faces[fi];
            auto pass_through = [&] {
                if (any_split) {
                    out.push_back(std::move(face));
                    out_flags.push_back(0);
                }
            };
            const auto& vi = face.vertex_indices;
            if (vi.size() != 3 || out_size() >= budget || (!flags[fi] && !has_new_tree)) {
                pass_through();
                continue;
            }
            const Vec3 n = cross(P[vi[1]] - P[vi[0]], P[vi[2]] - P[vi[0]]);
            const double n2 = length_squared(n);
            // Without a usable normal the side test on the pieces below would mean nothing.
            if (n2 < 1e-24) {
                pass_through();
                continue;
            }
            const double inf = std::numeric_limits<double>::infinity();
            Vec3 qmin{inf, inf, inf}, qmax{-inf, -inf, -inf};
            for (std::size_t v : vi)
                for (int k = 0; k < 3; ++k) {
                    qmin[k] = min_skip_nan(qmin[k], P[v][k]);
                    qmax[k] = max_skip_nan(qmax[k], P[v][k]);
                }
            for (int k = 0; k < 3; ++k) {
                qmin[k] -= pad;
                qmax[k] += pad;
            }
            candidates.clear();
            query_vertex_kdtree(flags[fi] ? all_tree : new_tree, qmin, qmax, candidates);
            if (candidates.empty()) {
                pass_through();
                continue;
            }
            bool split = false;
            for (int e = 0; e < 3 && !split; ++e) {
                const std::size_t a = vi[e], b = vi[(e + 1) % 3], c = vi[(e + 2) % 3];
                const Vec3 ev = P[b] - P[a];
                const double e2 = length_squared(ev);
                // On an edge shorter than 2r no point is farther than r from both ends.
                if (e2 < 4 * r * r) continue;
                const double elen = std::sqrt(e2);
                // Keeps the split parameter off the ends by about 1e-5 units on long edges and by
                // a fraction of 1e-5 on edges up to length 1. An edge of length 10 gives 1e-6,
                // which is 1e-5 units along it.
                const double eps = min_skip_nan(1e-5 / elen, 1e-5);
                Vec3 emin, emax;
                for (int k = 0; k < 3; ++k) {
                    emin[k] = min_skip_nan(P[a][k], P[b][k]) - pad;
                    emax[k] = max_skip_nan(P[a][k], P[b][k]) + pad;
                }
                accepted.clear();
                for (std::size_t q : candidates) {
                    if (q == a || q == b || q == c) continue;
                    const Vec3& pq = P[q];
                    bool inside = true;
                    for (int k = 0; k < 3; ++k)
                        if (!(pq[k] >= emin[k] && pq[k] <= emax[k])) inside = false;
                    if (!inside) continue;
                    // A vertex this close to an end would cut off a needle; such pairs are left to
                    // the vertex merges.
                    if (!(length(pq - P[a]) > r) || !(length(pq - P[b]) > r)) continue;
                    const double t = dot(pq - P[a], ev) / e2;
                    if (!(t > eps && t < 1 - eps)) continue;
                    if (!(length(pq - (P[a] + ev * t)) < tol)) continue;
                    accepted.push_back({t, q});
                }
                if (accepted.empty()) continue;
                // The fan below walks from a to b, so the vertices must come in order along the
                // edge. The index settles ties, which keeps the result independent of the tree's
                // order.
                std::sort(accepted.begin(), accepted.end(), [](const Split& x, const Split& y) {
                    const int cmp = total_order_compare(x.t, y.t);
                    return cmp != 0 ? cmp < 0 : x.v < y.v;
                });
                SmallVector<std::size_t, 4> kept;
                for (const Split& s : accepted)
                    if (kept.empty() || length(P[s.v] - P[kept.back()]) > r) kept.push_back(s.v);
                // Fan (a, s1, c), (s1, s2, c), ..., (sk, b, c); every piece must keep the face's side.
                bool ok = true;
                std::size_t prev = a;
                for (std::size_t i = 0; i <= kept.size() && ok; ++i) {
                    const std::size_t nxt = i < kept.size() ? kept[i] : b;
                    // Compares the piece's normal with the face's. A vertex on the middle of the
                    // edge gives about 0.5 * n2 for each half; a piece that is flipped or has next
                    // to no area fails, and the next edge is tried.
                    ok = dot(cross(P[nxt] - P[prev], P[c] - P[prev]), n) > 1e-10 * n2;
                    prev = nxt;
                }
                if (!ok) continue;
                if (!any_split) {
                    any_split = true;
                    out.reserve(mesh.faces.size() + 16);
                    out_flags.reserve(mesh.faces.size() + 16);
                    // The first split of the pass turns the untouched prefix into a real list;
                    // those faces are already tested, hence the zero flags.
                    for (std::size_t g = 0; g < fi; ++g) out.push_back(std::move(mesh.faces[g]));
                    out_flags.assign(fi, 0);
                }
                prev = a;
                for (std::size_t i = 0; i < kept.size(); ++i) {
                    // Copied from the whole face so that its other data carries over. k split
                    // vertices make k + 1 pieces, and the last one reuses the face itself.
                    Face piece = face;
                    piece.vertex_indices = {prev, kept[i], c};
                    out.push_back(std::move(piece));
                    out_flags.push_back(1);
                    prev = kept[i];
                }
                // `vi` refers to this list, so it must not be read after this point. Setting
                // `split` ends the loop over the edges; the face's other edges are tested on the
                // pieces in the next pass.
                face.vertex_indices = {prev, b, c};
                out.push_back(std::move(face));
                out_flags.push_back(1);
                split = true;
            }
            if (!split) pass_through();
        }
        previous = std::move(boundary);
        // With no split the faces, and so the boundary, are unchanged, and another pass would find
        // nothing.
        if (!any_split) break;
        mesh.faces = std::move(out);
        flags = std::move(out_flags);
    }
}

std::uint64_t repair_boolean_result(Mesh& mesh, bool drop_unused, double* merged) {
    resolve_t_junctions(mesh, 1e-5);
    cancel_coincident_faces(mesh);
    if (count_unpaired_edges(mesh.faces) == 0) return 0;

    // Ascending, so the closest vertices join first and the wider distances are tried only while
    // unpaired edges remain.
    for (double rung : {5e-6, 2e-5, 8e-5, 2e-4}) {
        const auto boundary = unpaired_edge_vertices(mesh.faces);
        if (boundary.empty()) break;
        // Merging can leave two faces on the same three vertices, so coincident faces are
        // cancelled before and after the new splits. `merged` keeps the longest single join; a
        // corner renumbered at several rungs may end up farther than that from where it began.
        if (merge_boundary_vertices(mesh, boundary, rung, merged)) {
            cancel_coincident_faces(mesh);
            // The split tolerance stays between 1e-5 and 2e-5 whatever the rung: 5e-6 gives 1e-5,
            // and 2e-4 gives 2e-5.
            resolve_t_junctions(mesh, std::clamp(rung, 1e-5, 2e-5));
            cancel_coincident_faces(mesh);
        } else if (rung > 1e-5 && rung <= 2e-5) {
            // Only the 2e-5 rung gets here. It widens the split tolerance once even when no
            // vertices merged; at 5e-6 the opening call has already split at 1e-5.
            resolve_t_junctions(mesh, rung);
            cancel_coincident_faces(mesh);
        }
    }

    // Removing a flap changes the edge counts around it and may free the next one, so passes
    // repeat until one removes nothing, eight at most.
    for (int pass = 0; pass < 8; ++pass) {
        if (count_unpaired_edges(mesh.faces) == 0) break;
        if (!remove_sliver_flaps_pass(mesh)) break;
    }
    if (drop_unused) remove_unused_vertices(mesh);
    return count_unpaired_edges(mesh.faces);
}

} // namespace plexa
