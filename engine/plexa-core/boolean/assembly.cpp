#include "plexa-core/boolean/assembly.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/boolean/repair.hpp"
#include "plexa-core/boolean/sort_keys.hpp"
#include "plexa-core/small_vector.hpp"
#include "plexa-core/spatial/bounding_box.hpp"
#include "plexa-core/weld.hpp"

namespace plexa {

SortedEdges sorted_edge_keys(const std::vector<Face>& faces) {
    SortedEdges out;
    std::vector<std::uint64_t>& keys = out.keys;
    keys.reserve(faces.size() * 3);
    std::uint64_t largest = 0;
    auto add = [&](std::uint64_t a, std::uint64_t b) {
        if (a == b) return;
        const std::uint64_t lo = a < b ? a : b, hi = a < b ? b : a;
        largest = hi > largest ? hi : largest;
        keys.push_back((lo << 32) | hi);
    };
    for (const Face& f : faces) {
        const auto& vi = f.vertex_indices;
        if (vi.size() == 3) {
            add(vi[0], vi[1]);
            add(vi[1], vi[2]);
            add(vi[2], vi[0]);
            continue;
        }
        for (std::size_t j = 0; j < vi.size(); ++j) add(vi[j], vi[j + 1 < vi.size() ? j + 1 : 0]);
    }
    // lo·n + hi orders the edges as (lo, hi) does, in far fewer bits: fewer radix passes.
    out.base = largest + 1;
    if (largest < (std::uint64_t{1} << 31))
        for (std::uint64_t& k : keys) k = (k >> 32) * out.base + (k & 0xffffffffu);
    else
        out.base = 0;
    radix_sort_keys(keys);
    return out;
}

std::uint64_t count_unpaired_edges(const std::vector<Face>& faces) {
    if (faces.empty()) return 1;
    const std::vector<std::uint64_t> keys = sorted_edge_keys(faces).keys;
    std::uint64_t unpaired = 0;
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t j = i + 1;
        while (j < keys.size() && keys[j] == keys[i]) ++j;
        if (j - i != 2) ++unpaired;
        i = j;
    }
    return unpaired;
}

namespace {

struct CoincidenceRecord {
    std::size_t a, lo, hi;
    std::uint32_t face;
    std::int32_t sign;
};

// Sorted by (a, lo, hi, face). Small meshes pack the four into one key for the radix sort.
void sort_coincidence_records(std::vector<CoincidenceRecord>& records, std::size_t faces) {
    std::size_t largest = 0;
    for (const CoincidenceRecord& r : records) largest = std::max(largest, r.hi);
    const std::uint64_t base = largest + 1, n = std::max<std::size_t>(faces, 1);
    const bool packs = base < (std::uint64_t{1} << 20) && base * base * base <= ~std::uint64_t{0} / n;
    if (!packs) {
        std::sort(records.begin(), records.end(), [](const CoincidenceRecord& x, const CoincidenceRecord& y) {
            if (x.a != y.a) return x.a < y.a;
            if (x.lo != y.lo) return x.lo < y.lo;
            if (x.hi != y.hi) return x.hi < y.hi;
            return x.face < y.face;
        });
        return;
    }
    std::vector<std::uint64_t> keys(records.size());
    std::vector<std::uint32_t> at(n);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const CoincidenceRecord& r = records[i];
        keys[i] = ((r.a * base + r.lo) * base + r.hi) * n + r.face;
        at[r.face] = static_cast<std::uint32_t>(i);
    }
    radix_sort_keys(keys);
    std::vector<CoincidenceRecord> sorted(records.size());
    for (std::size_t i = 0; i < keys.size(); ++i) sorted[i] = records[at[keys[i] % n]];
    records = std::move(sorted);
}

} // namespace

void cancel_coincident_faces(Mesh& mesh) {
    using Record = CoincidenceRecord;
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
    sort_coincidence_records(records, faces.size());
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

// How far from the planes of its faces a collapse may move the surface around a vertex.
constexpr double flat_reach = 1e-9;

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
            // Planes are one direction when they part by no more than flat_reach over v's star, and
            // a neighbour lies in a plane when it is that close to it: a collapse then moves the
            // surface by no more than that, however small the angle between the faces.
            double reach2 = 0.0;
            for (std::uint32_t f : vf)
                for (std::uint32_t u : tri[f])
                    if (u != v) reach2 = std::max(reach2, length_squared(P[u] - P[v]));
            SmallVector<Vec3, 2> dirs;
            for (std::uint32_t f : vf) {
                const Vec3& n = normal[f];
                if (material[f] != mat || (n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0)) return;
                bool known = false;
                for (const Vec3& d : dirs)
                    if (dot(d, n) > 0 && length_squared(cross(d, n)) * reach2 <= flat_reach * flat_reach) {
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
                bool in_plane = true;
                for (std::uint32_t f : vf)
                    if (std::abs(dot(d, normal[f])) > flat_reach) in_plane = false;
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
        result.repaired = true;
        const std::uint64_t left = repair_boolean_result(mesh, true, &result.merged);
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
    // (edge key, face · 2 + 1 when the use runs from the smaller vertex to the larger)
    std::vector<std::pair<std::uint64_t, std::uint64_t>> uses;
    uses.reserve(ring.size() * 3);
    for (std::uint32_t f : ring) {
        const Corners& v = faces[f].v;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t p = v[k], q = v[(k + 1) % 3];
            if (p == q || !checked[p] || !checked[q]) continue;
            uses.emplace_back(edge_key(p, q), (std::uint64_t{f} << 1) | (p < q ? 1u : 0u));
        }
    }
    radix_sort_pairs(uses);
    auto normal = [&](std::uint32_t f) {
        const Corners& v = faces[f].v;
        return cross(P[v[1]] - P[v[0]], P[v[2]] - P[v[0]]);
    };
    Pairing out;
    for (std::size_t i = 0; i < uses.size();) {
        std::size_t j = i + 1;
        while (j < uses.size() && uses[j].first == uses[i].first) ++j;
        if (j - i != 2) {
            ++out.unpaired;
            ++out.defects;
        } else if ((uses[i].second & 1) == (uses[i + 1].second & 1)) {
            ++out.defects;
        } else {
            const auto f1 = static_cast<std::uint32_t>(uses[i].second >> 1), f2 = static_cast<std::uint32_t>(uses[i + 1].second >> 1);
            if (faces_fold(normal(f1), normal(f2))) ++out.folds;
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

// The triangle rotated so that its smallest index comes first (its orientation kept).
Corners canonical(const Corners& v) {
    int r = 0;
    if (v[1] < v[r]) r = 1;
    if (v[2] < v[r]) r = 2;
    return {v[r], v[(r + 1) % 3], v[(r + 2) % 3]};
}

// Drops the positions no face names, keeping the others' order; `base` (an index into the
// positions) follows.
void drop_unused_positions(std::vector<Vec3>& positions, std::vector<ResultTri>& faces, std::uint32_t& base) {
    constexpr std::uint32_t unused = ~0u;
    std::vector<std::uint32_t> renumber(positions.size(), unused);
    for (const ResultTri& f : faces)
        for (std::uint32_t v : f.v) renumber[v] = 0;
    std::uint32_t next = 0, below = 0;
    for (std::size_t i = 0; i < renumber.size(); ++i) {
        if (renumber[i] == unused) continue;
        renumber[i] = next;
        positions[next++] = positions[i];
        if (i < base) ++below;
    }
    base = below;
    if (next == positions.size()) return;
    positions.resize(next);
    for (ResultTri& f : faces)
        for (std::uint32_t& v : f.v) v = renumber[v];
}

// Solids that touch along an edge (four faces on it, two each way) or at a vertex (two fans of
// faces around it) are two shells of the result that share those vertices. Around such an
// edge, every face that runs against the edge's direction opens a wedge of solid that the next
// face (by angle about the edge) closes; those two are one shell's faces there. Each vertex
// then gets a copy for every further fan of faces joined through these pairs, so that every edge
// is used once each way. False when nothing touches that way (or the faces around an edge do not
// alternate, when it is left as it is).
bool separate_touching_shells(std::vector<Vec3>& positions, std::vector<ResultTri>& faces) {
    struct Use {
        std::uint64_t key;   // edge_key
        std::uint32_t face;
        std::uint8_t corner; // the edge runs from corner to corner + 1
    };
    std::vector<Use> uses;
    uses.reserve(faces.size() * 3);
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (int k = 0; k < 3; ++k)
            uses.push_back({edge_key(faces[f].v[k], faces[f].v[(k + 1) % 3]), static_cast<std::uint32_t>(f),
                            static_cast<std::uint8_t>(k)});
    std::sort(uses.begin(), uses.end(), [](const Use& x, const Use& y) {
        return x.key != y.key ? x.key < y.key : (x.face != y.face ? x.face < y.face : x.corner < y.corner);
    });
    constexpr std::uint32_t none = ~0u;
    // partner[3 f + k]: the face across corner edge k of face f.
    std::vector<std::uint32_t> partner(faces.size() * 3, none);
    bool touching = false;
    for (std::size_t i = 0; i < uses.size();) {
        std::size_t j = i + 1;
        while (j < uses.size() && uses[j].key == uses[i].key) ++j;
        const std::size_t n = j - i;
        const std::uint32_t lo = static_cast<std::uint32_t>(uses[i].key >> 32);
        const std::uint32_t hi = static_cast<std::uint32_t>(uses[i].key & 0xffffffffu);
        auto forward = [&](const Use& u) { return faces[u.face].v[u.corner] == lo; };
        if (n == 2) {
            if (forward(uses[i]) != forward(uses[i + 1])) {
                partner[3 * uses[i].face + uses[i].corner] = uses[i + 1].face;
                partner[3 * uses[i + 1].face + uses[i + 1].corner] = uses[i].face;
            }
        } else if (n >= 4 && n % 2 == 0) {
            // Faces about the edge lo→hi by the angle of their third corner.
            const Vec3 a = positions[hi] - positions[lo];
            const Vec3 e1 = normalized_or_zero(cross(a, std::abs(a[0]) < std::abs(a[1]) ? Vec3{1, 0, 0} : Vec3{0, 1, 0}));
            const Vec3 e2 = normalized_or_zero(cross(normalized_or_zero(a), e1));
            SmallVector<std::pair<double, std::size_t>, 8> around;
            for (std::size_t k = i; k < j; ++k) {
                const Use& u = uses[k];
                const Vec3 d = positions[faces[u.face].v[(u.corner + 2) % 3]] - positions[lo];
                around.push_back({std::atan2(dot(d, e2), dot(d, e1)), k});
            }
            std::sort(around.begin(), around.end());
            bool alternates = true;
            for (std::size_t k = 0; k < n; ++k)
                if (forward(uses[around[k].second]) == forward(uses[around[(k + 1) % n].second])) alternates = false;
            if (!alternates) {
                i = j;
                continue;
            }
            // A face running hi→lo has the solid on its side of growing angle.
            const std::size_t start = forward(uses[around[0].second]) ? 1 : 0;
            for (std::size_t k = start; k < n + start; k += 2) {
                const Use& f = uses[around[k % n].second];
                const Use& g = uses[around[(k + 1) % n].second];
                partner[3 * f.face + f.corner] = g.face;
                partner[3 * g.face + g.corner] = f.face;
            }
            touching = true;
        }
        i = j;
    }
    // Fans about each vertex: faces joined across the edges at that vertex.
    std::vector<std::uint32_t> start(positions.size() + 1, 0);
    for (const ResultTri& f : faces)
        for (std::uint32_t v : f.v) ++start[v + 1];
    for (std::size_t v = 0; v < positions.size(); ++v) start[v + 1] += start[v];
    std::vector<std::uint32_t> at(start.begin(), start.end() - 1), incident(start.back());
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (std::uint32_t v : faces[f].v) incident[at[v]++] = static_cast<std::uint32_t>(f);
    std::vector<std::uint32_t> fan(faces.size(), none);
    std::vector<std::uint32_t> stack;
    bool split = false;
    const auto original = static_cast<std::uint32_t>(positions.size());
    for (std::uint32_t v = 0; v < original; ++v) {
        if (start[v + 1] - start[v] < 2) continue;
        std::uint32_t fans = 0;
        for (std::uint32_t s = start[v]; s < start[v + 1]; ++s) {
            const std::uint32_t f0 = incident[s];
            if (fan[f0] == v) continue;
            // A further fan of v takes a copy of it.
            std::uint32_t id = v;
            if (fans++ > 0) {
                id = static_cast<std::uint32_t>(positions.size());
                const Vec3 p = positions[v];
                positions.push_back(p);
                split = true;
            }
            stack.assign(1, f0);
            fan[f0] = v;
            while (!stack.empty()) {
                const std::uint32_t f = stack.back();
                stack.pop_back();
                for (int k = 0; k < 3; ++k) {
                    // The two edges of f at v: corner edges k where v is an end.
                    const std::uint32_t p = faces[f].v[k], q = faces[f].v[(k + 1) % 3];
                    if (p != v && q != v) continue;
                    const std::uint32_t g = partner[3 * f + k];
                    if (g != none && fan[g] != v) {
                        fan[g] = v;
                        stack.push_back(g);
                    }
                }
                if (id != v)
                    for (std::uint32_t& c : faces[f].v)
                        if (c == v) c = id;
            }
        }
    }
    return touching || split;
}

// The repair cascade on the faces around the rebuilt ones instead of on the whole mesh: `rings`
// rings of faces around the checked vertices, their border capped by a fan of ghost faces to one
// extra vertex so that the region is as closed as the mesh around it. The result is taken only
// when the cascade closed the region and left the ghost faces and every face at the border as
// they were: then it did there what it does on the whole mesh, where it changes nothing else. The
// region's faces then follow the others (from `first_region` on); false, and nothing changed,
// otherwise.
bool repair_region(std::vector<Vec3>& positions, std::vector<ResultTri>& faces, const std::vector<std::uint8_t>& checked,
                   int rings, const TagSets& tag_sets, std::int32_t source_id, std::uint32_t& base,
                   std::size_t& first_region, double& merged) {
    constexpr std::uint32_t none = ~0u;
    const std::size_t nv = positions.size();
    std::vector<std::uint8_t> around(checked), next(nv, 0);
    for (int ring = 1; ring < rings; ++ring) {
        for (const ResultTri& f : faces)
            if (around[f.v[0]] || around[f.v[1]] || around[f.v[2]])
                for (std::uint32_t v : f.v) next[v] = 1;
        around.swap(next);
    }
    std::vector<std::uint8_t> in_region(faces.size(), 0);
    enum : std::uint8_t { InRegion = 1, Outside = 2 };
    std::vector<std::uint8_t> side(nv, 0);
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const Corners& v = faces[f].v;
        in_region[f] = around[v[0]] || around[v[1]] || around[v[2]];
        for (std::uint32_t u : v) side[u] |= in_region[f] ? InRegion : Outside;
    }
    auto border = [&](std::uint32_t v) { return side[v] == (InRegion | Outside); };
    auto directed = [](std::uint32_t p, std::uint32_t q) { return (std::uint64_t{p} << 32) | q; };
    std::vector<std::uint64_t> outside_edges;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        if (in_region[f]) continue;
        const Corners& v = faces[f].v;
        for (int k = 0; k < 3; ++k)
            if (border(v[k]) && border(v[(k + 1) % 3])) outside_edges.push_back(directed(v[k], v[(k + 1) % 3]));
    }
    std::sort(outside_edges.begin(), outside_edges.end());
    std::vector<std::array<std::uint32_t, 2>> border_edges;
    std::vector<std::uint8_t> starts(nv, 0), ends(nv, 0);
    for (std::size_t f = 0; f < faces.size(); ++f) {
        if (!in_region[f]) continue;
        const Corners& v = faces[f].v;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t p = v[k], q = v[(k + 1) % 3];
            if (!border(p) || !border(q) ||
                !std::binary_search(outside_edges.begin(), outside_edges.end(), directed(q, p)))
                continue;
            border_edges.push_back({p, q});
            if (++starts[p] > 1 || ++ends[q] > 1) return false;
        }
    }
    // One fan closes the border only where it runs as simple loops.
    for (const auto& e : border_edges)
        if (starts[e[1]] != 1 || ends[e[0]] != 1) return false;

    std::vector<std::uint32_t> local(nv, none), global;
    BoundingBox box;
    for (std::uint32_t v = 0; v < nv; ++v)
        if (side[v] & InRegion) {
            local[v] = static_cast<std::uint32_t>(global.size());
            global.push_back(v);
            box.include(positions[v]);
        }
    const auto ghost = static_cast<std::uint32_t>(global.size());
    Mesh sub;
    sub.positions.reserve(global.size() + 1);
    for (std::uint32_t v : global) sub.positions.push_back(positions[v]);
    // The ghost vertex stands well outside the region, so that its faces stay clear of the repairs.
    const double reach = box.valid() ? length(box.extent()) + 1.0 : 1.0;
    sub.positions.push_back((box.valid() ? box.max : Vec3{0.0, 0.0, 0.0}) + Vec3{reach, reach, reach});
    for (std::size_t f = 0; f < faces.size(); ++f) {
        if (!in_region[f]) continue;
        const ResultTri& r = faces[f];
        Face& face = sub.faces.emplace_back();
        face.vertex_indices = {local[r.v[0]], local[r.v[1]], local[r.v[2]]};
        if (!tag_sets[r.tag_set].empty()) face.tags = tag_sets[r.tag_set];
        face.face_id = r.face_id;
        face.source_id = source_id;
        face.material_index = r.material;
    }
    for (const auto& e : border_edges) {
        Face& face = sub.faces.emplace_back();
        face.vertex_indices = {local[e[1]], local[e[0]], ghost};
    }
    auto signature = [&] {
        std::vector<Corners> sig;
        for (const Face& f : sub.faces) {
            const auto& vi = f.vertex_indices;
            if (vi.size() != 3) return std::vector<Corners>{};
            const Corners c{static_cast<std::uint32_t>(vi[0]), static_cast<std::uint32_t>(vi[1]),
                            static_cast<std::uint32_t>(vi[2])};
            bool at_border = false;
            for (std::uint32_t u : c) at_border = at_border || u == ghost || border(global[u]);
            if (at_border) sig.push_back(canonical(c));
        }
        std::sort(sig.begin(), sig.end());
        return sig;
    };
    const std::vector<Corners> before = signature();
    double joined = 0.0;
    if (repair_boolean_result(sub, false, &joined) != 0 || signature() != before) return false;
    merged = std::max(merged, joined);

    std::size_t kept = 0;
    for (std::size_t f = 0; f < faces.size(); ++f)
        if (!in_region[f]) faces[kept++] = faces[f];
    faces.resize(kept);
    first_region = kept;
    const FaceTags* prev_tags = nullptr;
    std::uint32_t prev_set = 0;
    for (const Face& f : sub.faces) {
        const auto& vi = f.vertex_indices;
        if (vi[0] == ghost || vi[1] == ghost || vi[2] == ghost) continue;
        if (!prev_tags || !(*prev_tags == f.tags)) {
            prev_set = 0;
            while (prev_set < tag_sets.size() && !(tag_sets[prev_set] == f.tags)) ++prev_set;
            if (prev_set == tag_sets.size()) throw std::logic_error("repaired face carries an unknown tag list");
            prev_tags = &f.tags;
        }
        faces.push_back({{global[vi[0]], global[vi[1]], global[vi[2]]}, prev_set, f.material_index, f.face_id});
    }
    drop_unused_positions(positions, faces, base);
    return true;
}

} // namespace

namespace {

// Points within this distance are one point of the result (conditioned units).
constexpr double weld_distance = 1e-6;
// Exact constructions of one point differ by no more than this, times the largest coordinate
// (at least 1): conditioned coordinates reach 1e6 where a part is a million times its thinnest
// operand.
constexpr double shared_point_rounding = 1e-10;
// Exact points this close are one point all the same: where a vertex of one operand lies on an
// edge of the other up to the rounding of its file (a float holds 6e-8 of a coordinate), the edge
// meeting the face and the face meeting the edge are two constructions of it, and kept apart they
// leave slivers that any float copy of the mesh folds flat. Far below the closest distinct
// geometry the boolean resolves (twice the weld distance).
constexpr double near_miss = 3e-8;

// The weld's rule: a face left with a repeated corner, or flat, is dropped. Flat is an area at the
// weld's scale for a face with a point of the planar cuts; a face of exact points is flat only
// when its corners lie in one line up to rounding (however small it is, it is part of the
// surface). Welded points stand from `base` on; `rep_loose` tells which of them hold a point of
// the planar cuts.
bool dropped_by_weld(const ResultTri& r, const std::vector<Vec3>& positions, std::uint32_t base,
                     const std::vector<std::uint8_t>& rep_loose) {
    const Corners& v = r.v;
    if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) return true;
    const Vec3 &p0 = positions[v[0]], &p1 = positions[v[1]], &p2 = positions[v[2]];
    const Vec3 e1 = p1 - p0, e2 = p2 - p0;
    const double n2 = length_squared(cross(e1, e2));
    const bool exact = [&] {
        for (std::uint32_t c : v)
            if (c >= base && rep_loose[c - base]) return false;
        return true;
    }();
    if (!exact) return n2 <= 1e-24;
    // The longest edge is at most twice the two from p0 together.
    const double l1 = length_squared(e1), l2 = length_squared(e2);
    if (n2 > 4e-24 * (l1 + l2) * (l1 + l2)) return false;
    return flat_for_its_size(n2, p0, p1, p2);
}

// The assembly of two closed operands' passes, step by step (see assemble_local_result).
class LocalAssembler {
public:
    LocalAssembler(const LocalOperandResult& a, const LocalOperandResult& b, const TagSets& tag_sets,
                   std::int32_t source_id)
        : side_{&a, &b}, tag_sets_(tag_sets), source_id_(source_id), positions_(result_.mesh.positions) {
        for (const LocalOperandResult* x : side_)
            for (const BooleanFragment& fr : x->pass.fragments)
                if (fr.tag_set >= tag_sets.size()) throw std::logic_error("boolean fragment names an unknown tag set");
    }

    LocalAssembly run() {
        number_vertices();
        weld_shared_points();
        gather_faces();
        rebuild_welded_faces();
        recheck();
        if (pairing_.unpaired != 0 && separate_touching_shells(positions_, faces_)) {
            first_changed_ = 0;
            recheck();
        }
        if (pairing_.unpaired != 0) {
            result_.repaired = true;
            if (!repair_regions()) return repair_whole();
            recheck();
        }
        if (faces_.size() > 24 && positions_.size() >= 8) collapse_welded_vertices();
        result_.defects = pairing_.defects;
        result_.folds = pairing_.defects == 0 ? pairing_.folds : 0;
        materialize(faces_, tag_sets_, source_id_, result_.mesh);
        return std::move(result_);
    }

private:
    static constexpr std::uint32_t none = ~0u, used = none - 1;

    // Vertices of whole triangles keep their positions: those no cut or dropped triangle shares
    // are numbered first, in each operand's order; the shared ones (the boundary) are welded with
    // the pieces' corners (which hold them bit for bit where a piece ends at an operand vertex).
    void number_vertices() {
        std::uint32_t next = 0;
        for (int s = 0; s < 2; ++s) {
            const LocalOperandResult& x = *side_[s];
            ids_[s].assign(x.tris.vertices, none);
            for (std::uint32_t t : x.pass.kept)
                for (std::uint32_t v : x.tris.tri[t]) ids_[s][v] = used;
            for (std::uint32_t v = 0; v < ids_[s].size(); ++v) {
                if (ids_[s][v] != used) continue;
                if (x.pass.touched[v]) {
                    boundary_[s].push_back(v);
                    ids_[s][v] = none;
                } else {
                    ids_[s][v] = next++;
                }
            }
        }
        base_ = next;
    }

    // Operand vertices and the curve's points are exact: they join only what rounding (or a near
    // miss) put beside them. Points of the planar cuts join anything within the weld distance.
    void weld_shared_points() {
        std::vector<Vec3> points;
        points.reserve(boundary_[0].size() + boundary_[1].size() +
                       3 * (side_[0]->pass.fragments.size() + side_[1]->pass.fragments.size()));
        for (int s = 0; s < 2; ++s)
            for (std::uint32_t v : boundary_[s]) points.push_back(side_[s]->positions[v]);
        for (const LocalOperandResult* x : side_)
            for (const BooleanFragment& fr : x->pass.fragments)
                points.insert(points.end(), fr.corners.begin(), fr.corners.end());
        std::vector<std::uint8_t> loose(points.size(), 0);
        std::size_t first_corner = boundary_[0].size() + boundary_[1].size();
        for (const LocalOperandResult* x : side_)
            for (const BooleanFragment& fr : x->pass.fragments) {
                std::fill_n(loose.begin() + static_cast<std::ptrdiff_t>(first_corner), 3, fr.loose);
                first_corner += 3;
            }
        double magnitude = 1.0;
        for (const Vec3& p : points)
            for (int k = 0; k < 3; ++k) magnitude = std::max(magnitude, std::abs(p[k]));
        weld_points(points, loose, std::max(shared_point_rounding * magnitude, near_miss), weld_distance, weld_);
        rep_loose_.assign(weld_.reps.size(), 0);
        for (std::size_t i = 0; i < points.size(); ++i) rep_loose_[weld_.remap[i]] |= loose[i];
        std::size_t at = 0;
        for (int s = 0; s < 2; ++s)
            for (std::uint32_t v : boundary_[s]) ids_[s][v] = base_ + weld_.remap[at++];

        positions_.resize(base_ + weld_.reps.size());
        for (int s = 0; s < 2; ++s) {
            const LocalOperandResult& x = *side_[s];
            for (std::uint32_t v = 0; v < ids_[s].size(); ++v)
                if (ids_[s][v] < base_) positions_[ids_[s][v]] = x.positions[v];
        }
        std::copy(weld_.reps.begin(), weld_.reps.end(), positions_.begin() + base_);
    }

    // Whole triangles away from every cut pass as they are; those with a welded corner, and the
    // pieces, go through the weld's face rule, the cancellation and the collapse.
    void gather_faces() {
        const LocalOperandResult &a = *side_[0], &b = *side_[1];
        faces_.reserve(a.pass.kept.size() + b.pass.kept.size() + a.pass.fragments.size() + b.pass.fragments.size());
        for (int s = 0; s < 2; ++s) {
            const LocalOperandResult& x = *side_[s];
            for (std::uint32_t t : x.pass.kept) {
                const Corners& c = x.tris.tri[t];
                const std::uint32_t f = x.tris.face[t];
                ResultTri r{{ids_[s][c[0]], ids_[s][c[1]], ids_[s][c[2]]}, x.tris.face_tag_set[f],
                            x.tris.face_material[f], x.mesh.faces[f].face_id};
                if (x.pass.reversed) std::swap(r.v[1], r.v[2]);
                const bool welded = x.pass.touched[c[0]] || x.pass.touched[c[1]] || x.pass.touched[c[2]];
                (welded ? local_ : faces_).push_back(r);
            }
        }
        std::size_t at = boundary_[0].size() + boundary_[1].size();
        for (const LocalOperandResult* x : side_)
            for (const BooleanFragment& fr : x->pass.fragments) {
                ResultTri r{{base_ + weld_.remap[at], base_ + weld_.remap[at + 1], base_ + weld_.remap[at + 2]},
                            fr.tag_set, fr.material_index, fr.face_id};
                at += 3;
                local_.push_back(r);
            }
    }

    // The faces at welded vertices, less those the weld drops and the coincident pairs, follow
    // the untouched ones.
    void rebuild_welded_faces() {
        std::erase_if(local_, [&](const ResultTri& r) { return dropped_by_weld(r, positions_, base_, rep_loose_); });
        const std::size_t first_local = faces_.size();
        faces_.insert(faces_.end(), local_.begin(), local_.end());
        compact_vertices(positions_, faces_, first_local, base_);
        local_.assign(faces_.begin() + static_cast<std::ptrdiff_t>(first_local), faces_.end());
        cancel_coincident(local_);
        faces_.resize(first_local);
        faces_.insert(faces_.end(), local_.begin(), local_.end());
        local_ = {};
        first_changed_ = first_local;
        reps_from_ = base_;
    }

    // Every vertex outside the faces just rebuilt keeps the star it had in its closed operand, so
    // only the edges between their vertices can be open or folded.
    void recheck() {
        checked_.assign(positions_.size(), 0);
        for (std::size_t f = first_changed_; f < faces_.size(); ++f)
            for (std::uint32_t v : faces_[f].v) checked_[v] = 1;
        ring_.clear();
        for (std::size_t f = 0; f < faces_.size(); ++f) {
            const Corners& v = faces_[f].v;
            if (checked_[v[0]] || checked_[v[1]] || checked_[v[2]]) ring_.push_back(static_cast<std::uint32_t>(f));
        }
        pairing_ = pair_checked_edges(positions_, faces_, ring_, checked_);
        if (faces_.empty()) pairing_.unpaired = pairing_.defects = 1;
    }

    // A region too tight for the cascade (its border touching itself, or gaps it cannot close
    // from inside) is widened before the whole mesh is taken.
    bool repair_regions() {
        for (int rings = 1; rings <= 8; rings *= 2)
            if (repair_region(positions_, faces_, checked_, rings, tag_sets_, source_id_, reps_from_, first_changed_,
                              result_.merged))
                return true;
        return false;
    }

    // The repair cascade on the whole mesh, as it always ran.
    LocalAssembly repair_whole() {
        Mesh& mesh = result_.mesh;
        materialize(faces_, tag_sets_, source_id_, mesh);
        if (repair_boolean_result(mesh, true, &result_.merged) == 0 && mesh.faces.size() > 24 && mesh.positions.size() >= 8)
            collapse_flat_vertices(mesh);
        result_.defects = count_edge_defects(mesh.faces);
        result_.folds = result_.defects == 0 ? count_fold_edges(mesh) : 0;
        return std::move(result_);
    }

    // The collapse tries the welded vertices, in their sweep order, over the faces around them.
    void collapse_welded_vertices() {
        std::vector<std::uint32_t> list_at(positions_.size(), none);
        std::size_t lists = 0;
        std::vector<Corners> tri(ring_.size());
        std::vector<std::uint16_t> material(ring_.size());
        for (std::size_t r = 0; r < ring_.size(); ++r) {
            tri[r] = faces_[ring_[r]].v;
            material[r] = faces_[ring_[r]].material;
            for (std::uint32_t v : tri[r])
                if (list_at[v] == none) list_at[v] = static_cast<std::uint32_t>(lists++);
        }
        std::vector<std::uint8_t> alive;
        const std::size_t collapsed = collapse_core(
            positions_, tri, material, alive, lists, [&](std::size_t v) { return list_at[v]; },
            [&](const auto& each) {
                for (std::size_t v = reps_from_; v < positions_.size(); ++v)
                    if (list_at[v] != none) each(v);
            });
        if (collapsed == 0) return;
        for (std::size_t r = 0; r < ring_.size(); ++r) faces_[ring_[r]].v = alive[r] ? tri[r] : Corners{none, none, none};
        // Only faces at welded vertices change or go, and those all stand after first_changed:
        // the faces before it keep their places.
        std::erase_if(faces_, [](const ResultTri& t) { return t.v[0] == none; });
        compact_vertices(positions_, faces_, first_changed_, reps_from_);
        recheck();
    }

    const LocalOperandResult* side_[2];
    const TagSets& tag_sets_;
    const std::int32_t source_id_;
    LocalAssembly result_;
    std::vector<Vec3>& positions_;
    std::vector<std::uint32_t> ids_[2];
    std::vector<std::uint32_t> boundary_[2];
    std::uint32_t base_ = 0;
    PointWeld weld_;
    std::vector<std::uint8_t> rep_loose_;
    std::vector<ResultTri> faces_, local_;
    std::size_t first_changed_ = 0; // the faces from here on were rebuilt
    std::uint32_t reps_from_ = 0;   // the welded vertices from here on
    std::vector<std::uint8_t> checked_;
    std::vector<std::uint32_t> ring_;
    Pairing pairing_;
};

} // namespace

LocalAssembly assemble_local_result(const LocalOperandResult& a, const LocalOperandResult& b, const TagSets& tag_sets,
                                    std::int32_t source_id) {
    return LocalAssembler(a, b, tag_sets, source_id).run();
}

} // namespace plexa
