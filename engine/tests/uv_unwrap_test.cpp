// Unwrapping whole meshes: charts, their splits, the atlas and the statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "boolean_meshes.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/uv/unwrap.hpp"
#include "plexa-core/weld.hpp"
#include "uv_meshes.hpp"

namespace plexa {
namespace {

using test::flat_grid;
using test::uvs_in_unit_square;
using test::uvs_of;

UnwrapStats unwrap(Mesh& m, double angle = 45, float margin = 0.01f) {
    auto r = unwrap_uv(m, angle, margin);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : UnwrapStats{};
}

double signed_uv_area(const Face& f, const Triangle& t) {
    const Uv &a = f.uvs[t[0]], &b = f.uvs[t[1]], &c = f.uvs[t[2]];
    return ((double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(b[1]) - a[1]) * (double(c[0]) - a[0])) / 2;
}

TEST(Unwrap, EmptyMeshIsRefusedUntouched) {
    Mesh no_positions;
    no_positions.faces.resize(1);
    Mesh no_faces;
    no_faces.positions = {{0, 0, 0}};
    for (Mesh* m : {&no_positions, &no_faces}) {
        auto r = unwrap_uv(*m, 45, 0.01f);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "unwrap: empty mesh");
    }
    EXPECT_TRUE(no_positions.faces[0].uvs.empty());
}

TEST(Unwrap, CubeGivesSixSquareCharts) {
    Mesh cube = test::unit_cube();
    const Mesh before = cube;
    const UnwrapStats st = unwrap(cube);
    EXPECT_EQ(format_unwrap_stats(st), "uv: charts=6 util=64.0% stretch=1.000 inv=0");
    EXPECT_NEAR(st.stretch, 1, 1e-6);
    EXPECT_EQ(cube.positions, before.positions);
    ASSERT_TRUE(uvs_in_unit_square(cube));

    // Each face a square of one size, no two overlapping; the utilization is their summed area.
    struct Box {
        float u0, v0, u1, v1;
    };
    std::vector<Box> boxes;
    double area = 0;
    for (std::size_t f = 0; f < cube.faces.size(); ++f) {
        const auto& uv = cube.faces[f].uvs;
        for (int k = 0; k < 4; ++k) {
            const Uv &a = uv[k], &b = uv[(k + 1) % 4], &c = uv[(k + 2) % 4];
            EXPECT_NEAR(std::hypot(b[0] - a[0], b[1] - a[1]), std::hypot(c[0] - b[0], c[1] - b[1]), 1e-6);
            EXPECT_NEAR((b[0] - a[0]) * (c[0] - b[0]) + (b[1] - a[1]) * (c[1] - b[1]), 0, 1e-6) << "right angles";
        }
        Box bx{1, 1, 0, 0};
        for (const Uv& p : uv) bx = {std::min(bx.u0, p[0]), std::min(bx.v0, p[1]), std::max(bx.u1, p[0]), std::max(bx.v1, p[1])};
        boxes.push_back(bx);
        for (const Triangle& t : triangulate_face_corners(cube, f)) {
            EXPECT_GT(signed_uv_area(cube.faces[f], t), 0);
            area += signed_uv_area(cube.faces[f], t);
        }
    }
    EXPECT_NEAR(st.utilization, area, 1e-6);
    for (std::size_t i = 0; i < boxes.size(); ++i)
        for (std::size_t j = i + 1; j < boxes.size(); ++j)
            EXPECT_FALSE(boxes[i].u0 < boxes[j].u1 && boxes[j].u0 < boxes[i].u1 && boxes[i].v0 < boxes[j].v1 &&
                         boxes[j].v0 < boxes[i].v1)
                << i << " and " << j << " overlap";

    // Vertex 0 lies on three charts, with a UV in each.
    std::set<std::pair<float, float>> corner0;
    for (const Face& f : cube.faces)
        for (std::size_t k = 0; k < f.vertex_indices.size(); ++k)
            if (f.vertex_indices[k] == 0) corner0.insert({f.uvs[k][0], f.uvs[k][1]});
    EXPECT_EQ(corner0.size(), 3u);
}

TEST(Unwrap, SphereAtWideCreaseStillSplits) {
    Mesh ball = test::sphere(1, 24, 12);
    const UnwrapStats st = unwrap(ball, 179);
    EXPECT_GT(st.charts, 4u) << "no chart spans more than about 75 degrees from its seed";
    EXPECT_EQ(st.inverted, 0u);
    EXPECT_LT(st.stretch, 1.2);
    EXPECT_GT(st.utilization, 0.3);
    EXPECT_TRUE(uvs_in_unit_square(ball));
}

TEST(Unwrap, ArgumentsOutOfRangeActAsTheirLimits) {
    const Mesh ball = test::sphere(1, 16, 8);
    const Mesh cube = test::unit_cube();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        const Mesh& mesh;
        double angle_a, angle_b;
        float margin_a, margin_b;
    } cases[] = {
        {"angle 2 as 5", ball, 2, 5, 0.01f, 0.01f},
        {"angle 200 as 179", ball, 200, 179, 0.01f, 0.01f},
        {"margin 0.2 as 0.05", cube, 45, 45, 0.2f, 0.05f},
        {"margin NaN as 0", cube, 45, 45, nan, 0.0f},
        {"margin -1 as 0", cube, 45, 45, -1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mesh a = c.mesh, b = c.mesh;
        unwrap(a, c.angle_a, c.margin_a);
        unwrap(b, c.angle_b, c.margin_b);
        EXPECT_EQ(uvs_of(a), uvs_of(b));
    }
    Mesh a = cube, b = cube;
    unwrap(a, 45, 0.02f);
    unwrap(b, 45, 0.05f);
    EXPECT_NE(uvs_of(a), uvs_of(b)) << "margins within range matter";
}

TEST(Unwrap, MarginIsCappedByTheChartCount) {
    // 200 separate squares: the margin fraction is at most √(0.45 / 200) ≈ 0.0474.
    Mesh soup;
    for (int i = 0; i < 200; ++i) append_mesh(soup, flat_grid(3.0 * (i % 20), 3.0 * (i / 20), 1, 1, 1));
    Mesh a = soup, b = soup, c = soup;
    EXPECT_EQ(unwrap(a, 45, 0.05f).charts, 200u);
    unwrap(b, 45, 0.0475f);
    unwrap(c, 45, 0.045f);
    EXPECT_EQ(uvs_of(a), uvs_of(b));
    EXPECT_NE(uvs_of(a), uvs_of(c));
    EXPECT_TRUE(uvs_in_unit_square(a));
}

TEST(Unwrap, DegenerateFacesJoinWithoutGrowingOrStandAlone) {
    Mesh m = flat_grid(0, 0, 2, 2, 1);  // faces 0-3; vertex 0 at (0,0), vertex 3 at (0,1)
    const std::size_t mid = m.positions.size();
    m.positions.push_back({0, 0.5, 0});
    const std::size_t far = m.positions.size();
    m.positions.push_back({-0.2, 0, 0});
    m.positions.push_back({-0.2, 0.5, 0});
    push_face(m, {far, 0, mid, far + 1}, 1);  // 4: only reachable through the degenerate face
    push_face(m, {0, 3, mid}, 1);             // 5: zero normal, next to faces 0 and 4
    const std::size_t lone = m.positions.size();
    m.positions.push_back({5, 5, 0});
    m.positions.push_back({6, 5, 0});
    m.positions.push_back({7, 5, 0});
    push_face(m, {lone, lone + 1, lone + 2}, 1);  // 6: zero normal, reached by no chart
    // Beyond 90 degrees a zero normal would pass the crease test: only not queueing it keeps
    // face 4 out.
    const UnwrapStats st = unwrap(m, 120);
    EXPECT_EQ(st.charts, 3u);
    EXPECT_EQ(st.inverted, 0u);
    EXPECT_TRUE(uvs_in_unit_square(m));
    // Inside one chart a vertex has one UV: the grid's middle vertex 4 in all four quads.
    std::set<std::pair<float, float>> middle;
    for (std::size_t f = 0; f < 4; ++f)
        for (std::size_t k = 0; k < 4; ++k)
            if (m.faces[f].vertex_indices[k] == 4) middle.insert({m.faces[f].uvs[k][0], m.faces[f].uvs[k][1]});
    EXPECT_EQ(middle.size(), 1u);
}

TEST(Unwrap, ChartSplits) {
    // A closed chart (a flat pillow whose four triangles all face up) is cut by x.
    Mesh pillow;
    pillow.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (VertexIndices t : {VertexIndices{0, 1, 2}, {0, 2, 3}, {0, 1, 3}, {1, 2, 3}}) push_face(pillow, t, 1);
    // A chart wasting its rectangle (an L of three squares) is cut in two; a far square keeps the
    // pieces short of the size split.
    Mesh l = flat_grid(0, 0, 4, 2, 0.5);
    append_mesh(l, flat_grid(0, 1, 2, 2, 0.5));
    weld_vertices(l, 1e-9);
    Mesh l_alone = l;
    append_mesh(l, flat_grid(10, 10, 1, 1, 3.2));
    // A strip 100 times longer than wide is halved four times.
    Mesh strip = flat_grid(0, 0, 100, 1, 0.1);
    // A quad whose sides cross (a bow tie) folds one of its triangles on either diagonal and in
    // any flattening: fold repair parts it from its square neighbour, and alone it keeps the fold.
    Mesh bow_tie;
    bow_tie.positions = {{7, 5, 0}, {3, 1, 0}, {3, 5, 0}, {7, 2, 0}, {10, 2, 0}, {10, 5, 0}};
    push_face(bow_tie, {0, 1, 2, 3}, 1);
    push_face(bow_tie, {3, 4, 5, 0}, 1);
    append_mesh(bow_tie, flat_grid(50, 50, 1, 1, 20));  // keeps the size split away
    struct Case {
        const char* what;
        Mesh mesh;
        std::uint64_t charts, inverted;
    } cases[] = {
        {"closed chart", pillow, 2, 0},
        {"packing split", l, 3, 0},
        {"packing split, then a size split", l_alone, 3, 0},
        {"size split", strip, 16, 0},
        {"fold repair", bow_tie, 3, 1},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        const UnwrapStats st = unwrap(c.mesh);
        EXPECT_EQ(st.charts, c.charts);
        EXPECT_EQ(st.inverted, c.inverted);
        EXPECT_NEAR(st.stretch, 1, 1e-6);
        EXPECT_TRUE(uvs_in_unit_square(c.mesh));
    }
}

TEST(Unwrap, NonManifoldAndDegenerateInputGivesNoNaN) {
    // Three quads on one edge (which connects nothing), a sliver, a face of two corners and a
    // face with a NaN corner.
    Mesh m;
    m.positions = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, 1, 0}, {0, 0, 1}, {0, 1, 1},
                   {3, 0, 0}, {4, 0, 0}, {5, 1e-13, 0}, {std::numeric_limits<double>::quiet_NaN(), 0, 0}};
    push_face(m, {0, 2, 3, 1}, 1);
    push_face(m, {1, 5, 4, 0}, 1);
    push_face(m, {0, 6, 7, 1}, 1);
    push_face(m, {8, 9, 10}, 1);
    push_face(m, {8, 9}, 1);
    push_face(m, {9, 11, 10}, 1);
    const UnwrapStats st = unwrap(m);
    EXPECT_GE(st.charts, 5u);
    EXPECT_TRUE(std::isfinite(st.utilization) && std::isfinite(st.stretch));
    EXPECT_TRUE(uvs_in_unit_square(m));
}

TEST(Unwrap, FaceComponents) {
    const Mesh grid = flat_grid(0, 0, 3, 1, 1);  // faces 0 - 1 - 2 in a row
    const FaceAdjacency adj = face_adjacency(grid);
    EXPECT_EQ(adj[1], (SmallVector<std::size_t, 4>{0, 2}));
    const std::vector<std::size_t> list = {2, 0, 1};
    EXPECT_EQ(face_components(list, adj), (std::vector<std::vector<std::size_t>>{{2, 1, 0}}));
    const std::vector<std::size_t> apart = {2, 0};
    EXPECT_EQ(face_components(apart, adj), (std::vector<std::vector<std::size_t>>{{2}, {0}}));
}

} // namespace
} // namespace plexa
