#pragma once
// Flattening one chart of faces into the plane: a projection onto the plane of the chart's mean
// normal for flat or tiny charts, otherwise a least-squares conformal map with two pinned
// vertices (Lévy, Petitjean, Ray and Maillot 2002, "Least squares conformal maps for automatic
// texture atlas generation"), solved on its normal equations by a Jacobi-preconditioned
// conjugate gradient. The map that folds fewer triangles wins; it is then turned to its
// minimum-area bounding rectangle (Freeman and Shapira 1975), scaled to the chart's area in
// space and moved to the origin. Never fails.
//
// Preconditions: every face index is valid and the mesh keeps its invariants (mesh.hpp).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "plexa-core/mesh.hpp"
#include "plexa-core/uv/sparse_rows.hpp"

namespace plexa {

using ChartUv = std::array<double, 2>;

struct ChartParam {
    std::vector<std::size_t> faces;             // the chart's faces, in the given order
    std::vector<VertexIndices> corner_vertices;  // per face: the chart vertex of each corner
    std::vector<ChartUv> vertex_uvs;             // per chart vertex (numbered by first use)
    double width = 1e-5;                         // extents of vertex_uvs, at least 1e-5
    double height = 1e-5;
    std::uint64_t bad_triangles = 0;             // of the map that was chosen
};

// Work counters for measuring the flattening (benchmarks); the result never depends on them.
struct LscmCounters {
    std::uint64_t charts = 0;         // calls of lscm_parametrize_chart
    std::uint64_t solves = 0;         // conformal maps solved
    std::uint64_t cg_iterations = 0;  // summed over the solves
    std::vector<std::vector<std::size_t>>* solved_charts = nullptr;  // when set: each solved chart's faces
};

ChartParam lscm_parametrize_chart(const Mesh& mesh, std::span<const std::size_t> faces,
                                  LscmCounters* counters = nullptr);

// ((b − a) × (c − a)) / 2: positive counter-clockwise.
double signed_uv_area(const ChartUv& a, const ChartUv& b, const ChartUv& c);
// The fold test of one triangle from its area in space and its signed UV area (see below).
bool uv_triangle_is_bad(double space_area, double uv_area);

// Triangles whose UV image, scaled to the chart's area `area` in space, is folded or collapsed:
// a triangle of area ≤ 1e-12 counts when its signed UV area is below −1e-12, a larger one when
// its signed UV area is at most 1e-6 of its area; a non-finite UV area always counts.
std::uint64_t count_bad_uv_triangles(const Mesh& mesh, std::span<const std::size_t> faces,
                                     const std::vector<VertexIndices>& corner_vertices,
                                     const std::vector<ChartUv>& uvs, double area);

// The normal equations that lscm_parametrize_chart solves for a chart: the matrix with its
// 1e-9 diagonal shift, the right-hand side, the Jacobi factors, the start values of the free
// variables and the iteration limit. Nothing when the chart takes the projection without a
// solve (flat, fewer than 4 vertices, or pins closer than 1e-9).
struct LscmSystem {
    CsrMatrix matrix;
    std::vector<double> rhs;
    std::vector<double> jacobi;
    std::vector<double> start;
    std::size_t iteration_limit = 0;
};
std::optional<LscmSystem> lscm_system(const Mesh& mesh, std::span<const std::size_t> faces);

} // namespace plexa
