/*
 * Walks the corners of each face once and files every edge twice, undirected with the smaller
 * index first and directed as walked.
 */
#include "plexa-core/edge_map.hpp"

namespace plexa {

EdgeFaceMaps edge_face_map(const std::vector<Face>& faces) {
    EdgeFaceMaps maps;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const auto& vi = faces[f].vertex_indices;
        const std::size_t k = vi.size();
        for (std::size_t j = 0; j < k; ++j) {
            const std::size_t a = vi[j], b = vi[(j + 1) % k];
            // Skips repeated corners and the self-edge of a one-corner face.
            if (a == b) continue;
            maps.edge_faces[EdgeKey{a < b ? a : b, a < b ? b : a}].push_back(f);
            ++maps.directed_edge_counts[EdgeKey{a, b}];
        }
    }
    return maps;
}

} // namespace plexa
