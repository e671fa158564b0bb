#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core_meshes.hpp"
#include "plexa-core/determinism.hpp"
#include "plexa-core/edge_map.hpp"
#include "plexa-core/mesh_stats.hpp"
#include "plexa-core/weld.hpp"

using namespace plexa;

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// The weld exactly as described, without any shortcut: sort all vertices by (x, y, z, index) in
// total order, sweep, rebuild. The real weld must agree with it on every input.
std::vector<std::size_t> reference_remap(const std::vector<Vec3>& P, double t, std::vector<Vec3>& reps) {
    std::vector<std::size_t> order(P.size());
    for (std::size_t i = 0; i < P.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        for (int k = 0; k < 3; ++k)
            if (total_order_compare(P[a][k], P[b][k]) != 0) return total_order_less(P[a][k], P[b][k]);
        return a < b;
    });
    std::vector<std::size_t> remap(P.size());
    for (std::size_t v : order) {
        std::size_t taken = reps.size();
        for (std::size_t r = reps.size(); r-- > 0;) {
            if (P[v][0] - reps[r][0] > t) break;
            const Vec3 d = P[v] - reps[r];
            if (dot(d, d) <= t * t) {
                taken = r;
                break;
            }
        }
        if (taken == reps.size()) reps.push_back(P[v]);
        remap[v] = taken;
    }
    return remap;
}

// Number of distinct positions left of points on the x axis after welding.
std::size_t welded_count(const std::vector<double>& xs, double t) {
    Mesh m;
    for (double x : xs) m.positions.push_back({x, 0, 0});
    // Keep every position used: a face per position with two far corners of its own.
    const std::size_t n = m.positions.size();
    for (std::size_t i = 0; i < n; ++i) {
        m.positions.push_back({100.0 + 10 * i, 5, 0});
        m.positions.push_back({100.0 + 10 * i, 0, 5});
        push_face(m, {i, m.positions.size() - 2, m.positions.size() - 1}, 1);
    }
    weld_vertices(m, t);
    return m.positions.size() - 2 * n;
}

} // namespace

TEST(Weld, ToleranceSweep) {
    struct Case {
        const char* name;
        std::vector<double> xs;
        double t;
        std::size_t expect;
    };
    const double t = 0.1;
    for (const Case& c : std::vector<Case>{
             {"exactly t apart weld", {0.0, t}, t, 1},
             {"t + eps apart stay", {0.0, t * (1 + 1e-12)}, t, 2},
             {"chain 0, 0.6t, 1.2t joins the first only", {0.0, 0.6 * t, 1.2 * t}, t, 2},
             {"tolerance 0 welds exact duplicates", {0.5, 0.5, 0.5 + 1e-15}, 0.0, 2},
             {"NaN tolerance welds nothing", {0.5, 0.5}, std::nan(""), 2},
             {"NaN positions stay separate", {std::nan(""), std::nan("")}, t, 2},
             {"identical infinite positions stay separate", {kInf, kInf}, t, 2},
             {"negative tolerance welds nothing", {0.5, 0.5}, -1.0, 2},
         }) {
        EXPECT_EQ(welded_count(c.xs, c.t), c.expect) << c.name;
    }
}

// Exact points join only what rounding puts beside them; a loose point (or a representative a
// loose point joined) reaches the wide distance.
TEST(Weld, TwoReachesForExactAndLoosePoints) {
    struct Case {
        const char* name;
        std::vector<double> xs;
        std::vector<std::uint8_t> loose;
        std::size_t reps;
    } cases[] = {
        {"exact points 1e-7 apart stay", {0.0, 1e-7}, {0, 0}, 2},
        {"exact points 1e-12 apart join", {0.0, 1e-12}, {0, 0}, 1},
        {"a loose point joins an exact one", {0.0, 1e-7}, {0, 1}, 1},
        {"a loose point beyond the wide distance stays", {0.0, 2e-6}, {1, 1}, 2},
        {"an exact point joins a representative a loose one joined", {0.0, 5e-7, 9e-7}, {0, 1, 0}, 1},
    };
    for (const Case& c : cases) {
        std::vector<Vec3> points;
        for (double x : c.xs) points.push_back({x, 0.0, 0.0});
        PointWeld w;
        weld_points(points, c.loose, 1e-10, 1e-6, w);
        EXPECT_EQ(w.reps.size(), c.reps) << c.name;
    }
}

TEST(Weld, RepresentativeIsFirstInSortOrder) {
    Mesh m;
    m.positions = {{0.06, 0, 0}, {0.0, 0, 0}, {5, 5, 5}, {6, 5, 5}};
    push_face(m, {0, 2, 3}, 1);
    push_face(m, {1, 3, 2}, 1);
    weld_vertices(m, 0.1);
    ASSERT_EQ(m.positions.size(), 3u);
    EXPECT_EQ(m.positions[0], (Vec3{0, 0, 0}));  // created first: smallest x; never moves
    EXPECT_EQ(m.faces[0].vertex_indices[0], 0u);
    EXPECT_EQ(m.faces[1].vertex_indices[0], 0u);
}

TEST(Weld, FaceRebuild) {
    // Corners: 0 and 1 weld together (0.0 and 0.01 apart), everything else is distinct.
    auto base = [] {
        Mesh m;
        m.positions = {{0, 0, 0}, {0.01, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
        return m;
    };
    {  // neighbouring corners weld: quad -> triangle, its UVs follow
        Mesh m = base();
        push_face(m, {0, 1, 2, 3}, 4, "keep");
        m.faces[0].uvs = {{0, 0}, {0.1f, 0}, {1, 0}, {1, 1}};
        m.faces[0].face_id = 42;
        weld_vertices(m, 0.05);
        ASSERT_EQ(m.faces.size(), 1u);
        EXPECT_EQ(m.faces[0].vertex_indices.size(), 3u);
        ASSERT_EQ(m.faces[0].uvs.size(), 3u);
        EXPECT_EQ(m.faces[0].uvs[1], (Uv{1, 0}));
        EXPECT_EQ(m.faces[0].face_id, 42u);
        EXPECT_EQ(m.faces[0].tags[0], "keep");
        EXPECT_EQ(m.faces[0].source_id, 4);
    }
    {  // first and last corners weld: the last corner goes
        Mesh m = base();
        push_face(m, {0, 2, 3, 4, 1}, 1);
        weld_vertices(m, 0.05);
        ASSERT_EQ(m.faces.size(), 1u);
        EXPECT_EQ(m.faces[0].vertex_indices.size(), 4u);
    }
    {  // a triangle two of whose corners weld is dropped; UVs of another length are kept
        Mesh m = base();
        push_face(m, {0, 1, 3}, 1);
        push_face(m, {2, 3, 4}, 1);
        m.faces[1].uvs = {{0, 0}};
        weld_vertices(m, 0.05);
        ASSERT_EQ(m.faces.size(), 1u);
        EXPECT_EQ(m.faces[0].uvs.size(), 1u);
        EXPECT_EQ(m.positions.size(), 3u);  // the dropped triangle's corners are no longer used
    }
    {  // a repeat at non-adjacent corners stays: a square with a slit to its centre
        Mesh m;
        m.positions = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0.01, 0, 0}, {2, 2, 0}};
        push_face(m, {0, 1, 2, 3, 4, 5}, 1);
        weld_vertices(m, 0.05);
        ASSERT_EQ(m.faces.size(), 1u);
        EXPECT_EQ(m.faces[0].vertex_indices, (VertexIndices{0, 3, 4, 1, 0, 2}));
    }
    {  // a quad whose opposite corners weld has no area left, so it is dropped
        Mesh m;
        m.positions = {{0, 0, 0}, {1, -1, 0}, {0.01, 0, 0}, {1, 1, 0}};
        push_face(m, {0, 1, 2, 3}, 1);
        weld_vertices(m, 0.05);
        EXPECT_TRUE(m.faces.empty());
        EXPECT_TRUE(m.positions.empty());
    }
}

TEST(Weld, NoPositionsMeansNoChange) {
    Mesh m;
    push_face(m, {0, 1, 2}, 1);  // deliberately dangling: the weld must not touch it
    weld_vertices(m, 1.0);
    EXPECT_EQ(m.faces.size(), 1u);
}

TEST(Weld, CubeSoupBecomesWatertightCube) {
    Mesh m = test::cube_soup();
    ASSERT_EQ(mesh_stats(m).verts, 24u);
    EXPECT_FALSE(mesh_stats(m).watertight);
    weld_vertices(m, 1e-6);
    const MeshStats s = mesh_stats(m);
    EXPECT_EQ(s.verts, 8u);
    EXPECT_EQ(s.faces, 6u);
    EXPECT_EQ(s.edges, 12u);
    EXPECT_TRUE(s.watertight);
    EXPECT_EQ(s.signed_volume, 1.0);
    // Positions come out in sort order: x, then y, then z.
    EXPECT_EQ(m.positions[0], (Vec3{0, 0, 0}));
    EXPECT_EQ(m.positions[1], (Vec3{0, 0, 1}));
    EXPECT_EQ(m.positions[7], (Vec3{1, 1, 1}));
}

TEST(Weld, SortUsesTotalOrderWithNegativeZeroFirst) {
    Mesh m;
    m.positions = {{0.0, 0, 0}, {-0.0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    push_face(m, {0, 2, 3}, 1);
    push_face(m, {1, 3, 2}, 1);
    weld_vertices(m, 0.0);
    ASSERT_EQ(m.positions.size(), 3u);
    EXPECT_TRUE(std::signbit(m.positions[0][0]));  // -0 sorts first and represents both
}

TEST(RemoveUnusedVertices, KeepsOrderAndRenumbers) {
    Mesh m;
    m.positions = {{0, 0, 0}, {9, 9, 9}, {1, 0, 0}, {0, 1, 0}, {8, 8, 8}};
    push_face(m, {3, 0, 2}, 1);
    remove_unused_vertices(m);
    EXPECT_EQ(m.positions, (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(m.faces[0].vertex_indices, (VertexIndices{2, 0, 1}));
}

TEST(EdgeFaceMap, ListsFacesPerEdgeAndCountsDirections) {
    Mesh m = test::unit_cube();
    push_face(m, {0, 1}, 1);  // two corners: both directions of one edge, from one face
    const EdgeFaceMaps maps = edge_face_map(m.faces);
    EXPECT_EQ(maps.edge_faces.size(), 12u);
    EXPECT_EQ(maps.edge_faces.at({0, 1}), (EdgeFaceList{0, 2, 6, 6}));
    EXPECT_EQ(maps.edge_faces.at({4, 5}), (EdgeFaceList{1, 2}));
    EXPECT_EQ(maps.directed_edge_counts.at({0, 1}), 2u);  // front and the two-corner face
    EXPECT_EQ(maps.directed_edge_counts.at({1, 0}), 2u);  // bottom and the two-corner face
    EXPECT_EQ(maps.directed_edge_counts.count({5, 4}), 1u);
}

TEST(Weld, AgreesWithThePlainSweepOnNoisySoups) {
    // Triangles over a coarse lattice: exact duplicates, near duplicates within and beyond the
    // tolerance, signed zeros, a NaN and an infinity.
    std::uint64_t seed = 12345;
    auto next = [&] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    for (double t : {0.0, 0.05, 0.3}) {
        Mesh m;
        for (int i = 0; i < 3000; ++i) {
            double c[3];
            for (double& x : c) x = std::floor(next() * 6) * 0.25 + (next() < 0.3 ? (next() - 0.5) * 0.12 : 0.0);
            m.positions.push_back({c[0], c[1], c[2]});
        }
        m.positions[10] = {-0.0, 0, 0};
        m.positions[11] = {0.0, 0, 0};
        m.positions[12] = {std::nan(""), 1, 1};
        m.positions[13] = {kInf, 1, 1};
        for (std::size_t i = 0; i + 2 < m.positions.size(); i += 3) push_face(m, {i, i + 1, i + 2}, 1);
        std::vector<Vec3> reps;
        const std::vector<std::size_t> remap = reference_remap(m.positions, t, reps);
        Mesh expect = m;
        std::size_t kept = 0;
        for (const Face& f : m.faces) {
            VertexIndices vi;
            for (std::size_t v : f.vertex_indices)
                if (vi.empty() || vi.back() != remap[v]) vi.push_back(remap[v]);
            if (vi.size() >= 2 && vi.front() == vi.back()) vi.pop_back();
            if (vi.size() <= 2) continue;
            const Vec3 s = cross(reps[vi[1]] - reps[vi[0]], reps[vi[2]] - reps[vi[0]]);
            if (dot(s, s) <= 1e-24) continue;
            expect.faces[kept] = f;
            expect.faces[kept++].vertex_indices = vi;
        }
        expect.faces.resize(kept);
        expect.positions = reps;
        remove_unused_vertices(expect);

        weld_vertices(m, t);
        SCOPED_TRACE(t);
        ASSERT_EQ(m.positions.size(), expect.positions.size());
        for (std::size_t i = 0; i < m.positions.size(); ++i)
            ASSERT_EQ(0, std::memcmp(m.positions[i].data(), expect.positions[i].data(), sizeof(Vec3))) << i;
        ASSERT_EQ(m.faces.size(), expect.faces.size());
        for (std::size_t f = 0; f < m.faces.size(); ++f) {
            ASSERT_EQ(m.faces[f].vertex_indices, expect.faces[f].vertex_indices) << f;
            ASSERT_EQ(m.faces[f].face_id, expect.faces[f].face_id) << f;
        }
    }
}
