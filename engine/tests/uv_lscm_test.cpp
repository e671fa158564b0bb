// Flattening one chart: projection or conformal map, the fold count, and the sparse solver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core_meshes.hpp"
#include "plexa-core/face_geometry.hpp"
#include "plexa-core/uv/lscm.hpp"
#include "plexa-core/uv/sparse_rows.hpp"

namespace plexa {
namespace {

// Lists the indices of all faces, so the whole mesh is treated as one chart.
std::vector<std::size_t> all_faces(const Mesh& m) {
    std::vector<std::size_t> f(m.faces.size());
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = i;
    return f;
}

double uv_distance(const ChartUv& a, const ChartUv& b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

// Two unit quads folded at a right angle along their shared edge: developable, so the
// conformal map is an isometry.
Mesh folded_quads() {
    // The first quad lies in z = 0 and the second in y = 1. They run along the shared edge in
    // opposite directions (2 to 3, then 3 to 2), which keeps their winding consistent; unfolded
    // they form a 1 × 2 rectangle.
    Mesh m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 1, 1}, {0, 1, 1}};
    push_face(m, {0, 1, 2, 3}, 1);
    push_face(m, {3, 2, 4, 5}, 1);
    return m;
}

TEST(Lscm, FlatSquareIsProjected) {
    Mesh m;
    m.positions = {{5, 5, 1}, {7, 5, 1}, {7, 7, 1}, {5, 7, 1}};
    push_face(m, {0, 1, 2}, 1);
    push_face(m, {0, 2, 3}, 1);
    LscmCounters counters;
    const ChartParam p = lscm_parametrize_chart(m, all_faces(m), &counters);
    // A flat chart is projected onto its own plane without solving a system.
    EXPECT_EQ(counters.solves, 0u);
    EXPECT_EQ(p.bad_triangles, 0u);
    EXPECT_NEAR(p.width, 2, 1e-12);
    EXPECT_NEAR(p.height, 2, 1e-12);
    EXPECT_EQ(p.faces, (std::vector<std::size_t>{0, 1}));
    ASSERT_EQ(p.corner_vertices.size(), 2u);
    // These entries index vertex_uvs, and the list runs parallel to p.faces.
    EXPECT_EQ(p.corner_vertices[1], (VertexIndices{0, 2, 3}));
    std::vector<ChartUv> corners = p.vertex_uvs;
    // Rounding removes noise that would upset both the sort and the exact comparison: 2 − 1e-16
    // would sort before 2. Adding 0.0 turns −0 into +0, so a failure prints plain zeros.
    for (ChartUv& c : corners)
        for (double& x : c) x = std::round(x * 1e9) / 1e9 + 0.0;
    // Sorting compares the corners as a set, because a quarter turn of the square within its plane
    // would be just as good a result.
    std::sort(corners.begin(), corners.end());
    EXPECT_EQ(corners, (std::vector<ChartUv>{{0, 0}, {0, 2}, {2, 0}, {2, 2}}));
}

TEST(Lscm, FoldedQuadsUnfoldIsometrically) {
    // The fold and its mirror image: one of them comes out of the solve mirrored and is turned
    // over by negating u.
    Mesh mirrored = folded_quads();
    scale_mesh(mirrored, {-1, 1, 1});
    for (const Mesh& m : {folded_quads(), mirrored}) {
        LscmCounters counters;
        const ChartParam p = lscm_parametrize_chart(m, all_faces(m), &counters);
        EXPECT_EQ(counters.solves, 1u);
        EXPECT_EQ(p.bad_triangles, 0u);
        // The strip may come out lying or standing, so only the shorter and longer extents are
        // fixed.
        EXPECT_NEAR(std::min(p.width, p.height), 1, 1e-6);
        EXPECT_NEAR(std::max(p.width, p.height), 2, 1e-6);
        // Compares every side of both quads with its length in space. Side lengths alone would
        // also accept a quad sheared into a rhombus, or a mirrored layout; the extents above and
        // the signed area below exclude these.
        for (std::size_t i = 0; i < p.faces.size(); ++i) {
            const auto& vi = m.faces[p.faces[i]].vertex_indices;
            for (std::size_t k = 0; k < vi.size(); ++k) {
                const std::size_t k2 = (k + 1) % vi.size();
                const double space = length(m.positions[vi[k2]] - m.positions[vi[k]]);
                EXPECT_NEAR(uv_distance(p.vertex_uvs[p.corner_vertices[i][k2]], p.vertex_uvs[p.corner_vertices[i][k]]),
                            space, 1e-6);
            }
        }
        // Sums half the cross product over the triangles. A mirrored layout has the same side
        // lengths but would give −2 instead of 2.
        double signed_sum = 0;
        for (std::size_t i = 0; i < p.faces.size(); ++i)
            for (const Triangle& t : triangulate_face_corners(m, p.faces[i])) {
                const ChartUv& a = p.vertex_uvs[p.corner_vertices[i][t[0]]];
                const ChartUv& b = p.vertex_uvs[p.corner_vertices[i][t[1]]];
                const ChartUv& c = p.vertex_uvs[p.corner_vertices[i][t[2]]];
                signed_sum += ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2;
            }
        EXPECT_NEAR(signed_sum, 2, 1e-9) << "counter-clockwise and of the chart's area";
    }
    const auto sys = lscm_system(folded_quads(), all_faces(folded_quads()));
    ASSERT_TRUE(sys);
    // Each of the four free vertices contributes two unknowns, u and v, hence 8 rows.
    EXPECT_EQ(sys->matrix.rows(), 8u) << "six vertices, two of them pinned";
    EXPECT_EQ(sys->iteration_limit, 80u);
}

TEST(Lscm, ChartsThatTakeTheProjection) {
    // Back to back on the same three vertices: not flat, but too few vertices for a solve.
    Mesh pair;
    pair.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    push_face(pair, {0, 1, 2}, 1);
    push_face(pair, {0, 2, 1}, 1);
    LscmCounters counters;
    ChartParam p = lscm_parametrize_chart(pair, all_faces(pair), &counters);
    EXPECT_EQ(counters.solves, 0u);
    EXPECT_EQ(p.bad_triangles, 1u) << "one of the two is turned over in any plane";
    // Asking for the system directly gives none, in line with the solve count of 0 above.
    EXPECT_FALSE(lscm_system(pair, all_faces(pair)));

    // Only degenerate normals: the xy plane, collapsed extents kept at 1e-5, nothing NaN.
    Mesh line;
    // The first face lies along the x axis and the second uses corner 0 twice, so neither has an
    // area to take a normal from. Seen in the xy plane, vertex 3 falls on the origin, which leaves
    // a width of 2 and no height.
    line.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 5}};
    push_face(line, {0, 1, 2}, 1);
    push_face(line, {0, 3, 0}, 1);
    p = lscm_parametrize_chart(line, all_faces(line));
    EXPECT_NEAR(p.width, 2, 1e-12);
    EXPECT_EQ(p.height, 1e-5);
    for (const ChartUv& uv : p.vertex_uvs) EXPECT_TRUE(std::isfinite(uv[0]) && std::isfinite(uv[1]));

    // Faces without corners.
    Mesh empty;
    empty.positions = {{0, 0, 0}};
    // The single position is used by no face and so gets no uv, yet corner_vertices still holds
    // one (empty) entry per face and stays parallel to the face list.
    empty.faces.resize(2);
    p = lscm_parametrize_chart(empty, all_faces(empty));
    EXPECT_TRUE(p.vertex_uvs.empty());
    EXPECT_EQ(p.corner_vertices.size(), 2u);
    EXPECT_EQ(p.width, 1e-5);
    EXPECT_EQ(p.height, 1e-5);
    EXPECT_EQ(p.bad_triangles, 0u);
}

TEST(Lscm, ProjectionWinsWhenTheConformalMapFoldsMore) {
    // A rough 3 × 2 height field whose conformal map turns one triangle over; its projection
    // turns none.
    Mesh m;
    m.positions = {{-0.3638669378567575, 0.3129647291658289, -0.65557146610994299},
                   {0.82225842615037248, 0.13069832872026471, 1.0981462242854036},
                   {1.5994680518322184, -0.032328288552159801, 0.30378003030329054},
                   {3.1590675949617153, 0.20059605607630032, 0.79018532540808084},
                   {0.30646670416159744, 1.0549928849514667, 0.97134994983364054},
                   {0.81559937743041611, 0.7759440031072028, 0.6298365174778533},
                   {2.4480810264619208, 1.2242543363147695, 1.1815712898710067},
                   {2.73966723901116, 0.66102664907223396, -1.2269157942347979},
                   {0.38770113422078173, 1.6670261215635171, -0.16340073222407328},
                   {1.1545029825824249, 1.5696167898641635, -0.95361165625616839},
                   {1.6907238984469122, 1.7908220769134298, 1.2264158284943323},
                   {2.8460524223801933, 1.9235336587741902, -1.1654239189052698}};
    for (std::size_t j = 0; j < 2; ++j)
        for (std::size_t i = 0; i < 3; ++i) {
            // Rows are 4 vertices long, so v + 4 is the neighbour in the next row. Each cell is
            // split along the diagonal from v to v + 5; the last one, v = 6, gives 6, 7, 11 and 6,
            // 11, 10.
            const std::size_t v = j * 4 + i;
            push_face(m, {v, v + 1, v + 5}, 1);
            push_face(m, {v, v + 5, v + 4}, 1);
        }
    LscmCounters counters;
    const ChartParam p = lscm_parametrize_chart(m, all_faces(m), &counters);
    // One solve shows that the conformal map was tried; no bad triangles shows that the projection
    // was returned in its place.
    EXPECT_EQ(counters.solves, 1u);
    EXPECT_EQ(p.bad_triangles, 0u);
}

TEST(Lscm, CountsFoldedAndCollapsedTriangles) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // The tiny row has a uv area of 5e-9 against 0.5 in space and still counts as good, so
    // collapse is judged relative to the chart's scale. A triangle without area in space may
    // collapse in uv as well, but turning over is still counted.
    struct Case {
        const char* what;
        Vec3 b, c;  // the first corner is the origin
        std::vector<ChartUv> uvs;
        std::uint64_t bad;
    } cases[] = {
        {"counter-clockwise", {1, 0, 0}, {0, 1, 0}, {{0, 0}, {1, 0}, {0, 1}}, 0},
        {"turned over", {1, 0, 0}, {0, 1, 0}, {{0, 0}, {0, 1}, {1, 0}}, 1},
        {"collapsed to a line", {1, 0, 0}, {0, 1, 0}, {{0, 0}, {1, 0}, {2, 0}}, 1},
        {"not a number", {1, 0, 0}, {0, 1, 0}, {{0, 0}, {nan, 0}, {0, 1}}, 1},
        {"tiny but scaled to the chart's area", {1, 0, 0}, {0, 1, 0}, {{0, 0}, {1e-4, 0}, {0, 1e-4}}, 0},
        {"degenerate in space, turned over", {1, 0, 0}, {2, 0, 0}, {{0, 0}, {0, 1}, {1, 0}}, 1},
        {"degenerate in space, collapsed", {1, 0, 0}, {2, 0, 0}, {{0, 0}, {1, 0}, {2, 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mesh m;
        m.positions = {{0, 0, 0}, c.b, c.c};
        push_face(m, {0, 1, 2}, 1);
        const std::vector<std::size_t> faces = {0};
        // The last argument is the area of the whole chart, here its only triangle; it is 0 for
        // the two rows that are degenerate in space.
        EXPECT_EQ(count_bad_uv_triangles(m, faces, {VertexIndices{0, 1, 2}}, c.uvs, face_area(m, 0)), c.bad);
    }
}

TEST(SparseRows, AssemblyAndConjugateGradient) {
    // [[4 1 0] [1 3 1] [0 1 2]] x = (6, 10, 8) has the solution (1, 2, 3).
    SparseRowBuilder rows(3);
    // Entries arrive out of order and (1, 0) comes in two halves of 0.5, so compress has to sort
    // the columns within a row and add up duplicates: eight additions become seven entries.
    rows.add(1, 2, 1);
    rows.add(1, 0, 0.5);
    rows.add(0, 0, 4);
    rows.add(1, 1, 3);
    rows.add(2, 2, 2);
    rows.add(2, 1, 1);
    rows.add(1, 0, 0.5);
    rows.add(0, 1, 1);
    const CsrMatrix m = rows.compress();
    // Row i occupies the entries from row_starts[i] up to row_starts[i + 1], so the rows hold 2, 3
    // and 2 entries.
    EXPECT_EQ(m.row_starts, (std::vector<std::size_t>{0, 2, 5, 7}));
    EXPECT_EQ(m.columns, (std::vector<std::uint32_t>{0, 1, 0, 1, 2, 1, 2}));
    EXPECT_EQ(m.values, (std::vector<double>{4, 1, 1, 3, 1, 1, 2}));
    std::vector<double> y(3);
    sparse_mul_vec(m, {1, 2, 3}, y);
    EXPECT_EQ(y, (std::vector<double>{6, 10, 8}));

    // The preconditioner is passed as the reciprocals of the diagonal 4, 3, 2.
    const std::vector<double> jacobi = {0.25, 1.0 / 3, 0.5}, b = {6, 10, 8};
    std::vector<double> x = {0, 0, 0};
    const PcgResult r = solve_jacobi_pcg(m, jacobi, b, x, 80);
    // The matrix is symmetric and positive definite, for which conjugate gradients need at most as
    // many steps as there are unknowns, apart from rounding.
    EXPECT_LE(r.iterations, 3u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], i + 1, 1e-9);
    // Tells a solve that converged from one that merely ran out of iterations.
    EXPECT_LE(std::fabs(r.rho), r.tolerance);

    // x is both the starting guess and the result, so it has to be reset before another solve.
    x = {0, 0, 0};
    EXPECT_EQ(solve_jacobi_pcg(m, jacobi, b, x, 1).iterations, 1u) << "the iteration limit holds";
    x = {1, 2, 3};
    // The residual is exactly zero at (1, 2, 3), so convergence must be tested before the first
    // step, whose step length would otherwise be 0/0.
    EXPECT_EQ(solve_jacobi_pcg(m, jacobi, b, x, 80).iterations, 0u) << "a solved start needs no step";
}

} // namespace
} // namespace plexa
