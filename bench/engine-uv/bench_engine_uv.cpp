// UV unwrapping beside its yardstick:
//  - the whole unwrap of a bumpy 100k-triangle sphere: charts per second, flattenings, solves
//    and CG iterations;
//  - every normal-equation system that unwrap solved, solved again from the same start values
//    by our Jacobi-preconditioned CG and by Eigen's ConjugateGradient with its diagonal
//    preconditioner on the same rows: once with Eigen's own stopping rule (relative residual
//    1e-7, our limit of iterations), once with exactly our iteration count per system.
#include <benchmark/benchmark.h>

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "plexa-core/mesh.hpp"
#include "plexa-core/uv/lscm.hpp"
#include "plexa-core/uv/sparse_rows.hpp"
#include "plexa-core/uv/unwrap.hpp"

namespace {

using plexa::Mesh;

// A UV sphere with a bumpy radius, all triangles: 2 segs (rings − 1) of them.
Mesh bumpy_sphere(int segs, int rings) {
    // Vertex order is the south pole at 0, then rings - 1 rings of segs vertices, then the north
    // pole last. With 250 and 202 that is 2 + 201 * 250 = 50,252 vertices.
    Mesh m;
    m.positions.push_back({0, 0, -1});
    for (int i = 1; i < rings; ++i) {
        const double phi = -std::numbers::pi / 2 + std::numbers::pi * i / rings;
        for (int j = 0; j < segs; ++j) {
            const double th = 2 * std::numbers::pi * j / segs;
            // The factor 6 is whole, so the bumps close around each ring. cos(5 * phi) falls to 0
            // at phi = ±π/2, so the radius returns to 1 where the surface meets the poles.
            const double r = 1.0 + 0.05 * std::sin(6 * th) * std::cos(5 * phi);
            m.positions.push_back({r * std::cos(phi) * std::cos(th), r * std::cos(phi) * std::sin(th), r * std::sin(phi)});
        }
    }
    m.positions.push_back({0, 0, 1});
    const std::size_t top = m.positions.size() - 1;
    // Skips the pole at index 0 and wraps j, so the seam shares its vertices: with 250 segments
    // ring(2, 250) equals ring(2, 0), which is 251.
    auto ring = [&](int i, int j) { return static_cast<std::size_t>(1 + (i - 1) * segs + (j % segs)); };
    // The ring is walked backwards here and forwards in the top fan, so that both caps face
    // outwards.
    for (int j = 0; j < segs; ++j) plexa::push_face(m, {0, ring(1, j + 1), ring(1, j)}, 1);
    for (int i = 1; i + 1 < rings; ++i)
        for (int j = 0; j < segs; ++j) {
            plexa::push_face(m, {ring(i, j), ring(i, j + 1), ring(i + 1, j + 1)}, 1);
            plexa::push_face(m, {ring(i, j), ring(i + 1, j + 1), ring(i + 1, j)}, 1);
        }
    for (int j = 0; j < segs; ++j) plexa::push_face(m, {ring(rings - 1, j), ring(rings - 1, j + 1), top}, 1);
    return m;
}

const Mesh& input() {
    static const Mesh m = bumpy_sphere(250, 202);  // 100,500 triangles
    return m;
}

using EigenMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;

// The three lists run in parallel: index i is the same system in each, so they must grow together.
struct Systems {
    std::vector<plexa::LscmSystem> ours;
    std::vector<EigenMatrix> eigen;
    std::vector<std::uint64_t> our_iterations;  // per system, from our solve
};

EigenMatrix to_eigen(const plexa::CsrMatrix& m) {
    // Eigen's matrix uses int indices, hence the casts. setFromTriplets sorts the entries and adds
    // up duplicates. The matrix is taken to be square, with as many columns as rows.
    std::vector<Eigen::Triplet<double>> t;
    t.reserve(m.values.size());
    for (std::size_t i = 0; i < m.rows(); ++i)
        for (std::size_t k = m.row_starts[i]; k < m.row_starts[i + 1]; ++k)
            t.emplace_back(static_cast<int>(i), static_cast<int>(m.columns[k]), m.values[k]);
    EigenMatrix e(static_cast<int>(m.rows()), static_cast<int>(m.rows()));
    e.setFromTriplets(t.begin(), t.end());
    return e;
}

// The systems of the charts that one unwrap of the input solved, in the order it solved them.
const Systems& systems() {
    static const Systems s = [] {
        Systems out;
        std::vector<std::vector<std::size_t>> charts;
        plexa::LscmCounters counters;
        // Asks the unwrap to record the faces of each chart it solved; the list has to outlive the
        // call below.
        counters.solved_charts = &charts;
        // The unwrap works on a copy, while the systems are rebuilt from input() itself.
        Mesh m = input();
        (void)plexa::unwrap_uv(m, 45, 0.01f, &counters);
        for (const auto& faces : charts) {
            auto sys = plexa::lscm_system(input(), faces);
            // A chart without a system is skipped before anything is appended, which keeps the
            // three lists aligned.
            if (!sys) continue;
            // The solver takes its start values from x and leaves the solution there, so it gets a
            // copy and sys->start stays usable for the benchmarks.
            std::vector<double> x = sys->start;
            out.our_iterations.push_back(
                plexa::solve_jacobi_pcg(sys->matrix, sys->jacobi, sys->rhs, x, sys->iteration_limit).iterations);
            // The conversion must come before the move, which empties sys.
            out.eigen.push_back(to_eigen(sys->matrix));
            out.ours.push_back(std::move(*sys));
        }
        return out;
    }();
    return s;
}

Eigen::Map<const Eigen::VectorXd> view(const std::vector<double>& v) {
    // Wraps the vector's memory without copying, so the vector must outlive the view and not be
    // resized meanwhile.
    return {v.data(), static_cast<Eigen::Index>(v.size())};
}

// Largest relative residual |b − Mx| / |b| over the systems.
template <class Solution>
double worst_residual(const Systems& s, const Solution& x) {
    // x is a callable giving the solution of system i, so either solver's storage fits. Both are
    // measured with the Eigen copy of the matrix: |b| = 2 and |b - Mx| = 0.001 give 0.0005. A zero
    // right-hand side is left out, as it would divide by zero.
    double worst = 0;
    for (std::size_t i = 0; i < s.ours.size(); ++i) {
        const auto b = view(s.ours[i].rhs);
        const double nb = b.norm();
        if (nb > 0) worst = std::max(worst, (b - s.eigen[i] * x(i)).norm() / nb);
    }
    return worst;
}

void BM_unwrap(benchmark::State& state) {
    plexa::LscmCounters counters;
    std::uint64_t charts = 0;
    for (auto _ : state) {
        // Cleared on each pass, so the counters reported afterwards cover one unwrap rather than a
        // running total.
        counters = {};
        Mesh m = input();
        auto stats = plexa::unwrap_uv(m, 45, 0.01f, &counters);
        charts = stats ? stats->charts : 0;
        benchmark::DoNotOptimize(m.faces.data());
    }
    state.counters["triangles"] = static_cast<double>(input().faces.size());
    state.counters["charts"] = static_cast<double>(charts);
    // kIsRate divides by time alone, so the charts of one run are multiplied by the number of runs
    // first.
    state.counters["charts_per_s"] =
        benchmark::Counter(static_cast<double>(charts) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["flattenings"] = static_cast<double>(counters.charts);
    state.counters["solves"] = static_cast<double>(counters.solves);
    state.counters["cg_iterations"] = static_cast<double>(counters.cg_iterations);
}
BENCHMARK(BM_unwrap)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_cg_ours(benchmark::State& state) {
    // The first call unwraps the mesh and builds all systems; doing it ahead of the loop keeps
    // that out of the timing.
    const Systems& s = systems();
    std::vector<std::vector<double>> xs(s.ours.size());
    std::uint64_t iterations = 0;
    for (auto _ : state) {
        iterations = 0;
        for (std::size_t i = 0; i < s.ours.size(); ++i) {
            const plexa::LscmSystem& sys = s.ours[i];
            // Restores the start values on every pass; otherwise the second pass would begin at
            // the solved answer and need hardly any iterations.
            xs[i] = sys.start;
            iterations += plexa::solve_jacobi_pcg(sys.matrix, sys.jacobi, sys.rhs, xs[i], sys.iteration_limit).iterations;
        }
        benchmark::ClobberMemory();
    }
    state.counters["systems"] = static_cast<double>(s.ours.size());
    state.counters["iterations"] = static_cast<double>(iterations);
    state.counters["residual"] = worst_residual(s, [&](std::size_t i) { return view(xs[i]); });
}
BENCHMARK(BM_cg_ours)->Unit(benchmark::kMillisecond);

// Both modes solve the same systems from the same start values as BM_cg_ours and differ only in
// when Eigen stops.
void eigen_cg(benchmark::State& state, bool same_iterations) {
    const Systems& s = systems();
    std::vector<Eigen::VectorXd> xs(s.ours.size());
    std::uint64_t iterations = 0;
    for (auto _ : state) {
        iterations = 0;
        for (std::size_t i = 0; i < s.ours.size(); ++i) {
            const plexa::LscmSystem& sys = s.ours[i];
            // Lower | Upper makes Eigen multiply with the full stored matrix instead of one
            // triangle. The default preconditioner is the diagonal one.
            Eigen::ConjugateGradient<EigenMatrix, Eigen::Lower | Eigen::Upper> cg;
            if (same_iterations) {
                // With a tolerance of zero the residual test practically never ends the solve, so
                // the iteration cap does. A system that took us 40 iterations gets 40 here.
                cg.setMaxIterations(static_cast<Eigen::Index>(s.our_iterations[i]));
                cg.setTolerance(0.0);
            } else {
                cg.setMaxIterations(static_cast<Eigen::Index>(sys.iteration_limit));
                cg.setTolerance(1e-7);
            }
            // Sets up the preconditioner inside the timed loop, whereas our solver receives
            // sys.jacobi ready-made.
            cg.compute(s.eigen[i]);
            xs[i] = cg.solveWithGuess(view(sys.rhs), view(sys.start));
            // Adds the iterations actually run, which can be below the cap when the tolerance is
            // met first.
            iterations += static_cast<std::uint64_t>(cg.iterations());
        }
        benchmark::ClobberMemory();
    }
    state.counters["systems"] = static_cast<double>(s.ours.size());
    state.counters["iterations"] = static_cast<double>(iterations);
    state.counters["residual"] = worst_residual(s, [&](std::size_t i) { return xs[i]; });
}

void BM_cg_eigen(benchmark::State& state) { eigen_cg(state, false); }
BENCHMARK(BM_cg_eigen)->Unit(benchmark::kMillisecond);

void BM_cg_eigen_same_iterations(benchmark::State& state) { eigen_cg(state, true); }
BENCHMARK(BM_cg_eigen_same_iterations)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
