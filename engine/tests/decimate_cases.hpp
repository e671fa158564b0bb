#pragma once
// Decimation inputs whose results are pinned by fingerprint: smooth and bumpy surfaces, exact
// ties, booleans, open sheets, non-manifold fins, degenerate and quantised geometry, materials,
// tags and UVs, and random triangle soups.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "boolean_meshes.hpp"
#include "plexa-core/boolean/boolean.hpp"
#include "plexa-core/mesh.hpp"

namespace plexa::test {

struct DecimateCase {
    std::string name;
    Mesh mesh;
    double ratio;
    std::optional<std::uint64_t> target;
};

// FNV-1a over everything a decimated mesh carries, positions by their bits.
class Fingerprint {
public:
    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) h_ = (h_ ^ b[i]) * 0x100000001b3ull;
    }
    void u64(std::uint64_t v) { bytes(&v, sizeof v); }
    void f64(double v) { bytes(&v, sizeof v); }
    void text(const std::string& s) {
        u64(s.size());
        bytes(s.data(), s.size());
    }
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = 0xcbf29ce484222325ull;
};

inline std::uint64_t fingerprint(const Mesh& m) {
    Fingerprint h;
    h.u64(m.positions.size());
    for (const Vec3& p : m.positions)
        for (double c : p) h.f64(c);
    h.u64(m.faces.size());
    for (const Face& f : m.faces) {
        h.u64(f.vertex_indices.size());
        for (std::size_t v : f.vertex_indices) h.u64(v);
        h.u64(f.tags.size());
        for (const std::string& t : f.tags) h.text(t);
        h.u64(f.uvs.size());
        for (const Uv& uv : f.uvs) h.bytes(uv.data(), sizeof uv);
        h.u64(f.face_id);
        h.u64(static_cast<std::uint64_t>(f.source_id));
        h.u64(f.material_index);
    }
    h.u64(m.materials.size());
    for (const Material& mat : m.materials) {
        h.text(mat.name);
        h.bytes(mat.color.data(), sizeof mat.color);
    }
    h.u64(m.next_face_id);
    h.f64(m.smooth_angle.value_or(-1.0));
    h.u64(m.smooth_weighted);
    return h.value();
}

// A torus of n × k quads with a bumpy tube, split into triangles.
inline Mesh bumpy_triangle_torus(int n, int k) {
    Mesh m;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < k; ++j) {
            const double u = 2 * std::numbers::pi * i / n, v = 2 * std::numbers::pi * j / k;
            const double r = 0.6 * (1.0 + 0.08 * std::sin(7 * u) * std::cos(5 * v));
            m.positions.push_back({(2 + r * std::cos(v)) * std::cos(u), (2 + r * std::cos(v)) * std::sin(u), r * std::sin(v)});
        }
    auto id = [&](int i, int j) { return static_cast<std::size_t>(((i + n) % n) * k + (j + k) % k); };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < k; ++j) {
            push_face(m, {id(i, j), id(i + 1, j), id(i + 1, j + 1)}, 1);
            push_face(m, {id(i, j), id(i + 1, j + 1), id(i, j + 1)}, 1);
        }
    return m;
}

// A jittered sphere with random triangles (and a few quads) added between its vertices and a
// small point set, some points repeated or on a grid; every fourth soup has no sphere.
inline Mesh triangle_soup(std::uint64_t seed) {
    Lcg r{seed * 7919 + 3};
    Mesh m;
    if (seed % 4 != 0) {
        m = sphere(1, r.pick(3, 16), r.pick(2, 10));
        for (Vec3& p : m.positions)
            for (double& c : p) c += r.in(-0.2, 0.2);
    }
    const int nv = r.pick(4, 20), nt = seed % 4 != 0 ? r.pick(0, 12) : r.pick(4, 150);
    for (int i = 0; i < nv; ++i) {
        if (!m.positions.empty() && r.next() < 0.1)
            m.positions.push_back(m.positions[static_cast<std::size_t>(r.pick(0, static_cast<int>(m.positions.size()) - 1))]);
        else if (r.next() < 0.2)
            m.positions.push_back({std::round(r.in(-2, 2)), std::round(r.in(-2, 2)), 0});
        else
            m.positions.push_back({r.in(-1, 1), r.in(-1, 1), r.in(-1, 1)});
    }
    const int n = static_cast<int>(m.positions.size());
    for (int i = 0; i < nt; ++i) {
        const auto a = static_cast<std::size_t>(r.pick(0, n - 1)), b = static_cast<std::size_t>(r.pick(0, n - 1)),
                   c = static_cast<std::size_t>(r.pick(0, n - 1));
        if (r.next() < 0.05)
            push_face(m, {a, b, c, (a + 1) % static_cast<std::size_t>(n)}, 1);
        else
            push_face(m, {a, b, c}, 1);
    }
    return m;
}

inline std::vector<DecimateCase> decimate_cases() {
    std::vector<DecimateCase> cs;
    const Mesh bumpy = bumpy_triangle_torus(80, 60);
    cs.push_back({"bumpy torus 0.1", bumpy, 0.1, std::nullopt});
    cs.push_back({"bumpy torus to 2000", bumpy, 0.5, 2000});
    const Mesh even = torus(32, 16);  // every edge of a kind costs the same
    cs.push_back({"even torus 0.2", even, 0.2, std::nullopt});
    cs.push_back({"even torus 0.05", even, 0.05, std::nullopt});
    {
        Mesh s = sphere(1, 40, 20);
        s.smooth_angle = 30.0;
        s.faces[5].uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        cs.push_back({"sphere", s, 0.25, std::nullopt});
    }
    if (auto d = boolean_mesh(box({0, 0, 0}, {2, 2, 2}), cylinder(0.5, -1, 3, 24, 1, 1), BooleanOp::Difference,
                              std::nullopt, 1)) {
        cs.push_back({"box minus cylinder 0.5", *d, 0.5, std::nullopt});
        cs.push_back({"box minus cylinder 0.2", *d, 0.2, std::nullopt});
    }
    {
        Mesh g;
        const int n = 20;
        Lcg r{7};
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
                g.positions.push_back({double(i), double(j), 0.1 * std::sin(i + 2.0 * j) + r.in(-0.05, 0.05)});
        auto id = [&](int i, int j) { return static_cast<std::size_t>(j * (n + 1) + i); };
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) push_face(g, {id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)}, 1);
        cs.push_back({"open grid", g, 0.1, std::nullopt});
    }
    {
        Mesh s = sphere(1, 30, 15);
        const std::size_t a = s.faces[40].vertex_indices[0], b = s.faces[40].vertex_indices[1];
        s.positions.push_back({2, 2, 2});
        push_face(s, {a, b, s.positions.size() - 1}, 1);  // a fin: three faces on one edge
        const auto dup = s.faces[50].vertex_indices;
        push_face(s, {dup[0], dup[1], dup[2]}, 1);
        push_face(s, {0, 0, 5}, 1);
        push_face(s, {3, 4}, 1);
        cs.push_back({"fin, duplicate and degenerate faces", s, 0.2, std::nullopt});
    }
    {
        Mesh t = torus(30, 16);
        for (int i = 0; i < 30; i += 3) t.positions[static_cast<std::size_t>(i * 16 + 1)] = t.positions[static_cast<std::size_t>(i * 16)];
        t.positions[100] = {std::nan(""), 0, 0};
        cs.push_back({"zero-area triangles and a NaN", t, 0.3, std::nullopt});
    }
    {
        Mesh m = combined(sphere(1, 24, 12), torus(20, 10));
        for (Vec3& p : m.positions)
            for (double& c : p) c = std::round(c * 8) / 8;
        cs.push_back({"quantised", m, 0.1, std::nullopt});
    }
    {
        Mesh t = torus(40, 20);
        Lcg r{99};
        for (Vec3& p : t.positions)
            for (double& c : p) c += r.in(-0.03, 0.03);
        t.materials = {default_material(), default_material(), default_material()};
        t.materials[1].name = "b";
        t.materials[2].name = "c";
        for (std::size_t f = 0; f < t.faces.size(); ++f) {
            t.faces[f].material_index = static_cast<std::uint16_t>(f % 3);
            if (f % 5 == 0) add_face_tag(t.faces[f], "five");
        }
        push_face(t, {0, 1, 2, 3, 4, 5}, 1);  // an n-gon across the tube
        cs.push_back({"materials and tags", t, 0.3, std::nullopt});
    }
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        const Mesh soup = triangle_soup(seed);
        cs.push_back({"soup " + std::to_string(seed) + " 0.5", soup, 0.5, std::nullopt});
        cs.push_back({"soup " + std::to_string(seed) + " 0.05", soup, 0.05, std::nullopt});
    }
    return cs;
}

} // namespace plexa::test
