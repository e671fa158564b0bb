#pragma once
// Small meshes built in code for the core tests.
#include <array>
#include <cmath>
#include <numbers>

#include "plexa-core/mesh.hpp"

namespace plexa::test {

// Unit cube: vertex x + 2y + 4z at (x, y, z), six outward quads tagged by side.
inline Mesh unit_cube(double size = 1.0, Vec3 origin = {0.0, 0.0, 0.0}) {
    Mesh m;
    for (int i = 0; i < 8; ++i)
        m.positions.push_back({origin[0] + size * (i & 1), origin[1] + size * ((i >> 1) & 1),
                               origin[2] + size * ((i >> 2) & 1)});
    push_face(m, {0, 2, 3, 1}, 1, "bottom");
    push_face(m, {4, 5, 7, 6}, 1, "top");
    push_face(m, {0, 1, 5, 4}, 1, "front");
    push_face(m, {2, 6, 7, 3}, 1, "back");
    push_face(m, {0, 4, 6, 2}, 1, "left");
    push_face(m, {1, 3, 7, 5}, 1, "right");
    return m;
}

// One triangle in the XY plane: an open mesh of one face.
inline Mesh open_triangle() {
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    push_face(m, {0, 1, 2}, 1);
    return m;
}

// The meshes a writer has nothing to write from: a point without faces, a face without corners.
inline std::array<Mesh, 2> empty_meshes() {
    std::array<Mesh, 2> m;
    m[0].positions = {{0, 0, 0}};
    push_face(m[1], {}, 1);
    return m;
}

// The same cube as six separate quads of four positions each (24 positions).
inline Mesh cube_soup() {
    const Mesh c = unit_cube();
    Mesh m;
    for (const Face& f : c.faces) {
        VertexIndices vi;
        for (std::size_t v : f.vertex_indices) {
            vi.push_back(m.positions.size());
            m.positions.push_back(c.positions[v]);
        }
        push_face(m, vi, 1);
    }
    return m;
}

// A closed torus of n × k quads around the Z axis.
inline Mesh torus(int n = 16, int k = 8, double big = 2.0, double small = 0.5) {
    Mesh m;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < k; ++j) {
            const double u = 2 * std::numbers::pi * i / n, v = 2 * std::numbers::pi * j / k;
            m.positions.push_back({(big + small * std::cos(v)) * std::cos(u),
                                   (big + small * std::cos(v)) * std::sin(u), small * std::sin(v)});
        }
    auto id = [&](int i, int j) { return static_cast<std::size_t>(((i + n) % n) * k + (j + k) % k); };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < k; ++j) push_face(m, {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)}, 1);
    return m;
}

} // namespace plexa::test
