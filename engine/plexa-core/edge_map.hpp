#pragma once
// Edge-to-face maps built on demand. Hash maps: their iteration order is not an order to rely
// on; whoever needs an order sorts what it takes from them.
#include <cstddef>
#include <functional>
#include <unordered_map>
#include <vector>

#include "plexa-core/mesh.hpp"
#include "plexa-core/small_vector.hpp"

namespace plexa {

struct EdgeKey {
    std::size_t a, b;  // undirected maps: a < b; directed maps: from a to b
    bool operator==(const EdgeKey&) const = default;
};

struct EdgeKeyHash {
    std::size_t operator()(const EdgeKey& k) const noexcept {
        // A fixed mix (no per-process seed): the same mesh walks the same way in every run.
        std::uint64_t h = static_cast<std::uint64_t>(k.a) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<std::uint64_t>(k.b) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

// Face indices along an edge in increasing order; a face using the edge twice is listed twice.
using EdgeFaceList = SmallVector<std::size_t, 2>;
using EdgeFaces = std::unordered_map<EdgeKey, EdgeFaceList, EdgeKeyHash>;
using DirectedEdgeCounts = std::unordered_map<EdgeKey, std::size_t, EdgeKeyHash>;

struct EdgeFaceMaps {
    EdgeFaces edge_faces;
    DirectedEdgeCounts directed_edge_counts;
};

// Every pair of cyclically consecutive corners (a, b) with a ≠ b of every face, in face order.
EdgeFaceMaps edge_face_map(const std::vector<Face>& faces);

} // namespace plexa
