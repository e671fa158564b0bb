#include "plexa-core/import/import_mesh.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <span>
#include <cmath>
#include <cstring>
#include <limits>

#include "plexa-core/import/shell_orientation.hpp"

namespace plexa {
namespace {

constexpr double kWeldScale = 100000.0;

// round(x) half away from zero, saturated to 64 bits, NaN as 0: the same integer as
// saturating_cast<int64_t>(std::round(x)), without the library call (this runs per coordinate).
std::int64_t grid(double v) {
    const double x = kWeldScale * v;
    if (!(std::fabs(x) < 4611686018427387904.0)) {  // 2^62; also NaN
        if (std::isnan(x)) return 0;
        if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
        if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(x);  // already a whole number at this size
    }
    std::int64_t i = static_cast<std::int64_t>(x);  // toward zero
    const double frac = x - static_cast<double>(i);  // exact below 2^53; 0 above
    if (frac >= 0.5) ++i;
    else if (frac <= -0.5) --i;
    return i;
}

// A fixed mix (no per-process seed): the weld's result never depends on it, only its speed.
std::uint64_t hash_key(const std::int64_t k[3]) {
    std::uint64_t h = std::uint64_t(k[0]) * 0x9E3779B97F4A7C15ull;
    h ^= std::uint64_t(k[1]) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= std::uint64_t(k[2]) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
}

} // namespace

void advise_huge_pages(void* data, std::size_t bytes) {
    // Big buffers are filled once from start to end: 2 MiB pages take a few hundred page
    // faults where 4 KiB pages take tens of thousands. Only a hint; ignored where unsupported.
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    if (bytes < 4 * kHuge) return;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

ImportMesh::ImportMesh(std::size_t expected_vertices) {
    std::size_t cap = 1024;
    while (cap < 2 * expected_vertices) cap <<= 1;
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
    if (expected_vertices) {
        mesh_.positions.reserve(expected_vertices);
        keys_.reserve(expected_vertices);
    }
}

void ImportMesh::reserve(std::size_t more_vertices, std::size_t more_faces) {
    const std::size_t vertices = mesh_.positions.size() + more_vertices;
    mesh_.positions.reserve(vertices);
    keys_.reserve(vertices);
    // How many positions merge is not known: the table is sized for a quarter of them being
    // new and grows from there (one sized for none merging would be mostly empty pages).
    std::size_t cap = slots_.size();
    while (cap < 2 * (mesh_.positions.size() + more_vertices / 4)) cap <<= 1;
    if (cap != slots_.size()) rehash(cap);
    const std::size_t faces = std::min(mesh_.faces.size() + more_faces, kMaxImportFaces);
    if (faces > mesh_.faces.capacity()) {
        mesh_.faces.reserve(faces);
        advise_huge_pages(mesh_.faces.data(), faces * sizeof(Face));
    }
}

void ImportMesh::rehash(std::size_t capacity) {
    std::vector<Slot> fresh(capacity, Slot{});
    const std::size_t mask = capacity - 1;
    for (const Slot& s : slots_) {
        if (!s.vertex) continue;
        std::size_t i = hash_key(keys_[s.vertex - 1].k) & mask;
        while (fresh[i].vertex) i = (i + 1) & mask;
        fresh[i] = s;
    }
    slots_.swap(fresh);
    mask_ = mask;
}

std::size_t ImportMesh::weld(const Vec3& p) {
    const Key key{grid(p[0]), grid(p[1]), grid(p[2])};
    return weld_key(p, key, hash_key(key.k));
}

void ImportMesh::weld_many(std::span<const Vec3> points, std::uint32_t* out) {
    // Neighbouring triangles repeat the very same coordinates, and the same bits always weld to
    // the same vertex: a small table of the positions met last answers most of them without a
    // grid key. The others are keyed a block at a time, with the slots they land on prefetched
    // (the weld table is larger than the caches), then welded in order.
    constexpr std::size_t kBlock = 64;
    std::uint32_t missed[kBlock];
    Key keys[kBlock];
    std::uint64_t hashes[kBlock];
    const auto recent_of = [&](const Vec3& p, std::uint64_t (&bits)[3]) -> Recent& {
        std::memcpy(bits, p.data(), sizeof bits);
        return recent_[(bits[0] * 0x9E3779B97F4A7C15ull ^ bits[1] * 0xC2B2AE3D27D4EB4Full ^ bits[2]) >> 52];
    };
    const auto same_bits = [](const Recent& r, const std::uint64_t (&bits)[3]) {
        return r.vertex && r.bits[0] == bits[0] && r.bits[1] == bits[1] && r.bits[2] == bits[2];
    };
    const std::size_t n = points.size();
    for (std::size_t first = 0; first < n; first += kBlock) {
        const std::size_t count = std::min(kBlock, n - first);
        std::size_t misses = 0;
        for (std::size_t j = 0; j < count; ++j) {
            const Vec3& p = points[first + j];
            std::uint64_t bits[3];
            if (const Recent& r = recent_of(p, bits); same_bits(r, bits)) {
                out[first + j] = r.vertex - 1;
                continue;
            }
            keys[misses] = Key{{grid(p[0]), grid(p[1]), grid(p[2])}};
            hashes[misses] = hash_key(keys[misses].k);
            __builtin_prefetch(&slots_[hashes[misses] & mask_]);
            missed[misses++] = std::uint32_t(j);
        }
        for (std::size_t q = 0; q < misses; ++q) {
            const std::size_t i = first + missed[q];
            std::uint64_t bits[3];
            Recent& r = recent_of(points[i], bits);
            if (same_bits(r, bits)) {  // met earlier in this block
                out[i] = r.vertex - 1;
                continue;
            }
            out[i] = std::uint32_t(weld_key(points[i], keys[q], hashes[q]));
            r = Recent{{bits[0], bits[1], bits[2]}, out[i] + 1};
        }
    }
}

std::size_t ImportMesh::weld_key(const Vec3& p, const Key& key, std::uint64_t h) {
    const auto tag = std::uint32_t(h >> 32);
    std::size_t i = h & mask_;
    while (const std::uint32_t v = slots_[i].vertex) {
        if (slots_[i].hash_high == tag) {
            const Key& other = keys_[v - 1];
            if (other.k[0] == key.k[0] && other.k[1] == key.k[1] && other.k[2] == key.k[2]) return v - 1;
        }
        i = (i + 1) & mask_;
    }
    const std::size_t index = mesh_.positions.size();
    mesh_.positions.push_back(p);
    keys_.push_back(key);
    slots_[i] = Slot{std::uint32_t(index + 1), tag};
    if (2 * mesh_.positions.size() > slots_.size()) rehash(2 * slots_.size());
    return index;
}

void ImportMesh::add_face(VertexIndices corners, std::uint16_t material) {
    Face& f = mesh_.faces.emplace_back();
    f.vertex_indices = std::move(corners);
    f.tags.emplace_back(kImportedTag);
    f.face_id = mesh_.next_face_id++;
    f.material_index = material;
}

void ImportMesh::add_triangle(std::size_t a, std::size_t b, std::size_t c, std::uint16_t material) {
    Face& f = mesh_.faces.emplace_back();
    f.vertex_indices.push_back(a);
    f.vertex_indices.push_back(b);
    f.vertex_indices.push_back(c);
    f.tags.emplace_back(kImportedTag);
    f.face_id = mesh_.next_face_id++;
    f.material_index = material;
}

Mesh ImportMesh::finish() && {
    slots_ = {};
    keys_ = {};
    orient_shells(mesh_);
    return std::move(mesh_);
}

} // namespace plexa
