#include "plexa-core/weld.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "plexa-core/determinism.hpp"

namespace plexa {

namespace {

// A vertex in sweep order: the total-order key of its x, and its index.
struct SortItem {
    std::uint64_t key;
    std::uint32_t index;
};

// LSD radix sort on the x key, 11 bits per pass; stable, so equal keys stay in index order.
void radix_sort(std::vector<SortItem>& items) {
    if (items.empty()) return;
    std::vector<SortItem> tmp(items.size());
    constexpr int kBits = 11;
    constexpr std::size_t kBuckets = std::size_t{1} << kBits;
    std::vector<std::uint32_t> count(kBuckets);
    for (int shift = 0; shift < 64; shift += kBits) {
        std::fill(count.begin(), count.end(), 0u);
        for (const SortItem& it : items) ++count[(it.key >> shift) & (kBuckets - 1)];
        // A digit that is the same for every item moves nothing.
        if (count[(items[0].key >> shift) & (kBuckets - 1)] == items.size()) continue;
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

bool same_bits(const Vec3& a, const Vec3& b) { return std::memcmp(a.data(), b.data(), sizeof(Vec3)) == 0; }

// For every vertex, the first vertex with the same bit pattern (itself when there is none).
// Only finite positions are merged here, and only for a tolerance t >= 0: then a vertex equal to
// its predecessor in the sweep order meets exactly the representatives that the predecessor met
// and joins the same one, so sweeping the first copy alone gives the same result. (A NaN or
// infinite coordinate, or a negative or NaN tolerance, keeps even identical copies apart.)
std::vector<std::uint32_t> first_copies(const std::vector<Vec3>& P) {
    std::size_t slots = 16;
    while (slots < 2 * P.size()) slots <<= 1;
    constexpr std::uint32_t kEmpty = UINT32_MAX;
    std::vector<std::uint32_t> table(slots, kEmpty);
    std::vector<std::uint32_t> first(P.size());
    for (std::size_t i = 0; i < P.size(); ++i) {
        const Vec3& p = P[i];
        first[i] = static_cast<std::uint32_t>(i);
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) continue;
        std::uint64_t h = std::bit_cast<std::uint64_t>(p[0]) * 0x9E3779B97F4A7C15ull;
        h = (h ^ std::bit_cast<std::uint64_t>(p[1])) * 0xC2B2AE3D27D4EB4Full;
        h = (h ^ std::bit_cast<std::uint64_t>(p[2])) * 0x165667B19E3779F9ull;
        for (std::size_t s = (h ^ (h >> 32)) & (slots - 1);; s = (s + 1) & (slots - 1)) {
            if (table[s] == kEmpty) {
                table[s] = static_cast<std::uint32_t>(i);
                break;
            }
            if (same_bits(P[table[s]], p)) {
                first[i] = table[s];
                break;
            }
        }
    }
    return first;
}

// The given vertices in the order x, y, z (IEEE total order), then index.
std::vector<SortItem> sweep_order(const std::vector<Vec3>& P, const std::vector<std::uint32_t>& vertices) {
    std::vector<SortItem> items(vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i) items[i] = {total_order_key(P[vertices[i]][0]), vertices[i]};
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
    return items;
}

// Maps corners through remap and drops the repeats; false when the face is to be dropped.
// `moved` marks the old vertices whose representative lies elsewhere: a face that keeps all its
// corners and none of whose corners moved has the same fan as before, which is computed from the
// old positions (read in face order, not scattered over the representatives).
bool rebuild_face(Face& f, const std::vector<std::uint32_t>& remap, const std::vector<std::uint8_t>& moved,
                  const std::vector<Vec3>& old_positions, const std::vector<Vec3>& P) {
    auto& vi = f.vertex_indices;
    const std::size_t n = vi.size();
    const bool uvs_follow = f.uvs.size() == n;
    bool any_moved = false;
    Vec3 old_fan{0.0, 0.0, 0.0};
    const Vec3* p0 = n > 0 ? &old_positions[vi[0]] : nullptr;
    const Vec3* prev = p0;
    std::size_t kept = 0;
    for (std::size_t c = 0; c < n; ++c) {
        const std::size_t old = vi[c];
        any_moved |= moved[old] != 0;
        if (c >= 2) old_fan += cross(*prev - *p0, old_positions[old] - *p0);
        prev = &old_positions[old];
        const std::size_t v = remap[old];
        if (kept > 0 && vi[kept - 1] == v) continue;
        vi[kept] = v;
        if (uvs_follow) f.uvs[kept] = f.uvs[c];
        ++kept;
    }
    if (kept >= 2 && vi[0] == vi[kept - 1]) --kept;
    if (kept <= 2) return false;
    Vec3 s = old_fan;
    if (kept != n || any_moved) {
        const Vec3& q0 = P[vi[0]];
        s = {0.0, 0.0, 0.0};
        for (std::size_t j = 1; j + 1 < kept; ++j) s += cross(P[vi[j]] - q0, P[vi[j + 1]] - q0);
    }
    if (length_squared(s) <= 1e-24) return false;
    vi.resize(kept);
    if (uvs_follow) f.uvs.resize(kept);
    return true;
}

} // namespace

// `loose` empty (the one-reach form) means every point reaches `wide`.
void weld_points(const std::vector<Vec3>& P, const std::vector<std::uint8_t>& loose, double tight, double wide,
                 PointWeld& out) {
    const double wide2 = wide * wide, tight2 = tight * tight;
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> swept;
    if (tight >= 0.0) {
        first = first_copies(P);
        for (std::size_t i = 0; i < P.size(); ++i)
            if (first[i] == i) swept.push_back(static_cast<std::uint32_t>(i));
    } else {
        swept.resize(P.size());
        for (std::size_t i = 0; i < P.size(); ++i) swept[i] = static_cast<std::uint32_t>(i);
    }
    const std::vector<SortItem> order = sweep_order(P, swept);
    // The positions in sweep order, so that the sweep reads memory front to back.
    std::vector<Vec3> sorted(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) sorted[i] = P[order[i].index];
    // Bit-identical copies share their first copy's looseness.
    std::vector<std::uint8_t> point_loose;
    if (!loose.empty()) {
        point_loose = loose;
        if (!first.empty())
            for (std::size_t i = 0; i < P.size(); ++i) point_loose[first[i]] |= loose[i];
    }

    std::vector<Vec3>& reps = out.reps;
    std::vector<std::uint32_t>& remap = out.remap;
    std::vector<std::uint8_t>& moved = out.moved;
    std::vector<std::uint8_t> rep_loose;
    if (!loose.empty()) rep_loose.reserve(sorted.size());
    reps.clear();
    remap.resize(P.size());
    moved.resize(P.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const Vec3& p = sorted[i];
        const bool lp = point_loose.empty() || point_loose[order[i].index];
        std::size_t taken = reps.size();
        for (std::size_t r = reps.size(); r-- > 0;) {
            const Vec3& q = reps[r];
            const double dx = p[0] - q[0];
            if (dx > wide) break;
            const double dy = p[1] - q[1], dz = p[2] - q[2];
            if (dx * dx + dy * dy + dz * dz <= (lp || rep_loose[r] ? wide2 : tight2)) {
                taken = r;
                break;
            }
        }
        if (taken == reps.size()) {
            reps.push_back(p);
            rep_loose.push_back(lp);
        } else if (lp) {
            rep_loose[taken] = 1;
        }
        remap[order[i].index] = static_cast<std::uint32_t>(taken);
        moved[order[i].index] = !same_bits(reps[taken], p);
    }
    if (!first.empty())
        for (std::size_t i = 0; i < P.size(); ++i) {
            remap[i] = remap[first[i]];
            moved[i] = moved[first[i]];
        }
}

void weld_points(const std::vector<Vec3>& P, double t, PointWeld& out) { weld_points(P, {}, t, t, out); }

void weld_vertices(Mesh& mesh, double t) {
    const std::vector<Vec3>& P = mesh.positions;
    if (P.empty()) return;
    PointWeld weld;
    weld_points(P, t, weld);
    std::vector<Vec3>& reps = weld.reps;
    const std::vector<std::uint32_t>& remap = weld.remap;
    const std::vector<std::uint8_t>& moved = weld.moved;

    // Surviving faces move forward in place, keeping their relative order.
    std::size_t out = 0;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        if (!rebuild_face(mesh.faces[f], remap, moved, P, reps)) continue;
        if (out != f) mesh.faces[out] = std::move(mesh.faces[f]);
        ++out;
    }
    mesh.faces.erase(mesh.faces.begin() + static_cast<std::ptrdiff_t>(out), mesh.faces.end());
    mesh.positions = std::move(reps);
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
    if (next == renumber.size()) return;  // every position in use: the numbering stands
    mesh.positions.resize(next);
    for (Face& f : mesh.faces)
        for (std::size_t& v : f.vertex_indices)
            if (v < renumber.size()) v = renumber[v];
}

} // namespace plexa
