#include "plexa-core/boolean/assembly.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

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

void collapse_flat_vertices(Mesh& mesh) {
    const auto& P = mesh.positions;
    const std::size_t nf = mesh.faces.size();
    // The faces' corners and materials in compact arrays: the sweep reads them for every vertex,
    // scattered; corners are written back to the faces at the end.
    constexpr std::uint32_t no_corner = ~0u;
    std::vector<std::array<std::uint32_t, 3>> tri(nf, {no_corner, no_corner, no_corner});
    std::vector<std::uint16_t> material(nf);
    std::vector<Vec3> normal(nf, Vec3{0.0, 0.0, 0.0});
    std::vector<std::uint8_t> alive(nf, 0);
    using FaceList = SmallVector<std::uint32_t, 8>;
    std::vector<FaceList> incident(P.size());
    for (std::size_t f = 0; f < nf; ++f) {
        const auto& vi = mesh.faces[f].vertex_indices;
        material[f] = mesh.faces[f].material_index;
        if (vi.size() == 3) {
            const Vec3 c = cross(P[vi[1]] - P[vi[0]], P[vi[2]] - P[vi[0]]);
            const double len = length(c);
            if (len > 1e-15) normal[f] = c / len;
            alive[f] = 1;
            for (int k = 0; k < 3; ++k) tri[f][k] = static_cast<std::uint32_t>(vi[k]);
        }
        for (std::size_t v : vi) incident[v].push_back(static_cast<std::uint32_t>(f));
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
        for (std::size_t v = 0; v < P.size(); ++v) {
            FaceList& vf = incident[v];
            purge(vf);
            if (vf.size() < 3) continue;
            const std::uint16_t mat = material[vf[0]];
            SmallVector<Vec3, 2> dirs;
            bool eligible = true;
            for (std::uint32_t f : vf) {
                const Vec3& n = normal[f];
                if (material[f] != mat || (n[0] == 0.0 && n[1] == 0.0 && n[2] == 0.0)) {
                    eligible = false;
                    break;
                }
                bool known = false;
                for (const Vec3& d : dirs)
                    if (dot(d, n) > 0.999999) {
                        known = true;
                        break;
                    }
                if (known) continue;
                if (dirs.size() == 2) {
                    eligible = false;
                    break;
                }
                dirs.push_back(n);
            }
            if (!eligible) continue;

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
                purge(incident[w]);
                const auto nw = neighbours_of(w, incident[w]);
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
                    incident[w].push_back(f);
                }
                vf.clear();
                ++collapsed;
                break;
            }
        }
        total += collapsed;
        if (collapsed == 0) break;
    }
    if (total == 0) return;
    // The survivors move forward in place, keeping their order, with their new corners.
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

} // namespace plexa
