#include "plexa-core/weld.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "plexa-core/determinism.hpp"

namespace plexa {

namespace {

struct SortItem {
    std::uint64_t key;  // total-order key of x
    std::uint32_t index;
};

// LSD radix sort on the x key, 11 bits per pass; stable, so equal keys stay in index order.
void radix_sort(std::vector<SortItem>& items) {
    std::vector<SortItem> tmp(items.size());
    constexpr int kBits = 11;
    constexpr std::size_t kBuckets = std::size_t{1} << kBits;
    std::vector<std::uint32_t> count(kBuckets);
    for (int shift = 0; shift < 64; shift += kBits) {
        std::fill(count.begin(), count.end(), 0u);
        for (const SortItem& it : items) ++count[(it.key >> shift) & (kBuckets - 1)];
        // A digit that is the same for every item moves nothing.
        if (count[(items.empty() ? 0 : (items[0].key >> shift) & (kBuckets - 1))] == items.size()) continue;
        std::uint32_t sum = 0;
        for (std::uint32_t& c : count) {
            const std::uint32_t n = c;
            c = sum;
            sum += n;
        }
        for (const SortItem& it : items) tmp[count[(it.key >> shift) & (kBuckets - 1)]++] = it;
        items.swap(tmp);
    }
}

// Vertex order: x, y, z in IEEE total order, then the index.
std::vector<std::uint32_t> sorted_vertices(const std::vector<Vec3>& P) {
    std::vector<SortItem> items(P.size());
    for (std::size_t i = 0; i < P.size(); ++i) items[i] = {total_order_key(P[i][0]), static_cast<std::uint32_t>(i)};
    radix_sort(items);
    // Runs of equal x are finished by (y, z, index).
    for (std::size_t i = 0; i < items.size();) {
        std::size_t j = i + 1;
        while (j < items.size() && items[j].key == items[i].key) ++j;
        if (j - i > 1)
            std::sort(items.begin() + static_cast<std::ptrdiff_t>(i), items.begin() + static_cast<std::ptrdiff_t>(j),
                      [&](const SortItem& a, const SortItem& b) {
                          const Vec3& p = P[a.index];
                          const Vec3& q = P[b.index];
                          const std::uint64_t ay = total_order_key(p[1]), by = total_order_key(q[1]);
                          if (ay != by) return ay < by;
                          const std::uint64_t az = total_order_key(p[2]), bz = total_order_key(q[2]);
                          if (az != bz) return az < bz;
                          return a.index < b.index;
                      });
        i = j;
    }
    std::vector<std::uint32_t> order(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) order[i] = items[i].index;
    return order;
}

} // namespace

void weld_vertices(Mesh& mesh, double t) {
    const std::vector<Vec3>& P = mesh.positions;
    if (P.empty()) return;
    const double t2 = t * t;

    std::vector<Vec3> reps;
    std::vector<std::size_t> remap(P.size());
    for (std::uint32_t v : sorted_vertices(P)) {
        const Vec3& p = P[v];
        std::size_t taken = reps.size();
        for (std::size_t r = reps.size(); r-- > 0;) {
            const Vec3& q = reps[r];
            const double dx = p[0] - q[0];
            if (dx > t) break;
            const double dy = p[1] - q[1], dz = p[2] - q[2];
            if (dx * dx + dy * dy + dz * dz <= t2) {
                taken = r;
                break;
            }
        }
        if (taken == reps.size()) reps.push_back(p);
        remap[v] = taken;
    }
    mesh.positions = std::move(reps);

    std::vector<Face> kept;
    kept.reserve(mesh.faces.size());
    for (Face& f : mesh.faces) {
        const bool uvs_follow = f.uvs.size() == f.vertex_indices.size();
        VertexIndices vi;
        std::vector<Uv> uvs;
        for (std::size_t c = 0; c < f.vertex_indices.size(); ++c) {
            const std::size_t n = remap[f.vertex_indices[c]];
            if (!vi.empty() && vi.back() == n) continue;
            vi.push_back(n);
            if (uvs_follow) uvs.push_back(f.uvs[c]);
        }
        if (vi.size() >= 2 && vi.front() == vi.back()) {
            vi.pop_back();
            if (uvs_follow) uvs.pop_back();
        }
        if (vi.size() <= 2) continue;
        const Vec3& p0 = mesh.positions[vi[0]];
        Vec3 s{0.0, 0.0, 0.0};
        for (std::size_t j = 1; j + 1 < vi.size(); ++j)
            s += cross(mesh.positions[vi[j]] - p0, mesh.positions[vi[j + 1]] - p0);
        if (length_squared(s) <= 1e-24) continue;
        f.vertex_indices = std::move(vi);
        if (uvs_follow) f.uvs = std::move(uvs);
        kept.push_back(std::move(f));
    }
    mesh.faces = std::move(kept);
    remove_unused_vertices(mesh);
}

void remove_unused_vertices(Mesh& mesh) {
    constexpr std::size_t kUnused = static_cast<std::size_t>(-1);
    std::vector<std::size_t> renumber(mesh.positions.size(), kUnused);
    for (const Face& f : mesh.faces)
        for (std::size_t v : f.vertex_indices)
            if (v < renumber.size()) renumber[v] = 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i < renumber.size(); ++i) {
        if (renumber[i] == kUnused) continue;
        renumber[i] = next;
        mesh.positions[next++] = mesh.positions[i];
    }
    mesh.positions.resize(next);
    for (Face& f : mesh.faces)
        for (std::size_t& v : f.vertex_indices)
            if (v < renumber.size()) v = renumber[v];
}

} // namespace plexa
