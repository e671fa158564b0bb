#include "plexa-core/ops/subdivide.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "plexa-core/face_geometry.hpp"

namespace plexa {

namespace {

// An undirected edge as one sortable key: the smaller vertex in the upper half.
std::uint64_t edge_key(std::size_t a, std::size_t b) {
    const std::uint64_t lo = std::min(a, b), hi = std::max(a, b);
    return (lo << 32) | (hi & 0xffffffffu);
}

struct EdgeRecord {
    std::uint64_t key;
    std::uint32_t face;
};

struct VertexSums {
    Vec3 face_sum{0, 0, 0};
    std::uint32_t corners = 0;
    Vec3 mid_sum{0, 0, 0};
    std::uint32_t edges = 0;
    Vec3 sharp_sum{0, 0, 0};
    std::uint32_t sharp = 0;
};

Mesh subdivide_once(const Mesh& m, bool crease, double cos_limit, std::int32_t source_id) {
    const std::size_t nv = m.positions.size(), nf = m.faces.size();
    std::vector<Vec3> normals;
    if (crease) {
        normals.resize(nf);
        for (std::size_t f = 0; f < nf; ++f) normals[f] = face_normal(m, f);
    }
    std::vector<Vec3> face_points(nf, Vec3{0, 0, 0});
    for (std::size_t f = 0; f < nf; ++f) {
        const auto& vi = m.faces[f].vertex_indices;
        if (vi.empty()) continue;
        Vec3 s{0, 0, 0};
        for (std::size_t v : vi) s += m.positions[v];
        face_points[f] = s / static_cast<double>(vi.size());
    }

    std::vector<VertexSums> sums(nv);
    std::vector<EdgeRecord> records;
    for (std::size_t f = 0; f < nf; ++f) {
        const auto& vi = m.faces[f].vertex_indices;
        const std::size_t n = vi.size();
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t c = vi[k], next = vi[(k + 1) % n];
            sums[c].face_sum += face_points[f];
            ++sums[c].corners;
            if (c != next) records.push_back({edge_key(c, next), static_cast<std::uint32_t>(f)});
        }
    }
    std::sort(records.begin(), records.end(),
              [](const EdgeRecord& a, const EdgeRecord& b) { return a.key < b.key; });

    std::vector<std::uint64_t> keys;
    std::vector<Vec3> edge_points;
    for (std::size_t i = 0; i < records.size();) {
        std::size_t j = i;
        while (j < records.size() && records[j].key == records[i].key) ++j;
        const std::size_t count = j - i;
        const std::size_t a = records[i].key >> 32, b = records[i].key & 0xffffffffu;
        const Vec3& pa = m.positions[a];
        const Vec3& pb = m.positions[b];
        const Vec3 mid = (pa + pb) * 0.5;
        bool sharp = count != 2;
        Vec3 point = mid;
        if (count == 2) {
            const std::uint32_t f0 = records[i].face, f1 = records[i + 1].face;
            sharp = crease && dot(normals[f0], normals[f1]) < cos_limit;
            if (!sharp) point = (pa + pb + face_points[f0] + face_points[f1]) * 0.25;
        }
        keys.push_back(records[i].key);
        edge_points.push_back(point);
        for (std::size_t v : {a, b}) {
            sums[v].mid_sum += mid;
            ++sums[v].edges;
            if (sharp) {
                sums[v].sharp_sum += mid;
                ++sums[v].sharp;
            }
        }
        i = j;
    }

    Mesh out;
    out.materials = clone_materials(m.materials);
    out.positions.reserve(nv + nf + keys.size());
    for (std::size_t v = 0; v < nv; ++v) {
        const Vec3& p = m.positions[v];
        const VertexSums& s = sums[v];
        if (s.sharp >= 3) {
            out.positions.push_back(p);
        } else if (s.sharp >= 1) {
            out.positions.push_back((p + s.sharp_sum / static_cast<double>(s.sharp)) * 0.5);
        } else if (s.corners == 0 || s.edges != s.corners) {
            out.positions.push_back(p);
        } else {
            const double n = s.corners;
            out.positions.push_back((p * (n - 3.0) + (s.mid_sum / n) * 2.0 + s.face_sum / n) / n);
        }
    }
    out.positions.insert(out.positions.end(), face_points.begin(), face_points.end());
    out.positions.insert(out.positions.end(), edge_points.begin(), edge_points.end());

    const std::size_t edge_base = nv + nf;
    auto edge_index = [&](std::size_t a, std::size_t b) -> std::size_t {
        const std::uint64_t k = edge_key(a, b);
        auto it = std::lower_bound(keys.begin(), keys.end(), k);
        return (it != keys.end() && *it == k) ? static_cast<std::size_t>(it - keys.begin())
                                              : std::numeric_limits<std::size_t>::max();
    };
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    out.faces.reserve(records.size());
    for (std::size_t f = 0; f < nf; ++f) {
        const Face& face = m.faces[f];
        const auto& vi = face.vertex_indices;
        const std::size_t n = vi.size();
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t v = vi[k], next = vi[(k + 1) % n], prev = vi[(k + n - 1) % n];
            if (v == next || v == prev) continue;
            const std::size_t e1 = edge_index(v, next), e0 = edge_index(prev, v);
            if (e1 == kNone || e0 == kNone) continue;
            Face q;
            q.vertex_indices = {v, edge_base + e1, nv + f, edge_base + e0};
            q.tags = face.tags;
            q.face_id = face.face_id;
            q.material_index = face.material_index;
            q.source_id = source_id;
            out.faces.push_back(std::move(q));
        }
    }
    return out;
}

} // namespace

Mesh subdivide_surface(const Mesh& mesh, std::uint64_t levels, bool crease, double crease_angle_degrees,
                       std::int32_t source_id) {
    const double cos_limit = crease ? std::cos(crease_angle_degrees * 0.017453292519943295) : 0.0;
    Mesh current = clone_mesh(mesh);
    const std::uint64_t steps = std::min<std::uint64_t>(levels, kMaxSubdivisionLevels);
    for (std::uint64_t i = 0; i < steps; ++i) current = subdivide_once(current, crease, cos_limit, source_id);
    return current;
}

std::uint64_t subdivision_face_estimate(const Mesh& mesh, std::uint64_t levels) {
    if (levels == 0) return 0;
    std::uint64_t corners = 0;
    for (const Face& f : mesh.faces) corners += f.vertex_indices.size();
    const std::uint64_t steps = std::min<std::uint64_t>(levels, kMaxSubdivisionLevels);
    std::uint64_t estimate = corners;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (std::uint64_t i = 1; i < steps; ++i) estimate = estimate > kMax / 4 ? kMax : estimate * 4;
    return estimate;
}

} // namespace plexa
