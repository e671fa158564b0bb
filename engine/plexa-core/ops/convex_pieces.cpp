#include "plexa-core/ops/convex_pieces.hpp"

#include <algorithm>
#include <numeric>

#include "plexa-core/face_geometry.hpp"
#include "plexa-core/union_find.hpp"

namespace plexa {

namespace {

constexpr double kReflexSine = 1e-9;

using Corners = std::vector<std::size_t>; // corner numbers of the face

// The polygon of a and b joined along the edge x → y of a (y → x of b), or nothing when a or b
// lacks that edge.
bool join(const Corners& a, const Corners& b, std::size_t x, std::size_t y, Corners& out) {
    const auto ax = std::find(a.begin(), a.end(), x);
    const auto by = std::find(b.begin(), b.end(), y);
    if (ax == a.end() || by == b.end()) return false;
    const std::size_t na = a.size(), nb = b.size();
    const std::size_t i = static_cast<std::size_t>(ax - a.begin()),
                      j = static_cast<std::size_t>(by - b.begin());
    if (a[(i + 1) % na] != y || b[(j + 1) % nb] != x) return false;
    out.clear();
    // a from y round to x, then b's corners strictly between x and y.
    for (std::size_t k = 0; k < na; ++k) out.push_back(a[(i + 1 + k) % na]);
    for (std::size_t k = 2; k < nb; ++k) out.push_back(b[(j + k) % nb]);
    return true;
}

} // namespace

bool reflex_corner(const Vec3& p, const Vec3& v, const Vec3& q, const Vec3& n) {
    // A corner turning with n is never below the bound, which is not positive: the lengths are
    // only taken for the others (every face of every level asks).
    const double turn = dot(cross(v - p, q - v), n);
    return turn < 0 && turn < -kReflexSine * length(v - p) * length(q - v);
}

bool has_reflex_corner(const Mesh& mesh, const VertexIndices& corners, const Vec3& n) {
    const std::size_t k = corners.size();
    for (std::size_t i = 0; i < k; ++i)
        if (reflex_corner(mesh.positions[corners[(i + k - 1) % k]], mesh.positions[corners[i]],
                          mesh.positions[corners[(i + 1) % k]], n))
            return true;
    return false;
}

std::vector<VertexIndices> convex_pieces(const Mesh& mesh, std::size_t face) {
    const VertexIndices& vi = mesh.faces[face].vertex_indices;
    const std::size_t n = vi.size();
    const Vec3 normal = face_normal(mesh, face);
    std::vector<std::size_t> sorted(vi.begin(), vi.end());
    std::sort(sorted.begin(), sorted.end());
    if (n < 4 || length_squared(normal) == 0.0 ||
        std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() ||
        !has_reflex_corner(mesh, vi, normal))
        return {vi};

    // Triangles as corner numbers. A quad is cut at its reflex corner (the shorter diagonal the
    // face triangulation takes for quads may run outside a dart).
    std::vector<Corners> pieces;
    if (n == 4) {
        std::size_t k = 0;
        while (!reflex_corner(mesh.positions[vi[(k + 3) % 4]], mesh.positions[vi[k]],
                              mesh.positions[vi[(k + 1) % 4]], normal))
            ++k;
        pieces = {{k, (k + 1) % 4, (k + 2) % 4}, {(k + 2) % 4, (k + 3) % 4, k}};
    } else {
        for (const Triangle& t : triangulate_face_corners(mesh, face)) pieces.push_back({t[0], t[1], t[2]});
    }
    if (pieces.empty()) return {vi};

    auto convex_at = [&](const Corners& c, std::size_t corner) {
        const std::size_t m = c.size();
        const std::size_t i = static_cast<std::size_t>(std::find(c.begin(), c.end(), corner) - c.begin());
        return !reflex_corner(mesh.positions[vi[c[(i + m - 1) % m]]], mesh.positions[vi[c[i]]],
                              mesh.positions[vi[c[(i + 1) % m]]], normal);
    };
    // The triangles' shared edges in triangle order; each joins two pieces when the union stays
    // convex at both ends of the edge.
    std::vector<std::size_t> owner(pieces.size());
    std::iota(owner.begin(), owner.end(), 0);
    const std::vector<Corners> triangles = pieces;
    Corners joined;
    for (std::size_t t = 0; t < triangles.size(); ++t)
        for (std::size_t e = 0; e < 3; ++e) {
            const std::size_t x = triangles[t][e], y = triangles[t][(e + 1) % 3];
            for (std::size_t u = t + 1; u < triangles.size(); ++u) {
                const Corners& o = triangles[u];
                const bool shares =
                    (o[0] == y && o[1] == x) || (o[1] == y && o[2] == x) || (o[2] == y && o[0] == x);
                if (!shares) continue;
                const std::size_t a = find_root(owner, t), b = find_root(owner, u);
                if (a != b && join(pieces[a], pieces[b], x, y, joined) && convex_at(joined, x) &&
                    convex_at(joined, y)) {
                    pieces[a] = joined;
                    owner[b] = a;
                }
            }
        }
    std::vector<VertexIndices> out;
    for (std::size_t t = 0; t < pieces.size(); ++t) {
        if (find_root(owner, t) != t) continue;
        VertexIndices corners;
        for (std::size_t c : pieces[t]) corners.push_back(vi[c]);
        out.push_back(std::move(corners));
    }
    return out;
}

} // namespace plexa
