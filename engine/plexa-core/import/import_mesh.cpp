#include "plexa-core/import/import_mesh.hpp"

#include <bit>
#include <cmath>

#include "plexa-core/determinism.hpp"
#include "plexa-core/mesh_stats.hpp"

namespace plexa {
namespace {

constexpr double kWeldScale = 100000.0;

std::int64_t grid(double x) { return saturating_cast<std::int64_t>(std::round(kWeldScale * x)); }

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

ImportMesh::ImportMesh(std::size_t expected_vertices) {
    std::size_t cap = 1024;
    while (cap < 2 * expected_vertices) cap <<= 1;
    slots_.assign(cap, Slot{});
    mask_ = cap - 1;
    if (expected_vertices) mesh_.positions.reserve(expected_vertices);
}

void ImportMesh::grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{});
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
        if (!s.vertex) continue;
        std::size_t i = hash_key(s.key) & mask_;
        while (slots_[i].vertex) i = (i + 1) & mask_;
        slots_[i] = s;
    }
}

std::size_t ImportMesh::weld(const Vec3& p) {
    const std::int64_t key[3] = {grid(p[0]), grid(p[1]), grid(p[2])};
    std::size_t i = hash_key(key) & mask_;
    while (slots_[i].vertex) {
        const Slot& s = slots_[i];
        if (s.key[0] == key[0] && s.key[1] == key[1] && s.key[2] == key[2]) return s.vertex - 1;
        i = (i + 1) & mask_;
    }
    const std::size_t index = mesh_.positions.size();
    mesh_.positions.push_back(p);
    slots_[i] = Slot{{key[0], key[1], key[2]}, std::uint32_t(index + 1)};
    if (2 * mesh_.positions.size() > slots_.size()) grow();
    return index;
}

void ImportMesh::add_face(VertexIndices corners, std::uint16_t material) {
    const std::size_t f = push_face(mesh_, std::move(corners), 0, kImportedTag);
    mesh_.faces[f].material_index = material;
}

void ImportMesh::add_triangle(std::size_t a, std::size_t b, std::size_t c, std::uint16_t material) {
    VertexIndices corners;
    corners.push_back(a);
    corners.push_back(b);
    corners.push_back(c);
    add_face(std::move(corners), material);
}

Mesh ImportMesh::finish() && {
    slots_ = {};
    if (!mesh_.faces.empty()) {
        const MeshStats stats = mesh_stats(mesh_);
        if (stats.boundary_edges == 0 && stats.signed_volume < 0.0) flip_faces(mesh_);
    }
    return std::move(mesh_);
}

} // namespace plexa
