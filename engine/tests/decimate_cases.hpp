/*
 * Builds a fixed list of named meshes, each with a ratio and at times an absolute target, and
 * reduces a mesh to one 64-bit number so that a decimated result can be compared with a stored
 * one. decimate_cases assembles the list from the generators above it and from included helpers;
 * fingerprint feeds a mesh field by field through the Fingerprint hasher. The random inputs come
 * from generators started with fixed seeds, and each draw advances the generator, so adding,
 * removing or moving a draw changes the points and faces that follow. In the same way, a change to
 * the fields hashed or to their order changes the fingerprints.
 */
#pragma once
// Decimation inputs whose results are pinned by fingerprint: smooth and bumpy surfaces, exact
// ties, a boolean result, open sheets, non-manifold fins, degenerate, overflowing and quantised
// geometry, materials, tags and UVs, and random triangle soups.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "boolean_meshes.hpp"
#include "plexa-core/mesh.hpp"

namespace plexa::test {

struct DecimateCase {
    std::string name;
    Mesh mesh;
    double ratio;
    // Most cases leave this empty and state only a ratio. The one that sets it asks for 2000 where
    // its ratio of 0.5, on 9600 triangles, would ask for 4800, so the two requests cannot be
    // mistaken for each other.
    std::optional<std::uint64_t> target;
};

// FNV-1a over everything a decimated mesh carries, positions by their bits.
class Fingerprint {
public:
    // Each byte is mixed in by XOR before the multiplication, which wraps modulo 2^64 as unsigned
    // arithmetic does. Bytes are read as unsigned char so that values above 127 are not
    // sign-extended into the upper bits. A length of zero leaves the hash unchanged, which is why
    // callers hash the length of a list separately.
    void bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) h_ = (h_ ^ b[i]) * 0x100000001b3ull;
    }
    // The bytes go in as they lie in memory, so the same number hashes differently on machines of
    // different byte order.
    void u64(std::uint64_t v) { bytes(&v, sizeof v); }
    // Hashing bits is stricter than comparing with ==: 0.0 and -0.0 give different hashes, while a
    // NaN with the same bits hashes the same each time.
    void f64(double v) { bytes(&v, sizeof v); }
    // The length goes first to mark where the string ends. Without it the tags "ab" and "c" would
    // hash the same as "a" and "bc".
    void text(const std::string& s) {
        u64(s.size());
        bytes(s.data(), s.size());
    }
    std::uint64_t value() const { return h_; }

private:
    // The standard starting value of 64-bit FNV-1a, which is also what value() returns when
    // nothing has been fed in.
    std::uint64_t h_ = 0xcbf29ce484222325ull;
};

// Each list is preceded by its size, so elements cannot slide from one list into the next
// unnoticed. The order of vertices, faces and corners counts: a mesh of the same shape with its
// vertices renumbered has another fingerprint.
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
    // An unset angle is hashed as -1, which keeps it apart from an angle that is set to 0.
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
            // The tube radius swings between 0.6 * 0.92 = 0.552 and 0.6 * 1.08 = 0.648. The
            // factors 7 and 5 are whole numbers, so the bumps meet without a step where u and v
            // come round to their start.
            const double r = 0.6 * (1.0 + 0.08 * std::sin(7 * u) * std::cos(5 * v));
            m.positions.push_back({(2 + r * std::cos(v)) * std::cos(u), (2 + r * std::cos(v)) * std::sin(u), r * std::sin(v)});
        }
    // Must match the order in which the positions were pushed. The remainders close the surface:
    // with n = 80 and k = 60, id(80, 0) wraps to vertex 0 and id(79, 60) to 4740, the start of the
    // last ring.
    auto id = [&](int i, int j) { return static_cast<std::size_t>(((i + n) % n) * k + (j + k) % k); };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < k; ++j) {
            // The two triangles run along their shared diagonal in opposite directions, so both
            // face the same way.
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
        // The jitter comes before the loose points are added, so those keep their exact values and
        // the grid points stay on the grid.
        for (Vec3& p : m.positions)
            for (double& c : p) c += r.in(-0.2, 0.2);
    }
    const int nv = r.pick(4, 20), nt = seed % 4 != 0 ? r.pick(0, 12) : r.pick(4, 150);
    for (int i = 0; i < nv; ++i) {
        // A failed first test draws again, so about 10% of the points repeat an earlier one, 20%
        // of the rest (18%) land on whole numbers in the plane z = 0, and 72% fall freely in the
        // cube. While there are no positions the first draw is skipped, because there is nothing
        // to repeat.
        if (!m.positions.empty() && r.next() < 0.1)
            m.positions.push_back(m.positions[static_cast<std::size_t>(r.pick(0, static_cast<int>(m.positions.size()) - 1))]);
        else if (r.next() < 0.2)
            m.positions.push_back({std::round(r.in(-2, 2)), std::round(r.in(-2, 2)), 0});
        else
            m.positions.push_back({r.in(-1, 1), r.in(-1, 1), r.in(-1, 1)});
    }
    // Counted after all points are in, so the random faces can join sphere vertices to loose
    // points.
    const int n = static_cast<int>(m.positions.size());
    for (int i = 0; i < nt; ++i) {
        // The three picks are independent, so corners may coincide and give a face without area.
        const auto a = static_cast<std::size_t>(r.pick(0, n - 1)), b = static_cast<std::size_t>(r.pick(0, n - 1)),
                   c = static_cast<std::size_t>(r.pick(0, n - 1));
        // About one face in twenty gets a fourth corner, the vertex after a; the remainder turns
        // the last index into 0. That corner may also equal b or c.
        if (r.next() < 0.05)
            push_face(m, {a, b, c, (a + 1) % static_cast<std::size_t>(n)}, 1);
        else
            push_face(m, {a, b, c}, 1);
    }
    return m;
}

// A box with a cylindrical hole through it, as the boolean engine made it once (frozen here, so
// that work on the boolean engine does not move the pinned results): flat sides meeting a
// faceted tube in long thin triangles, every face tagged with its side.
inline Mesh box_minus_cylinder() {
    // Hexadecimal literals keep each coordinate to the last bit. Such bits matter here: positions
    // 6 and 7 lie above each other on the hole's wall, yet their y values end in 5b and 5c.
    // Rounding the numbers would change the input.
    static const double kPositions[][3] = {
        {0x0p+0, 0x0p+0, 0x0p+0}, {0x0p+0, 0x0p+0, 0x1p+1}, {0x0p+0, 0x1p+1, 0x0p+0},
        {0x0p+0, 0x1p+1, 0x1p+1}, {0x1p-1, 0x1.ffffffffffffep-1, 0x0p+0}, {0x1p-1, 0x1.ffffffffffffep-1, 0x1p+1},
        {0x1.08b915c5ba076p-1, 0x1.bdbe08f9b3e5bp-1, 0x1p+1}, {0x1.08b915c5ba076p-1, 0x1.bdbe08f9b3e5cp-1, 0x0p+0}, {0x1.08b915c5ba076p-1, 0x1.2120fb83260d3p+0, 0x0p+0},
        {0x1.08b915c5ba076p-1, 0x1.2120fb83260d3p+0, 0x1p+1}, {0x1.224c28bd3d9a9p-1, 0x1.8000000000002p-1, 0x1p+1}, {0x1.224c28bd3d9aap-1, 0x1.8000000000001p-1, 0x0p+0},
        {0x1.224c28bd3d9aap-1, 0x1.3ffffffffffffp+0, 0x0p+0}, {0x1.224c28bd3d9aap-1, 0x1.4p+0, 0x1p+1}, {0x1.4afb0ccc06218p-1, 0x1.4afb0ccc0621cp-1, 0x0p+0},
        {0x1.4afb0ccc06218p-1, 0x1.4afb0ccc0621cp-1, 0x1p+1}, {0x1.4afb0ccc0621ap-1, 0x1.5a827999fcef3p+0, 0x0p+0}, {0x1.4afb0ccc0621ap-1, 0x1.5a827999fcef3p+0, 0x1p+1},
        {0x1.7fffffffffffap-1, 0x1.224c28bd3d9adp-1, 0x0p+0}, {0x1.7fffffffffffap-1, 0x1.224c28bd3d9adp-1, 0x1p+1}, {0x1.7fffffffffffep-1, 0x1.6ed9eba16132bp+0, 0x0p+0},
        {0x1.8000000000001p-1, 0x1.6ed9eba16132bp+0, 0x1p+1}, {0x1.bdbe08f9b3e57p-1, 0x1.7ba3751d22fc4p+0, 0x1p+1}, {0x1.bdbe08f9b3e5ap-1, 0x1.08b915c5ba076p-1, 0x0p+0},
        {0x1.bdbe08f9b3e5ap-1, 0x1.08b915c5ba076p-1, 0x1p+1}, {0x1.bdbe08f9b3e5cp-1, 0x1.7ba3751d22fc5p+0, 0x0p+0}, {0x1.ffffffffffff5p-1, 0x1.7ffffffffffffp+0, 0x1p+1},
        {0x1.ffffffffffff7p-1, 0x1.8p+0, 0x0p+0}, {0x1.ffffffffffffep-1, 0x1p-1, 0x0p+0}, {0x1.ffffffffffffep-1, 0x1p-1, 0x1p+1},
        {0x1.2120fb83260d1p+0, 0x1.08b915c5ba075p-1, 0x0p+0}, {0x1.2120fb83260d1p+0, 0x1.08b915c5ba075p-1, 0x1p+1}, {0x1.2120fb83260d2p+0, 0x1.7ba3751d22fc4p+0, 0x0p+0},
        {0x1.2120fb83260d2p+0, 0x1.7ba3751d22fc5p+0, 0x1p+1}, {0x1.3ffffffffffffp+0, 0x1.224c28bd3d9aap-1, 0x0p+0}, {0x1.4p+0, 0x1.224c28bd3d9abp-1, 0x1p+1},
        {0x1.4p+0, 0x1.6ed9eba16132ap+0, 0x0p+0}, {0x1.4p+0, 0x1.6ed9eba16132ap+0, 0x1p+1}, {0x1.5a827999fcef2p+0, 0x1.4afb0ccc06217p-1, 0x1p+1},
        {0x1.5a827999fcef3p+0, 0x1.4afb0ccc06218p-1, 0x0p+0}, {0x1.5a827999fcef3p+0, 0x1.5a827999fcef3p+0, 0x0p+0}, {0x1.5a827999fcef3p+0, 0x1.5a827999fcef3p+0, 0x1p+1},
        {0x1.6ed9eba16132ap+0, 0x1.7fffffffffffep-1, 0x0p+0}, {0x1.6ed9eba16132ap+0, 0x1.7fffffffffffep-1, 0x1p+1}, {0x1.6ed9eba16132bp+0, 0x1.4p+0, 0x0p+0},
        {0x1.6ed9eba16132bp+0, 0x1.4p+0, 0x1p+1}, {0x1.7ba3751d22fc3p+0, 0x1.bdbe08f9b3e4ep-1, 0x0p+0}, {0x1.7ba3751d22fc4p+0, 0x1.bdbe08f9b3e54p-1, 0x1p+1},
        {0x1.7ba3751d22fc5p+0, 0x1.2120fb83260d2p+0, 0x0p+0}, {0x1.7ba3751d22fc5p+0, 0x1.2120fb83260d2p+0, 0x1p+1}, {0x1.7ffffffffffffp+0, 0x1.0000000000002p+0, 0x1p+1},
        {0x1.8p+0, 0x1p+0, 0x0p+0}, {0x1p+1, 0x0p+0, 0x0p+0}, {0x1p+1, 0x0p+0, 0x1p+1},
        {0x1p+1, 0x1p+1, 0x0p+0}, {0x1p+1, 0x1p+1, 0x1p+1},
    };
    // The fourth number of each face row is an index into this list, so reordering the names would
    // retag the faces.
    static const char* const kTags[] = {"left", "front", "bottom", "top", "back", "side", "right"};
    // Corners, then the tag.
    static const std::uint8_t kFaces[][4] = {
        {0, 1, 3, 0}, {0, 53, 1, 1}, {0, 3, 2, 0}, {2, 12, 0, 2}, {3, 1, 13, 3}, {2, 3, 55, 4}, {0, 8, 4, 2}, {1, 5, 9, 3},
        {0, 4, 7, 2}, {1, 6, 5, 3}, {4, 5, 7, 5}, {5, 4, 9, 5}, {2, 55, 54, 4}, {5, 6, 7, 5}, {4, 8, 9, 5}, {1, 10, 6, 3},
        {0, 7, 11, 2}, {0, 12, 8, 2}, {1, 9, 13, 3}, {7, 6, 11, 5}, {9, 8, 13, 5}, {6, 10, 11, 5}, {8, 12, 13, 5}, {11, 10, 14, 5},
        {13, 17, 3, 3}, {13, 12, 17, 5}, {1, 15, 10, 3}, {11, 14, 0, 2}, {2, 16, 12, 2}, {10, 15, 14, 5}, {12, 16, 17, 5}, {14, 18, 0, 2},
        {14, 15, 18, 5}, {17, 21, 3, 3}, {17, 16, 21, 5}, {1, 19, 15, 3}, {2, 20, 16, 2}, {15, 19, 18, 5}, {16, 20, 21, 5}, {18, 19, 23, 5},
        {21, 22, 3, 3}, {21, 20, 22, 5}, {18, 23, 0, 2}, {19, 1, 24, 3}, {2, 25, 20, 2}, {19, 24, 23, 5}, {20, 25, 22, 5}, {55, 3, 37, 3},
        {54, 36, 2, 2}, {23, 52, 0, 2}, {24, 1, 53, 3}, {23, 28, 52, 2}, {23, 24, 28, 5}, {22, 26, 3, 3}, {22, 25, 26, 5}, {53, 29, 24, 3},
        {2, 27, 25, 2}, {24, 29, 28, 5}, {25, 27, 26, 5}, {28, 30, 52, 2}, {28, 29, 30, 5}, {26, 33, 3, 3}, {26, 27, 33, 5}, {2, 32, 27, 2},
        {53, 31, 29, 3}, {29, 31, 30, 5}, {27, 32, 33, 5}, {30, 31, 34, 5}, {33, 37, 3, 3}, {33, 32, 37, 5}, {30, 34, 52, 2}, {31, 53, 35, 3},
        {2, 36, 32, 2}, {31, 35, 34, 5}, {32, 36, 37, 5}, {34, 35, 39, 5}, {37, 36, 41, 5}, {34, 39, 52, 2}, {35, 53, 38, 3}, {37, 41, 55, 3},
        {54, 40, 36, 2}, {35, 38, 39, 5}, {36, 40, 41, 5}, {41, 45, 55, 3}, {39, 38, 42, 5}, {41, 40, 45, 5}, {39, 42, 52, 2}, {38, 53, 43, 3},
        {54, 44, 40, 2}, {38, 43, 42, 5}, {40, 44, 45, 5}, {54, 52, 44, 2}, {55, 45, 53, 3}, {42, 43, 46, 5}, {45, 44, 49, 5}, {43, 47, 46, 5},
        {44, 48, 49, 5}, {43, 53, 47, 3}, {42, 46, 52, 2}, {44, 52, 48, 2}, {45, 49, 53, 3}, {46, 47, 51, 5}, {49, 48, 50, 5}, {49, 50, 53, 3},
        {0, 52, 53, 1}, {47, 50, 51, 5}, {48, 51, 50, 5}, {48, 52, 51, 2}, {50, 47, 53, 3}, {52, 46, 51, 2}, {52, 55, 53, 6}, {52, 54, 55, 6},
    };
    Mesh m;
    for (const auto& p : kPositions) m.positions.push_back({p[0], p[1], p[2]});
    for (const auto& f : kFaces) {
        // push_face returns the index of the new face, which the tag needs. The row {0, 1, 3, 0}
        // becomes the triangle of positions 0, 1 and 3 with the tag "left".
        const std::size_t i = push_face(m, {f[0], f[1], f[2]}, 1);
        add_face_tag(m.faces[i], kTags[f[3]]);
    }
    return m;
}

inline std::vector<DecimateCase> decimate_cases() {
    std::vector<DecimateCase> cs;
    const Mesh bumpy = bumpy_triangle_torus(80, 60);
    cs.push_back({"bumpy torus 0.1", bumpy, 0.1, std::nullopt});
    cs.push_back({"bumpy torus to 2000", bumpy, 0.5, 2000});
    // Large enough for the set-up to be split over threads.
    cs.push_back({"large bumpy torus 0.1", bumpy_triangle_torus(240, 120), 0.1, std::nullopt});
    // With so many equal costs, the result depends on which of the equal edges is collapsed first,
    // so a change in the tie-breaking shows up in these two cases.
    const Mesh even = torus(32, 16);  // every edge of a kind costs the same
    cs.push_back({"even torus 0.2", even, 0.2, std::nullopt});
    cs.push_back({"even torus 0.05", even, 0.05, std::nullopt});
    {
        Mesh s = sphere(1, 40, 20);
        s.smooth_angle = 30.0;
        // Only this face is given UVs here, and the fingerprint covers the UVs of each face that
        // is left.
        s.faces[5].uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        cs.push_back({"sphere", s, 0.25, std::nullopt});
    }
    const Mesh holed = box_minus_cylinder();
    cs.push_back({"box minus cylinder 0.5", holed, 0.5, std::nullopt});
    cs.push_back({"box minus cylinder 0.2", holed, 0.2, std::nullopt});
    {
        Mesh g;
        const int n = 20;
        Lcg r{7};
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
                g.positions.push_back({double(i), double(j), 0.1 * std::sin(i + 2.0 * j) + r.in(-0.05, 0.05)});
        // Rows are n + 1 = 21 vertices wide, so id(0, 1) is 21 and id(20, 20) is 440. There is no
        // wrap-around, which leaves the four borders open.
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
        // A copy, not a reference: push_face adds to s.faces, and a vector that grows may move its
        // elements.
        const auto dup = s.faces[50].vertex_indices;
        push_face(s, {dup[0], dup[1], dup[2]}, 1);
        // A repeated corner gives a triangle without area; the face below has two corners and so
        // no triangle.
        push_face(s, {0, 0, 5}, 1);
        push_face(s, {3, 4}, 1);
        cs.push_back({"fin, duplicate and degenerate faces", s, 0.2, std::nullopt});
    }
    {
        Mesh t = torus(30, 16);
        // The vertices stay separate and only their positions coincide: for i = 3, vertex 49 moves
        // onto vertex 48. The faces keep their corner indices but some lose their area.
        for (int i = 0; i < 30; i += 3) t.positions[static_cast<std::size_t>(i * 16 + 1)] = t.positions[static_cast<std::size_t>(i * 16)];
        t.positions[100] = {std::nan(""), 0, 0};
        cs.push_back({"zero-area triangles and a NaN", t, 0.3, std::nullopt});
    }
    {
        // Planes that overflow: a huge corner (its quadric terms become infinite) and an
        // infinite one (its planes hold NaN).
        Mesh t = torus(24, 12);
        // Finite itself, but its square would be 1e400, far above the largest double of about
        // 1.8e308.
        t.positions[30] = {1e200, 0, 0};
        t.positions[150] = {0, std::numeric_limits<double>::infinity(), 0};
        cs.push_back({"huge and infinite corners", t, 0.3, std::nullopt});
    }
    {
        Mesh m = combined(sphere(1, 24, 12), torus(20, 10));
        for (Vec3& p : m.positions)
            for (double& c : p) c = std::round(c * 8) / 8;
        // Snapping to eighths moves a coordinate by at most 1/16, for example 0.3 to 2/8 = 0.25.
        // Nearby vertices can land on the same point, and many lengths become equal.
        cs.push_back({"quantised", m, 0.1, std::nullopt});
    }
    {
        Mesh t = torus(40, 20);
        Lcg r{99};
        for (Vec3& p : t.positions)
            for (double& c : p) c += r.in(-0.03, 0.03);
        t.materials = {default_material(), default_material(), default_material()};
        // The three materials start out as equal copies; the names tell them apart.
        t.materials[1].name = "b";
        t.materials[2].name = "c";
        for (std::size_t f = 0; f < t.faces.size(); ++f) {
            // Materials repeat every three faces and the tag every five, so the combination
            // repeats every fifteen: faces 0, 5 and 10 are tagged and have materials 0, 2 and 1.
            t.faces[f].material_index = static_cast<std::uint16_t>(f % 3);
            if (f % 5 == 0) add_face_tag(t.faces[f], "five");
        }
        // Added after the loop, so it gets neither a material index nor a tag from it.
        push_face(t, {0, 1, 2, 3, 4, 5}, 1);  // an n-gon across the tube
        cs.push_back({"materials and tags", t, 0.3, std::nullopt});
    }
    // Forty seeds at two ratios give 80 cases. Each soup is built once and copied into both, so
    // the two differ only in ratio and name.
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        const Mesh soup = triangle_soup(seed);
        cs.push_back({"soup " + std::to_string(seed) + " 0.5", soup, 0.5, std::nullopt});
        cs.push_back({"soup " + std::to_string(seed) + " 0.05", soup, 0.05, std::nullopt});
    }
    return cs;
}

} // namespace plexa::test
