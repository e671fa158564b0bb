#include "plexa-core/boolean/assembly.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/boolean/repair.hpp"
#include "plexa-core/boolean/sort_keys.hpp"
#include "plexa-core/small_vector.hpp"
#include "plexa-core/weld.hpp"

namespace plexa {

std::vector<std::uint64_t> sorted_edge_keys(const std::vector<Face>& faces) {
    std::vector<std::uint64_t> keys;
    keys.reserve(faces.size() * 3);
    for (const Face& f : faces) {
        const auto& vi = f.vertex_indices;
        for (std::size_t j = 0; j < vi.size(); ++j) {
            const std::size_t a = vi[j], b = vi[(j + 1) % vi.size()];
            if (a != b) keys.push_back(edge_key(a, b));
        }
    }
    radix_sort_keys(keys);
    return keys;
}

std::uint64_t count_unpaired_edges(const std::vector<Face>& faces) {
    if (faces.empty()) return 1;
    const std::vector<std::uint64_t> keys = sorted_edge_keys(faces);
    std::uint64_t unpaired = 0;
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t j = i + 1;
        while (j < keys.size() && keys[j] == keys[i]) ++j;
        if (j - i != 2) ++unpaired;
        i = j;
    }
    return unpaired;
}

void cancel_coincident_faces(Mesh& mesh) {
    struct Record {
        std::size_t a, lo, hi;
        std::uint32_t face;
        std::int32_t sign;
    };
    std::vector<Face>& faces = mesh.faces;
    std::vector<Record> records;
    records.reserve(faces.size());
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const auto& vi = faces[f].vertex_indices;
        if (vi.size() != 3 || vi[0] == vi[1] || vi[1] == vi[2] || vi[0] == vi[2]) continue;
        std::size_t r = 0;
        if (vi[1] < vi[r]) r = 1;
        if (vi[2] < vi[r]) r = 2;
        const std::size_t a = vi[r], b = vi[(r + 1) % 3], c = vi[(r + 2) % 3];
        records.push_back({a, std::min(b, c), std::max(b, c), static_cast<std::uint32_t>(f), b < c ? 1 : -1});
    }
    std::sort(records.begin(), records.end(), [](const Record& x, const Record& y) {
        if (x.a != y.a) return x.a < y.a;
        if (x.lo != y.lo) return x.lo < y.lo;
        if (x.hi != y.hi) return x.hi < y.hi;
        return x.face < y.face;
    });
    // source[k]: the face that ends at position k. The survivors come first in key order, the
    // dropped faces after them; the faces are then moved into place along the permutation's
    // cycles, without a second face list.
    const std::size_t n = faces.size();
    std::vector<std::uint32_t> source;
    source.reserve(n);
    std::vector<std::uint8_t> placed(n, 0);
    std::vector<VertexIndices> corners;
    for (std::size_t i = 0; i < records.size();) {
        std::size_t j = i;
        std::int64_t sum = 0;
        while (j < records.size() && records[j].a == records[i].a && records[j].lo == records[i].lo &&
               records[j].hi == records[i].hi) {
            sum += records[j].sign;
            ++j;
        }
        if (sum != 0) {
            const Record& r = records[i];
            source.push_back(r.face);
            placed[r.face] = 1;
            corners.push_back(sum > 0 ? VertexIndices{r.a, r.lo, r.hi} : VertexIndices{r.a, r.hi, r.lo});
        }
        i = j;
    }
    const std::size_t kept = source.size();
    for (std::size_t f = 0; f < n; ++f)
        if (!placed[f]) source.push_back(static_cast<std::uint32_t>(f));
    std::fill(placed.begin(), placed.end(), 0);
    for (std::size_t start = 0; start < n; ++start) {
        if (placed[start] || source[start] == start) continue;
        Face held = std::move(faces[start]);
        std::size_t k = start;
        while (source[k] != start) {
            faces[k] = std::move(faces[source[k]]);
            placed[k] = 1;
            k = source[k];
        }
        faces[k] = std::move(held);
        placed[k] = 1;
    }
    faces.erase(faces.begin() + static_cast<std::ptrdiff_t>(kept), faces.end());
    for (std::size_t k = 0; k < kept; ++k) faces[k].vertex_indices = std::move(corners[k]);
}

namespace {

constexpr std::uint32_t no_corner = ~0u;
using Corners = std::array<std::uint32_t, 3>;

// The flat-vertex collapse over face slots: `tri` holds each slot's corners (no_corner for a face
// that is not a triangle), `material` its material; `list_of(v)` names the incident list of a
// vertex of those faces. The vertices of `visit` are tried in order. Corners are rewritten in
// place and `alive` tells the surviving slots; returns the number of collapses.
template <class ListOf, class Visit>
std::size_t collapse_core(const std::vector<Vec3>& P, std::vector<Corners>& tri, const std::vector<std::uint16_t>& material,
                          std::vector<std::uint8_t>& alive, std::size_t lists, const ListOf& list_of, const Visit& visit) {
    const std::size_t nf = tri.size();
    std::vector<Vec3> normal(nf, Vec3{0.0, 0.0, 0.0});
    alive.assign(nf, 0);
    using FaceList = SmallVector<std::uint32_t, 8>;
    std::vector<FaceList> incident(lists);
    for (std::size_t f = 0; f < nf; ++f) {
        const Corners& t = tri[f];
        if (t[0] == no_corner) continue;
        const Vec3 c = cross(P[t[1]] - P[t[0]], P[t[2]] - P[t[0]]);
        const double len = length(c);
        if (len > 1e-15) normal[f] = c / len;
        alive[f] = 1;
        for (std::uint32_t v : t) incident[list_of(v)].push_back(static_cast<std::uint32_t>(f));
    }
    auto purge = [&](FaceList& list) {
        std::size_t k = 0;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (alive[list[i]]) list[k++] = list[i];
        list.resize(k);
    };
    // Dead faces never reach these: every list is purged before it is read.
    auto face_has = [&](std::uint32_t f, std::size_t v) {
        const auto& t = tri[f];
        return t[0] == v || t[1] == v || t[2] == v;
    };
    auto neighbours_of = [&](std::size_t v, const FaceList& faces) {
        SmallVector<std::size_t, 16> out;
        for (std::uint32_t f : faces)
            for (std::uint32_t u : tri[f])
                if (u != v && std::find(out.begin(), out.end(), u) == out.end()) out.push_back(u);
        return out;
    };

    std::size_t total = 0;
    for (int pass = 0; pass < 3; ++pass) {
        std::size_t collapsed = 0;
        visit([&](std::size_t v) {
            FaceList& vf = incident[list_of(v)];
            purge(vf);
            if (vf.size() < 3) return;
            const std::uint16_t mat = material[vf[0]];
            SmallVector<Vec3, 2> dirs;
            for (std::uint32_t f : vf) {
                const Vec3& n = normal[f];
                if (material[f] != mat || (n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0)) return;
                bool known = false;
                for (const Vec3& d : dirs)
                    if (dot(d, n) > 0.999999) {
                        known = true;
                        break;
                    }
                if (known) continue;
                if (dirs.size() == 2) return;
                dirs.push_back(n);
            }

            auto nv = neighbours_of(v, vf);
            std::sort(nv.begin(), nv.end());
            for (std::size_t w : nv) {
                const Vec3 d = P[w] - P[v];
                const double dl = length(d);
                if (dl < 1e-10) continue;
                const Vec3 u = d / dl;
                bool in_plane = true;
                for (const Vec3& n : dirs)
                    if (std::abs(dot(u, n)) > 1e-5) in_plane = false;
                if (!in_plane) continue;
                SmallVector<std::uint32_t, 2> edge_faces;
                for (std::uint32_t f : vf)
                    if (face_has(f, w)) edge_faces.push_back(f);
                if (edge_faces.size() != 2) continue;
                FaceList& wf = incident[list_of(w)];
                purge(wf);
                const auto nw = neighbours_of(w, wf);
                std::size_t common = 0;
                for (std::size_t x : nv)
                    if (std::find(nw.begin(), nw.end(), x) != nw.end()) ++common;
                if (common != 2) continue;
                bool keeps_orientation = true;
                for (std::uint32_t f : vf) {
                    if (f == edge_faces[0] || f == edge_faces[1]) continue;
                    Vec3 q[3];
                    for (int k = 0; k < 3; ++k) q[k] = tri[f][k] == v ? P[w] : P[tri[f][k]];
                    const Vec3 c = cross(q[1] - q[0], q[2] - q[0]);
                    const double cl = length(c);
                    if (!(cl >= 1e-10) || !(dot(c, normal[f]) >= 0.9999 * cl)) {
                        keeps_orientation = false;
                        break;
                    }
                }
                if (!keeps_orientation) continue;

                alive[edge_faces[0]] = 0;
                alive[edge_faces[1]] = 0;
                for (std::uint32_t f : vf) {
                    if (!alive[f]) continue;
                    for (std::uint32_t& x : tri[f])
                        if (x == v) x = static_cast<std::uint32_t>(w);
                    wf.push_back(f);
                }
                vf.clear();
                ++collapsed;
                break;
            }
        });
        total += collapsed;
        if (collapsed == 0) break;
    }
    return total;
}

} // namespace

void collapse_flat_vertices(Mesh& mesh) {
    const std::size_t nf = mesh.faces.size();
    // The faces' corners and materials in compact arrays: the sweep reads them for every vertex,
    // scattered; corners are written back to the faces at the end.
    std::vector<Corners> tri(nf, {no_corner, no_corner, no_corner});
    std::vector<std::uint16_t> material(nf);
    for (std::size_t f = 0; f < nf; ++f) {
        const auto& vi = mesh.faces[f].vertex_indices;
        material[f] = mesh.faces[f].material_index;
        if (vi.size() == 3)
            for (int k = 0; k < 3; ++k) tri[f][k] = static_cast<std::uint32_t>(vi[k]);
    }
    std::vector<std::uint8_t> alive;
    const std::size_t nv = mesh.positions.size();
    const std::size_t total = collapse_core(
        mesh.positions, tri, material, alive, nv, [](std::size_t v) { return v; },
        [&](const auto& each) {
            for (std::size_t v = 0; v < nv; ++v) each(v);
        });
    if (total == 0) return;
    // The survivors move forward in place, keeping their order, with their new corners. Faces
    // that are not triangles never survive a collapse stage that changed anything.
    std::size_t out = 0;
    for (std::size_t f = 0; f < nf; ++f) {
        if (!alive[f]) continue;
        if (out != f) mesh.faces[out] = std::move(mesh.faces[f]);
        mesh.faces[out].vertex_indices = {tri[f][0], tri[f][1], tri[f][2]};
        ++out;
    }
    mesh.faces.erase(mesh.faces.begin() + static_cast<std::ptrdiff_t>(out), mesh.faces.end());
    remove_unused_vertices(mesh);
}

AssembledResult assemble_boolean_result(std::vector<BooleanFragment> fragments, const TagSets& tag_sets,
                                        std::int32_t source_id) {
    return assemble_boolean_result(std::move(fragments), {}, tag_sets, source_id);
}

AssembledResult assemble_boolean_result(std::vector<BooleanFragment> first, std::vector<BooleanFragment> second,
                                        const TagSets& tag_sets, std::int32_t source_id) {
    AssembledResult result;
    Mesh& mesh = result.mesh;
    const std::size_t count = first.size() + second.size();
    mesh.positions.reserve(count * 3);
    mesh.faces.reserve(count);
    for (std::vector<BooleanFragment>* list : {&first, &second}) {
        for (const BooleanFragment& fr : *list) {
            if (fr.tag_set >= tag_sets.size()) throw std::logic_error("boolean fragment names an unknown tag set");
            const std::size_t n = mesh.positions.size();
            mesh.positions.insert(mesh.positions.end(), fr.corners.begin(), fr.corners.end());
            Face face;
            face.vertex_indices = {n, n + 1, n + 2};
            face.tags = tag_sets[fr.tag_set];
            face.face_id = fr.face_id;
            face.source_id = source_id;
            face.material_index = fr.material_index;
            mesh.faces.push_back(std::move(face));
        }
        *list = {};
    }

    weld_vertices(mesh, 1e-6);
    cancel_coincident_faces(mesh);
    if (count_unpaired_edges(mesh.faces) != 0) {
        const std::uint64_t left = repair_boolean_result(mesh);
        if (left != 0) {
            result.unpaired_edges = left;
            return result;
        }
    }
    if (mesh.faces.size() > 24 && mesh.positions.size() >= 8) collapse_flat_vertices(mesh);
    return result;
}


namespace {

// One face of a result before it becomes a Face.
struct ResultTri {
    Corners v;
    std::uint32_t tag_set;
    std::uint16_t material;
    std::uint64_t face_id;
};

// cancel_coincident_faces on compact faces (all triangles with three distinct corners).
void cancel_coincident(std::vector<ResultTri>& faces) {
    struct Record {
        std::uint32_t a, lo, hi, face;
        std::int32_t sign;
    };
    std::vector<Record> records;
    records.reserve(faces.size());
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const Corners& vi = faces[f].v;
        int r = 0;
        if (vi[1] < vi[r]) r = 1;
        if (vi[2] < vi[r]) r = 2;
        const std::uint32_t a = vi[r], b = vi[(r + 1) % 3], c = vi[(r + 2) % 3];
        records.push_back({a, std::min(b, c), std::max(b, c), static_cast<std::uint32_t>(f), b < c ? 1 : -1});
    }
    std::sort(records.begin(), records.end(), [](const Record& x, const Record& y) {
        if (x.a != y.a) return x.a < y.a;
        if (x.lo != y.lo) return x.lo < y.lo;
        if (x.hi != y.hi) return x.hi < y.hi;
        return x.face < y.face;
    });
    std::vector<ResultTri> kept;
    kept.reserve(faces.size());
    for (std::size_t i = 0; i < records.size();) {
        std::size_t j = i;
        std::int64_t sum = 0;
        while (j < records.size() && records[j].a == records[i].a && records[j].lo == records[i].lo &&
               records[j].hi == records[i].hi)
            sum += records[j++].sign;
        if (sum != 0) {
            const Record& r = records[i];
            ResultTri t = faces[r.face];
            t.v = sum > 0 ? Corners{r.a, r.lo, r.hi} : Corners{r.a, r.hi, r.lo};
            kept.push_back(t);
        }
        i = j;
    }
    faces = std::move(kept);
}

// Edge pairing of the edges between vertices of `checked`, from the faces `ring` (every face with
// a vertex in `checked`): the counts of count_unpaired_edges, count_edge_defects and
// count_fold_edges over those edges.
struct Pairing {
    std::size_t unpaired = 0, defects = 0, folds = 0;
};

Pairing pair_checked_edges(const std::vector<Vec3>& P, const std::vector<ResultTri>& faces,
                           const std::vector<std::uint32_t>& ring, const std::vector<std::uint8_t>& checked) {
    struct Use {
        std::uint64_t key;
        std::uint32_t face;
        bool up;  // runs from the smaller vertex to the larger
    };
    std::vector<Use> uses;
    uses.reserve(ring.size() * 3);
    for (std::uint32_t f : ring) {
        const Corners& v = faces[f].v;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t p = v[k], q = v[(k + 1) % 3];
            if (p == q || !checked[p] || !checked[q]) continue;
            uses.push_back({edge_key(p, q), f, p < q});
        }
    }
    std::sort(uses.begin(), uses.end(), [](const Use& x, const Use& y) {
        return x.key != y.key ? x.key < y.key : x.face < y.face;
    });
    auto normal = [&](std::uint32_t f) {
        const Corners& v = faces[f].v;
        return cross(P[v[1]] - P[v[0]], P[v[2]] - P[v[0]]);
    };
    Pairing out;
    for (std::size_t i = 0; i < uses.size();) {
        std::size_t j = i + 1;
        while (j < uses.size() && uses[j].key == uses[i].key) ++j;
        if (j - i != 2) {
            ++out.unpaired;
            ++out.defects;
        } else if (uses[i].up == uses[i + 1].up) {
            ++out.defects;
        } else {
            const Vec3 n1 = normal(uses[i].face), n2 = normal(uses[i + 1].face);
            const double l1 = length(n1), l2 = length(n2);
            if (l1 > 0 && l2 > 0 && dot(n1, n2) < -(1.0 - 1e-9) * l1 * l2) ++out.folds;
        }
        i = j;
    }
    return out;
}

// Renumbers the vertices from `base` on that the faces from `first` on still use, in their
// order, and drops the others (no face before `first` uses them).
void compact_vertices(std::vector<Vec3>& positions, std::vector<ResultTri>& faces, std::size_t first,
                      std::uint32_t base) {
    constexpr std::uint32_t unused = ~0u;
    std::vector<std::uint32_t> renumber(positions.size() - base, unused);
    for (std::size_t f = first; f < faces.size(); ++f)
        for (std::uint32_t v : faces[f].v)
            if (v >= base) renumber[v - base] = 0;
    std::uint32_t next = base;
    for (std::size_t i = 0; i < renumber.size(); ++i) {
        if (renumber[i] == unused) continue;
        renumber[i] = next;
        positions[next++] = positions[base + i];
    }
    if (next == positions.size()) return;
    positions.resize(next);
    for (std::size_t f = first; f < faces.size(); ++f)
        for (std::uint32_t& v : faces[f].v)
            if (v >= base) v = renumber[v - base];
}

void materialize(std::vector<ResultTri>& faces, const TagSets& tag_sets, std::int32_t source_id, Mesh& mesh) {
    mesh.faces.clear();
    mesh.faces.reserve(faces.size());
    for (const ResultTri& t : faces) {
        Face& f = mesh.faces.emplace_back();
        f.vertex_indices = {t.v[0], t.v[1], t.v[2]};
        if (!tag_sets[t.tag_set].empty()) f.tags = tag_sets[t.tag_set];
        f.face_id = t.face_id;
        f.source_id = source_id;
        f.material_index = t.material;
    }
    faces = {};
}

} // namespace

LocalAssembly assemble_local_result(const LocalOperandResult& a, const LocalOperandResult& b, const TagSets& tag_sets,
                                    std::int32_t source_id) {
    for (const LocalOperandResult* x : {&a, &b})
        for (const BooleanFragment& fr : x->pass.fragments)
            if (fr.tag_set >= tag_sets.size()) throw std::logic_error("boolean fragment names an unknown tag set");
    constexpr std::uint32_t none = ~0u, used = none - 1;
    LocalAssembly result;
    std::vector<Vec3>& positions = result.mesh.positions;

    // Vertices of whole triangles keep their positions: those no cut or dropped triangle shares
    // are numbered first, in each operand's order; the shared ones are welded with the pieces'
    // corners (which hold them bit for bit where a piece ends at an operand vertex).
    std::vector<std::uint32_t> ids[2];
    std::vector<std::uint32_t> boundary[2];
    std::uint32_t next = 0;
    const LocalOperandResult* side[2] = {&a, &b};
    for (int s = 0; s < 2; ++s) {
        const LocalOperandResult& x = *side[s];
        ids[s].assign(x.tris.vertices, none);
        for (std::uint32_t t : x.pass.kept)
            for (std::uint32_t v : x.tris.tri[t]) ids[s][v] = used;
        for (std::uint32_t v = 0; v < ids[s].size(); ++v) {
            if (ids[s][v] != used) continue;
            if (x.pass.touched[v]) {
                boundary[s].push_back(v);
                ids[s][v] = none;
            } else {
                ids[s][v] = next++;
            }
        }
    }
    const std::uint32_t base = next;
    std::vector<Vec3> points;
    points.reserve(boundary[0].size() + boundary[1].size() + 3 * (a.pass.fragments.size() + b.pass.fragments.size()));
    for (int s = 0; s < 2; ++s)
        for (std::uint32_t v : boundary[s]) points.push_back(side[s]->positions[v]);
    for (int s = 0; s < 2; ++s)
        for (const BooleanFragment& fr : side[s]->pass.fragments) points.insert(points.end(), fr.corners.begin(), fr.corners.end());
    PointWeld weld;
    weld_points(points, 1e-6, weld);
    std::size_t at = 0;
    for (int s = 0; s < 2; ++s)
        for (std::uint32_t v : boundary[s]) ids[s][v] = base + weld.remap[at++];

    positions.resize(base + weld.reps.size());
    for (int s = 0; s < 2; ++s) {
        const LocalOperandResult& x = *side[s];
        for (std::uint32_t v = 0; v < ids[s].size(); ++v)
            if (ids[s][v] < base) positions[ids[s][v]] = x.positions[v];
    }
    std::copy(weld.reps.begin(), weld.reps.end(), positions.begin() + base);

    // Whole triangles away from every cut pass as they are; those with a welded corner, and the
    // pieces, go through the weld's face rule, the cancellation and the collapse.
    std::vector<ResultTri> faces, local;
    faces.reserve(a.pass.kept.size() + b.pass.kept.size() + a.pass.fragments.size() + b.pass.fragments.size());
    for (int s = 0; s < 2; ++s) {
        const LocalOperandResult& x = *side[s];
        for (std::uint32_t t : x.pass.kept) {
            const Corners& c = x.tris.tri[t];
            const std::uint32_t f = x.tris.face[t];
            ResultTri r{{ids[s][c[0]], ids[s][c[1]], ids[s][c[2]]}, x.tris.face_tag_set[f], x.tris.face_material[f],
                        x.mesh.faces[f].face_id};
            if (x.pass.reversed) std::swap(r.v[1], r.v[2]);
            const bool welded = x.pass.touched[c[0]] || x.pass.touched[c[1]] || x.pass.touched[c[2]];
            (welded ? local : faces).push_back(r);
        }
    }
    for (int s = 0; s < 2; ++s)
        for (const BooleanFragment& fr : side[s]->pass.fragments) {
            ResultTri r{{base + weld.remap[at], base + weld.remap[at + 1], base + weld.remap[at + 2]}, fr.tag_set,
                        fr.material_index, fr.face_id};
            at += 3;
            local.push_back(r);
        }
    // The weld's rule: a face left with a repeated corner, or flat, is dropped.
    std::erase_if(local, [&](const ResultTri& r) {
        const Corners& v = r.v;
        if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) return true;
        return length_squared(cross(positions[v[1]] - positions[v[0]], positions[v[2]] - positions[v[0]])) <= 1e-24;
    });
    const std::size_t first_local = faces.size();
    faces.insert(faces.end(), local.begin(), local.end());
    compact_vertices(positions, faces, first_local, base);
    local.assign(faces.begin() + static_cast<std::ptrdiff_t>(first_local), faces.end());
    cancel_coincident(local);
    faces.resize(first_local);
    faces.insert(faces.end(), local.begin(), local.end());
    local = {};

    // Every vertex outside the faces just rebuilt keeps the star it had in its closed operand, so
    // only the edges between their vertices can be open or folded.
    std::vector<std::uint8_t> checked(positions.size(), 0);
    for (std::size_t f = first_local; f < faces.size(); ++f)
        for (std::uint32_t v : faces[f].v) checked[v] = 1;
    std::vector<std::uint32_t> ring;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const Corners& v = faces[f].v;
        if (checked[v[0]] || checked[v[1]] || checked[v[2]]) ring.push_back(static_cast<std::uint32_t>(f));
    }
    Pairing pairing = pair_checked_edges(positions, faces, ring, checked);
    if (faces.empty()) pairing.unpaired = pairing.defects = 1;

    Mesh& mesh = result.mesh;
    if (pairing.unpaired != 0) {
        // The repair cascade works on the whole mesh, as it always has.
        materialize(faces, tag_sets, source_id, mesh);
        if (repair_boolean_result(mesh) == 0 && mesh.faces.size() > 24 && mesh.positions.size() >= 8)
            collapse_flat_vertices(mesh);
        result.defects = count_edge_defects(mesh.faces);
        result.folds = result.defects == 0 ? count_fold_edges(mesh) : 0;
        return result;
    }
    if (faces.size() > 24 && positions.size() >= 8) {
        // The collapse tries the welded vertices, in their sweep order, over the faces around them.
        std::vector<std::uint32_t> list_at(positions.size(), none);
        std::size_t lists = 0;
        std::vector<Corners> tri(ring.size());
        std::vector<std::uint16_t> material(ring.size());
        for (std::size_t r = 0; r < ring.size(); ++r) {
            tri[r] = faces[ring[r]].v;
            material[r] = faces[ring[r]].material;
            for (std::uint32_t v : tri[r])
                if (list_at[v] == none) list_at[v] = static_cast<std::uint32_t>(lists++);
        }
        std::vector<std::uint8_t> alive;
        const std::size_t collapsed = collapse_core(
            positions, tri, material, alive, lists, [&](std::size_t v) { return list_at[v]; },
            [&](const auto& each) {
                for (std::size_t v = base; v < positions.size(); ++v)
                    if (list_at[v] != none) each(v);
            });
        if (collapsed != 0) {
            for (std::size_t r = 0; r < ring.size(); ++r) faces[ring[r]].v = alive[r] ? tri[r] : Corners{none, none, none};
            // Only faces around welded vertices change or go, and those all stand after
            // first_local: the faces before it keep their places.
            std::erase_if(faces, [](const ResultTri& t) { return t.v[0] == none; });
            compact_vertices(positions, faces, first_local, base);
            checked.assign(positions.size(), 0);
            for (std::size_t f = first_local; f < faces.size(); ++f)
                for (std::uint32_t v : faces[f].v) checked[v] = 1;
            ring.clear();
            for (std::size_t f = 0; f < faces.size(); ++f) {
                const Corners& v = faces[f].v;
                if (checked[v[0]] || checked[v[1]] || checked[v[2]]) ring.push_back(static_cast<std::uint32_t>(f));
            }
            pairing = pair_checked_edges(positions, faces, ring, checked);
            if (faces.empty()) pairing.unpaired = pairing.defects = 1;
        }
    }
    result.defects = pairing.defects;
    result.folds = pairing.defects == 0 ? pairing.folds : 0;
    materialize(faces, tag_sets, source_id, mesh);
    return result;
}

} // namespace plexa
