#pragma once
// What the three model readers share: the size and face budgets, the vertex weld on the
// 0.00001 grid of the file's own units, how imported faces look, and the final orientation.
//
// Positions merge when every coordinate rounds (half away from zero, saturating to 64 bits,
// NaN as 0) to the same multiple of 0.00001; the first position met keeps its coordinates and
// its place in the list. Each face is tagged "imported", has no UVs and source id 0. The mesh
// is oriented shell by shell when it is finished.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "plexa-core/mesh.hpp"

namespace plexa {

inline constexpr std::size_t kMaxImportBytes = 33554432;  // 32 MiB; exactly this much is accepted
inline constexpr std::size_t kMaxImportFaces = 200000;
inline constexpr std::string_view kImportedTag = "imported";

// Asks for 2 MiB pages over the whole pages of a large buffer that is about to be filled.
void advise_huge_pages(void* data, std::size_t bytes);

class ImportMesh {
public:
    // `expected_vertices` (distinct positions) sizes the weld table up front (0: grow as needed).
    explicit ImportMesh(std::size_t expected_vertices = 0);

    // Room for up to this many more vertices and faces (a hint; the budgets still hold).
    void reserve(std::size_t more_vertices, std::size_t more_faces);

    // The mesh vertex of a position, appending it when its grid key is new.
    std::size_t weld(const Vec3& p);
    // The same for many positions in order (faster: the table lookups are prefetched).
    void weld_many(std::span<const Vec3> points, std::uint32_t* out);

    std::size_t face_count() const { return mesh_.faces.size(); }
    bool face_budget_reached() const { return mesh_.faces.size() >= kMaxImportFaces; }

    // Appends an imported face with these corners (material 0 unless given).
    void add_face(VertexIndices corners, std::uint16_t material = 0);
    void add_triangle(std::size_t a, std::size_t b, std::size_t c, std::uint16_t material = 0);

    Mesh& mesh() { return mesh_; }

    // The last step of every reader: each closed shell faces outward, or inward inside another
    // (orient_shells). Nothing is rejected here.
    Mesh finish() &&;

private:
    struct Key {
        std::int64_t k[3];
    };
    // Open addressing with linear probing; a slot holds the vertex and the upper half of its
    // key's hash, the keys themselves live beside the positions.
    struct Slot {
        std::uint32_t vertex;     // index + 1; 0 marks an empty slot
        std::uint32_t hash_high;
    };
    void rehash(std::size_t capacity);
    std::size_t weld_key(const Vec3& p, const Key& key, std::uint64_t hash);

    // The last positions welded, by their exact bits (4096 entries).
    struct Recent {
        std::uint64_t bits[3];
        std::uint32_t vertex;  // index + 1; 0 for none
    };

    Mesh mesh_;
    std::vector<Recent> recent_ = std::vector<Recent>(4096);
    std::vector<Key> keys_;  // the grid key of every position
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

} // namespace plexa
