#include "plexa-core/render/feature_edges.hpp"

#include <algorithm>

namespace plexa {

std::vector<EdgeKey> feature_edges(const Mesh& mesh, const std::vector<Vec3>& n, bool require_normals) {
    std::vector<EdgeKey> out;
    for (const auto& [key, faces] : edge_face_map(mesh.faces).edge_faces) {
        bool feature = faces.size() != 2;
        if (!feature) {
            const Vec3& a = n[faces[0]];
            const Vec3& b = n[faces[1]];
            const bool usable = !require_normals || (length_squared(a) > 1e-18 && length_squared(b) > 1e-18);
            feature = usable && dot(a, b) < crease_cosine;
        }
        if (feature) out.push_back(key);
    }
    std::sort(out.begin(), out.end(), [](const EdgeKey& x, const EdgeKey& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
    return out;
}

} // namespace plexa
