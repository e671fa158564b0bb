#include "plexa-core/render/feature_edges.hpp"

#include <algorithm>
#include <tuple>

namespace plexa {

// One record per face side, sorted by edge then face: the runs of equal keys are the edge map
// in ascending key order, with each edge's faces in face order (no hash map needed).
std::vector<EdgeKey> feature_edges(const Mesh& mesh, const std::vector<Vec3>& n, bool require_normals) {
    struct Side {
        std::size_t a, b, face;
    };
    std::vector<Side> sides;
    std::size_t corners = 0;
    for (const Face& f : mesh.faces) corners += f.vertex_indices.size();
    sides.reserve(corners);
    for (std::size_t fi = 0; fi < mesh.faces.size(); ++fi) {
        const auto& vi = mesh.faces[fi].vertex_indices;
        for (std::size_t k = 0; k < vi.size(); ++k) {
            const std::size_t u = vi[k], v = vi[(k + 1) % vi.size()];
            if (u != v) sides.push_back({std::min(u, v), std::max(u, v), fi});
        }
    }
    std::sort(sides.begin(), sides.end(),
              [](const Side& x, const Side& y) { return std::tie(x.a, x.b, x.face) < std::tie(y.a, y.b, y.face); });

    std::vector<EdgeKey> out;
    for (std::size_t i = 0; i < sides.size();) {
        std::size_t j = i + 1;
        while (j < sides.size() && sides[j].a == sides[i].a && sides[j].b == sides[i].b) ++j;
        bool feature = j - i != 2;
        if (!feature) {
            const Vec3& p = n[sides[i].face];
            const Vec3& q = n[sides[i + 1].face];
            const bool usable = !require_normals || (length_squared(p) > 1e-18 && length_squared(q) > 1e-18);
            feature = usable && dot(p, q) < crease_cosine;
        }
        if (feature) out.push_back({sides[i].a, sides[i].b});
        i = j;
    }
    return out;
}

} // namespace plexa
