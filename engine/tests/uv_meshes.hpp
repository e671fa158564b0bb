#pragma once
// Meshes and checks for the UV tests.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plexa-core/mesh.hpp"

namespace plexa::test {

// nx × ny square quads of side s in the plane z = 0 from (x0, y0), facing +z.
inline Mesh flat_grid(double x0, double y0, int nx, int ny, double s) {
    Mesh m;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) m.positions.push_back({x0 + i * s, y0 + j * s, 0});
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const auto v = static_cast<std::size_t>(j * (nx + 1) + i);
            const auto row = static_cast<std::size_t>(nx + 1);
            push_face(m, {v, v + 1, v + row + 1, v + row}, 1);
        }
    return m;
}

// Every face's UVs, in face order.
inline std::vector<std::vector<Uv>> uvs_of(const Mesh& m) {
    std::vector<std::vector<Uv>> out;
    for (const Face& f : m.faces) out.push_back(f.uvs);
    return out;
}

// Every face has one UV per corner, each finite and within [0, 1].
inline ::testing::AssertionResult uvs_in_unit_square(const Mesh& m) {
    for (std::size_t f = 0; f < m.faces.size(); ++f) {
        const Face& face = m.faces[f];
        if (face.uvs.size() != face.vertex_indices.size())
            return ::testing::AssertionFailure() << "face " << f << " has " << face.uvs.size() << " uvs";
        for (const Uv& uv : face.uvs)
            for (float c : uv)
                if (!(c >= 0.0f && c <= 1.0f)) return ::testing::AssertionFailure() << "face " << f << " uv " << c;
    }
    return ::testing::AssertionSuccess();
}

} // namespace plexa::test
