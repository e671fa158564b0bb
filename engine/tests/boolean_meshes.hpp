#pragma once
// Closed meshes for the boolean and operation tests: boxes, UV spheres and cylinders, all
// outward-wound, tagged by side like the primitives.
#include <cmath>
#include <cstdint>
#include <numbers>

#include "core_meshes.hpp"
#include "plexa-core/mesh.hpp"

namespace plexa::test {

// Knuth's MMIX LCG: the same generated cases on every platform.
struct Lcg {
    std::uint64_t s;
    double next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
    }
    double in(double lo, double hi) { return lo + (hi - lo) * next(); }
    int pick(int lo, int hi) { return lo + static_cast<int>(next() * (hi - lo + 1)) % (hi - lo + 1); }
};

// Axis-aligned box from lo to hi (six quads, eight positions).
inline Mesh box(Vec3 lo, Vec3 hi) {
    Mesh m = unit_cube();
    for (Vec3& p : m.positions)
        for (int k = 0; k < 3; ++k) p[k] = p[k] == 0.0 ? lo[k] : hi[k];
    return m;
}

// Mesh of two meshes side by side (no welding): the shells stay apart.
inline Mesh combined(const Mesh& a, const Mesh& b) {
    Mesh m = a;
    append_mesh(m, b);
    return m;
}

// UV sphere: `rings` latitude bands, `segs` longitudes; poles are single vertices (triangles).
inline Mesh sphere(double r, int segs = 24, int rings = 12, Vec3 c = {0, 0, 0}) {
    Mesh m;
    m.positions.push_back({c[0], c[1], c[2] - r});
    for (int i = 1; i < rings; ++i) {
        const double phi = -std::numbers::pi / 2 + std::numbers::pi * i / rings;
        for (int j = 0; j < segs; ++j) {
            const double th = 2 * std::numbers::pi * j / segs;
            m.positions.push_back({c[0] + r * std::cos(phi) * std::cos(th), c[1] + r * std::cos(phi) * std::sin(th),
                                   c[2] + r * std::sin(phi)});
        }
    }
    m.positions.push_back({c[0], c[1], c[2] + r});
    const std::size_t top = m.positions.size() - 1;
    auto ring = [&](int i, int j) { return static_cast<std::size_t>(1 + (i - 1) * segs + (j % segs)); };
    for (int j = 0; j < segs; ++j) push_face(m, {0, ring(1, j + 1), ring(1, j)}, 1, "side");
    for (int i = 1; i + 1 < rings; ++i)
        for (int j = 0; j < segs; ++j) push_face(m, {ring(i, j), ring(i, j + 1), ring(i + 1, j + 1), ring(i + 1, j)}, 1, "side");
    for (int j = 0; j < segs; ++j) push_face(m, {ring(rings - 1, j), ring(rings - 1, j + 1), top}, 1, "side");
    return m;
}

// Cylinder about the z axis from z0 to z1 with `segs` sides (n-gon caps).
inline Mesh cylinder(double r, double z0, double z1, int segs = 32, double cx = 0, double cy = 0) {
    Mesh m;
    for (int j = 0; j < segs; ++j) {
        const double th = 2 * std::numbers::pi * j / segs;
        m.positions.push_back({cx + r * std::cos(th), cy + r * std::sin(th), z0});
    }
    for (int j = 0; j < segs; ++j) {
        const double th = 2 * std::numbers::pi * j / segs;
        m.positions.push_back({cx + r * std::cos(th), cy + r * std::sin(th), z1});
    }
    const auto n = static_cast<std::size_t>(segs);
    VertexIndices bottom, top;
    for (std::size_t j = 0; j < n; ++j) bottom.push_back(n - 1 - j);
    for (std::size_t j = 0; j < n; ++j) top.push_back(n + j);
    push_face(m, bottom, 1, "bottom");
    push_face(m, top, 1, "top");
    for (std::size_t j = 0; j < n; ++j) push_face(m, {j, (j + 1) % n, n + (j + 1) % n, n + j}, 1, "side");
    return m;
}

} // namespace plexa::test
