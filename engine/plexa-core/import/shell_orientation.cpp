#include "plexa-core/import/shell_orientation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "plexa-core/boolean/bvh.hpp"
#include "plexa-core/boolean/inside.hpp"
#include "plexa-core/boolean/soup.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/union_find.hpp"
#include "plexa-core/volume.hpp"

namespace plexa {
namespace {

struct Shells {
    std::vector<std::uint32_t> of_face;  // numbered in the order of their first faces
    std::vector<std::uint8_t> closed;
    std::size_t count = 0;
};

// Faces joined through shared edges. The sides are bucketed by their lower end with one counting
// pass (no hash map, no sort): each bucket is one vertex's few edges, matched through a mark per
// upper end.
Shells find_face_shells(const Mesh& mesh) {
    struct Side {
        std::uint32_t hi, face;
    };
    const std::size_t nv = mesh.positions.size(), nf = mesh.faces.size();
    // Every face's corners in one flat list, read once from the faces.
    std::vector<std::uint32_t> ring, ring_first(nf + 1);
    ring.reserve(3 * nf);
    for (std::size_t f = 0; f < nf; ++f) {
        for (std::size_t v : mesh.faces[f].vertex_indices) ring.push_back(std::uint32_t(v));
        ring_first[f + 1] = std::uint32_t(ring.size());
    }
    const auto each_side = [&](auto&& fn) {
        for (std::uint32_t f = 0; f < nf; ++f) {
            const std::uint32_t b = ring_first[f], e = ring_first[f + 1];
            for (std::uint32_t j = b; j < e; ++j) {
                const std::uint32_t x = ring[j], y = ring[j + 1 == e ? b : j + 1];
                if (x < y) fn(x, y, f);
                else if (y < x) fn(y, x, f);
            }
        }
    };
    std::vector<std::uint32_t> start(nv + 2, 0);
    each_side([&](std::uint32_t lo, std::uint32_t, std::uint32_t) { ++start[lo + 2]; });
    for (std::size_t i = 2; i < start.size(); ++i) start[i] += start[i - 1];
    std::vector<Side> sides(start[nv + 1]);
    each_side([&](std::uint32_t lo, std::uint32_t hi, std::uint32_t f) { sides[start[lo + 1]++] = Side{hi, f}; });

    // Union by the smaller face, so that every root is the first face of its shell.
    std::vector<std::uint32_t> parent(nf);
    for (std::size_t f = 0; f < nf; ++f) parent[f] = std::uint32_t(f);
    std::vector<std::uint32_t> mark(nv, std::uint32_t(-1)), first_face(nv), uses(nv);
    std::vector<std::uint32_t> open;  // a face beside each edge used once
    for (std::uint32_t v = 0; v < nv; ++v) {
        const Side* b = sides.data() + start[v];
        const Side* e = sides.data() + start[v + 1];
        for (const Side* p = b; p < e; ++p) {
            const std::uint32_t h = p->hi;
            if (mark[h] != v) {
                mark[h] = v;
                first_face[h] = p->face;
                uses[h] = 1;
                continue;
            }
            ++uses[h];
            const std::uint32_t x = find_root(parent, first_face[h]), y = find_root(parent, p->face);
            if (x < y) parent[y] = x;
            else if (y < x) parent[x] = y;
        }
        for (const Side* p = b; p < e; ++p)
            if (uses[p->hi] == 1) open.push_back(p->face);
    }

    Shells s;
    s.of_face.resize(nf);
    for (std::size_t f = 0; f < nf; ++f) {
        const std::uint32_t root = find_root(parent, std::uint32_t(f));
        s.of_face[f] = root == f ? std::uint32_t(s.count++) : s.of_face[root];
    }
    s.closed.assign(s.count, 1);
    for (std::uint32_t f : open) s.closed[s.of_face[f]] = 0;
    return s;
}

// Items of each shell in one flat list: shell s holds [first[s], first[s + 1]).
struct Grouped {
    std::vector<std::uint32_t> first, items;
    std::span<const std::uint32_t> of(std::size_t s) const {
        return {items.data() + first[s], items.data() + first[s + 1]};
    }
};

// Whether box `a` lies within box `b`, with a margin.
bool box_within(const BoundingBox& a, const BoundingBox& b, double margin) {
    for (int k = 0; k < 3; ++k)
        if (!(a.min[k] >= b.min[k] - margin && a.max[k] <= b.max[k] + margin)) return false;
    return true;
}

// How many other solid shells each solid shell lies inside.
std::vector<std::uint32_t> nesting_depths(const Mesh& mesh, const Shells& shells, const std::vector<std::uint8_t>& solid) {
    const std::size_t n = shells.count;
    Grouped faces, verts;
    faces.first.assign(n + 1, 0);
    for (std::uint32_t s : shells.of_face) ++faces.first[s + 1];
    for (std::size_t s = 0; s < n; ++s) faces.first[s + 1] += faces.first[s];
    faces.items.resize(mesh.faces.size());
    {
        std::vector<std::uint32_t> at(faces.first.begin(), faces.first.end() - 1);
        for (std::size_t f = 0; f < mesh.faces.size(); ++f) faces.items[at[shells.of_face[f]]++] = std::uint32_t(f);
    }
    // Each solid shell's distinct vertices and box.
    std::vector<std::uint32_t> stamp(mesh.positions.size(), 0);
    std::vector<BoundingBox> boxes(n);
    BoundingBox all;
    verts.first.assign(n + 1, 0);
    for (std::size_t s = 0; s < n; ++s) {
        if (solid[s])
            for (std::uint32_t f : faces.of(s))
                for (std::size_t v : mesh.faces[f].vertex_indices)
                    if (stamp[v] != s + 1) {
                        stamp[v] = std::uint32_t(s + 1);
                        verts.items.push_back(std::uint32_t(v));
                        boxes[s].include(mesh.positions[v]);
                    }
        verts.first[s + 1] = std::uint32_t(verts.items.size());
        if (solid[s]) {
            all.include(boxes[s].min);
            all.include(boxes[s].max);
        }
    }
    std::vector<std::uint32_t> depth(n, 0);
    if (!all.valid()) return depth;
    const double margin = 1e-9 * std::fmax(all.largest_extent(), 1e-9);

    // Shells by the lower end of their boxes along the longest axis: the shells that may lie in
    // one start at or after its own lower end and before its upper end.
    const Vec3 extent = all.extent();
    const int axis = extent[0] >= extent[1] && extent[0] >= extent[2] ? 0 : extent[1] >= extent[2] ? 1 : 2;
    std::vector<std::uint32_t> order;
    for (std::size_t s = 0; s < n; ++s)
        if (solid[s] && boxes[s].valid()) order.push_back(std::uint32_t(s));
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return boxes[a].min[axis] != boxes[b].min[axis] ? boxes[a].min[axis] < boxes[b].min[axis] : a < b;
    });

    std::fill(stamp.begin(), stamp.end(), 0);
    for (std::uint32_t outer : order) {
        const BoundingBox& ob = boxes[outer];
        const auto from = std::lower_bound(order.begin(), order.end(), ob.min[axis] - margin,
                                           [&](std::uint32_t s, double x) { return boxes[s].min[axis] < x; });
        std::optional<std::vector<SoupTriangle>> soup;
        std::optional<TriangleBvh> tree;
        std::optional<InsideTester> tester;
        for (auto it = from; it != order.end() && boxes[*it].min[axis] <= ob.max[axis] + margin; ++it) {
            const std::uint32_t inner = *it;
            if (inner == outer || !box_within(boxes[inner], ob, margin)) continue;
            if (!tester) {
                soup.emplace();
                for (std::uint32_t f : faces.of(outer))
                    for (const Triangle& t : triangulate_face(mesh, f))
                        if (auto st = make_soup_triangle(mesh.positions[t[0]], mesh.positions[t[1]], mesh.positions[t[2]]))
                            soup->push_back(*st);
                tree.emplace(build_triangle_bvh(*soup));
                tester.emplace(*soup, *tree);
                for (std::uint32_t v : verts.of(outer)) stamp[v] = outer + 1;
            }
            // Vertices the two shells share (shells that touch) say nothing either way.
            bool tested = false, inside = true;
            for (std::uint32_t v : verts.of(inner)) {
                if (stamp[v] == outer + 1) continue;
                tested = true;
                if (!tester->inside(mesh.positions[v])) {
                    inside = false;
                    break;
                }
            }
            if (tested && inside) ++depth[inner];
        }
    }
    return depth;
}

} // namespace

namespace {

// Whether the faces all hang together through shared vertices (a cheap pass: one union per side,
// no edge matching), and six times their signed volume about the first corner.
struct Whole {
    bool one_piece = true;
    double volume6 = 0.0;
};

Whole whole_mesh(const Mesh& mesh) {
    const auto& P = mesh.positions;
    std::vector<std::uint32_t> parent(P.size());
    for (std::size_t v = 0; v < parent.size(); ++v) parent[v] = std::uint32_t(v);
    Whole w;
    const Vec3 first = P[mesh.faces.front().vertex_indices.front()];
    const Vec3 o = all_finite(first) ? first : Vec3{0.0, 0.0, 0.0};
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const auto& vi = mesh.faces[f].vertex_indices;
        // Neighbouring faces mostly join vertices already joined: a corner whose parent is
        // already the face's root costs one comparison.
        std::uint32_t a = find_root(parent, std::uint32_t(vi[0]));
        for (std::size_t k = 1; k < vi.size(); ++k) {
            const std::uint32_t v = std::uint32_t(vi[k]);
            if (parent[v] == a) continue;
            const std::uint32_t b = find_root(parent, v);
            if (a < b) parent[b] = a;
            else if (b < a) parent[a] = b, a = b;
        }
        if (vi.size() == 3) {
            const Vec3 p = P[vi[0]] - o, q = P[vi[1]] - o, r = P[vi[2]] - o;
            w.volume6 += dot(p, cross(q, r));
        } else {
            w.volume6 += face_volume_term(mesh, f, o);
        }
    }
    const std::uint32_t root = find_root(parent, std::uint32_t(mesh.faces.front().vertex_indices.front()));
    for (const Face& f : mesh.faces)
        if (find_root(parent, std::uint32_t(f.vertex_indices.front())) != root) {
            w.one_piece = false;
            break;
        }
    return w;
}

} // namespace

void orient_shells(Mesh& mesh) {
    if (mesh.faces.empty()) return;
    // Most files are one piece facing outward: then no edge needs matching. (One piece whose
    // shells meet only at single vertices is taken as one shell while it faces outward.)
    if (const Whole w = whole_mesh(mesh); w.one_piece && !(w.volume6 < 0.0)) return;

    const Shells shells = find_face_shells(mesh);
    const auto& P = mesh.positions;

    // Six times each shell's signed volume, about the first corner of its first face.
    std::vector<double> volume6(shells.count, 0.0);
    std::vector<Vec3> about(shells.count);
    std::vector<std::uint8_t> seen(shells.count, 0);
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        const std::uint32_t s = shells.of_face[f];
        if (!shells.closed[s]) continue;
        const auto& vi = mesh.faces[f].vertex_indices;
        if (!seen[s]) {
            seen[s] = 1;
            const Vec3 p = vi.empty() ? Vec3{0.0, 0.0, 0.0} : P[vi[0]];
            about[s] = all_finite(p) ? p : Vec3{0.0, 0.0, 0.0};
        }
        const Vec3& o = about[s];
        volume6[s] += face_volume_term(mesh, f, o);
    }
    // The shells that enclose something: closed, with a volume of either sign.
    std::vector<std::uint8_t> solid(shells.count, 0);
    std::size_t solids = 0;
    for (std::size_t s = 0; s < shells.count; ++s)
        if (shells.closed[s] && volume6[s] != 0.0 && !std::isnan(volume6[s])) solid[s] = 1, ++solids;
    if (solids == 0) return;

    const std::vector<std::uint32_t> depth =
        solids > 1 ? nesting_depths(mesh, shells, solid) : std::vector<std::uint32_t>(shells.count, 0);
    std::vector<std::uint8_t> turn(shells.count, 0);
    bool any = false;
    for (std::size_t s = 0; s < shells.count; ++s)
        if (solid[s] && (volume6[s] < 0.0) == (depth[s] % 2 == 0)) turn[s] = 1, any = true;
    if (!any) return;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f)
        if (turn[shells.of_face[f]]) flip_face(mesh.faces[f]);
}

} // namespace plexa
